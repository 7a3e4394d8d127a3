/*
    tavolinctl flash, in-process against bootloader simulators: one board and
    several at once, and the exit code of each way a run can end.
*/

#include "CliTestSupport.h"

#include "flasher/FlasherTestSupport.h"

#include <gtest/gtest.h>

using clitest::Cli;
using namespace flashertest;
using Step = BootloaderSimulator::Step;

namespace
{
    constexpr size_t imageSize = 4096;

    /** A firmware of imageSize random bytes from the start of flash, as a file. */
    struct Firmware
    {
        explicit Firmware (unsigned seed = 3)
            : bytes (randomBytes (imageSize, seed))
        {
            Memory memory;
            place (memory, BootloaderSimulator::flashBase, bytes);
            file = std::make_unique<TempHexFile> (objcopyHex (memory));
        }

        juce::String path() const       { return file->file.getFullPathName(); }

        bool isIn (BootloaderSimulator& simulator) const
        {
            return simulator.readFlash (BootloaderSimulator::flashBase, bytes.size()) == bytes;
        }

        std::vector<uint8_t> bytes;
        std::unique_ptr<TempHexFile> file;
    };

    BootloaderSimulator::Options with (std::function<void (BootloaderSimulator::Options&)> change)
    {
        BootloaderSimulator::Options options;
        change (options);
        return options;
    }

    juce::String hexByte (uint8_t value)
    {
        return juce::String::toHexString ((int) value).toUpperCase().paddedLeft ('0', 2);
    }

    /** The lines of a text, in order. */
    juce::StringArray linesOf (const juce::String& text)
    {
        return juce::StringArray::fromLines (text.trimEnd());
    }
}

class TavolinctlFlash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cli.environment.flashTiming = shortTiming();
    }

    Cli cli;
    Firmware firmware;
};

TEST_F (TavolinctlFlash, WritesAndVerifiesTheImageWithALineForEachState)
{
    BootloaderSimulator simulator;

    const auto outcome = cli.run ({ "flash", firmware.path(), "--port", simulator.getSlavePath() });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (outcome.out, juce::String (simulator.getSlavePath()) + ": Programmed and verified\n");
    EXPECT_TRUE (firmware.isIn (simulator));
    EXPECT_GT (simulator.getNumReads(), 0);

    // Not a terminal: one line for each state, in order, and no bar.
    const auto lines = linesOf (outcome.err);
    int previous = -1;

    for (const auto* state : { "Waiting to connect...", "Erasing Flash...", "Programming Flash... 0%",
                               "Verifying Flash...", "Programming complete" })
    {
        const auto index = lines.indexOf (state);
        EXPECT_GT (index, previous) << state << " in:\n" << outcome.err;
        previous = index;
    }

    EXPECT_FALSE (outcome.err.containsChar ('\r'));
    EXPECT_FALSE (outcome.err.contains ("["));
}

TEST_F (TavolinctlFlash, NoVerifyWritesWithoutReadingBack)
{
    BootloaderSimulator simulator;

    const auto outcome = cli.run ({ "flash", firmware.path(), "--no-verify", "--port", simulator.getSlavePath(), "--json" });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE (firmware.isIn (simulator));
    EXPECT_EQ (simulator.getNumReads(), 0);

    const auto json = outcome.json();
    EXPECT_FALSE ((bool) json["verify"]);
    EXPECT_EQ (json["boards"][0]["outcome"].toString(), juce::String (simulator.getSlavePath()) + ": Programmed, not verified");
}

TEST_F (TavolinctlFlash, ARefusedFileSendsNothing)
{
    Memory outside;
    place (outside, 0x08000000, randomBytes (16, 1));
    place (outside, 0x08020000, randomBytes (16, 2));

    struct Case
    {
        const char* name;
        juce::String text;      // empty: no file at all
        const char* reason;
    };

    const Case cases[] = {
        { "data outside the flash", objcopyHex (outside), "lies outside the board's flash" },
        { "not a hex file",         "hello\r\n",          "Line 1" },
        { "no data",                ":00000001FF\r\n",    "holds no data" },
        { "no end-of-file record",  ":0400100001020304E2\r\n", "without an end-of-file record" },
        { "two records on a line",  ":0400100001020304E2:00000001FF\r\n", "second record" },
        { "no such file",           {},                   "cannot be read" },
    };

    BootloaderSimulator simulator;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempHexFile file (c.text);

        if (c.text.isEmpty())
            file.file.deleteFile();

        const auto outcome = cli.run ({ "flash", file.file.getFullPathName(), "--port", simulator.getSlavePath() });
        EXPECT_EQ (outcome.exitCode, 3);
        EXPECT_TRUE (outcome.err.contains (file.file.getFileName() + " refused, nothing sent: ")) << outcome.err;
        EXPECT_TRUE (outcome.err.contains (c.reason)) << outcome.err;
        EXPECT_TRUE (outcome.out.isEmpty());
    }

    EXPECT_EQ (simulator.getNumReceivedBytes(), 0u);
}

