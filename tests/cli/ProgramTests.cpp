/*
    The built tavolinctl program, run with no display and a home folder of its
    own: its help, a board's answer, and where its flashing progress goes.
*/

#include "CliTestSupport.h"

#include "flasher/FlasherTestSupport.h"
#include "support/BoardSimulator.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <sys/ioctl.h>
#include <termios.h>

using clitest::runProgram;

TEST (TavolinctlProgram, ListsItsCommandsOptionsAndExitStatus)
{
    // The script reaches the program as $0 and the listed arguments as $1, $2 and so on. Each is
    // quoted in the script, so a path with spaces stays one word.
    juce::String help;
    ASSERT_EQ (runProgram ("exec \"$0\" --help", {}, help), 0) << help;

    // Every command with every option it takes: the manual page is made of this.
    for (const auto* text : { "tavolinctl ports [--all] [--long]", "tavolinctl check FILE",
                              "tavolinctl flash FILE [--port P]... [--all] [--no-verify] [--go]",
                              "tavolinctl read --out FILE [--port P]", "tavolinctl info [--port P]... [--all]",
                              "tavolinctl status [--port P]", "tavolinctl play N [--poly] [--loop] [--port P]",
                              "tavolinctl loop on|off N", "tavolinctl pause N", "tavolinctl resume N", "tavolinctl stop N",
                              "tavolinctl stop-all", "tavolinctl volume DB", "  --port P", "  --json", "  --quiet", "  --verbose",
                              "  --help", "  --version", "  --all", "  --long", "  --no-verify", "  --go", "  --out FILE",
                              "  --poly", "  --loop",
                              "0   done", "1   the board did not answer", "2   usage", "3   the firmware file was refused",
                              "4   erasing or writing", "5   verifying", "6   no port", "7   interrupted" })
        EXPECT_TRUE (help.contains (text)) << text;

    // Only the start of the line is compared, so a new version number does not break the test.
    juce::String version;
    EXPECT_EQ (runProgram ("exec \"$0\" --version", {}, version), 0);
    EXPECT_TRUE (version.startsWith ("tavolinctl (Tavolin tools) ")) << version;

    // The details need only name their own command after "tavolinctl"; the options are checked
    // above, in the full help.
    for (const auto* command : { "ports", "check", "flash", "read", "info", "status", "play", "loop", "pause", "resume", "stop",
                                 "stop-all", "volume" })
    {
        juce::String details;
        EXPECT_EQ (runProgram ("exec \"$0\" \"$1\" --help", { command }, details), 0) << command;
        EXPECT_TRUE (details.contains ("tavolinctl " + juce::String (command))) << details;
    }
}

TEST (TavolinctlProgram, AsksABoardWithNoDisplay)
{
    BoardSimulator board;
    board.setVersionText ("v3.21");

    juce::String output;
    EXPECT_EQ (runProgram ("exec \"$0\" info --port \"$1\"", { board.getSlavePath() }, output), 0) << output;
    EXPECT_TRUE (output.contains ("Firmware Version: v3.21")) << output;
}

