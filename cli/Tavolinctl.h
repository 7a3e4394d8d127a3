/*
    tavolinctl: the board from the command line, on the GUI-free core alone. It
    lists the adapters, checks a firmware file, flashes one board or many at
    once, saves a board's firmware flash, asks boards for their version and
    state, and sends a board the track, stop and gain commands. The program
    itself is only Main.cpp; everything else is here, so that the tests run the
    same code.
*/

#pragma once

#include "CommandLine.h"
#include "Interruption.h"

#include "bootloader/Downloader.h"
#include "serial/Adapters.h"

#include <functional>
#include <iostream>
#include <memory>

namespace cli
{
    class Output;

    /** The exit codes; they are stable, for scripts, and listed in --help. */
    enum ExitCode
    {
        exitDone = 0,
        exitNoAnswer = 1,       // the board did not answer, the link failed, or the firmware was not started
        exitUsage = 2,          // the command line was wrong (or its output file cannot be written); nothing was sent
        exitFileRefused = 3,    // the firmware file was refused; nothing was sent
        exitWriteFailed = 4,    // erasing or writing the flash failed
        exitVerifyFailed = 5,   // the flash does not hold what was written, or could not be read
        exitNoPort = 6,         // no port, or the port could not be opened
        exitInterrupted = 7     // interrupted (Ctrl-C, SIGTERM, the console closed); a board may need flashing again
    };

    /** What the program meets outside itself; the tests give their own. */
    struct Environment
    {
        /** The serial ports present, and what is known of their USB devices. */
        adapters::PortLister listPorts = adapters::systemPortLister();
        adapters::PortDescriber describePort = adapters::systemPortDescriber();

        /** Where the programs keep the port they used last. */
        juce::File settingsFolder = adapters::settingsFolder();

        /** Standard error is a terminal: flashing shows progress bars there
            rather than one line for each state ... */
        bool progressBars = false;

        /** ... each fitted to the terminal's width, asked anew for every drawing. */
        std::function<int()> terminalWidth = [] { return 80; };

        /** The bootloader's waits: its own figures. */
        bootloader::Downloader::Timing flashTiming;

        /** Where results and errors go. */
        std::ostream* out = &std::cout;
        std::ostream* err = &std::cerr;

        /** Shows (--verbose) or hides the debug output: the serial layer's lines
            about each failure. Empty: it is left as it is. */
        std::function<void (bool)> showDebugOutput;

        /** The requests to stop; the program's come from the system. */
        std::shared_ptr<Interruption> interruption = std::make_shared<Interruption>();
    };

    /** The command line of the program as the system gives it, every word in
        full: UTF-8 on Linux, and on Windows the wide command line. False, with
        the reason, for a word that is not valid UTF-8. */
    bool decodeArguments (int argc, char* argv[], juce::StringArray& words, juce::String& error);

    /** The words of a command line given as UTF-8 (argv from its second word
        on, as Linux gives it); false, with the reason, for a word that is not
        valid UTF-8. */
    bool decodeUtf8Arguments (int argc, const char* const* argv, juce::StringArray& words, juce::String& error);

    /** True when standard error is a terminal that can show a progress bar (on
        Windows, a console that takes the bar's control sequences). */
    bool standardErrorIsTerminal();

    /** The width of the terminal that standard error is, in columns; 80 when
        it does not say. */
    int standardErrorWidth();

    /** What a command line asks for, read without running anything. */
    struct Invocation
    {
        enum class Kind
        {
            command,        // a command to run, its words read
            help,           // the help's text to print
            version,        // the version to print
            usageError      // the command line is wrong: nothing runs
        };

        Kind kind = Kind::usageError;
        bool json = false, quiet = false, verbose = false;  // the options of every invocation
        juce::String command;       // command: its name; usageError: the command whose help the error points to, if any
        CommandLine line;           // command: its operands, options and flags
        std::function<int (const CommandLine&, const Environment&, Output&)> run;   // command: what runs it
        juce::String text;          // help: the text; usageError: what is wrong
    };

    /** Reads one command line (the words after the program's name) as run()
        does before it runs the command. */
    Invocation readCommandLine (const juce::StringArray& words);

    /** Runs one command line (the words after the program's name) and returns
        the exit code. */
    int run (const juce::StringArray& words, const Environment& environment);

    /** How long a board may take to answer a request. */
    constexpr int replyTimeoutMs = 1000;
}
