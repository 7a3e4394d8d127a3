/*
    The Windows reader under Wine: how many bytes it takes from the COM port per
    read call, for a long burst and for replies of a verified block's size, with
    the time each took. The port (TAVOLIN_TEST_COM_PORT) is a loopback line
    (run_reader_bench.sh). Prints the figures; not a test.
*/

#include "serial/SerialConnection.h"

#include <cstdio>
#include <vector>

namespace
{
    struct Figures
    {
        juce::int64 bytes = 0, reads = 0;
        double ms = 0;
    };

    /** Writes rounds times count bytes, each lot once the one before has come back. */
    bool exchange (SerialConnection& connection, int count, int rounds, Figures& figures)
    {
        auto* input = connection.getInputStream();
        auto* output = connection.getOutputStream();
        std::vector<juce::uint8> sent ((size_t) count), received ((size_t) count);
        const auto readsBefore = input->getNumDeviceReads();
        const auto started = juce::Time::getMillisecondCounterHiRes();

        for (int round = 0; round < rounds; ++round)
        {
            for (int i = 0; i < count; ++i)
                sent[(size_t) i] = (juce::uint8) (i * 7 + round);

            output->write (sent.data(), sent.size());

            if (! input->waitForBytes (count, 30000) || input->read (received.data(), count) != count || received != sent)
                return false;
        }

        figures.ms = juce::Time::getMillisecondCounterHiRes() - started;
        figures.bytes = (juce::int64) count * rounds;
        figures.reads = input->getNumDeviceReads() - readsBefore;
        return true;
    }

    void print (const char* what, const Figures& f)
    {
        std::printf ("%-34s %7.1f bytes per read call (%lld bytes in %lld calls, %.0f ms)\n", what,
                     (double) f.bytes / (double) juce::jmax ((juce::int64) 1, f.reads),
                     (long long) f.bytes, (long long) f.reads, f.ms);
    }
}

int main()
{
    const auto portName = juce::SystemStats::getEnvironmentVariable ("TAVOLIN_TEST_COM_PORT", {});
    SerialConnection connection;

    if (portName.isEmpty() || ! connection.open (portName, SerialPortConfig::boardLineSetting()))
    {
        std::printf ("no loopback COM port to measure on\n");
        return 1;
    }

    Figures burst, replies;

    if (! exchange (connection, 64 * 1024, 1, burst) || ! exchange (connection, 258, 100, replies))
    {
        std::printf ("the loopback did not send everything back\n");
        return 1;
    }

    print ("a 64 KB burst:", burst);
    print ("100 replies of 258 bytes:", replies);
    return 0;
}
