/*
    tavolinctl flash, in-process against bootloader simulators: one board and
    several at once, and the exit code of each way a run can end.
*/

#include "CliTestSupport.h"

#include "cli/BootloaderCommands.h"
#include "flasher/FlasherTestSupport.h"

#include <thread>

#include <gtest/gtest.h>

using clitest::Cli;
using namespace flashertest;
using Step = BootloaderSimulator::Step;

namespace
{
    // The tests count on this size: 4096 bytes are 16 blocks of 256, the last byte sits at
    // 0x08000FFF, and the offsets 0x123 and 0x800 used for weak cells fall inside it.
    constexpr size_t imageSize = 4096;

    /** A firmware of imageSize random bytes from the start of flash, as a file. */
    struct Firmware
    {
        explicit Firmware (unsigned seed = 3)
            : bytes (randomBytes (imageSize, seed))
        {
            // The bytes go through the same hex format that the command reads, while the plain
            // copy stays in bytes, so isIn() compares the flash with what was meant and not with a
            // parsed file.
            Memory memory;
            place (memory, BootloaderSimulator::flashBase, bytes);
            file = std::make_unique<TempHexFile> (objcopyHex (memory));
        }

        juce::String path() const       { return file->file.getFullPathName(); }

        // Compares only the span of the image, from the start of flash; what lies beyond it is not
        // looked at.
        bool isIn (BootloaderSimulator& simulator) const
        {
            return simulator.readFlash (BootloaderSimulator::flashBase, bytes.size()) == bytes;
        }

        // bytes and file don't follow each other. A test that changes bytes must build a new file
        // from them, and ask path() only afterwards, since the name belongs to the file.
        std::vector<uint8_t> bytes;
        std::unique_ptr<TempHexFile> file;
    };

    // Applies the change to a fresh set of default options and returns it, so that a row of a
    // table can state just what differs from a healthy board.
    BootloaderSimulator::Options with (std::function<void (BootloaderSimulator::Options&)> change)
    {
        BootloaderSimulator::Options options;
        change (options);
        return options;
    }

    // Two digits in upper case, as the messages print them: 0x0A becomes "a", then "A", then "0A".
    // A uint8_t turned into int is never negative, so there are at most two digits to pad.
    juce::String hexByte (uint8_t value)
    {
        return juce::String::toHexString ((int) value).toUpperCase().paddedLeft ('0', 2);
    }

    /** The lines of a text, in order. */
    juce::StringArray linesOf (const juce::String& text)
    {
        // Without trimEnd() the final newline would yield an empty last line, and the tests that
        // count lines or take the last one would be off by one.
        return juce::StringArray::fromLines (text.trimEnd());
    }
}

// Googletest builds a new fixture for each test, so a test may change the environment, the port
// list or the firmware's bytes without touching the next one.
class TavolinctlFlash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The environment outlives a single run(), so this timing holds for every run of a test
        // until the test sets another.
        cli.environment.flashTiming = shortTiming();
    }

    Cli cli;
    Firmware firmware;
};

TEST_F (TavolinctlFlash, WritesAndVerifiesTheImageWithALineForEachState)
{
    BootloaderSimulator simulator;

    // The simulator is named by its device path alone. setPorts() isn't called, so the port list
    // is empty here: a port given with --port need not be in it.
    const auto outcome = cli.run ({ "flash", firmware.path(), "--port", simulator.getSlavePath() });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (outcome.out, juce::String (simulator.getSlavePath()) + ": Programmed and verified\n");
    EXPECT_TRUE (firmware.isIn (simulator));
    // Reads can only come from the verify step, so a count above zero shows that the flash was
    // really read back.
    EXPECT_GT (simulator.getNumReads(), 0);

    // Not a terminal: one line for each state, in order, and no bar.
    const auto lines = linesOf (outcome.err);
    // Starts at -1 so that a state on the first line, index 0, passes. A missing state also gives
    // -1, which is not greater than previous, so the one comparison checks both presence and
    // order.
    int previous = -1;

    for (const auto* state : { "Waiting to connect...", "Erasing Flash...", "Programming Flash... 0%",
                               "Verifying Flash...", "Programming complete" })
    {
        const auto index = lines.indexOf (state);
        EXPECT_GT (index, previous) << state << " in:\n" << outcome.err;
        previous = index;
    }

    // A bar is redrawn in place with carriage returns and has its cells in brackets; neither may
    // reach a stream that is not a terminal.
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

    // json() parses all of standard output, so with --json nothing else may be printed there;
    // progress and errors belong on the error stream.
    const auto json = outcome.json();
    EXPECT_FALSE ((bool) json["verify"]);
    EXPECT_EQ (json["boards"][0]["outcome"].toString(), juce::String (simulator.getSlavePath()) + ": Programmed, not verified");
}

