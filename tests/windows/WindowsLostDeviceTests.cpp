/*
    A USB serial adapter pulled out while its port is open, under Wine: the
    loopback line's far end goes away when it is sent "HANG UP!". Its own test
    program, since the line is gone afterwards.
*/

#include "WindowsTestPort.h"
#include "support/TestHelpers.h"

namespace
{
    /** Waits for a condition, looking every 10 ms, for at most timeoutMs. */
    template <typename Condition>
    bool becomesTrue (Condition condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            juce::Thread::sleep (10);
        }

        return true;
    }
}

TEST (WindowsSerialStreams, APulledOutAdapterIsReportedLostAndBytesReadBeforeStay)
{
    REQUIRE_TEST_PORT();

    auto port = openTestPort();
    ASSERT_TRUE (port->exists());

    DebugOutputCapture capture;
    SerialPortInputStream input (port.get());
    SerialPortOutputStream output (port.get());

    // Bytes through the line: both threads run, and nothing is lost yet.
    output.write ("abc", 3);
    ASSERT_TRUE (input.waitForBytes (3, 20000));
    EXPECT_FALSE (input.isDeviceLost());
    EXPECT_FALSE (output.isDeviceLost());

    // The far end goes away. The wait under way ends early, once.
    output.write ("HANG UP!", 8);
    EXPECT_FALSE (input.waitForBytes (4, 20000));
    EXPECT_TRUE (input.isDeviceLost());
    EXPECT_TRUE (capture.getLines().joinIntoString ("\n").contains ("SerialPortInputStream::run : device lost: "
                                                                  + port->getPath() + " (read failed, error "))
        << capture.getLines().joinIntoString ("\n");

    // The bytes read before stay, and later waits run their time (no spinning).
    EXPECT_EQ (input.getTotalLength(), 3);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (input.waitForBytes (4, 300));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 250.0);

    // A write to the gone device ends the writer, and the stream says why.
    output.write ("more", 4);
    EXPECT_TRUE (becomesTrue ([&] { return output.isDeviceLost(); }, 20000));
}
