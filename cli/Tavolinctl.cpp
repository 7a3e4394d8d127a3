/*
 * Turns the program's arguments into one Invocation and carries it out. Once the arguments are
 * decoded, run() gives the words to readCommandLine(), which finds the command in the table of
 * subcommands, parses the other words against that entry's options and counts the operands. The
 * help is built from the same table, so what a command accepts and what its help shows come from
 * one place. Reading the command line prints nothing: run() first creates the Output from the
 * flags found, so that even a usage error can be answered in JSON.
 */
#include "Tavolinctl.h"

#include "BoardCommands.h"
#include "BootloaderCommands.h"
#include "CommandLine.h"
#include "Output.h"
#include "PortSelection.h"

#include "common/Version.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #include <shellapi.h>
 #ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
  // Older Windows SDK headers do not define this console mode.
  #define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
 #endif
#else
 #include <sys/ioctl.h>
 #include <unistd.h>
#endif

namespace cli
{

namespace
{
    using Runner = std::function<int (const CommandLine&, const Environment&, Output&)>;

    /** One subcommand: how it is written and described, what it takes, and what it does. */
    struct Subcommand
    {
        // Compared exactly with the word typed, so capitals matter.
        juce::String name;
        juce::String operands;          // as its usage shows them: "FILE", "on|off N"
        juce::String summary;           // one line
        juce::String details;           // a paragraph, lines of at most 78 characters
        // parse() accepts these and the global flags, and refuses every other option.
        std::vector<Option> options;    // besides those of every command
        // Both bounds are inclusive, and readCommandLine() checks them before run is called.
        int minOperands, maxOperands;
        Runner run;

        bool takes (const juce::String& option) const
        {
            return std::any_of (options.begin(), options.end(), [&option] (const Option& o) { return o.name == option; });
        }

        // Builds the line from the table: read gives "tavolinctl read --out FILE [--port P]", and
        // flash gives "tavolinctl flash FILE [--port P]... [--all] [--no-verify] [--go]".
        juce::String usage() const
        {
            auto text = "tavolinctl " + name;

            if (operands.isNotEmpty())
                text << " " << operands;

            for (const auto& option : options)
            {
                const auto written = option.name + (option.value.isNotEmpty() ? " " + option.value : juce::String());
                // Here required only decides about the brackets. Neither parse() nor
                // readCommandLine() tests it, so a command that needs an option has to check for
                // it itself.
                text << " " << (option.required ? written : "[" + written + "]") << (option.repeats ? "..." : "");
            }

            return text;
        }
    };

    //==============================================================================
    // The help names the ports as the system it runs on does.
   #if JUCE_WINDOWS
    const char* const portWords = "the port: its name (COM3) or its device path";
   #else
    const char* const portWords = "the port: a device path (/dev/ttyUSB0), or its name";
   #endif

    // The help must not end in a newline, because manyPorts() and helpText() both add to its last
    // line.
    const Option portOption { "--port", "P", juce::String (portWords) + "\n"
                                             "as 'tavolinctl ports' shows it; without it, the port\n"
                                             "the programs used last if it is there, else the one\n"
                                             "adapter there is" };

    Option manyPorts (const juce::String& what)
    {
        // Works on a copy: portOption itself stays an option that may be given once, for the
        // commands that talk to one board.
        auto option = portOption;
        option.repeats = true;
        // The full stop ends the sentence that portOption's help leaves open.
        option.help << ".\nWith several --port, " << what << " at once";
        return option;
    }

    /** The options every command takes, as the help lists them. */
    const std::vector<Option> everyCommandsOptions {
        { "--json", {}, "one JSON object on standard output: the results,\n"
                        "\"exitCode\", and \"error\" when the command failed" },
        { "--quiet", {}, "print only errors (and the JSON object with --json)" },
        { "--verbose", {}, "also print the serial layer's line about each failure" },
        { "--help", {}, "this text, or after a command its details" },
    };