TEST_F (TavolinctlFlash, BlocksOfFillAreSkippedAndCounted)
{
    // The second half of the image is 0xFF fill: 8 of its 16 blocks.
    std::fill (firmware.bytes.begin() + imageSize / 2, firmware.bytes.end(), (uint8_t) 0xff);
    // The fixture wrote its file before the fill was put in, so the file has to be made again from
    // the changed bytes.
    Memory memory;
    place (memory, BootloaderSimulator::flashBase, firmware.bytes);
    firmware.file = std::make_unique<TempHexFile> (objcopyHex (memory));
    const auto skipped = "8 of 16 blocks skipped as already erased (all 0xFF)";

    BootloaderSimulator simulator;
    const auto port = juce::String (simulator.getSlavePath());
    const auto outcome = cli.run ({ "flash", firmware.path(), "--port", port });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (outcome.out, port + ": Programmed and verified\n" + port + ": " + skipped + "\n");
    // The skipped blocks must match as well: they were not written, but erased flash reads 0xFF,
    // which is just what the image holds there.
    EXPECT_TRUE (firmware.isIn (simulator));
    // 16 blocks less the 8 of fill leaves 8 writes, yet all 16 are read: verifying covers the
    // skipped blocks too.
    EXPECT_EQ (simulator.getNumWrites(), 8);
    EXPECT_EQ (simulator.getNumReads(), 16);

    const auto lines = linesOf (outcome.err);
    // The note on skipped blocks comes directly before the closing state. If both lines were
    // missing, the sides would be 0 and -1, so the check would still fail.
    EXPECT_EQ (lines.indexOf (skipped) + 1, lines.indexOf ("Programming complete")) << outcome.err;

    BootloaderSimulator again;
    const auto json = cli.run ({ "flash", firmware.path(), "--port", again.getSlavePath(), "--json" }).json();
    EXPECT_EQ ((int) json["boards"][0]["blocksSkipped"], 8);
    // In JSON the count has a field of its own, and the outcome text stays the same as for a run
    // that skipped nothing.
    EXPECT_EQ (json["boards"][0]["outcome"].toString(), juce::String (again.getSlavePath()) + ": Programmed and verified");
}

