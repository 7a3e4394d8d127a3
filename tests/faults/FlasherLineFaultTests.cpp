/*
    FirmwareFlasher with its adapter pulled out at each step of a flashing run:
    synchronisation, Get, each stage of the erase, of a write and of a read-back.
    Either the line hangs up, and the run sees its device go; or it falls silent
    and the adapter leaves the port list, and the port chooser closes the port
    under the waiting run. Either way the run must end with exactly one final
    code, its step's, and its line, without a busy core; the window must come
    back to its idle state and then program through another adapter.

    The bootloader on the pulled adapter is an UnpluggingBootloader.
*/

#include "FaultTestSupport.h"
#include "UnpluggingBootloader.h"
#include "flasher/FlasherTestSupport.h"
#include "flasher/MainComponent.h"

#include <gtest/gtest.h>

using namespace faulttest;
using namespace flashertest;
using bootloader::Downloader;
using flasher::MainComponent;

//==============================================================================
struct PullCase
{
    const char* name;
    Step step;
    int record;
    const char* finalLine;
    Unplugging how = Unplugging::hangsUp;
};

class FlasherUnderFaults : public testing::TestWithParam<PullCase> {};

TEST_P (FlasherUnderFaults, AnAdapterPulledOutEndsTheRunAndAnotherAdapterWorks)
{
    const auto& c = GetParam();
    const auto silent = c.how == Unplugging::fallsSilent;

    // Two blocks of four bytes each.
    TempHexFile hex (hexRecord (0, 0x0010, { 1, 2, 3, 4 }) + "\n"
                     + hexRecord (0, 0x0200, { 5, 6, 7, 8 }) + "\n"
                     + ":00000001FF\n");

    UnpluggingBootloader pulled (c.step, c.record, c.how);
    BootloaderSimulator spare;
    FakePortList fake ({ { "usbserial-a", pulled.getSlavePath() }, { "usbserial-b", spare.getSlavePath() } });

    // The final codes the runs report; they outlive the window and its thread.
    std::mutex lock;
    std::vector<int> finalCodes;

    MainComponent window (fake.lister(), {});
    WindowProbe probe (window);

    // Waits far longer than the test, which no live answer misses however
    // loaded the machine: only the line's loss, or the closing of the port,
    // can end a run early.
    auto timing = shortTiming();
    timing.syncAttempts = 2;
    timing.syncWaitMs = timing.getWaitMs = timing.commandAckMs = timing.dataAckMs = timing.eraseAckMs = timing.readDataMs
        = 60000;
    window.getDownloader().setTiming (timing);

    window.getDownloader().stateObserver = [&] (int code)
    {
        const std::lock_guard<std::mutex> sl (lock);

        if (Downloader::isFinalState (code))
            finalCodes.push_back (code);
    };

    ASSERT_EQ (probe.log(), "  >COM port opened successfully");
    window.fileChosen (hex.file);
    pulled.start();

    probe.click (probe.programButton());

    if (c.step != Step::none)
    {
        ASSERT_TRUE (waitUntil ([&] { return pulled.hasUnplugged(); }, 10000))
            << "the run never reached the step; its log:\n" << probe.logPanel().getLines().joinIntoString ("\n");
        EXPECT_LT (cpuShareWhileWaiting(), idleCpuShare) << "a run on a vanished adapter keeps a core busy";
    }

    if (c.step == Step::none)
    {
        EXPECT_TRUE (waitUntil ([&] { return probe.log() == c.finalLine; }, 20000)) << probe.log();
        EXPECT_FALSE (window.getDownloader().isRunInProgress());
    }
    else if (silent)
    {
        // Nothing tells the run that the device has gone; the port chooser
        // finds the adapter gone from the list, closes the port under the run,
        // and the run ends at once with its step's failure, after the lost port.
        EXPECT_TRUE (window.getDownloader().isRunInProgress());
        fake.pullOut (pulled.getSlavePath());

        EXPECT_TRUE (waitUntil ([&] { return ! window.getDownloader().isRunInProgress()
                                             && probe.log() == c.finalLine; }, 5000)) << probe.log();
        const auto lines = probe.logPanel().getLines();
        ASSERT_GE (lines.size(), 3);
        EXPECT_EQ (lines[lines.size() - 3], "  >COM port lost!");
        EXPECT_EQ (lines[lines.size() - 2], "  >The serial port was lost during the run");
    }
    else
    {
        // The run ends with its step's failure, and the chooser then reports the
        // lost port in its place.
        EXPECT_TRUE (waitUntil ([&] { return ! window.getDownloader().isRunInProgress()
                                             && probe.log() == "  >COM port lost!"; }, 20000)) << probe.log();
        EXPECT_EQ (MainComponent::logLineFor (window.getDownloader().getState()), c.finalLine);
    }

    {
        const std::lock_guard<std::mutex> sl (lock);
        ASSERT_EQ (finalCodes.size(), 1u) << "a run must end with exactly one final code";
        EXPECT_EQ (MainComponent::logLineFor (finalCodes[0]), c.finalLine);
    }

    // Idle again: Browse and the port combo come back; Program needs a port, and
    // Quit comes back after the codes that bring it back.
    const auto code = window.getDownloader().getState();
    EXPECT_TRUE (probe.browseButton().isEnabled());
    EXPECT_TRUE (probe.portCombo().isEnabled());
    EXPECT_EQ (probe.programButton().isEnabled(), c.step == Step::none);
    EXPECT_EQ (probe.quitButton().isEnabled(), code == Downloader::Complete || code == Downloader::ProgramFailed
                                                   || code == Downloader::VerifyFailed);

    // Another adapter, and a whole run through it.
    probe.portCombo().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (probe.log(), "  >COM port opened successfully");
    ASSERT_TRUE (probe.programButton().isEnabled());

    probe.click (probe.programButton());
    EXPECT_TRUE (waitUntil ([&] { return spare.getNumReads() == 2 && probe.log() == "  >Programming complete"; }, 20000))
        << probe.logPanel().getLines().joinIntoString ("\n") << "\nthe spare bootloader received "
        << spare.getNumReceivedBytes() << " bytes, sent " << spare.getNumSentBytes() << ", synchronised "
        << spare.getNumSyncs() << " times";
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

// The same steps on an adapter whose line only falls silent, which the port
// chooser finds gone from the port list.
INSTANTIATE_TEST_SUITE_P (EachStepLeavingTheList, FlasherUnderFaults, testing::Values (
    PullCase { "synchronisation",   Step::sync,         -1, "  >Couldn't connect!", Unplugging::fallsSilent },
    PullCase { "Get",               Step::get,          -1, "  >Couldn't connect!", Unplugging::fallsSilent },
    PullCase { "erase_command",     Step::eraseCommand, -1, "  >Erase failure!", Unplugging::fallsSilent },
    PullCase { "erase_pages",       Step::erasePages,   -1, "  >Erase failure!", Unplugging::fallsSilent },
    PullCase { "first_write_command", Step::writeCommand, 0, "  >Program failure!", Unplugging::fallsSilent },
    PullCase { "first_write_address", Step::writeAddress, 0, "  >Program failure!", Unplugging::fallsSilent },
    PullCase { "first_write_data",  Step::writeData,     0, "  >Program failure!", Unplugging::fallsSilent },
    PullCase { "second_write_data", Step::writeData,     1, "  >Program failure!", Unplugging::fallsSilent },
    PullCase { "first_read_command", Step::readCommand,  0, "  >Verify failed!", Unplugging::fallsSilent },
    PullCase { "first_read_address", Step::readAddress,  0, "  >Verify failed!", Unplugging::fallsSilent },
    PullCase { "second_read_data",  Step::readData,      1, "  >Verify failed!", Unplugging::fallsSilent }
), [] (const testing::TestParamInfo<PullCase>& info) { return std::string (info.param.name); });
