/*
    The bootloader client and the programming of hex files, against the
    bootloader simulator on a pseudo-terminal.
*/

#include "FlasherTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace flashertest;
using flasher::Downloader;
using Step = BootloaderSimulator::Step;

namespace
{
    std::vector<uint8_t> concat (std::initializer_list<std::vector<uint8_t>> parts)
    {
        std::vector<uint8_t> all;

        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());

        return all;
    }

    std::vector<uint8_t> randomBytes (size_t count, unsigned seed)
    {
        std::mt19937 random (seed);
        std::vector<uint8_t> bytes (count);

        for (auto& b : bytes)
            b = (uint8_t) random();

        return bytes;
    }

    /** An image of 16-byte records from address 0, with an end-of-file record. */
    juce::String imageAsHex (const std::vector<uint8_t>& image)
    {
        juce::StringArray lines;

        for (size_t offset = 0; offset < image.size(); offset += 16)
        {
            const auto end = std::min (image.size(), offset + 16);
            lines.add (hexRecord (0, (int) offset, { image.begin() + (long) offset, image.begin() + (long) end }));
        }

        lines.add (":00000001FF");
        return lines.joinIntoString ("\r\n") + "\r\n";
    }
}

//==============================================================================
TEST (HexFile, RecordsAreCheckedAndReadByPosition)
{
    struct Case { const char* name; juce::String text; bool ok; int dataRecords; };

    const Case cases[] =
    {
        { "worked example",        ":0400100001020304E2", true, 1 },
        { "lower case",            ":0400100001020304e2", true, 1 },
        { "blank lines",           "\n:0400100001020304E2\n\n", true, 1 },
        { "other types skipped",   ":020000040800F2\n:0400100001020304E2\n:00000001FF", true, 1 },
        { "empty data record",     ":0000000000\n:0400100001020304E2", true, 1 },
        { "no data record",        ":020000040800F2\n:00000001FF", false, 0 },
        { "empty file",            "", false, 0 },
        { "leading blank",         " :0400100001020304E2", false, 0 },
        { "not a record",          "hello", false, 0 },
        { "short record",          ":0400100001020304", false, 0 },
        { "only a colon",          ":", false, 0 },
        { "wrong checksum",        ":0400100001020305E2", false, 0 },
    };

    for (const auto& c : cases)
    {
        juce::StringArray lines;
        lines.addLines (c.text);
        const auto image = flasher::parseHexLines (lines);

        EXPECT_EQ (image.ok, c.ok) << c.name << ": " << image.error;
        EXPECT_EQ (image.numDataRecords, c.dataRecords) << c.name;
    }

    juce::StringArray lines;
    lines.addLines (":0400100001020304e2");
    const auto image = flasher::parseHexLines (lines);
    ASSERT_EQ (image.lines.size(), 1u);
    EXPECT_EQ (image.lines[0].address, 0x0010);
    EXPECT_EQ (image.lines[0].data, (std::vector<uint8_t> { 1, 2, 3, 4 }));
}

TEST (HexFile, ChecksumIsTheExclusiveOr)
{
    const unsigned char pages[] = { 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03 };
    EXPECT_EQ (Downloader::calcChecksum (pages, 10), 0x03);

    const unsigned char address[] = { 0x08, 0x00, 0x00, 0x10 };
    EXPECT_EQ (Downloader::calcChecksum (address, 4), 0x18);
}

//==============================================================================
TEST (Downloader, PortIsOwnedAndClosedSafely)
{
    BootloaderSimulator simulator;
    Downloader downloader;

    EXPECT_FALSE (downloader.isPortOpen());
    EXPECT_FALSE (downloader.openPort ("/dev/no-such-serial-port"));
    EXPECT_FALSE (downloader.isPortOpen());
    downloader.closePort();
    downloader.closePort();

    EXPECT_TRUE (downloader.openPort (simulator.getSlavePath()));
    EXPECT_TRUE (downloader.isPortOpen());
    downloader.closePort();
    EXPECT_FALSE (downloader.isPortOpen());
    downloader.closePort();

    EXPECT_EQ (downloader.getState(), Downloader::Idle);
    EXPECT_FALSE (downloader.isHexFileSelected());
    EXPECT_FALSE (downloader.startRun());   // no port
}

