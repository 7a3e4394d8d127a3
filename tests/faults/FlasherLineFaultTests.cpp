/*
    FirmwareFlasher with its adapter pulled out at each step of a flashing run:
    synchronisation, Get, each stage of the erase, of a write and of a read-back.
    The run must end with its failure line, without a busy core, and the window
    must then program through another adapter.

    The bootloader on the pulled adapter is played by a small script that
    answers every step with an acknowledgement until the chosen one, where it
    closes its side of the line instead.
*/

#include "FaultTestSupport.h"
#include "flasher/FlasherTestSupport.h"
#include "flasher/MainComponent.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace faulttest;
using namespace flashertest;
using flasher::MainComponent;

namespace
{

enum class Step { sync, get, eraseCommand, erasePages, writeCommand, writeAddress, writeData,
                  readCommand, readAddress, readData, none };

/** A bootloader that acknowledges every step of a run up to a chosen one, and
    is unplugged there. Runs on a thread of its own. */
class UnpluggingBootloader
{
public:
    UnpluggingBootloader (Step step, int recordIndex)
        : unplugAt (step), unplugRecord (recordIndex)
    {
    }

    ~UnpluggingBootloader()
    {
        stop = true;

        if (thread.joinable())
            thread.join();
    }

    /** Starts answering; call it once the client holds the line open, since
        until then the line reads as hung up. */
    void start()
    {
        thread = std::thread ([this] { serve(); });
    }

    const std::string& getSlavePath() const    { return pty.getSlavePath(); }
    bool hasUnplugged() const                  { return unplugged; }

private:
    /** Takes count bytes from the line; false when stopped. */
    bool take (size_t count, std::vector<uint8_t>* bytes = nullptr)
    {
        size_t got = 0;

        while (got < count)
        {
            if (stop)
                return false;

            pollfd p { pty.getMasterDescriptor(), POLLIN, 0 };

            if (::poll (&p, 1, 50) != 1)
                continue;

            uint8_t buffer[256];
            const auto n = ::read (pty.getMasterDescriptor(), buffer, std::min (sizeof (buffer), count - got));

            if (n <= 0)
                return false;

            got += (size_t) n;

            if (bytes != nullptr)
                bytes->insert (bytes->end(), buffer, buffer + n);
        }

        return true;
    }

    /** Takes a step's bytes; then either unplugs or answers. */
    bool step (Step s, size_t count, int record, const std::vector<uint8_t>& answer, std::vector<uint8_t>* bytes = nullptr)
    {
        if (! take (count, bytes))
            return false;

        if (s == unplugAt && (record < 0 || record == unplugRecord))
        {
            pty.hangUp();
            unplugged = true;
            return false;
        }

        pty.write (answer);
        return true;
    }

    void serve()
    {
        const std::vector<uint8_t> ack { 0x79 };

        // Get: the version and one command, Read Memory, and the closing ACK.
        if (! step (Step::sync, 1, -1, ack)
             || ! step (Step::get, 2, -1, { 0x79, 0x01, 0x31, 0x11, 0x79 })
             || ! step (Step::eraseCommand, 2, -1, ack)
             || ! step (Step::erasePages, 11, -1, ack))
            return;

        // Two blocks of four bytes, written and then read back.
        std::vector<uint8_t> written[2];

        for (int record = 0; record < 2; ++record)
        {
            if (! step (Step::writeCommand, 2, record, ack)
                 || ! step (Step::writeAddress, 5, record, ack)
                 || ! step (Step::writeData, 1 + 4 + 1, record, ack, &written[record]))
                return;
        }

        for (int record = 0; record < 2; ++record)
        {
            std::vector<uint8_t> reply { 0x79 };
            reply.insert (reply.end(), written[record].begin() + 1, written[record].begin() + 5);

            if (! step (Step::readCommand, 2, record, ack)
                 || ! step (Step::readAddress, 5, record, ack)
                 || ! step (Step::readData, 2, record, reply))
                return;
        }
    }

    PseudoTerminal pty;
    const Step unplugAt;
    const int unplugRecord;
    std::atomic<bool> stop { false }, unplugged { false };
    std::thread thread;
};

} // namespace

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
