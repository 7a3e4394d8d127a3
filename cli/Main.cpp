/*
    tavolinctl's entry point: the command line, the terminal and the requests to
    stop as the real machine gives them.
*/

#include "Tavolinctl.h"

#include <cstring>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#endif

int main (int argc, char* argv[])
{
    cli::Environment environment;

    // Before any other thread starts: they must not take the requests to stop.
    cli::watchForInterruptions (*environment.interruption);

   #if JUCE_WINDOWS
    // Names and paths are printed as UTF-8.
    ::SetConsoleOutputCP (CP_UTF8);
   #endif

    // tavolinctl's own lines go to standard error through a stream of their
    // own; std::cerr carries the debug output, which only --verbose shows.
    static std::ostream errors (std::cerr.rdbuf());
    static auto* const debugOutput = std::cerr.rdbuf();
    errors.setf (std::ios::unitbuf);
    environment.err = &errors;
    environment.showDebugOutput = [] (bool shown) { std::cerr.rdbuf (shown ? debugOutput : nullptr); };

    environment.progressBars = cli::standardErrorIsTerminal();
    environment.terminalWidth = [] { return cli::standardErrorWidth(); };

    juce::StringArray words;
    juce::String error;
    int exitCode = cli::exitUsage;

    if (cli::decodeArguments (argc, argv, words, error))
    {
        exitCode = cli::run (words, environment);
    }
    else
    {
        errors << "tavolinctl: " << error << std::endl;

        // Even so, one JSON object when it was asked for.
        for (int i = 1; i < argc; ++i)
        {
            if (std::strcmp (argv[i], "--json") == 0)
            {
                auto* object = new juce::DynamicObject();
                object->setProperty ("exitCode", exitCode);
                object->setProperty ("error", error);
                std::cout << juce::JSON::toString (juce::var (object), true) << std::endl;
                break;
            }
        }
    }

    cli::commandEnded();
    return exitCode;
}