TEST (Downloader, WorkedExampleByteForByte)
{
    Rig rig;
    ASSERT_TRUE (rig.open());
    TempHexFile hex (":0400100001020304E2\r\n:00000001FF\r\n");

    EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete);
    EXPECT_EQ (rig.getStates(), (std::vector<int> { 1, 2, 3, 13 }));

    const std::vector<uint8_t> expected { 0x7f,
                                          0x00, 0xff,
                                          0x44, 0xbb, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x03,
                                          0x31, 0xce, 0x08, 0x00, 0x00, 0x10, 0x18, 0x03, 0x01, 0x02, 0x03, 0x04, 0x07 };
    EXPECT_EQ (rig.simulator.getReceivedBytes(), expected);
    EXPECT_EQ (rig.simulator.readFlash (0x08000010, 4), (std::vector<uint8_t> { 1, 2, 3, 4 }));
    EXPECT_EQ (rig.simulator.getErasedPages(), (std::vector<int> { 0, 1, 2, 3 }));
}

TEST (Downloader, FilesAreWrittenRecordByRecord)
{
    const std::vector<uint8_t> sixteen { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
    const std::vector<uint8_t> two { 0xab, 0xcd };
    const auto r16 = hexRecord (0, 0x0100, sixteen);
    const auto r2 = hexRecord (0, 0x2000, two);

    struct Case { const char* name; juce::String text; std::vector<uint8_t> writes; };

    const Case cases[] =
    {
        { "16-byte record",       r16 + "\n", writeBytes (0x0100, sixteen) },
        { "lower case",           r16.toLowerCase() + "\n", writeBytes (0x0100, sixteen) },
        { "LF",                   r16 + "\n" + r2 + "\n", concat ({ writeBytes (0x0100, sixteen), writeBytes (0x2000, two) }) },
        { "CR",                   r16 + "\r" + r2 + "\r", concat ({ writeBytes (0x0100, sixteen), writeBytes (0x2000, two) }) },
        { "CR LF and blank lines", "\r\n" + r16 + "\r\n\r\n" + r2, concat ({ writeBytes (0x0100, sixteen), writeBytes (0x2000, two) }) },
        { "types 01 to 05 send nothing",
          hexRecord (1, 0, {}) + "\n" + hexRecord (2, 0, { 0x10, 0x00 }) + "\n" + hexRecord (3, 0, { 0, 0, 0, 0 }) + "\n"
              + hexRecord (4, 0, { 0x08, 0x00 }) + "\n" + hexRecord (5, 0, { 0x08, 0, 0, 0 }) + "\n" + r2,
          writeBytes (0x2000, two) },
        { "type 04 does not move the target",
          hexRecord (4, 0, { 0x00, 0x01 }) + "\n" + r2 + "\n", writeBytes (0x2000, two) },
        { "data after the end-of-file record",
          r16 + "\n:00000001FF\n" + r2 + "\n", concat ({ writeBytes (0x0100, sixteen), writeBytes (0x2000, two) }) },
        { "empty data record skipped",
          hexRecord (0, 0x0040, {}) + "\n" + r2, writeBytes (0x2000, two) },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        ASSERT_TRUE (rig.open());
        TempHexFile hex (c.text);

        EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete) << c.name;
        EXPECT_EQ (rig.simulator.getReceivedBytes(), concat ({ connectAndEraseBytes(), c.writes })) << c.name;
    }
}

