/*
    tavolinctl's entry point: the command line and the real machine.
*/

#include "Tavolinctl.h"

int main (int argc, char* argv[])
{
    cli::Environment environment;
    environment.progressBars = cli::standardErrorIsTerminal();
    return cli::run (juce::ArgumentList (argc, argv), environment);
}