TEST (TavolinctlProgram, DrawsProgressBarsOnlyOnATerminal)
{
    // The fixed seed 8 gives the image its content; the 16 KB are placed at the start of the flash
    // and written out as the hex file that both runs below flash.
    flashertest::Memory memory;
    flashertest::place (memory, BootloaderSimulator::flashBase, flashertest::randomBytes (16 * 1024, 8));
    flashertest::TempHexFile firmware (flashertest::objcopyHex (memory));
    BootloaderSimulator::Options options;
    options.eraseHeld = true;
    BootloaderSimulator simulator (options);

    // Standard error on a terminal: bars drawn over in place. The erase is held
    // until its bar has been drawn, so that at least one bar is drawn over,
    // however fast the machine runs the rest.
    PseudoTerminal terminal;
    // The watcher thread fills this buffer and the test's thread reads it without a lock. That
    // holds only because the test's thread leaves it alone until the watcher has been joined.
    std::vector<uint8_t> bytes;
    const auto drawnSoFar = [&bytes] { return juce::String::fromUTF8 ((const char*) bytes.data(), (int) bytes.size()); };

    std::thread watcher ([&]
    {
        // The deadline of 20 seconds lets the watcher go on to release the erase even if the bar
        // never shows. Otherwise a missing bar would leave the program waiting on a held erase,
        // and the test hanging instead of failing.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        // The bracket in the searched text is the end of a bar, so a plain "Erasing Flash..." line
        // does not count as one.
        while (! drawnSoFar().contains ("]  Erasing Flash...") && juce::Time::getMillisecondCounter() < deadline)
        {
            uint8_t chunk[512];
            const auto n = terminal.readSome (chunk, sizeof (chunk), 100);

            // A read that brings nothing leaves the buffer as it is, and the loop comes round to
            // check the deadline again.
            if (n > 0)
                bytes.insert (bytes.end(), chunk, chunk + n);
        }

        simulator.releaseErase();
    });

    juce::String output;
    // Only standard error goes to the terminal. The final message is therefore looked for in the
    // captured output, and the bars in what the terminal received. TERM is set in the script so
    // that the caller's environment does not decide the result.
    EXPECT_EQ (runProgram ("TERM=xterm exec \"$0\" flash \"$1\" --port \"$2\" 2> \"$3\"",
                           { firmware.file.getFullPathName(), simulator.getSlavePath(), terminal.getSlavePath() }, output),
               0) << output;
    // The join has to come before the next read: from here on the buffer and the terminal belong
    // to this thread alone. The watcher stops reading at the erase bar, so what was drawn later is
    // still to be fetched.
    watcher.join();
    const auto rest = terminal.readAvailable (2000, 200);
    bytes.insert (bytes.end(), rest.begin(), rest.end());
    const auto drawn = drawnSoFar();

    EXPECT_TRUE (output.contains ("Programmed and verified")) << output;
    EXPECT_TRUE (drawn.contains ("]  Erasing Flash...")) << drawn;
    EXPECT_TRUE (drawn.contains ("  [##############################]  Programmed and verified")) << drawn;
    // The sequence moves the cursor up one line, which shows that a bar was drawn over an earlier
    // one.
    EXPECT_TRUE (drawn.contains ("\x1b[1A")) << drawn;

    // Reports that come faster than the bars are drawn are drawn as one, the
    // latest: which shares show depends on the machine's pace, but each one
    // shown has its bar filled to its share.
    for (int percent = 10; percent < 100; percent += 10)
    {
        const auto state = "]  Verifying Flash... " + juce::String (percent) + "%";
        // A bar is 30 characters wide: at 70 % it has 70 * 30 / 100 = 21 filled and 9 empty. Steps
        // of ten give whole numbers, so rounding plays no part.
        const auto filled = percent * 30 / 100;

        // A share that was never drawn is passed over, not counted as a failure.
        if (drawn.contains (state))
        {
            EXPECT_TRUE (drawn.contains ("  [" + juce::String::repeatedString ("#", filled)
                                         + juce::String::repeatedString ("-", 30 - filled) + state)) << drawn;
        }
    }

    // On a terminal the state stands behind its bar; at the start of a line it would be the plain
    // form meant for pipes.
    EXPECT_FALSE (drawn.contains ("\nErasing Flash...")) << drawn;

    // Standard error into a pipe: one line for each state, nothing drawn over.
    simulator.powerCycle();
    // The second run flashes the same file to the same simulator, so the board is restarted and
    // its line settings are reset in between.
    simulator.resetLineSettings();
    // Standard error is not redirected here, so its lines arrive in the captured output. TERM is
    // still xterm: what must turn the bars off is the pipe, not the kind of terminal.
    EXPECT_EQ (runProgram ("TERM=xterm exec \"$0\" flash \"$1\" --port \"$2\"",
                           { firmware.file.getFullPathName(), simulator.getSlavePath() }, output),
               0) << output;
    EXPECT_TRUE (output.contains ("\nErasing Flash...\n")) << output;
    EXPECT_FALSE (output.contains ("\x1b[")) << output;
    EXPECT_FALSE (output.contains ("#")) << output;
}