TEST (Downloader, ProgressFollowsTheLineIndex)
{
    Rig rig;
    ASSERT_TRUE (rig.open());

    juce::StringArray lines;

    for (int i = 0; i < 250; ++i)
        lines.add (hexRecord (0, i * 4, { (uint8_t) i, 1, 2, 3 }));

    TempHexFile hex (lines.joinIntoString ("\n"));

    EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete);
    EXPECT_EQ (rig.getStates(), (std::vector<int> { 1, 2, 3, 4, 5, 13 }));
    EXPECT_EQ (rig.simulator.getNumWrites(), 250);
}

//==============================================================================
TEST (Downloader, EveryFailureCodeThroughTheSimulator)
{
    TempHexFile hex (":0400100001020304E2\n:0400200005060708C2\n");

    struct Case
    {
        const char* name;
        BootloaderSimulator::Options options;
        int code;
        int writesAcknowledged;
    };

    auto options = [] (Step step, int count = -1)
    {
        BootloaderSimulator::Options o;
        o.refuse = step;
        o.refuseCount = count;
        return o;
    };

    BootloaderSimulator::Options silent;
    silent.silent = true;

    BootloaderSimulator::Options bigGet;
    bigGet.getCountOverride = 65;

    BootloaderSimulator::Options largestGet;
    largestGet.getCountOverride = 64;

    BootloaderSimulator::Options lateErase;
    lateErase.eraseAckDelayMs = 2500;   // well past every other time-out of a run

    const Case cases[] =
    {
        { "silent",                          silent,                        20, 0 },
        { "sync refused once, then answered", options (Step::sync, 1),      13, 2 },
        { "Get count 65",                    bigGet,                        20, 0 },
        { "Get count 64",                    largestGet,                    13, 2 },
        { "erase refused",                   options (Step::erase),         21, 0 },
        { "late erase acknowledgement",      lateErase,                     13, 2 },
        { "write command refused",           options (Step::writeCommand),  22, 0 },
        { "write address refused",           options (Step::writeAddress),  22, 0 },
        { "write data refused",              options (Step::writeData),     22, 0 },
    };

    for (const auto& c : cases)
    {
        Rig rig (c.options);
        ASSERT_TRUE (rig.open());

        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_EQ (rig.runWith (hex.file), c.code) << c.name;
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

        EXPECT_EQ (rig.simulator.getNumWrites(), c.writesAcknowledged) << c.name;

        // Nothing further is sent after a refusal.
        const auto sent = rig.simulator.getNumReceivedBytes();
        EXPECT_FALSE (rig.simulator.waitForReceivedBytes (sent + 1, 300)) << c.name;

        if (c.options.silent)
        {
            const auto syncBytes = rig.simulator.getReceivedBytes();
            EXPECT_EQ (syncBytes, std::vector<uint8_t> (51, 0x7f)) << c.name;
            EXPECT_GE (elapsed, 1000.0 + 51 * 250.0) << c.name;
        }

        if (c.code == 20 || c.code == 21 || c.code == 22)
        {
            const auto states = rig.getStates();
            ASSERT_FALSE (states.empty());
            EXPECT_EQ (states.back(), c.code) << c.name;
        }
    }
}

