/*
    The serial streams' round trip: a byte written to the output stream, sent back
    at once by the far end of a pseudo-terminal, and read from the input stream,
    as a bootloader's one-byte acknowledgement comes back to a command. Prints the
    median and 99th percentile of many; not a test.
*/

#include "serial/SerialConnection.h"
#include "support/PseudoTerminal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

int main()
{
    constexpr int rounds = 2000;

    PseudoTerminal pty;
    SerialConnection connection;

    if (! connection.open (pty.getSlavePath(), SerialPortConfig::boardLineSetting()))
    {
        std::printf ("cannot open %s\n", pty.getSlavePath().c_str());
        return 1;
    }

    // The far end: every byte goes straight back.
    std::atomic<bool> stop { false };
    std::thread echo ([&]
    {
        uint8_t bytes[64];

        while (! stop)
        {
            const auto n = pty.readSome (bytes, sizeof (bytes), 100);

            if (n > 0)
                pty.writeAll (bytes, (size_t) n);
        }
    });

    auto* input = connection.getInputStream();
    auto* output = connection.getOutputStream();
    std::vector<double> microseconds;

    for (int i = 0; i < rounds; ++i)
    {
        const auto sent = (juce::uint8) i;
        const auto started = juce::Time::getHighResolutionTicks();
        output->write (&sent, 1);

        if (! input->waitForBytes (1, 2000))
        {
            std::printf ("round %d: nothing came back\n", i);
            stop = true;
            echo.join();
            return 1;
        }

        juce::uint8 received = 0;
        input->read (&received, 1);
        microseconds.push_back (1.0e6 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started));
    }

    stop = true;
    echo.join();

    std::sort (microseconds.begin(), microseconds.end());
    std::printf ("round trip over %d bytes: median %.0f us, 99th percentile %.0f us (%.2f device reads a byte)\n",
                 rounds, microseconds[microseconds.size() / 2], microseconds[microseconds.size() * 99 / 100],
                 (double) input->getNumDeviceReads() / rounds);
    return 0;
}