//==============================================================================
namespace
{
    /** A firmware of 16 KB at the start of the flash, as a file in the folder. */
    juce::File writeFirmware (const juce::File& file, unsigned seed = 8)
    {
        flashertest::Memory memory;
        flashertest::place (memory, BootloaderSimulator::flashBase, flashertest::randomBytes (16 * 1024, seed));
        // The parent folder is made first, so the path may lie in a folder that does not exist
        // yet.
        file.getParentDirectory().createDirectory();
        file.replaceWithText (flashertest::objcopyHex (memory));
        return file;
    }

    /** A folder of the test's own, removed at the end. */
    struct Folder
    {
        // A name already taken gets a number added, so a folder left by another run is not reused.
        // This only picks the name; the body creates the folder.
        explicit Folder (const juce::String& name)
            : file (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, {}, false))
        {
            file.createDirectory();
        }

        // Links inside are removed without being followed, which matters because some tests put a
        // link to the simulator's terminal in here.
        ~Folder()   { file.deleteRecursively(); }

        const juce::File file;
    };

    /** What a terminal shows of what was drawn on it: each line as it is left. */
    juce::StringArray screenLines (const std::vector<uint8_t>& bytes)
    {
        const auto drawn = juce::String::fromUTF8 ((const char*) bytes.data(), (int) bytes.size());
        // Each move up becomes a line break, so every redrawing of a bar counts as a line of its
        // own instead of hiding the one before. Drawing A, a line break, a move up and then B
        // gives A, an empty line and B.
        return juce::StringArray::fromLines (drawn.replace ("\x1b[1A", "\n").replace ("\x1b[K", "").replace ("\r", ""));
    }
}

TEST (TavolinctlProgram, TakesAFileAndAPortNamedOutsideAscii)
{
    Folder folder ("Firmware für Tavolin 日本");
    const auto firmware = writeFirmware (folder.file.getChildFile ("fw_für.hex"));
    BootloaderSimulator simulator;
    const auto port = folder.file.getChildFile ("adapter-ü");
    // The link is what the program gets as its port, and the simulator's terminal is its target.
    // The answer must name the link as it was given, not the target.
    ASSERT_TRUE (juce::File (simulator.getSlavePath()).createSymbolicLink (port, true));

    juce::String output;
    // Standard error is thrown away, so what is captured must parse as JSON by itself.
    EXPECT_EQ (runProgram ("exec \"$0\" flash \"$1\" --port \"$2\" --json 2> /dev/null",
                           { firmware.getFullPathName(), port.getFullPathName() }, output), 0) << output;

    const auto json = juce::JSON::parse (output);
    EXPECT_EQ (json["file"].toString(), firmware.getFullPathName());
    EXPECT_EQ (json["boards"][0]["port"].toString(), port.getFullPathName());
    EXPECT_EQ ((int) json["boards"][0]["exitCode"], 0) << output;

    // A word that is no UTF-8 text is a usage error, in JSON too.
    EXPECT_EQ (runProgram ("exec \"$0\" check \"$(printf 'fw\\377.hex')\" --json 2> /dev/null", {}, output), 2) << output;
    // The shell's printf turns \377 into the byte 0xFF, which occurs in no UTF-8 text.
    EXPECT_EQ ((int) juce::JSON::parse (output)["exitCode"], 2) << output;
    EXPECT_TRUE (juce::JSON::parse (output)["error"].toString().contains ("not UTF-8")) << output;
}

//==============================================================================
struct InterruptionCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    int signalNumber;
    // Chooses between --json and --no-verify, and with it what standard output must hold.
    bool json;
};

class TavolinctlInterrupted : public testing::TestWithParam<InterruptionCase> {};