TEST_F (TavolinctlFlash, ARefusedFileSendsNothing)
{
    // The first piece lies at the start of flash and would be acceptable alone; the second lies
    // 128 KB above it. One piece out of range must refuse the whole file, not just that piece.
    Memory outside;
    place (outside, 0x08000000, randomBytes (16, 1));
    place (outside, 0x08020000, randomBytes (16, 2));

    struct Case
    {
        const char* name;
        juce::String text;      // empty: no file at all
        const char* reason;
    };

    // Each row breaks one rule only. The data record :0400100001020304E2 is sound in itself: its
    // bytes 04, 00, 10, 00, 01, 02, 03 and 04 add up to 0x1E, and the checksum E2 brings the sum
    // to 0x100. So what gets refused is the missing end record or the second record on the line,
    // not the checksum.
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

        // The file is made first and then removed, which gives a full path in an existing folder
        // with nothing at it.
        if (c.text.isEmpty())
            file.file.deleteFile();

        const auto outcome = cli.run ({ "flash", file.file.getFullPathName(), "--port", simulator.getSlavePath() });
        EXPECT_EQ (outcome.exitCode, 3);
        EXPECT_TRUE (outcome.err.contains (file.file.getFileName() + " refused, nothing sent: ")) << outcome.err;
        EXPECT_TRUE (outcome.err.contains (c.reason)) << outcome.err;
        EXPECT_TRUE (outcome.out.isEmpty());
    }

    // One simulator serves all the cases, so this single count covers every refused run.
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
    // A complement differs from the written byte in every bit, so the verify must fail whatever
    // the random byte is: 0x3A would read back as 0xC5. The text is kept in a named String because
    // the table below stores only a pointer into it.
    const auto weakRead = "Verify failed: Flash at 0x08000123 reads 0x" + hexByte (weak);

    // The failing address follows from the number of writes let through: after 3 blocks of 0x100
    // bytes, at 0x08000000, 0x08000100 and 0x08000200, the next is 0x08000300. A refusal by the
    // bootloader ends with 4, but a board that falls silent ends with 1 even in the middle of
    // writing, as if it had never connected.
    const Case cases[] = {
        { "no bootloader answers", with ([] (auto& o) { o.silent = true; }),                       1,
          "Couldn't connect: No bootloader answered: set BOOT0 before applying power, cross TX and RX, and power the board" },
        { "the erase is refused",  with ([] (auto& o) { o.refuse = Step::erase; }),                 4, "Erase failure" },
        { "a write is refused",    with ([] (auto& o) { o.refuse = Step::writeData; o.acceptFirst = 3; }), 4,
          "Program failure: The bootloader refused to write 0x08000300 (a read- or write-protected chip refuses it)" },
        { "the board stops answering mid-write", with ([] (auto& o) { o.silentAfterWrites = 3; }), 1,
          "Program failure: The board stopped answering while 0x08000300 was written" },
        { "a weak flash cell",     with ([&] (auto& o) { o.weakCells[0x08000123] = weak; }),        5, weakRead.toRawUTF8() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BootloaderSimulator simulator (c.options);
        // Set again for each case, because the environment keeps the last value: without this, the
        // timing for a silent board would carry over to cases that follow it.
        cli.environment.flashTiming = c.options.silent ? silentBoardTiming() : shortTiming();

        const auto outcome = cli.run ({ "flash", firmware.path(), "--port", simulator.getSlavePath(), "--json" });
        EXPECT_EQ (outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_TRUE (outcome.err.contains ("tavolinctl: " + juce::String (simulator.getSlavePath()) + ": " + c.outcome)) << outcome.err;

        const auto json = outcome.json();
        // With a single board, its own exit code and that of the whole run must agree.
        EXPECT_EQ ((int) json["exitCode"], c.exitCode);
        EXPECT_EQ ((int) json["boards"][0]["exitCode"], c.exitCode);
        EXPECT_TRUE (json["error"].toString().contains (c.outcome)) << json["error"].toString();
    }
}

TEST_F (TavolinctlFlash, FourBoardsAtOnceOneFailing)
{
    // Offset 0x800 is the middle of the image, so the failing board is programmed completely and
    // differs from the others only when it is verified.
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

    // Index 2 is left out: it is the board with the weak cell.
    for (int i : { 0, 1, 3 })
    {
        EXPECT_TRUE (firmware.isIn (boards[i])) << i << "\n" << outcome.err;
        EXPECT_TRUE (outcome.out.contains (juce::String (boards[i].getSlavePath()) + ": Programmed and verified\n")) << outcome.out;
    }

    // Standard output lists successes only. The failing board's result goes to the error stream,
    // as its last line, after the progress of all four.
    EXPECT_EQ (linesOf (outcome.out).size(), 3);
    EXPECT_EQ (linesOf (outcome.err).getReference (linesOf (outcome.err).size() - 1),
               "tavolinctl: " + failing + ": Verify failed: Flash at 0x08000800 reads 0x" + hexByte (weak)
                   + " where 0x" + hexByte (firmware.bytes[0x800]) + " was written");

    // Each board's state lines are named by its port.
    EXPECT_TRUE (outcome.err.contains (failing + ": Verifying Flash...")) << outcome.err;

    // Once more, as JSON.
    for (auto& board : boards)
    {
        // The same four simulators serve the second run, so each is restarted and gets its line
        // settings back before the command connects again.
        board.powerCycle();
        board.resetLineSettings();
    }

    words.add ("--json");
    const auto json = cli.run (words).json();
    EXPECT_EQ ((int) json["exitCode"], 5);
    const auto* results = json["boards"].getArray();
    // getArray() returns null when the value is not an array, and the loop indexes up to 3, so
    // both checks have to stop the test instead of letting it go on.
    ASSERT_NE (results, nullptr);
    ASSERT_EQ (results->size(), 4);

    // The boards run at once and may finish in any order, but the results keep the order of the
    // --port options.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ ((*results)[i]["port"].toString(), juce::String (boards[i].getSlavePath()));
        EXPECT_EQ ((int) (*results)[i]["exitCode"], i == 2 ? 5 : 0);
    }
}

