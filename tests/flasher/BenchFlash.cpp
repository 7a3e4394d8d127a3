/*
    Flashes a 64 KB image of 16-byte records through the bootloader simulator
    paced at the real line speed (57600 baud, 11 bits a byte) and prints how
    close the run comes to the line's own limit and how much processor time
    the flasher's threads used.
*/

#include "FlasherTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>
#include <random>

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

    std::mt19937 random (5);
    std::vector<uint8_t> image (64 * 1024);

    for (auto& b : image)
        b = (uint8_t) random();

    juce::StringArray lines;

    for (size_t offset = 0; offset < image.size(); offset += 16)
        lines.add (flashertest::hexRecord (0, (int) offset, { image.begin() + (long) offset, image.begin() + (long) offset + 16 }));

    lines.add (":00000001FF");
    flashertest::TempHexFile hex (lines.joinIntoString ("\r\n") + "\r\n");

    BootloaderSimulator::Options options;
    options.pacedAtLineSpeed = true;
    BootloaderSimulator simulator (options);

    flasher::Downloader downloader;

    if (! downloader.openPort (simulator.getSlavePath()))
    {
        std::printf ("cannot open the simulator's port\n");
        return 1;
    }

    std::atomic<double> endedAt { 0 }, cpuAtEnd { 0 };
    int reports = 0;

    downloader.stateObserver = [&] (int code)
    {
        if (code == flasher::Downloader::Connecting || code == flasher::Downloader::Erasing
             || code == flasher::Downloader::Programming)
            ++reports;

        if (flasher::Downloader::isFinalState (code))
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
    const auto boundMs = (double) lineBytes * BootloaderSimulator::byteTimeMicroseconds / 1000.0
                           + reports * flasher::Downloader::reportPauseMs;
    const auto cpuSeconds = cpuAtEnd - cpuAtStart;
    const bool imageMatches = simulator.readFlash (0x08000000, image.size()) == image;

    std::printf ("final state code:       %d (%s)\n", code, imageMatches ? "flash matches the image" : "FLASH DIFFERS");
    std::printf ("records written:        %d of 16 bytes\n", simulator.getNumWrites());
    std::printf ("bytes on the line:      %zu\n", lineBytes);
    std::printf ("run time:               %.0f ms\n", runMs);
    std::printf ("lower bound:            %.0f ms (line at 11 bits/byte, 57600 baud, plus %d pauses of %d ms)\n",
                 boundMs, reports, flasher::Downloader::reportPauseMs);
    std::printf ("ratio:                  %.3f (goal <= 1.10)\n", runMs / boundMs);
    const auto responses = simulator.getClientResponses();
    std::printf ("flasher reaction time:  %.0f us on average after each bootloader reply (%d replies, %.0f ms in all)\n",
                 1000.0 * responses.totalMs / juce::jmax (1, responses.count), responses.count, responses.totalMs);
    std::printf ("flasher CPU time:       %.2f s = %.1f%% of one core (goal < 10%%)\n",
                 cpuSeconds, 100.0 * cpuSeconds * 1000.0 / runMs);

    return code == flasher::Downloader::Complete && imageMatches ? 0 : 1;
}