    // Builds the whole table. The entries are filled by position, so their order must follow the
    // fields of Subcommand: texts, options, the two operand bounds, then the runner. Options work
    // alike, which makes the last two values of read's --out its repeats and required.
    std::vector<Subcommand> makeSubcommands()
    {
        const auto control = [] (const juce::String& name)
        {
            // The name is captured by value, since the runner is called long after this function
            // has returned. This lets all the playing commands share runControl(), which tells
            // them apart by the name.
            return [name] (const CommandLine& line, const Environment& environment, Output& output)
            {
                return runControl (name, line, environment, output);
            };
        };

        const juce::String trackText = "N is the track number, 1 to 999.";

        return {
            { "ports", {}, "Lists the USB serial adapters, one per line",
              "Lists the USB serial adapters that tavolinctl offers, one device path a line.",
              { { "--all", {}, "every serial port, not only the USB adapters" },
                { "--long", {}, "each port's USB vendor and product id, serial\n"
                                "number and product name, as the system keeps them" } },
              0, 0, runPorts },

            { "check", "FILE", "Checks a firmware file and prints its range, size and CRC-32",
              "Reads and checks the Intel HEX file as flash does, and prints the range of\n"
              "addresses it fills, its size and the CRC-32 of those bytes (the bytes it\n"
              "leaves out count as 0xFF, the erased flash). Sends nothing. Exit status 0,\n"
              "or 3 for a file that flash would refuse.",
              {}, 1, 1, runCheck },

            { "flash", "FILE", "Writes a firmware file into the board, and reads it back",
              "Checks the Intel HEX file (nothing is sent for a file it refuses), then writes\n"
              "it into the board's flash through its ROM bootloader (BOOT0 set before power\n"
              "is applied) and reads every block back. Several --port, or --all, flash every\n"
              "board at once and print one result line each. Ctrl-C stops every run and\n"
              "says which boards must be flashed again.",
              { manyPorts ("flash every board"),
                { "--all", {}, "every USB serial adapter" },
                { "--no-verify", {}, "write without reading back" },
                { "--go", {}, "once written and verified, start the new firmware\n"
                              "(the bootloader's Go at 0x08000000, where the\n"
                              "image's vector table is); remove BOOT0 all the same\n"
                              "before the board is next powered up" } },
              1, 1, runFlash },

            { "read", {}, "Saves the board's firmware flash to a file",
              "Reads the board's firmware flash (the 64 KB from 0x08000000 that flash writes)\n"
              "through the ROM bootloader (BOOT0 set before power is applied) and saves it,\n"
              "as Intel HEX for a name ending in .hex, or as raw bytes for .bin.",
              { { "--out", "FILE", "the file to save to (.hex or .bin); it is replaced\n"
                                   "only once the whole flash has been read", false, true },
                portOption },
              0, 0, runRead },

            { "info", {}, "Shows the firmware version, stereo voices and WAV tracks",
              "Asks the board for its firmware version and capacities (a board that does not\n"
              "answer within a second is an error). Several --port, or --all, ask every\n"
              "board at once and print one line each.",
              { manyPorts ("ask every board"), { "--all", {}, "every USB serial adapter's board" } },
              0, 0, runInfo },

            { "status", {}, "Shows the stereo voices playing and their tracks",
              "Asks the board which tracks its stereo voices are playing.",
              { portOption }, 0, 0, runStatus },

            { "play", "N", "Plays track N, alone or with --poly beside what plays",
              "Plays track N: alone (what plays stops), or with --poly beside what plays.\n" + trackText,
              { { "--poly", {}, "play beside the tracks that are playing" }, { "--loop", {}, "loop the track" }, portOption },
              1, 1, control ("play") },

            { "loop", "on|off N", "Turns looping of track N on or off",
              "Turns looping of track N on or off. " + trackText, { portOption }, 2, 2, control ("loop") },

            { "pause", "N", "Pauses track N", "Pauses track N. " + trackText, { portOption }, 1, 1, control ("pause") },
            { "resume", "N", "Resumes track N", "Resumes track N. " + trackText, { portOption }, 1, 1, control ("resume") },
            { "stop", "N", "Stops track N", "Stops track N. " + trackText, { portOption }, 1, 1, control ("stop") },
            { "stop-all", {}, "Stops every track", "Stops every track.", { portOption }, 0, 0, control ("stop-all") },

            { "volume", "DB", "Sets the output gain, -80 to 10 dB",
              "Sets the board's output gain. DB is the gain in whole dB, -80 to 10.",
              { portOption }, 1, 1, control ("volume") },
        };
    }