TEST (Downloader, BadFilesEndTheRunBeforeAnythingIsSent)
{
    struct Case { const char* name; juce::String text; };

    const Case cases[] =
    {
        { "no data record",        ":020000040800F2\n:00000001FF\n" },
        { "empty file",            "" },
        { "line without colon",    ":0400100001020304E2\n0400200005060708BE\n" },
        { "short record",          ":0400100001020304E2\n:0400200005060708\n" },
        { "wrong record checksum", ":0400100001020304E2\n:0400200005060709BE\n" },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        ASSERT_TRUE (rig.open());
        TempHexFile hex (c.text);

        EXPECT_EQ (rig.runWith (hex.file), Downloader::ProgramFailed) << c.name;
        EXPECT_EQ (rig.getStates(), std::vector<int> { 22 }) << c.name;
        EXPECT_FALSE (rig.simulator.waitForReceivedBytes (1, 300)) << c.name;
    }

    Rig rig;
    ASSERT_TRUE (rig.open());
    EXPECT_EQ (rig.runWith (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such-firmware.hex")),
               Downloader::ProgramFailed);
    EXPECT_EQ (rig.simulator.getNumReceivedBytes(), 0u);
}

//==============================================================================
TEST (Downloader, RealisticImageIsFlashedAndMatches)
{
    const auto image = randomBytes (48 * 1024, 7);
    TempHexFile hex (imageAsHex (image));

    // Old firmware in the pages that the erase must clear first.
    BootloaderSimulator::Options options;
    Rig rig (options);
    rig.simulator.fillFlash (0x08000000, std::vector<uint8_t> (64 * 1024, 0x5a));
    ASSERT_TRUE (rig.open());

    EXPECT_EQ (rig.runWith (hex.file, 120000), Downloader::Complete);
    EXPECT_EQ (rig.simulator.readFlash (0x08000000, image.size()), image);
    EXPECT_EQ (rig.simulator.getNumWrites(), (int) image.size() / 16);
    EXPECT_EQ (rig.getStates(), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 }));
}

TEST (Downloader, ProgramRightAfterARunStartsANewRun)
{
    Rig rig;
    ASSERT_TRUE (rig.open());
    TempHexFile hex (":0400100001020304E2\n");

    EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete);

    // The thread still rests after its final report; a new run starts anyway.
    rig.simulator.powerCycle();
    rig.clearStates();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (rig.downloader.startRun());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 500.0);

    EXPECT_TRUE (waitUntil ([&] { return ! rig.downloader.isRunInProgress(); }, 30000));
    EXPECT_EQ (rig.downloader.getState(), Downloader::Complete);
    EXPECT_EQ (rig.getStates(), (std::vector<int> { 1, 2, 3, 13 }));
    EXPECT_EQ (rig.simulator.getNumWrites(), 2);
}

TEST (Downloader, ClosingStopsARunAtItsNextWait)
{
    const auto image = randomBytes (16 * 1024, 3);
    TempHexFile hex (imageAsHex (image));

    BootloaderSimulator::Options silent;
    silent.silent = true;

    BootloaderSimulator::Options slowErase;
    slowErase.eraseAckDelayMs = 30000;

    BootloaderSimulator::Options paced;
    paced.pacedAtLineSpeed = true;

    struct Case { const char* name; BootloaderSimulator::Options options; int waitForState; bool deleteInstead; };

    const Case cases[] =
    {
        { "while connecting",          silent,    Downloader::Connecting,  false },
        { "while erasing",             slowErase, Downloader::Erasing,     false },
        { "while programming",         paced,     Downloader::Programming, false },
        { "deleted while erasing",     slowErase, Downloader::Erasing,     true },
    };

    for (const auto& c : cases)
    {
        BootloaderSimulator simulator (c.options);
        auto downloader = std::make_unique<Downloader>();
        ASSERT_TRUE (downloader->openPort (simulator.getSlavePath()));
        downloader->setFile (hex.file);
        ASSERT_TRUE (downloader->startRun());

        // Past the state's report pause, so the run is inside the step itself.
        ASSERT_TRUE (waitUntil ([&] { return downloader->getState() == c.waitForState; }, 20000)) << c.name;
        pumpMessages (1300);

        const auto started = juce::Time::getMillisecondCounterHiRes();

        if (c.deleteInstead)
            downloader = nullptr;
        else
            downloader->closePort();

        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0) << c.name;

        if (downloader != nullptr)
        {
            EXPECT_FALSE (downloader->isThreadRunning()) << c.name;
            EXPECT_FALSE (downloader->isPortOpen()) << c.name;
            EXPECT_FALSE (downloader->isRunInProgress()) << c.name;
        }
    }
}