TEST_P (TavolinctlInterrupted, StopsTheRunAndSaysTheBoardMustBeFlashedAgain)
{
    const auto& c = GetParam();
    Folder folder ("interrupted");
    const auto firmware = writeFirmware (folder.file.getChildFile ("fw.hex"));
    const auto pidFile = folder.file.getChildFile ("pid");
    const auto errors = folder.file.getChildFile ("errors");

    // At line speed the transfer lasts long enough for the signal to arrive while blocks are still
    // being written.
    BootloaderSimulator::Options paced;
    paced.pacedAtLineSpeed = true;
    BootloaderSimulator simulator (paced);

    // The shell's own process becomes the program, so that the signal reaches it.
    clitest::TemporaryHome home;
    juce::ChildProcess process;
    // The shell writes its own process number to $3 before exec, and exec keeps that number, so
    // the file names the program itself. Standard error goes to a file of its own, to be checked
    // apart from standard output.
    ASSERT_TRUE (clitest::startProgram (process,
                                        juce::String ("echo $$ > \"$3\"; exec \"$0\" flash \"$1\" --port \"$2\" ")
                                            + (c.json ? "--json" : "--no-verify") + " 2> \"$4\"",
                                        { firmware.getFullPathName(), simulator.getSlavePath(), pidFile.getFullPathName(),
                                          errors.getFullPathName() },
                                        home.folder));

    // Once a few blocks are written.
    ASSERT_TRUE (waitUntilWithoutMessages ([&] { return pidFile.loadFileAsString().trim().getIntValue() > 0; }, 20000));
    // The signal waits for 16 + 3 * 265 = 811 bytes. The process number was checked to be above
    // zero first, because an empty file reads as 0 and kill with 0 would signal the test's own
    // process group.
    ASSERT_TRUE (simulator.waitForReceivedBytes (16 + 3 * 265, 20000));
    ::kill ((pid_t) pidFile.loadFileAsString().trim().getIntValue(), c.signalNumber);

    // Reading to the end comes before the wait, so the program cannot block on a full pipe.
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (10000));
    EXPECT_EQ ((int) process.getExitCode(), 7) << output << errors.loadFileAsString();

    const auto line = juce::String (simulator.getSlavePath()) + ": Interrupted: the board must be flashed again";
    EXPECT_TRUE (errors.loadFileAsString().contains ("tavolinctl: " + line)) << errors.loadFileAsString();

    if (c.json)
    {
        const auto json = juce::JSON::parse (output);
        ASSERT_TRUE (json.isObject()) << output;
        EXPECT_EQ ((int) json["exitCode"], 7);
        EXPECT_TRUE ((bool) json["interrupted"]);
        EXPECT_EQ (json["boards"][0]["outcome"].toString(), line);
    }
    else
    {
        EXPECT_TRUE (output.isEmpty()) << output;
    }

    // The run was stopped, not cut off: nothing more reaches the board once
    // what the program wrote before its end has crossed the paced line.
    ASSERT_TRUE (simulator.waitUntilLineIsQuiet (10000));
    // The count is taken once the line is quiet; waiting for even one byte more must then run out.
    const auto sent = simulator.getNumReceivedBytes();
    EXPECT_FALSE (simulator.waitForReceivedBytes (sent + 1, 300));
    EXPECT_LT (simulator.getNumWrites(), 64);
}

// The function at the end names each test after its row, so a failure shows ctrl_c_json instead of
// a number.
INSTANTIATE_TEST_SUITE_P (Table, TavolinctlInterrupted, testing::Values (
    InterruptionCase { "ctrl_c", SIGINT, false },
    InterruptionCase { "ctrl_c_json", SIGINT, true },
    InterruptionCase { "sigterm_json", SIGTERM, true }
), [] (const testing::TestParamInfo<InterruptionCase>& info) { return std::string (info.param.name); });

