/*
    The port chooser with the bootloader client: an adapter pulled out while a
    flashing run waits for the erase, whose time-out is 30 s. The chooser sees
    the lost line and closes the port; the run must end at once with the erase's
    failure code.
*/

#include "FaultTestSupport.h"
#include "app/PortChooser.h"
#include "flasher/Downloader.h"
#include "flasher/FlasherTestSupport.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

namespace
{

/** A bootloader that answers synchronisation, Get and the erase command, takes
    the erase's page list and is then pulled out instead of answering. */
class BootloaderPulledAtErase
{
public:
    ~BootloaderPulledAtErase()
    {
        stop = true;

        if (thread.joinable())
            thread.join();
    }

    /** Starts answering; call it once the client holds the line open. */
    void start()    { thread = std::thread ([this] { serve(); }); }

    const std::string& getSlavePath() const    { return pty.getSlavePath(); }
    bool hasBeenPulledOut() const              { return pulledOut; }

private:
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

            uint8_t buffer[64];
            const auto n = ::read (pty.getMasterDescriptor(), buffer, std::min (sizeof (buffer), count - got));

            if (n <= 0)
                return false;

            got += (size_t) n;
        }

        return true;
    }

    void serve()
    {
        if (! take (1))                 // synchronisation
            return;

        pty.write (std::vector<uint8_t> { 0x79 });

        if (! take (2))                 // Get: ACK, one byte follows
            return;

        pty.write (std::vector<uint8_t> { 0x79, 0x01, 0x31 });

        if (! take (2))                 // Extended Erase
            return;

        pty.write (std::vector<uint8_t> { 0x79 });

        if (! take (11))                // the pages and their checksum
            return;

        pty.hangUp();
        pulledOut = true;
    }

    PseudoTerminal pty;
    std::atomic<bool> stop { false }, pulledOut { false };
    std::thread thread;
};

} // namespace

TEST (ChooserWithDownloader, AnAdapterPulledOutDuringTheEraseEndsTheRunAtOnce)
{
    flashertest::TempHexFile hex (flashertest::hexRecord (0, 0x0010, { 1, 2, 3, 4 }) + "\n:00000001FF\n");
    BootloaderPulledAtErase bootloader;
    FakePortList ports ({ { "usbserial-a", bootloader.getSlavePath() } });

    juce::ComboBox combo;
    app::LogPanel log;
    flasher::Downloader downloader;
    app::PortChooser chooser (combo, log, downloader, nullptr, ports.lister(), juce::File());
    chooser.fillAndOpenFirst();
    ASSERT_TRUE (downloader.isPortOpen());

    bootloader.start();
    downloader.setFile (hex.file);
    ASSERT_TRUE (downloader.startRun());

    ASSERT_TRUE (waitUntil ([&] { return bootloader.hasBeenPulledOut(); }, 20000));
    const auto pulledAt = juce::Time::getMillisecondCounterHiRes();

    ASSERT_TRUE (waitUntil ([&] { return ! downloader.isRunInProgress(); }, 20000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - pulledAt, 2000.0);
    EXPECT_EQ (downloader.getState(), flasher::Downloader::EraseFailed);

    // The chooser then finds the port lost at its next look and closes it.
    EXPECT_TRUE (waitUntil ([&] { return ! downloader.isPortOpen(); }, 5000));
    EXPECT_FALSE (downloader.isThreadRunning());
    EXPECT_EQ (log.getText(), "  >COM port lost!");
}
