/*
    FirmwareFlasher with its adapter pulled out at each step of a flashing run:
    synchronisation, Get, each stage of the erase, of a write and of a read-back.
    The run must end with its failure line, without a busy core, and the window
    must then program through another adapter.

    The bootloader on the pulled adapter is an UnpluggingBootloader.
*/

#include "FaultTestSupport.h"
#include "UnpluggingBootloader.h"
#include "flasher/FlasherTestSupport.h"
#include "flasher/MainComponent.h"

#include <gtest/gtest.h>

using namespace faulttest;
using namespace flashertest;
using flasher::MainComponent;

//==============================================================================
struct PullCase
{
    const char* name;
    Step step;
    int record;
    const char* finalLine;
};

class FlasherUnderFaults : public testing::TestWithParam<PullCase> {};

TEST_P (FlasherUnderFaults, AnAdapterPulledOutEndsTheRunAndAnotherAdapterWorks)
{
    const auto& c = GetParam();

    // Two blocks of four bytes each.
    TempHexFile hex (hexRecord (0, 0x0010, { 1, 2, 3, 4 }) + "\n"
                     + hexRecord (0, 0x0200, { 5, 6, 7, 8 }) + "\n"
                     + ":00000001FF\n");

    UnpluggingBootloader pulled (c.step, c.record);
    BootloaderSimulator spare;
    FakePortList fake ({ { "usbserial-a", pulled.getSlavePath() }, { "usbserial-b", spare.getSlavePath() } });

    MainComponent window (fake.lister(), {});
    WindowProbe probe (window);

    // Waits that a line that has gone quiet runs out soon, yet no live answer misses.
    auto timing = shortTiming();
    timing.syncAttempts = 2;
    timing.syncWaitMs = timing.getWaitMs = timing.commandAckMs = timing.dataAckMs = timing.eraseAckMs = timing.readDataMs = 1000;
    window.getDownloader().setTiming (timing);

    ASSERT_EQ (probe.log(), "  >COM port opened successfully");
    window.fileChosen (hex.file);
    pulled.start();

    probe.click (probe.programButton());

    if (c.step != Step::none)
    {
        ASSERT_TRUE (waitUntil ([&] { return pulled.hasUnplugged(); }, 10000));
        EXPECT_LT (cpuShareWhileWaiting(), idleCpuShare) << "a run on a vanished adapter keeps a core busy";
    }

    if (c.step != Step::none)
    {
        // The run ends with its step's failure, and the chooser then reports the
        // lost port in its place.
        EXPECT_TRUE (waitUntil ([&] { return ! window.getDownloader().isRunInProgress()
                                             && probe.log() == "  >COM port lost!"; }, 20000)) << probe.log();
        EXPECT_EQ (MainComponent::logLineFor (window.getDownloader().getState()), c.finalLine);
        EXPECT_FALSE (probe.programButton().isEnabled());
    }
    else
    {
        EXPECT_TRUE (waitUntil ([&] { return probe.log() == c.finalLine; }, 20000)) << probe.log();
        EXPECT_FALSE (window.getDownloader().isRunInProgress());
    }

    EXPECT_TRUE (probe.portCombo().isEnabled());

    // Another adapter, and a whole run through it.
    probe.portCombo().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (probe.log(), "  >COM port opened successfully");
    ASSERT_TRUE (probe.programButton().isEnabled());

    probe.click (probe.programButton());
    EXPECT_TRUE (waitUntil ([&] { return spare.getNumReads() == 2 && probe.log() == "  >Programming complete"; }, 20000))
        << probe.log();
    EXPECT_EQ (spare.readFlash (BootloaderSimulator::flashBase + 0x10, 4), (std::vector<uint8_t> { 1, 2, 3, 4 }));
    EXPECT_EQ (spare.readFlash (BootloaderSimulator::flashBase + 0x200, 4), (std::vector<uint8_t> { 5, 6, 7, 8 }));
}

INSTANTIATE_TEST_SUITE_P (EachStep, FlasherUnderFaults, testing::Values (
    PullCase { "synchronisation",   Step::sync,         -1, "  >Couldn't connect!" },
    PullCase { "Get",               Step::get,          -1, "  >Couldn't connect!" },
    PullCase { "erase_command",     Step::eraseCommand, -1, "  >Erase failure!" },
    PullCase { "erase_pages",       Step::erasePages,   -1, "  >Erase failure!" },
    PullCase { "first_write_command", Step::writeCommand, 0, "  >Program failure!" },
    PullCase { "first_write_address", Step::writeAddress, 0, "  >Program failure!" },
    PullCase { "first_write_data",  Step::writeData,     0, "  >Program failure!" },
    PullCase { "second_write_command", Step::writeCommand, 1, "  >Program failure!" },
    PullCase { "second_write_data", Step::writeData,     1, "  >Program failure!" },
    PullCase { "first_read_command", Step::readCommand,  0, "  >Verify failed!" },
    PullCase { "first_read_address", Step::readAddress,  0, "  >Verify failed!" },
    PullCase { "second_read_data",  Step::readData,      1, "  >Verify failed!" },
    PullCase { "nowhere_the_run_completes", Step::none, -1, "  >Programming complete" }
), [] (const testing::TestParamInfo<PullCase>& info) { return std::string (info.param.name); });
