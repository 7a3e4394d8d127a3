/*
    Flashing runs with the bootloader's real time-outs, end to end: the only
    flasher tests that wait them out. Every other test uses short ones.
*/

#include "FlasherTestSupport.h"

#include <gtest/gtest.h>

using namespace flashertest;
using bootloader::Downloader;

TEST (RealTiming, ASilentBoardIsGivenUpAfterFiftyOneWaitsOf250Ms)
{
    BootloaderSimulator::Options silent;
    silent.silent = true;
    Rig rig (silent, Downloader::Timing());
    ASSERT_TRUE (rig.open());
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");

    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (rig.runWith (hex.file, 60000), Downloader::ConnectFailed);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

    EXPECT_EQ (rig.getStates(), (std::vector<int> { 1, 20 }));
    EXPECT_EQ (rig.simulator.getReceivedBytes(), std::vector<uint8_t> (51, 0x7f));
    EXPECT_GE (elapsed, 51 * 250.0);
}

TEST (RealTiming, APacedRunWithALateEraseCompletesAndVerifies)
{
    // The erase's acknowledgement comes well after every other wait of a run
    // would have run out, but within its own 30 s.
    BootloaderSimulator::Options options;
    options.pacedAtLineSpeed = true;
    options.eraseAckDelayMs = 2500;
    Rig rig (options, Downloader::Timing());
    ASSERT_TRUE (rig.open());

    Memory memory;
    place (memory, 0x08000000, randomBytes (3000, 31));
    TempHexFile hex (objcopyHex (memory));

    EXPECT_EQ (rig.runWith (hex.file, 60000), Downloader::Complete);
    EXPECT_EQ (rig.simulator.readFlash (0x08000000, 3000), randomBytes (3000, 31));
    EXPECT_EQ (rig.simulator.getNumReads(), 12);
}
