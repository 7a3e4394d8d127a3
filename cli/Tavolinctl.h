/*
    tavolinctl: the board from the command line, on the GUI-free core alone. It
    lists the adapters, flashes firmware into one board or many at once, asks a
    board for its version and state, and sends it the track, stop and gain
    commands. The program itself is only Main.cpp; everything else is here, so
    that the tests run the same code.
*/

#pragma once

#include "flasher/Downloader.h"
#include "serial/Adapters.h"

namespace cli
{
    /** The exit codes; they are stable, for scripts, and listed in --help. */
    enum ExitCode
    {
        exitDone = 0,
        exitNoAnswer = 1,       // the board did not answer, or the link failed
        exitUsage = 2,          // the command line was wrong; nothing was sent
        exitFileRefused = 3,    // the firmware file was refused; nothing was sent
        exitWriteFailed = 4,    // erasing or writing the flash failed
        exitVerifyFailed = 5,   // the flash does not hold what was written
        exitNoPort = 6          // no port, or the port could not be opened
    };

    /** What the program meets outside itself; the tests give their own. */
    struct Environment
    {
        /** The serial ports present. */
        adapters::PortLister listPorts = adapters::systemPortLister();

        /** Where the programs keep the port they used last. */
        juce::File settingsFolder = adapters::settingsFolder();

        /** Standard error is a terminal: flashing shows progress bars there
            rather than one line per state. */
        bool progressBars = false;

        /** The bootloader's waits while flashing: its own figures. */
        flasher::Downloader::Timing flashTiming;
    };

    /** True when standard error is a terminal that can show a progress bar (on
        Windows, a console that takes the bar's control sequences). */
    bool standardErrorIsTerminal();

    /** Runs one command line; what it prints goes to std::cout and std::cerr.
        Returns the exit code. */
    int run (const juce::ArgumentList& args, const Environment& environment);

    /** How long a board may take to answer a request. */
    constexpr int replyTimeoutMs = 1000;
}