TEST (TavolinctlProgram, AClosedPipeDoesNotEndTheRun)
{
    Folder folder ("closed-pipe");
    const auto firmware = writeFirmware (folder.file.getChildFile ("fw.hex"));
    const auto status = folder.file.getChildFile ("status");
    BootloaderSimulator simulator;

    // head takes three lines and goes; the program goes on writing into nothing.
    juce::String output;
    // A pipeline's status is that of head, so the inner shell saves the program's own in a file
    // and the result of runProgram is ignored. There is no exec, as the shell must still be there
    // to write it.
    runProgram ("(\"$0\" flash \"$1\" --port \"$2\" 2>&1; echo $? > \"$3\") | head -n 3",
                { firmware.getFullPathName(), simulator.getSlavePath(), status.getFullPathName() }, output);

    // Without trimEnd the last line break would count as a fourth, empty line.
    EXPECT_EQ (juce::StringArray::fromLines (output.trimEnd()).size(), 3) << output;
    EXPECT_EQ (status.loadFileAsString().trim(), "0");
    EXPECT_GT (simulator.getNumReads(), 0);
}

TEST (TavolinctlProgram, TheSerialLayersLinesOnlyWithVerbose)
{
    juce::String quiet, verbose;
    // Both runs must end with 6, no port: --verbose adds lines but leaves the exit status alone.
    EXPECT_EQ (runProgram ("exec \"$0\" status --port /dev/no-such-adapter", {}, quiet), 6);
    EXPECT_EQ (runProgram ("exec \"$0\" status --port /dev/no-such-adapter --verbose", {}, verbose), 6);

    EXPECT_TRUE (quiet.contains ("tavolinctl: there is no port /dev/no-such-adapter")) << quiet;
    EXPECT_FALSE (quiet.contains ("SerialPort::open")) << quiet;
    EXPECT_TRUE (verbose.contains ("SerialPort::open : open() failed")) << verbose;
}

TEST (TavolinctlProgram, ProgressBarsFitTheTerminalsWidth)
{
    Folder folder ("narrow");
    const auto firmware = writeFirmware (folder.file.getChildFile ("fw.hex"));
    BootloaderSimulator simulator;
    // This name alone has 44 characters, more than the 40 columns set below, so a line showing it
    // whole would be too long.
    const auto port = folder.file.getChildFile ("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    ASSERT_TRUE (juce::File (simulator.getSlavePath()).createSymbolicLink (port, true));

    // A terminal of 40 columns.
    PseudoTerminal terminal;
    // The size is set on the master side before the program starts, so it is in place when the
    // first bar is drawn.
    winsize size {};
    size.ws_col = 40;
    size.ws_row = 24;
    ASSERT_EQ (::ioctl (terminal.getMasterDescriptor(), TIOCSWINSZ, &size), 0);

    juce::String output;
    EXPECT_EQ (runProgram ("TERM=xterm exec \"$0\" flash \"$1\" --port \"$2\" 2> \"$3\"",
                           { firmware.getFullPathName(), port.getFullPathName(), terminal.getSlavePath() }, output), 0) << output;

    const auto lines = screenLines (terminal.readAvailable (2000, 200));
    // Guards the loop below, which would pass if nothing had been drawn.
    EXPECT_GT (lines.size(), 3);

    // At most 39 of 40 columns may be used. A line that wrapped would take two rows, and moving up
    // one row would no longer reach its start.
    for (const auto& line : lines)
        EXPECT_LE (line.length(), 39) << line;

    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("Programmed and verified")) << lines.joinIntoString ("\n");
}

TEST (TavolinctlProgram, AWrongCommandLineStillGivesOneJsonObject)
{
    // An unknown command, no command at all, and --port with no value before --json.
    for (const auto* command : { "exec \"$0\" blink --json", "exec \"$0\" --json", "exec \"$0\" info --port --json" })
    {
        juce::String output;
        EXPECT_EQ (runProgram (juce::String (command) + " 2> /dev/null", {}, output), 2) << command;
        // Text that does not parse gives an empty value, which reads as 0 and so fails the
        // comparison with 2.
        EXPECT_EQ ((int) juce::JSON::parse (output)["exitCode"], 2) << command << ": " << output;
    }
}
