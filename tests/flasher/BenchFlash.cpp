/*
    Writes and verifies a 64 KB image through the bootloader simulator paced at
    the real line speed (57600 baud, 8E1: 11 bits a byte), once with Debian's
    stm32flash (-w -v) and once with the flasher's Downloader, and prints both
    times, their ratio and the processor time the flasher's threads used.
*/

#include "PeerFlasher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

namespace
{
    /** Processor time, in seconds, of this process's threads other than the simulator's. */
    double flasherCpuSeconds()
    {
        double ticks = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                                juce::File::findDirectories))
        {
            const auto comm = entry.getFile().getChildFile ("comm").loadFileAsString().trim();

            if (comm == BootloaderSimulator::threadName)
                continue;

            // Fields after the command name: state is field 3, utime 14, stime 15.
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});

            if (fields.size() > 13)
                ticks += fields[11].getDoubleValue() + fields[12].getDoubleValue();
        }

        return ticks / (double) ::sysconf (_SC_CLK_TCK);
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juceRunning;

    const auto image = flashertest::randomBytes (64 * 1024, 5);
    flashertest::Memory memory;
    flashertest::place (memory, 0x08000000, image);
    flashertest::TempHexFile hex (flashertest::objcopyHex (memory));

    //==============================================================================
    const auto peer = flashertest::runPeerFlasher (image);
    const auto peerMs = peer.ms;
    const auto peerMatches = peer.flashMatches;
    const auto peerReactionUs = peer.reactionUs;

    //==============================================================================
    BootloaderSimulator simulator (flashertest::pacedAtLineSpeed());
    bootloader::Downloader downloader;

    if (! downloader.openPort (simulator.getSlavePath()))
    {
        std::printf ("cannot open the simulator's port\n");
        return 1;
    }

    std::atomic<double> endedAt { 0 }, cpuAtEnd { 0 };

    downloader.stateObserver = [&] (int code)
    {
        if (bootloader::Downloader::isFinalState (code))
        {
            cpuAtEnd = flasherCpuSeconds();
            endedAt = juce::Time::getMillisecondCounterHiRes();
        }
    };

    downloader.setFile (hex.file);
    const auto cpuAtStart = flasherCpuSeconds();
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();

    if (! downloader.startRun())
    {
        std::printf ("the run did not start\n");
        return 1;
    }

    waitUntil ([&] { return ! downloader.isRunInProgress(); }, 120000);
    const auto code = downloader.getState();
    downloader.closePort();

    const auto runMs = endedAt - startedAt;
    const auto lineBytes = simulator.getNumReceivedBytes() + simulator.getNumSentBytes();
    const auto lineMs = (double) lineBytes * BootloaderSimulator::byteTimeMicroseconds / 1000.0;
    const auto cpuSeconds = cpuAtEnd - cpuAtStart;
    const bool imageMatches = simulator.readFlash (0x08000000, image.size()) == image;
    const auto responses = simulator.getClientResponses();

    std::printf ("64 KB written and verified at 57600 baud, 8E1 (simulator paced at 11 bits a byte)\n");

    if (peerMs > 0)
        std::printf ("stm32flash -w -v:       %.0f ms (%s)\n", peerMs, peerMatches ? "flash matches the image" : "FLASH DIFFERS");
    else
        std::printf ("stm32flash -w -v:       not run\n");

    std::printf ("this flasher:           %.0f ms, final code %d (%s), %d writes and %d reads\n", runMs, code,
                 imageMatches ? "flash matches the image" : "FLASH DIFFERS", simulator.getNumWrites(), simulator.getNumReads());

    if (peerMs > 0)
        std::printf ("ratio:                  %.3f (this flasher / stm32flash; goal <= 1.0)\n", runMs / peerMs);

    std::printf ("line time of its bytes: %.0f ms (%zu bytes both ways)\n", lineMs, lineBytes);
    std::printf ("reaction time:          %.0f us on average after each bootloader reply (%d replies; stm32flash %.0f us)\n",
                 1000.0 * responses.totalMs / juce::jmax (1, responses.count), responses.count, peerReactionUs);
    std::printf ("flasher CPU time:       %.2f s = %.1f%% of one core (goal < 5%%)\n",
                 cpuSeconds, 100.0 * cpuSeconds * 1000.0 / runMs);

    return code == bootloader::Downloader::Complete && imageMatches && (peerMs < 0 || peerMatches) ? 0 : 1;
}
