/*
    Writes and verifies a 64 KB image through the bootloader simulator paced at
    the real line speed (57600 baud, 8E1: 11 bits a byte), once with Debian's
    stm32flash (-w -v) and once with the flasher's Downloader, and prints both
    times, their ratio and the processor time the flasher's threads used. Two
    images: random bytes (goal: a ratio of at most 1.0), and code in the first
    half with the linker's 0xFF fill in the second, whose blocks of fill the
    Downloader need not write (goal: at most 0.8).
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

struct Measured
{
    bool ok = false;
    double ratio = -1;
};

/** Flashes the image both ways and prints the figures. */
Measured measure (const char* title, const std::vector<uint8_t>& image, double goal)
{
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
        return {};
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
        return {};
    }

    waitUntil ([&] { return ! downloader.isRunInProgress(); }, 120000);
    const auto code = downloader.getState();
    const auto reports = downloader.takeReports();
    downloader.closePort();

    const auto runMs = endedAt - startedAt;
    const auto lineBytes = simulator.getNumReceivedBytes() + simulator.getNumSentBytes();
    const auto lineMs = (double) lineBytes * BootloaderSimulator::byteTimeMicroseconds / 1000.0;
    const auto cpuSeconds = cpuAtEnd - cpuAtStart;
    const bool imageMatches = simulator.readFlash (0x08000000, image.size()) == image;
    const auto responses = simulator.getClientResponses();
    const auto skipped = reports.empty() ? -1 : reports.back().blocksSkipped;

    std::printf ("%s, written and verified at 57600 baud, 8E1 (simulator paced at 11 bits a byte)\n", title);

    if (peerMs > 0)
        std::printf ("stm32flash -w -v:       %.0f ms (%s)\n", peerMs, peerMatches ? "flash matches the image" : "FLASH DIFFERS");
    else
        std::printf ("stm32flash -w -v:       not run\n");

    std::printf ("this flasher:           %.0f ms, final code %d (%s), %d writes (%d blocks skipped as already erased) and %d reads\n",
                 runMs, code, imageMatches ? "flash matches the image" : "FLASH DIFFERS", simulator.getNumWrites(), skipped,
                 simulator.getNumReads());

    Measured measured;
    measured.ok = code == bootloader::Downloader::Complete && imageMatches && (peerMs < 0 || peerMatches);

    if (peerMs > 0)
    {
        measured.ratio = runMs / peerMs;
        std::printf ("ratio:                  %.3f (this flasher / stm32flash; goal <= %.1f: %s)\n", measured.ratio, goal,
                     measured.ratio <= goal ? "meets the goal" : "MISSES THE GOAL");
    }

    std::printf ("line time of its bytes: %.0f ms (%zu bytes both ways)\n", lineMs, lineBytes);
    std::printf ("reaction time:          %.0f us on average after each bootloader reply (%d replies; stm32flash %.0f us)\n",
                 1000.0 * responses.totalMs / juce::jmax (1, responses.count), responses.count, peerReactionUs);
    std::printf ("flasher CPU time:       %.2f s = %.1f%% of one core (goal < 5%%)\n",
                 cpuSeconds, 100.0 * cpuSeconds * 1000.0 / runMs);

    return measured;
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juceRunning;

    constexpr size_t imageSize = 64 * 1024;
    const auto random = flashertest::randomBytes (imageSize, 5);

    auto padded = flashertest::randomBytes (imageSize / 2, 5);
    padded.resize (imageSize, 0xff);

    const auto onRandom = measure ("64 KB of random bytes", random, 1.0);
    std::printf ("\n");
    const auto onPadded = measure ("64 KB, half of it 0xFF fill", padded, 0.8);

    if (onRandom.ratio > 0 && onPadded.ratio > 0)
        std::printf ("\nflash ratio against stm32flash -w -v: %.3f on random data (goal <= 1.0), %.3f on a padded image (goal <= 0.8)\n",
                     onRandom.ratio, onPadded.ratio);

    return onRandom.ok && onPadded.ok ? 0 : 1;
}
