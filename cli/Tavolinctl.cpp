#include "Tavolinctl.h"

#include "BoardCommands.h"
#include "CommandLine.h"
#include "FlashCommand.h"
#include "Output.h"
#include "PortSelection.h"

#include <cstdlib>
#include <functional>
#include <iostream>
#include <vector>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
  #define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
 #endif
#else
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
        juce::String name;
        juce::String arguments;
        juce::String summary;
        juce::String details;
        juce::StringArray flags;    // besides --help
        bool takesPort;
        int operands;
        Runner run;
    };

    //==============================================================================
    int runPorts (const CommandLine& line, const Environment& environment, Output& output)
    {
        const auto ports = environment.listPorts();
        const auto all = line.has ("--all");
        juce::Array<juce::var> listed;

        for (int i = 0; i < ports.size(); ++i)
        {
            const auto name = ports.getAllKeys()[i];
            const auto path = ports.getAllValues()[i];
            const auto isAdapter = adapters::isAdapterName (name);

            if (! all && ! isAdapter)
                continue;

            output.line (path);

            auto* port = new juce::DynamicObject();
            port->setProperty ("name", name);
            port->setProperty ("path", path);
            port->setProperty ("adapter", isAdapter);
            listed.add (juce::var (port));
        }

        if (listed.isEmpty() && ! output.isJson())
            std::cerr << (all ? "tavolinctl: no serial port found" : "tavolinctl: no USB serial adapter found (--all lists every serial port)")
                      << std::endl;

        output.set ("ports", listed);
        return output.finish (exitDone);
    }

    //==============================================================================
    const char* const portHelp = "  --port P      the port: a device path (/dev/ttyUSB0, COM3) or its name as\n"
                                 "                'tavolinctl ports' shows it; without it, the port the\n"
                                 "                programs used last if it is there, else the one adapter\n";
    const char* const jsonHelp = "  --json        one JSON object on standard output\n";

    std::vector<Subcommand> makeSubcommands()
    {
        const auto control = [] (const juce::String& name)
        {
            return [name] (const CommandLine& line, const Environment& environment, Output& output)
            {
                return runControl (name, line, environment, output);
            };
        };

        const juce::String trackHelp = "  N             the track number, 1 to 999\n";

        return {
            { "ports", "[--all]",
              "Lists the USB serial adapters, one per line",
              juce::String ("Lists the USB serial adapters that the programs offer, one device path a line.\n\n"
                            "  --all         every serial port, not only the adapters\n") + jsonHelp,
              { "--all", "--json" }, false, 0, runPorts },

            { "flash", "FILE [--port P]... [--all] [--no-verify]",
              "Writes a firmware file into the board, and reads it back",
              juce::String ("Checks the Intel HEX file as FirmwareFlasher does (nothing is sent for a file\n"
                            "it refuses), then writes it into the board's flash through its ROM bootloader\n"
                            "(BOOT0 set before power is applied) and reads every block back. Several\n"
                            "--port, or --all, flash every board at once and print one result line each.\n\n")
                + portHelp
                + "  --all         every USB serial adapter the programs offer\n"
                  "  --no-verify   write without reading back\n" + jsonHelp,
              { "--all", "--no-verify", "--json" }, true, 1, runFlash },

            { "info", "[--port P]",
              "Shows the firmware version, stereo voices and WAV tracks",
              juce::String ("Asks the board for its firmware version and capacities (a board that does not\n"
                            "answer within a second is an error).\n\n") + portHelp + jsonHelp,
              { "--json" }, true, 0, runInfo },

            { "status", "[--port P]",
              "Shows how many stereo voices are playing",
              juce::String ("Asks the board how many stereo voices are playing.\n\n") + portHelp + jsonHelp,
              { "--json" }, true, 0, runStatus },

            { "play", "N [--poly] [--loop] [--port P]",
              "Plays track N, alone or with --poly beside what plays",
              "Plays track N: alone (what plays stops), or with --poly beside what plays.\n\n" + trackHelp
                + "  --poly        play beside the tracks that are playing\n"
                  "  --loop        loop the track\n" + portHelp + jsonHelp,
              { "--poly", "--loop", "--json" }, true, 1, control ("play") },

            { "pause", "N [--port P]", "Pauses track N",
              "Pauses track N.\n\n" + trackHelp + portHelp + jsonHelp, { "--json" }, true, 1, control ("pause") },

            { "resume", "N [--port P]", "Resumes track N",
              "Resumes track N.\n\n" + trackHelp + portHelp + jsonHelp, { "--json" }, true, 1, control ("resume") },

            { "stop", "N [--port P]", "Stops track N",
              "Stops track N.\n\n" + trackHelp + portHelp + jsonHelp, { "--json" }, true, 1, control ("stop") },

            { "stop-all", "[--port P]", "Stops every track",
              juce::String ("Stops every track.\n\n") + portHelp + jsonHelp, { "--json" }, true, 0, control ("stop-all") },

            { "volume", "DB [--port P]", "Sets the output gain, -80 to 10 dB",
              juce::String ("Sets the board's output gain.\n\n"
                            "  DB            the gain in whole dB, -80 to 10\n") + portHelp + jsonHelp,
              { "--json" }, true, 1, control ("volume") },
        };
    }

    //==============================================================================
    void printHelp (const juce::ConsoleApplication& app, const juce::ArgumentList& args)
    {
        std::cout << "Usage: tavolinctl COMMAND [ARGUMENTS] [--json]\n"
                     "Flashes and controls the Tavolin board through a USB serial adapter.\n\n"
                     "Commands:\n";
        app.printCommandList (args);
        std::cout << "Each command takes --help for its details.\n\n"
                     "Options:\n"
                     "  --help        this text, or a command's details\n"
                     "  --version     the version of the Tavolin tools\n"
                     "  --port P      the port: a device path (/dev/ttyUSB0, COM3) or its name as\n"
                     "                'tavolinctl ports' shows it. Without it a command uses the\n"
                     "                port that the programs used last if it is there, else the one\n"
                     "                adapter there is; with none or several it names them.\n"
                     "  --json        (every command) one JSON object on standard output: the\n"
                     "                results, \"exitCode\", and \"error\" when the command failed\n\n"
                     "Results go to standard output, errors to standard error. While flashing, a\n"
                     "progress bar for each board is drawn on standard error when it is a terminal,\n"
                     "else one line for each state.\n\n"
                     "Exit status:\n"
                     "  0   done\n"
                     "  1   the board did not answer, or the link failed\n"
                     "  2   usage: the command line was wrong; nothing was sent\n"
                     "  3   the firmware file was refused; nothing was sent\n"
                     "  4   erasing or writing the flash failed\n"
                     "  5   verifying the flash failed\n"
                     "  6   no port, or the port could not be opened\n"
                     "  Flashing several boards ends with the highest of their codes.\n";
    }

    int usageError (const juce::String& text, const juce::String& command = {})
    {
        std::cerr << "tavolinctl: " << text << "\n"
                  << "See 'tavolinctl " << (command.isEmpty() ? juce::String ("--help") : command + " --help") << "'."
                  << std::endl;
        return exitUsage;
    }

    int runSubcommand (const juce::ConsoleApplication& app, const Subcommand& sub, const juce::ArgumentList& args,
                       const Environment& environment)
    {
        CommandLine line;
        juce::String error;

        if (! line.parse (args, sub.flags, sub.takesPort, error))
            return usageError (error, sub.name);

        if (line.has ("--help"))
        {
            for (const auto& command : app.getCommands())
                if (command.commandOption == sub.name)
                    app.printCommandDetails (args, command);

            return exitDone;
        }

        if (line.operands.size() != sub.operands)
            return usageError (sub.operands == 0 ? "'" + sub.name + "' takes no operands, not '" + line.operands.joinIntoString (" ") + "'"
                                                 : "usage: tavolinctl " + sub.name + " " + sub.arguments,
                               sub.name);

        Output output (line.has ("--json"));
        return sub.run (line, environment, output);
    }
}

