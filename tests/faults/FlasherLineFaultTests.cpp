/*
    FirmwareFlasher with its adapter pulled out at each step of a flashing run:
    synchronisation, Get, each stage of the erase and each stage of a write. The
    run must end with its failure line, without a busy core, and the window must
    then program through another adapter.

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

enum class Step { sync, get, eraseCommand, erasePages, writeCommand, writeAddress, writeData, none };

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
    bool take (size_t count)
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

            if (n > 0)
                got += (size_t) n;
            else
                return false;
        }

        return true;
    }

    /** Takes a step's bytes; then either unplugs or answers. */
    bool step (Step s, size_t count, int record, const std::vector<uint8_t>& answer)
    {
        if (! take (count))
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

        // Get: the acknowledgement, a count of one and one byte, as much as the
        // client takes.
        if (! step (Step::sync, 1, -1, ack)
             || ! step (Step::get, 2, -1, { 0x79, 0x01, 0x31 })
             || ! step (Step::eraseCommand, 2, -1, ack)
             || ! step (Step::erasePages, 11, -1, ack))
            return;

        for (int record = 0; record < 2; ++record)
        {
            if (! step (Step::writeCommand, 2, record, ack)
                 || ! step (Step::writeAddress, 5, record, ack)
                 || ! step (Step::writeData, 1 + 4 + 1, record, ack))
                return;
        }
    }

    PseudoTerminal pty;
    const Step unplugAt;
    const int unplugRecord;
    std::atomic<bool> stop { false }, unplugged { false };
    std::thread thread;
};

juce::String logOf (MainComponent& window)
{
    return window.getLogPanel().getText();
}

} // namespace

//==============================================================================
TEST (FlasherUnderFaults, AnAdapterPulledOutAtEachStepEndsTheRunAndAnotherAdapterWorks)
{
    // Two data records of four bytes each.
    TempHexFile hex (hexRecord (0, 0x0010, { 1, 2, 3, 4 }) + "\n"
                     + hexRecord (0, 0x0020, { 5, 6, 7, 8 }) + "\n"
                     + ":00000001FF\n");

    struct Case { const char* name; Step step; int record; const char* finalLine; };

    const Case cases[] =
    {
        { "synchronisation",           Step::sync,         -1, "  >Couldn't connect!" },
        { "Get",                       Step::get,          -1, "  >Couldn't connect!" },
        { "erase command",             Step::eraseCommand, -1, "  >Erase failure!" },
        { "erase pages",               Step::erasePages,   -1, "  >Erase failure!" },
        { "first write, command",      Step::writeCommand,  0, "  >Program failure!" },
        { "first write, address",      Step::writeAddress,  0, "  >Program failure!" },
        { "first write, data",         Step::writeData,     0, "  >Program failure!" },
        { "second write, command",     Step::writeCommand,  1, "  >Program failure!" },
        { "second write, data",        Step::writeData,     1, "  >Program failure!" },
        { "nowhere: the run completes", Step::none,         -1, "  >Programming complete" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        UnpluggingBootloader pulled (c.step, c.record);
        BootloaderSimulator spare;
        FakeAdapters fake ({ { "usbserial-a", pulled.getSlavePath() }, { "usbserial-b", spare.getSlavePath() } });

        MainComponent window;
        ASSERT_EQ (logOf (window), "  >COM port opened successfully");
        window.fileChosen (hex.file);
        pulled.start();

        window.buttonClicked (&window.getProgramButton());

        if (c.step != Step::none)
        {
            ASSERT_TRUE (waitUntil ([&] { return pulled.hasUnplugged(); }, 10000));
            EXPECT_LT (cpuShareOverOneSecond(), idleCpuShare) << "a run on a vanished adapter keeps a core busy";
        }

        // The longest wait of a run is the erase's 30 s; synchronisation tries 51 times.
        EXPECT_TRUE (waitUntil ([&] { return logOf (window) == c.finalLine; }, 40000)) << logOf (window);
        EXPECT_FALSE (window.getDownloader().isRunInProgress());
        EXPECT_TRUE (window.getPortCombo().isEnabled());

        // Another adapter, and a whole run through it.
        window.getPortCombo().setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (logOf (window), "  >COM port opened successfully");
        ASSERT_TRUE (window.getProgramButton().isEnabled());

        window.buttonClicked (&window.getProgramButton());
        EXPECT_TRUE (waitUntil ([&] { return logOf (window) == "  >Programming complete"; }, 30000)) << logOf (window);
        EXPECT_EQ (spare.readFlash (BootloaderSimulator::flashBase + 0x10, 4), (std::vector<uint8_t> { 1, 2, 3, 4 }));
    }
}