TEST_F (TavolinctlFlash, EachWayARunFailsHasItsExitCode)
{
    struct Case
    {
        const char* name;
        BootloaderSimulator::Options options;
        int exitCode;
        const char* outcome;
    };

    // A cell that keeps the complement of what is written to it.
    const auto weak = (uint8_t) ~firmware.bytes[0x123];
    const auto weakRead = "Verify failed: Flash at 0x08000123 reads 0x" + hexByte (weak);

    const Case cases[] = {
        { "no bootloader answers", with ([] (auto& o) { o.silent = true; }),                       1, "Couldn't connect" },
        { "the erase is refused",  with ([] (auto& o) { o.refuse = Step::erase; }),                 4, "Erase failure" },
        { "a write is refused",    with ([] (auto& o) { o.refuse = Step::writeData; o.acceptFirst = 3; }), 4, "Program failure" },
        { "a weak flash cell",     with ([&] (auto& o) { o.weakCells[0x08000123] = weak; }),        5, weakRead.toRawUTF8() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BootloaderSimulator simulator (c.options);
        cli.environment.flashTiming = c.options.silent ? silentBoardTiming() : shortTiming();

        const auto outcome = cli.run ({ "flash", firmware.path(), "--port", simulator.getSlavePath(), "--json" });
        EXPECT_EQ (outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_TRUE (outcome.err.contains ("tavolinctl: " + juce::String (simulator.getSlavePath()) + ": " + c.outcome)) << outcome.err;

        const auto json = outcome.json();
        EXPECT_EQ ((int) json["exitCode"], c.exitCode);
        EXPECT_EQ ((int) json["boards"][0]["exitCode"], c.exitCode);
        EXPECT_TRUE (json["error"].toString().contains (c.outcome)) << json["error"].toString();
    }
}

TEST_F (TavolinctlFlash, FourBoardsAtOnceOneFailing)
{
    const auto weak = (uint8_t) ~firmware.bytes[0x800];
    BootloaderSimulator boards[] = { BootloaderSimulator(), BootloaderSimulator(),
                                     BootloaderSimulator (with ([&] (auto& o) { o.weakCells[0x08000800] = weak; })),
                                     BootloaderSimulator() };
    juce::StringArray words { "flash", firmware.path() };

    for (auto& board : boards)
        words.addArray ({ "--port", board.getSlavePath() });

    const auto failing = juce::String (boards[2].getSlavePath());
    const auto outcome = cli.run (words);

    // The worst code is the program's; the others complete all the same.
    EXPECT_EQ (outcome.exitCode, 5) << outcome.err;

    for (int i : { 0, 1, 3 })
    {
        EXPECT_TRUE (firmware.isIn (boards[i])) << i;
        EXPECT_TRUE (outcome.out.contains (juce::String (boards[i].getSlavePath()) + ": Programmed and verified\n")) << outcome.out;
    }

    EXPECT_EQ (linesOf (outcome.out).size(), 3);
    EXPECT_EQ (linesOf (outcome.err).getReference (linesOf (outcome.err).size() - 1),
               "tavolinctl: " + failing + ": Verify failed: Flash at 0x08000800 reads 0x" + hexByte (weak)
                   + " where 0x" + hexByte (firmware.bytes[0x800]) + " was written");

    // Each board's state lines are named by its port.
    EXPECT_TRUE (outcome.err.contains (failing + ": Verifying Flash...")) << outcome.err;

    // Once more, as JSON.
    for (auto& board : boards)
    {
        board.powerCycle();
        board.resetLineSettings();
    }

    words.add ("--json");
    const auto json = cli.run (words).json();
    EXPECT_EQ ((int) json["exitCode"], 5);
    const auto* results = json["boards"].getArray();
    ASSERT_NE (results, nullptr);
    ASSERT_EQ (results->size(), 4);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ ((*results)[i]["port"].toString(), juce::String (boards[i].getSlavePath()));
        EXPECT_EQ ((int) (*results)[i]["exitCode"], i == 2 ? 5 : 0);
    }
}

TEST_F (TavolinctlFlash, AllFlashesEveryAdapterTheProgramsOffer)
{
    BootloaderSimulator first, second;
    cli.setPorts ({ { "ttyS0", "/dev/ttyS0" },
                    { "usbserial-a", first.getSlavePath() },
                    { "usbmodem-b", second.getSlavePath() } });

    const auto outcome = cli.run ({ "flash", firmware.path(), "--all" });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE (firmware.isIn (first));
    EXPECT_TRUE (firmware.isIn (second));
    EXPECT_EQ (linesOf (outcome.out).size(), 2);

    cli.setPorts ({ { "ttyS0", "/dev/ttyS0" } });
    const auto none = cli.run ({ "flash", firmware.path(), "--all" });
    EXPECT_EQ (none.exitCode, 6);
    EXPECT_TRUE (none.err.contains ("no USB serial adapter found")) << none.err;
}

TEST_F (TavolinctlFlash, APortThatCannotBeOpenedIsItsBoardsResult)
{
    BootloaderSimulator simulator;

    const auto outcome = cli.run ({ "flash", firmware.path(), "--port", simulator.getSlavePath(), "--port", "/dev/no-such-adapter" });
    EXPECT_EQ (outcome.exitCode, 6);
    EXPECT_TRUE (firmware.isIn (simulator));
    EXPECT_TRUE (outcome.err.contains ("tavolinctl: there is no port /dev/no-such-adapter")) << outcome.err;
}