    //==============================================================================
    juce::String optionLines (const std::vector<Option>& options, const juce::String& indent)
    {
        // Each option's name and value fill a column of 14 characters, and its help stands beside
        // it. "--port P" has 8 characters and gets 6 spaces. Padding never shortens, so an option
        // written with 14 characters or more would touch its help.
        juce::String text;

        for (const auto& option : options)
        {
            const auto head = option.name + (option.value.isNotEmpty() ? " " + option.value : juce::String());
            auto lines = juce::StringArray::fromLines (option.help);

            // Further help lines get an empty head padded to the same width, which keeps them in
            // the help's column.
            for (int i = 0; i < lines.size(); ++i)
                text << indent << (i == 0 ? head : juce::String()).paddedRight (' ', 14) << lines[i] << "\n";
        }

        return text;
    }

    // The numbers are written out as text, so a change to an exit code such as exitUsage has to be
    // made here as well.
    const char* const exitStatusText =
        "Exit status:\n"
        "  0   done\n"
        "  1   the board did not answer, the link failed, or (--go) the firmware was\n"
        "      not started\n"
        "  2   usage: the command line was wrong, or read's file cannot be written;\n"
        "      nothing was sent\n"
        "  3   the firmware file was refused; nothing was sent\n"
        "  4   erasing or writing the flash failed\n"
        "  5   verifying the flash failed, or read could not read it\n"
        "  6   no port, or the port could not be opened\n"
        "  7   interrupted (Ctrl-C, SIGTERM, the console closed); each board's line says\n"
        "      whether it must be flashed again\n"
        "  With several boards the command ends with the highest of their codes.\n";

    juce::String helpText (const std::vector<Subcommand>& subcommands)
    {
        juce::String text ("Usage: tavolinctl COMMAND [ARGUMENTS] [OPTIONS]\n"
                           "Flashes and controls the Tavolin board through a USB serial adapter.\n\n"
                           "Commands:\n");

        for (const auto& sub : subcommands)
        {
            text << "  " << sub.usage() << "\n" << "      " << sub.summary << ".\n";

            std::vector<Option> own;
            // --port is left out under the single commands because the Options part below explains
            // it once for them all.
            std::copy_if (sub.options.begin(), sub.options.end(), std::back_inserter (own),
                          [] (const Option& o) { return o.name != "--port"; });
            text << optionLines (own, "        ");
        }

        // A copy again, so that the added remark appears in the general help only and not in the
        // help of a command that takes one port.
        auto port = portOption;
        port.help << "\n(flash and info take several: every board at once)";

        text << "\nOptions:\n" << optionLines ({ port }, "  ")
             << optionLines (everyCommandsOptions, "  ")
             << optionLines ({ { "--version", {}, "the version of the Tavolin tools" } }, "  ")
             << "\nEach command takes --help for its details. Results go to standard output,\n"
                "errors to standard error. While flashing or reading, a progress bar for each\n"
                "board is drawn on standard error when it is a terminal, else one line for\n"
                "each state.\n\n"
             << exitStatusText;

        return text;
    }

    juce::String commandHelp (const Subcommand& sub)
    {
        auto options = sub.options;
        // This list serves the help alone. parse() accepts the global flags from
        // CommandLine::globalFlags, so a flag added to one must be added to the other.
        options.insert (options.end(), everyCommandsOptions.begin(), everyCommandsOptions.end());

        return "Usage: " + sub.usage() + "\n" + sub.details + "\n\nOptions:\n" + optionLines (options, "  ")
             + "\n" + exitStatusText;
    }

    //==============================================================================
    /** What the command line was wrong in: one error, and in text the pointer
        to the help. */
    int usageError (Output& output, const Environment& environment, const juce::String& text, const juce::String& command = {})
    {
        output.error (text);

        // The pointer is written directly to the stream, because Output would put "tavolinctl: "
        // in front of it. With a command it reads "See 'tavolinctl flash --help'.", without one
        // "See 'tavolinctl --help'."
        if (! output.isJson())
            *environment.err << "See 'tavolinctl " << (command.isEmpty() ? juce::String ("--help") : command + " --help") << "'."
                             << std::endl;

        return output.finish (exitUsage);
    }