TEST_F (TavolinctlFlash, AllFlashesEveryAdapterTheProgramsOffer)
{
    BootloaderSimulator first, second;
    // The plain serial port ttyS0 is listed to show that --all passes it over: three ports are
    // offered, two boards are flashed and two result lines appear.
    cli.setPorts ({ { "ttyS0", "/dev/ttyS0" },
                    { "usbserial-a", first.getSlavePath() },
                    { "usbmodem-b", second.getSlavePath() } });

    const auto outcome = cli.run ({ "flash", firmware.path(), "--all" });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE (firmware.isIn (first));
    EXPECT_TRUE (firmware.isIn (second));
    EXPECT_EQ (linesOf (outcome.out).size(), 2);

    cli.setPorts ({ { "ttyS0", "/dev/ttyS0" } });
    // Finding no adapter is an error, not an empty success, and has the same exit code as a port
    // that isn't there.
    const auto none = cli.run ({ "flash", firmware.path(), "--all" });
    EXPECT_EQ (none.exitCode, 6);
    EXPECT_TRUE (none.err.contains ("no USB serial adapter found")) << none.err;
}

TEST_F (TavolinctlFlash, APortThatCannotBeOpenedIsItsBoardsResult)
{
    BootloaderSimulator simulator;

    // The missing port comes second, and the run ends with 6, but the board on the good port is
    // still programmed in full.
    const auto outcome = cli.run ({ "flash", firmware.path(), "--port", simulator.getSlavePath(), "--port", "/dev/no-such-adapter" });
    EXPECT_EQ (outcome.exitCode, 6);
    EXPECT_TRUE (firmware.isIn (simulator));
    EXPECT_TRUE (outcome.err.contains ("tavolinctl: there is no port /dev/no-such-adapter")) << outcome.err;
}

