/*
    The built tavolinctl program, run with no display and a home folder of its
    own: its help, a board's answer, and where its flashing progress goes.
*/

#include "CliTestSupport.h"

#include "flasher/FlasherTestSupport.h"
#include "support/BoardSimulator.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

using clitest::runProgram;

TEST (TavolinctlProgram, ListsItsCommandsOptionsAndExitStatus)
{
    juce::String help;
    ASSERT_EQ (runProgram ("exec \"$0\" --help", {}, help), 0) << help;

    for (const auto* text : { "tavolinctl ports", "tavolinctl flash FILE", "tavolinctl info", "tavolinctl status",
                              "tavolinctl play N", "tavolinctl pause N", "tavolinctl resume N", "tavolinctl stop N",
                              "tavolinctl stop-all", "tavolinctl volume DB", "--port P", "--json",
                              "0   done", "1   the board did not answer", "2   usage", "3   the firmware file was refused",
                              "4   erasing or writing", "5   verifying", "6   no port" })
        EXPECT_TRUE (help.contains (text)) << text;

    juce::String version;
    EXPECT_EQ (runProgram ("exec \"$0\" --version", {}, version), 0);
    EXPECT_TRUE (version.startsWith ("tavolinctl (Tavolin tools) ")) << version;

    for (const auto* command : { "ports", "flash", "info", "status", "play", "pause", "resume", "stop", "stop-all", "volume" })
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
    flashertest::Memory memory;
    flashertest::place (memory, BootloaderSimulator::flashBase, flashertest::randomBytes (16 * 1024, 8));
    flashertest::TempHexFile firmware (flashertest::objcopyHex (memory));
    BootloaderSimulator simulator;

    // Standard error on a terminal: bars drawn over in place.
    PseudoTerminal terminal;
    juce::String output;
    EXPECT_EQ (runProgram ("TERM=xterm exec \"$0\" flash \"$1\" --port \"$2\" 2> \"$3\"",
                           { firmware.file.getFullPathName(), simulator.getSlavePath(), terminal.getSlavePath() }, output),
               0) << output;
    const auto bytes = terminal.readAvailable (2000, 200);
    const auto drawn = juce::String::fromUTF8 ((const char*) bytes.data(), (int) bytes.size());
    EXPECT_TRUE (output.contains ("Programmed and verified")) << output;
    EXPECT_TRUE (drawn.contains ("  [##############################] 100%  Programming complete")) << drawn;
    EXPECT_TRUE (drawn.contains ("\x1b[1A")) << drawn;
    EXPECT_FALSE (drawn.contains ("\nErasing Flash...")) << drawn;

    // Standard error into a pipe: one line for each state, nothing drawn over.
    simulator.powerCycle();
    simulator.resetLineSettings();
    EXPECT_EQ (runProgram ("TERM=xterm exec \"$0\" flash \"$1\" --port \"$2\"",
                           { firmware.file.getFullPathName(), simulator.getSlavePath() }, output),
               0) << output;
    EXPECT_TRUE (output.contains ("\nErasing Flash...\n")) << output;
    EXPECT_FALSE (output.contains ("\x1b[")) << output;
    EXPECT_FALSE (output.contains ("#")) << output;
}