    /** Prints a text that is a result (help, version): in JSON as a field. */
    int printText (Output& output, const Environment& environment, const juce::Identifier& field, const juce::String& text)
    {
        // Output::line() is not used here: it prints nothing with --quiet, but a text that was
        // asked for is printed all the same. The version text has no newline of its own and gets
        // one, while the help already ends in one.
        if (output.isJson())
            output.set (field, text);
        else
            *environment.out << text << (text.endsWithChar ('\n') ? "" : "\n") << std::flush;

        return output.finish (exitDone);
    }
}

//==============================================================================
bool decodeArguments (int argc, char* argv[], juce::StringArray& words, juce::String& error)
{
    words.clear();

   #if JUCE_WINDOWS
    // The narrow arguments are in the ANSI code page, which cannot hold every
    // name: the wide command line can.
    juce::ignoreUnused (argc, argv);
    int count = 0;

    // A null result means that Windows could not split the line, and leads to the error below.
    // Otherwise the array belongs to the caller and is freed with LocalFree once the words have
    // been copied out of it.
    if (auto** wide = ::CommandLineToArgvW (::GetCommandLineW(), &count))
    {
        // Word 0 is the program's own name.
        for (int i = 1; i < count; ++i)
            words.add (juce::String (wide[i]));

        ::LocalFree (wide);
        return true;
    }

    error = "the command line could not be read";
    return false;
   #else
    return decodeUtf8Arguments (argc, argv, words, error);
   #endif
}

bool decodeUtf8Arguments (int argc, const char* const* argv, juce::StringArray& words, juce::String& error)
{
    words.clear();

    for (int i = 1; i < argc; ++i)
    {
        // The text is checked before a juce::String is made from it, as fromUTF8() expects valid
        // UTF-8 and reports no failure. The largest int as the limit lets the check run to the
        // terminating zero.
        if (! juce::CharPointer_UTF8::isValidString (argv[i], std::numeric_limits<int>::max()))
        {
            // The number counts from 1 after the program's name: in "tavolinctl flash FILE" the
            // file is argument 2. The words before the bad one stay in the list, so a caller must
            // go by the return value.
            error = "argument " + juce::String (i) + " is not UTF-8 text";
            return false;
        }

        words.add (juce::String::fromUTF8 (argv[i]));
    }

    return true;
}

bool standardErrorIsTerminal()
{
   #if JUCE_WINDOWS
    const auto handle = ::GetStdHandle (STD_ERROR_HANDLE);
    DWORD mode = 0;

    // GetConsoleMode() fails for a file or a pipe, which is how redirected output is told from a
    // console.
    if (handle == INVALID_HANDLE_VALUE || ! ::GetConsoleMode (handle, &mode))
        return false;

    // A console draws the bars only once it takes their control sequences.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0
        || ::SetConsoleMode (handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
   #else
    // A "dumb" terminal cannot move its cursor, so bars could not be redrawn in place. A TERM that
    // is not set does not rule them out.
    const auto* term = std::getenv ("TERM");
    return ::isatty (STDERR_FILENO) == 1 && (term == nullptr || juce::String (term) != "dumb");
   #endif
}

int standardErrorWidth()
{
   #if JUCE_WINDOWS
    CONSOLE_SCREEN_BUFFER_INFO info {};

    // The window is measured, not the buffer behind it, which may be wider. Left and Right are
    // both inclusive: columns 0 to 119 make 120.
    if (::GetConsoleScreenBufferInfo (::GetStdHandle (STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
   #else
    winsize size {};

    // The call can succeed and still report 0 columns, when the terminal's size was never set.
    // That falls through to the default too.
    if (::ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
   #endif

    // The customary width, for when standard error is no terminal or its size is unknown.
    return 80;
}

Invocation readCommandLine (const juce::StringArray& words)
{
    using Kind = Invocation::Kind;
    Invocation invocation;

    // The options of every invocation count wherever they stand before "--",
    // so that even a wrong command line answers as asked.
    const auto end = words.indexOf ("--");
    juce::StringArray leading;

    // indexOf() gives -1 when there is no "--", and then all the words count.
    for (int i = 0; i < (end < 0 ? words.size() : end); ++i)
        leading.add (words[i]);

    invocation.json = leading.contains ("--json");
    invocation.quiet = leading.contains ("--quiet");
    invocation.verbose = leading.contains ("--verbose");

    // Inside this function the lambda hides the free function of the same name. This one only
    // records the error in the invocation, and run() later passes it to the other, which prints
    // it.
    const auto usageError = [&invocation] (const juce::String& text, const juce::String& command = {})
    {
        invocation.kind = Kind::usageError;
        invocation.text = text;
        invocation.command = command;
        return invocation;
    };

    // The command is the first word that is none of those options.
    auto first = 0;

    // --help is not skipped, so when it comes first it is taken as the command: "--help flash"
    // prints the general help, "flash --help" that of flash.
    while (first < words.size() && (words[first] == "--json" || words[first] == "--quiet" || words[first] == "--verbose"))
        ++first;

    // This holds for an empty command line as well as for one with nothing but global flags.
    if (first == words.size())
        return usageError ("no command given");

    const auto command = words[first];
    juce::StringArray rest;

    // Global flags before the command stay among the remaining words, so parse() treats them like
    // those after it. From "--json flash a.hex" the command is flash, and the rest is "--json
    // a.hex".
    for (int i = 0; i < words.size(); ++i)
        if (i != first)
            rest.add (words[i]);

    // The table is the same for every command line: it is made once.
    static const auto subcommands = makeSubcommands();

    if (command == "--help" || command == "-h")
    {
        invocation.kind = Kind::help;
        invocation.text = helpText (subcommands);
        return invocation;
    }

    if (command == "--version")
    {
        invocation.kind = Kind::version;
        invocation.text = "tavolinctl (Tavolin tools) " + tavolinVersion();
        return invocation;
    }

    // The table is static, so the entry found stays valid, and only its name and runner are copied
    // into the invocation.
    const auto sub = std::find_if (subcommands.begin(), subcommands.end(), [&command] (const Subcommand& s) { return s.name == command; });

    if (sub == subcommands.end())
        return usageError ("unknown command '" + command + "'");

    juce::String error;

    if (! invocation.line.parse (rest, sub->options, error))
        return usageError (error, sub->name);

    // Help is looked for before the operands are counted, so that "flash --help" works without a
    // file. A wrong option has already been refused by then.
    if (invocation.line.has ("--help"))
    {
        invocation.kind = Kind::help;
        invocation.text = commandHelp (*sub);
        return invocation;
    }

    const auto& operands = invocation.line.operands;

    // A command without operands can only have been given too many, so the message names them. For
    // the others the usage line shows what is expected: "loop on" has one operand of two and gets
    // "usage: tavolinctl loop on|off N [--port P]".
    if (operands.size() < sub->minOperands || operands.size() > sub->maxOperands)
        return usageError (sub->maxOperands == 0 ? "'" + sub->name + "' takes no operands, not '" + operands.joinIntoString (" ") + "'"
                                                 : "usage: " + sub->usage(),
                           sub->name);

    // Set last, once every check has passed: only an invocation of this kind has a runner.
    invocation.kind = Kind::command;
    invocation.command = sub->name;
    invocation.run = sub->run;
    return invocation;
}

int run (const juce::StringArray& words, const Environment& environment)
{
    using Kind = Invocation::Kind;
    const auto invocation = readCommandLine (words);
    Output output (environment, invocation.json, invocation.quiet);

    // Called with false as well, so that the debug output is switched off before a command starts
    // unless --verbose was given. An environment may leave this function empty.
    if (environment.showDebugOutput)
        environment.showDebugOutput (invocation.verbose);

    switch (invocation.kind)
    {
        case Kind::usageError:  return usageError (output, environment, invocation.text, invocation.command);
        case Kind::help:        return printText (output, environment, "help", invocation.text);
        case Kind::version:     return printText (output, environment, "version", invocation.text);
        // The one kind that goes on to the call below. The others return here, since their runner
        // is empty and calling it would throw.
        case Kind::command:     break;
    }

    return invocation.run (invocation.line, environment, output);
}

} // namespace cli