//==============================================================================
TEST_F (TavolinctlFlash, TheSameDeviceNamedTwiceIsOneBoard)
{
    BootloaderSimulator simulator;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("by-id", {}, false);
    folder.createDirectory();
    const auto link = folder.getChildFile ("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // The link points at the simulator's device, so the two --port options below differ as text
    // but lead to the same port.
    ASSERT_TRUE (juce::File (simulator.getSlavePath()).createSymbolicLink (link, true));

    const auto outcome = cli.run ({ "flash", firmware.path(), "--port", simulator.getSlavePath(), "--port", link.getFullPathName(), "--json" });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE (firmware.isIn (simulator));
    EXPECT_EQ (outcome.json()["boards"].size(), 1);
    // Taken as two boards, the second would try to open a port that the first already has, and
    // this message would show it.
    EXPECT_FALSE (outcome.err.contains ("held by another program")) << outcome.err;

    folder.deleteRecursively();
}

TEST_F (TavolinctlFlash, GoStartsTheVerifiedFirmwareAtTheStartOfTheFlash)
{
    BootloaderSimulator simulator;

    const auto outcome = cli.run ({ "flash", firmware.path(), "--go", "--port", simulator.getSlavePath() });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (outcome.out, juce::String (simulator.getSlavePath()) + ": Programmed, verified and started\n");
    EXPECT_TRUE (firmware.isIn (simulator));
    // Compared as a whole list: exactly one jump, to the start of flash.
    EXPECT_EQ (simulator.getGoAddresses(), std::vector<uint32_t> { 0x08000000 });
    EXPECT_TRUE (outcome.err.contains ("\nStarting the firmware...\n")) << outcome.err;

    // Only a verified image is started, and only one that holds a vector table.
    EXPECT_EQ (cli.run ({ "flash", firmware.path(), "--go", "--no-verify", "--port", simulator.getSlavePath() }).exitCode, 2);

    // Its only data start at offset 0x0100, so nothing is given for the very start of flash, where
    // the vector table belongs. The file is otherwise well formed, and is refused with 3 like any
    // unusable file, while the contradictory options above give 2.
    TempHexFile noVectors (hexRecord (0, 0x0100, { 1, 2, 3, 4 }) + "\n:00000001FF\n");
    const auto refused = cli.run ({ "flash", noVectors.file.getFullPathName(), "--go", "--port", simulator.getSlavePath() });
    EXPECT_EQ (refused.exitCode, 3);
    EXPECT_TRUE (refused.err.contains ("no vector table at 0x08000000")) << refused.err;
    // Still the one address from the first run: neither refused command started anything.
    EXPECT_EQ (simulator.getGoAddresses(), std::vector<uint32_t> { 0x08000000 });

    // A chip that cannot be read back is not started.
    BootloaderSimulator::Options options;
    options.readProtected = true;
    BootloaderSimulator protectedChip (options);
    const auto notStarted = cli.run ({ "flash", firmware.path(), "--go", "--port", protectedChip.getSlavePath() });
    // The image was written but could not be compared, and --go depends on that comparison, so the
    // run doesn't count as a success.
    EXPECT_EQ (notStarted.exitCode, 1);
    EXPECT_TRUE (notStarted.err.contains ("Programmed, not started")) << notStarted.err;
    EXPECT_TRUE (protectedChip.getGoAddresses().empty());
}

TEST_F (TavolinctlFlash, CheckPrintsTheRangeSizeAndCrcAndSendsNothing)
{
    const auto crc = bootloader::crc32 (firmware.bytes.data(), firmware.bytes.size());
    // Hex text has no leading zeros of its own, so it is padded to eight digits: a CRC of
    // 0x00AB12CD would otherwise print as 0xAB12CD.
    const auto crcText = "0x" + juce::String::toHexString ((juce::int64) crc).toUpperCase().paddedLeft ('0', 8);

    const auto outcome = cli.run ({ "check", firmware.path() });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    // The end address is inclusive: 0x08000000 + 4096 - 1 is 0x08000FFF.
    EXPECT_EQ (outcome.out, firmware.file->file.getFileName() + ": 0x08000000 to 0x08000FFF, 4096 bytes, CRC-32 " + crcText + "\n");

    const auto json = cli.run ({ "check", firmware.path(), "--json" }).json();
    EXPECT_EQ (json["start"].toString(), "0x08000000");
    EXPECT_EQ (json["end"].toString(), "0x08000FFF");
    EXPECT_EQ ((int) json["size"], 4096);
    EXPECT_EQ (json["crc32"].toString(), crcText);

    TempHexFile refused (":0400100001020304E2\r\n");
    const auto bad = cli.run ({ "check", refused.file.getFullPathName(), "--json" });
    // check refuses a file with the same exit code as flash, and with --json the reason is in the
    // object on standard output.
    EXPECT_EQ (bad.exitCode, 3);
    EXPECT_TRUE (bad.json()["error"].toString().contains ("without an end-of-file record")) << bad.out;
}

TEST_F (TavolinctlFlash, ReadSavesTheFlashAsIntelHexOrRawBytes)
{
    BootloaderSimulator simulator;
    const auto flash = randomBytes (64 * 1024, 17);
    simulator.fillFlash (BootloaderSimulator::flashBase, flash);
    const auto crc = bootloader::crc32 (flash.data(), flash.size());
    const auto crcText = "0x" + juce::String::toHexString ((juce::int64) crc).toUpperCase().paddedLeft ('0', 8);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("read", {}, false);
    folder.createDirectory();

    // The extension of the --out name chooses the format: bin for raw bytes, hex for Intel HEX.
    for (const auto* name : { "saved.bin", "saved.hex" })
    {
        SCOPED_TRACE (name);
        const auto target = folder.getChildFile (name);
        const auto outcome = cli.run ({ "read", "--out", target.getFullPathName(), "--port", simulator.getSlavePath() });
        // The same simulator answers the next pass of the loop, so its line settings are put back
        // after each run.
        simulator.resetLineSettings();
        EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
        EXPECT_TRUE (outcome.out.contains ("65536 bytes from 0x08000000 saved to " + juce::String (name) + ", CRC-32 " + crcText)) << outcome.out;

        if (target.hasFileExtension ("bin"))
        {
            juce::MemoryBlock saved;
            ASSERT_TRUE (target.loadFileAsData (saved));
            EXPECT_TRUE (std::vector<uint8_t> ((const uint8_t*) saved.getData(), (const uint8_t*) saved.getData() + saved.getSize()) == flash);
        }
        else
        {
            // The same bytes again, through the reader that flash and check use.
            const auto image = bootloader::FirmwareImage::fromFile (target);
            ASSERT_TRUE (image.ok) << image.error;
            EXPECT_TRUE (image.getSpanBytes() == flash);
            EXPECT_TRUE (cli.run ({ "check", target.getFullPathName() }).out.contains ("65536 bytes, CRC-32 " + crcText));
        }
    }

    // Nothing erased or written, and the flash still as it was.
    EXPECT_EQ (simulator.getNumErases(), 0);
    EXPECT_EQ (simulator.getNumWrites(), 0);
    EXPECT_TRUE (simulator.readFlash (BootloaderSimulator::flashBase, flash.size()) == flash);

    // A name that is neither, or a folder that cannot be written: nothing is sent.
    const auto received = simulator.getNumReceivedBytes();
    // These three fail on the arguments or the destination before the port is used, which the
    // unchanged byte count below confirms. A folder can't be created under /proc, and the last
    // command has no --out at all.
    EXPECT_EQ (cli.run ({ "read", "--out", folder.getChildFile ("saved.txt").getFullPathName(), "--port", simulator.getSlavePath() }).exitCode, 2);
    EXPECT_EQ (cli.run ({ "read", "--out", "/proc/no-such-folder/saved.bin", "--port", simulator.getSlavePath() }).exitCode, 2);
    EXPECT_EQ (cli.run ({ "read", "--port", simulator.getSlavePath() }).exitCode, 2);
    EXPECT_EQ (simulator.getNumReceivedBytes(), received);

    // A read-protected chip: its flash cannot be read, and no file is left.
    BootloaderSimulator::Options options;
    options.readProtected = true;
    BootloaderSimulator protectedChip (options);
    const auto target = folder.getChildFile ("protected.bin");
    const auto refused = cli.run ({ "read", "--out", target.getFullPathName(), "--port", protectedChip.getSlavePath() });
    EXPECT_EQ (refused.exitCode, 5);
    EXPECT_TRUE (refused.err.contains ("Read failure: The chip is read-protected")) << refused.err;
    EXPECT_FALSE (target.exists());
    // Just saved.bin and saved.hex from the loop. Counting the files also catches a partial one
    // left under some other name, which the check on the target would miss.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 2);

    folder.deleteRecursively();
}

TEST_F (TavolinctlFlash, ProgressBarLinesFitANarrowTerminal)
{
    // A long name, as /dev/serial/by-id gives them, on a terminal of 40 columns.
    BootloaderSimulator simulator;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("by-id", {}, false);
    folder.createDirectory();
    const auto link = folder.getChildFile ("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    ASSERT_TRUE (juce::File (simulator.getSlavePath()).createSymbolicLink (link, true));

    cli.environment.progressBars = true;
    // The width is a function, not a number, so the test can stand in for a terminal while the
    // output is in fact caught in memory.
    cli.environment.terminalWidth = [] { return 40; };

    const auto outcome = cli.run ({ "flash", firmware.path(), "--port", link.getFullPathName() });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;

    // What each drawing leaves on the screen: every line within 39 columns.
    const auto shown = outcome.err.replace ("\x1b[1A", "\n").replace ("\x1b[K", "").replace ("\r", "");
    // Counts the lines that aren't empty, so that the width check can't pass merely because
    // nothing was drawn.
    int lines = 0;

    for (const auto& line : juce::StringArray::fromLines (shown))
    {
        // One column less than the terminal has: a line that filled all 40 could wrap, and moving
        // the cursor up one line would then no longer reach its start.
        EXPECT_LE (line.length(), 39) << line;
        lines += line.isNotEmpty() ? 1 : 0;
    }

    EXPECT_GT (lines, 3);
    EXPECT_TRUE (outcome.err.contains ("Programmed and verified")) << outcome.err;

    // And the line itself, for widths down to almost nothing.
    for (const int width : { 120, 80, 60, 40, 30, 20, 10, 2 })
    {
        const auto line = cli::progressBarLine (link.getFullPathName(), link.getFullPathName().length(), 40, "Verifying Flash... 40%", width);
        // For the width of 2 the limit is 1 character; the lower bound of 1 keeps the limit from
        // reaching zero at still smaller widths.
        EXPECT_LE (line.length(), juce::jmax (1, width - 1)) << width << ": " << line;
    }

    // At 80 columns nothing needs shortening: 12 characters of name, 2 spaces, the 32 of the bar,
    // 2 spaces and 24 of text make 72. At 50 percent, 15 of the 30 cells are filled.
    EXPECT_TRUE (cli::progressBarLine ("/dev/ttyUSB0", 12, 50, "Programming Flash... 50%", 80)
                     .endsWith ("  [###############---------------]  Programming Flash... 50%"));

    folder.deleteRecursively();
}

TEST_F (TavolinctlFlash, AnInterruptedRunSaysTheBoardMustBeFlashedAgain)
{
    BootloaderSimulator::Options paced;
    // Pacing slows the transfer to the speed of a real line; without it the whole image could be
    // through before the request arrives.
    paced.pacedAtLineSpeed = true;
    BootloaderSimulator simulator (paced);

    // The request comes once a few blocks are written, as Ctrl-C would.
    std::thread interrupter ([&]
    {
        // 16 + 3 * 265 is 811 bytes, well short of the 4096 that the image alone needs, so the run
        // is still writing. If the bytes never come, the wait gives up and no request is made; the
        // thread still ends, and the exit code check fails instead of the test hanging.
        if (simulator.waitForReceivedBytes (16 + 3 * 265, 20000))
            cli.environment.interruption->request();
    });

    const auto outcome = cli.run ({ "flash", firmware.path(), "--port", simulator.getSlavePath(), "--json" });
    // Joined before any check, since an ASSERT below may leave the function, and destroying a
    // thread that is still joinable ends the whole program.
    interrupter.join();

    EXPECT_EQ (outcome.exitCode, 7) << outcome.err;
    EXPECT_TRUE (outcome.err.contains (juce::String (simulator.getSlavePath()) + ": Interrupted: the board must be flashed again"))
        << outcome.err;

    const auto json = outcome.json();
    EXPECT_EQ ((int) json["exitCode"], 7);
    // The flag tells a script of the interruption without its having to know the exit code.
    EXPECT_TRUE ((bool) json["interrupted"]);
    EXPECT_EQ ((int) json["boards"][0]["exitCode"], 7);

    // Nothing more goes to the board once the command has ended: what it wrote
    // before its end crosses the paced line first.
    ASSERT_TRUE (simulator.waitUntilLineIsQuiet (10000));
    const auto sent = simulator.getNumReceivedBytes();
    // The wait for a single further byte has to time out, so false is the good result here.
    EXPECT_FALSE (simulator.waitForReceivedBytes (sent + 1, 300));
}