//==============================================================================
bool standardErrorIsTerminal()
{
   #if JUCE_WINDOWS
    const auto handle = ::GetStdHandle (STD_ERROR_HANDLE);
    DWORD mode = 0;

    if (handle == INVALID_HANDLE_VALUE || ! ::GetConsoleMode (handle, &mode))
        return false;

    // A console draws the bars only once it takes their control sequences.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0
        || ::SetConsoleMode (handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
   #else
    const auto* term = std::getenv ("TERM");
    return ::isatty (STDERR_FILENO) == 1 && (term == nullptr || juce::String (term) != "dumb");
   #endif
}

int run (const juce::ArgumentList& args, const Environment& environment)
{
    juce::ConsoleApplication app;
    int exitCode = exitDone;

    for (const auto& sub : makeSubcommands())
    {
        app.addCommand ({ sub.name, (sub.name + " " + sub.arguments).trim(), sub.summary, sub.details,
                          [&app, &exitCode, &environment, sub] (const juce::ArgumentList& commandArgs)
                          {
                              exitCode = runSubcommand (app, sub, commandArgs, environment);
                          } });
    }

    app.addCommand ({ "--help|-h", "--help", "Lists the commands, the options and the exit status", {},
                      [&app] (const juce::ArgumentList& commandArgs) { printHelp (app, commandArgs); } });
    app.addVersionCommand ("--version", "tavolinctl (Tavolin tools) " TAVOLIN_VERSION);

    if (args.size() == 0)
        return usageError ("no command given");

    const auto* command = app.findCommand (args, true);

    if (command == nullptr)
        return usageError ("unknown command '" + args[0].text + "'");

    command->command (args);
    return exitCode;
}

} // namespace cli
