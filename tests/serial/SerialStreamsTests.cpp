#include "serial/SerialConnection.h"
#include "support/PseudoTerminal.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include <time.h>

namespace
{
    /** An open port on a pseudo-terminal with its two streams, as the link
        objects hold them. */
    struct OpenLine
    {
        OpenLine()
            : input (nullptr), output (nullptr)
        {
            if (! connection.open (pty.getSlavePath(), SerialPortConfig::boardLineSetting()))
                throw std::runtime_error ("the pseudo-terminal did not open");

            input = connection.getInputStream();
            output = connection.getOutputStream();
        }

        std::vector<juce::uint8> readAll()
        {
            std::vector<juce::uint8> bytes ((size_t) input->getTotalLength());
            const auto n = input->read (bytes.data(), (int) bytes.size());
            bytes.resize ((size_t) n);
            return bytes;
        }

        PseudoTerminal pty;
        SerialConnection connection;
        SerialPortInputStream* input;
        SerialPortOutputStream* output;
    };

    double processCpuSeconds()
    {
        timespec t {};
        ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec / 1e9;
    }

    std::vector<juce::uint8> pattern (size_t size)
    {
        std::vector<juce::uint8> bytes (size);

        for (size_t i = 0; i < size; ++i)
            bytes[i] = (juce::uint8) ((i * 7 + i / 251) & 0xff);

        return bytes;
    }
}

//==============================================================================
TEST (SerialInputStream, NothingBufferedReadsNothingAtOnce)
{
    OpenLine line;
    juce::uint8 byte = 0;

    EXPECT_EQ (line.input->read (&byte, 1), 0);
    EXPECT_TRUE (line.input->isExhausted());
    EXPECT_EQ (line.input->getTotalLength(), 0);
    EXPECT_EQ (line.input->getPosition(), -1);
    EXPECT_FALSE (line.input->setPosition (0));
}

TEST (SerialInputStream, ReadsComeInArrivalOrderInTheSizesAskedFor)
{
    OpenLine line;
    line.pty.write (std::vector<uint8_t> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    ASSERT_TRUE (line.input->waitForBytes (10, 5000));

    juce::uint8 buffer[10] {};
    EXPECT_EQ (line.input->read (buffer, 4), 4);
    EXPECT_EQ (line.input->read (buffer + 4, 4), 4);
    EXPECT_EQ (line.input->getTotalLength(), 2);
    EXPECT_EQ (line.input->read (buffer + 8, 10), 2);
    EXPECT_TRUE (line.input->isExhausted());

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (buffer[i], i);
}

TEST (SerialInputStream, ReadNextLineTakesWhatHasArrived)
{
    struct Case { std::string sent; juce::String line; juce::String left; };
    const Case cases[] = {
        { "ab\ncd", "ab", "cd" },
        { "  xy ", "xy", "" },
        { "\n", "", "" },
        { "one\r\ntwo\n", "one", "two\n" },
    };

    for (const auto& c : cases)
    {
        OpenLine line;
        line.pty.write (c.sent);
        ASSERT_TRUE (line.input->waitForBytes ((int) c.sent.size(), 5000));

        EXPECT_EQ (line.input->readNextLine(), c.line) << c.sent;

        const auto rest = line.readAll();
        EXPECT_EQ (juce::String::fromUTF8 ((const char*) rest.data(), (int) rest.size()), c.left) << c.sent;
    }
}

TEST (SerialInputStream, WaitingForBytes)
{
    OpenLine line;

    // Too few bytes: the wait gives up after its time-out.
    line.pty.write (std::vector<uint8_t> { 1, 2 });
    EXPECT_FALSE (line.input->waitForBytes (3, 200));
    EXPECT_EQ (line.input->getTotalLength(), 2);

    // The missing byte arrives while another thread waits.
    std::thread sender ([&line] { line.pty.write (std::vector<uint8_t> { 3 }); });
    EXPECT_TRUE (line.input->waitForBytes (3, 5000));
    sender.join();

    // A wait can be ended early from another thread.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    std::thread waker ([&line] { line.input->wakeWaiter(); });
    EXPECT_FALSE (line.input->waitForBytes (100, 30000));
    waker.join();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 20000.0);
}

TEST (SerialInputStream, ALongBurstArrivesWholeAndInOrder)
{
    OpenLine line;
    const auto sent = pattern (20000);

    line.pty.write (sent);
    ASSERT_TRUE (line.input->waitForBytes ((int) sent.size(), 20000));
    EXPECT_EQ (line.readAll(), sent);
}

TEST (SerialInputStream, BytesTakenWhileAThreadWaitsKeepTheirOrder)
{
    // A thread that waits for bytes takes them from the device too, beside
    // the reader thread: many small arrivals, each waited for, must come out
    // whole and in order whichever thread took them.
    OpenLine line;
    const auto sent = pattern (240000);
    std::vector<juce::uint8> received;

    std::thread consumer ([&]
    {
        while (received.size() < sent.size() && line.input->waitForBytes (1, 10000))
        {
            const auto more = line.readAll();
            received.insert (received.end(), more.begin(), more.end());
        }
    });

    for (size_t at = 0; at < sent.size();)
    {
        const auto size = std::min (sent.size() - at, (size_t) 1 + at % 3);

        if (! line.pty.writeAll (sent.data() + at, size))
        {
            ADD_FAILURE() << "the pseudo-terminal took no bytes";
            break;
        }

        at += size;
    }

    consumer.join();
    ASSERT_EQ (received.size(), sent.size());
    const auto differs = std::mismatch (received.begin(), received.end(), sent.begin());
    EXPECT_TRUE (differs.first == received.end()) << "out of order from byte " << (differs.first - received.begin());
}

//==============================================================================
TEST (SerialOutputStream, WritesGoOutWholeAndInOrder)
{
    for (size_t size : { (size_t) 1, (size_t) 128, (size_t) 300, (size_t) 50000 })
    {
        OpenLine line;
        const auto sent = pattern (size);

        EXPECT_TRUE (line.output->write (sent.data(), sent.size()));
        EXPECT_EQ (line.pty.readExactly (sent.size(), 20000), sent) << size;
        EXPECT_TRUE (waitUntil ([&line] { return line.output->getQueuedBytes() == 0; }));
        EXPECT_EQ (line.output->getPosition(), -1);
        EXPECT_FALSE (line.output->setPosition (0));
    }
}

TEST (SerialOutputStream, ManySmallWritesKeepTheirOrder)
{
    OpenLine line;
    std::vector<uint8_t> all;

    for (int i = 0; i < 1000; ++i)
    {
        const juce::uint8 bytes[3] = { (juce::uint8) i, (juce::uint8) (i >> 8), 0x55 };
        line.output->write (bytes, 3);
        all.insert (all.end(), bytes, bytes + 3);
    }

    EXPECT_EQ (line.pty.readExactly (all.size(), 20000), all);
}

TEST (SerialOutputStream, WithNothingQueuedAWriteIsOnTheLineWhenItReturns)
{
    OpenLine line;

    for (int i = 0; i < 3; ++i)
    {
        const auto sent = pattern (10 + (size_t) i);
        EXPECT_TRUE (line.output->write (sent.data(), sent.size()));
        EXPECT_EQ (line.output->getQueuedBytes(), 0);
        EXPECT_EQ (line.pty.readExactly (sent.size(), 5000), sent);
    }
}

TEST (SerialOutputStream, ADeviceThatTakesNothingHoldsUpNoWriteAndLosesNoByte)
{
    // Nobody reads the line: the device's buffer fills and it takes nothing more.
    // Writes still return at once, queueing what the device did not take.
    OpenLine line;
    const auto sent = pattern (1 << 20);

    for (size_t done = 0; done < sent.size(); done += 1000)
        EXPECT_TRUE (line.output->write (sent.data() + done, juce::jmin ((size_t) 1000, sent.size() - done)));

    EXPECT_GT (line.output->getQueuedBytes(), 0);

    // Once the line is read, everything comes out, in order.
    EXPECT_EQ (line.pty.readExactly (sent.size(), 60000), sent);
    EXPECT_TRUE (line.output->waitUntilWritten (5000));
}

//==============================================================================
TEST (SerialStreams, StreamsOnAStalledLineAreDeletedPromptly)
{
    // The writer is running: a first write has gone out.
    OpenLine line;
    line.output->write ("a", 1);
    ASSERT_EQ (line.pty.readExactly (1, 5000), std::vector<uint8_t> { 'a' });

    // Nobody reads the line any more, and the writer meets a device that takes
    // nothing: the queue stops shrinking.
    const auto sent = pattern (1 << 20);
    line.output->write (sent.data(), sent.size());

    const auto queueStaysTheSame = [&line]
    {
        const auto before = line.output->getQueuedBytes();
        juce::WaitableEvent().wait (200);
        return line.output->getQueuedBytes() == before;
    };

    ASSERT_TRUE (waitUntil (queueStaysTheSame, 20000));
    ASSERT_GT (line.output->getQueuedBytes(), 0);

    // Deleting the streams ends the writer's wait for the device, with the
    // queued bytes dropped.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    line.connection.close();
    const auto closeTime = juce::Time::getMillisecondCounterHiRes() - started;

    EXPECT_LT (closeTime, 1000.0);
    EXPECT_FALSE (line.connection.isOpen());
}

TEST (SerialStreams, IdleStreamsAreDeletedPromptly)
{
    OpenLine line;
    line.pty.readAvailable (50, 10);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    line.connection.close();
    const auto closeTime = juce::Time::getMillisecondCounterHiRes() - started;

    // The writer waits at most 100 ms for work and the reader is woken at once;
    // leave room for a busy machine.
    EXPECT_LT (closeTime, 1000.0);
    EXPECT_FALSE (line.connection.isOpen());
}

TEST (SerialStreams, AVanishedDeviceDoesNotKeepACoreBusy)
{
    OpenLine line;
    line.pty.hangUp();

    // Queue bytes that can never be written, so both threads meet failing calls.
    const juce::uint8 bytes[4] = { 1, 2, 3, 4 };
    line.output->write (bytes, sizeof (bytes));

    const auto cpuBefore = processCpuSeconds();
    const auto wallBefore = juce::Time::getMillisecondCounterHiRes();

    // Measure over one second of wall time, waiting without using the processor.
    juce::WaitableEvent never;
    never.wait (1000);

    const auto cpu = processCpuSeconds() - cpuBefore;
    const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;

    EXPECT_LT (cpu / wall, 0.1) << "cpu " << cpu << " s over " << wall << " s";
    EXPECT_EQ (line.output->getQueuedBytes(), 4); // kept, not dropped
}

TEST (SerialStreams, AHungUpLineIsReportedLostAndEndsAWaitAtOnce)
{
    DebugOutputCapture capture;
    OpenLine line;
    line.pty.write (std::vector<uint8_t> { 7, 8 });
    ASSERT_TRUE (line.input->waitForBytes (2, 5000));
    EXPECT_FALSE (line.connection.isDeviceLost());

    // A wait under way when the adapter goes: it ends early, not after its time.
    std::atomic<bool> waitResult { true };
    std::atomic<double> waitedMs { 0.0 };
    std::thread waiter ([&]
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        waitResult = line.input->waitForBytes (3, 60000);
        waitedMs = juce::Time::getMillisecondCounterHiRes() - started;
    });

    line.pty.hangUp();
    waiter.join();

    EXPECT_FALSE (waitResult.load());
    EXPECT_LT (waitedMs.load(), 30000.0);
    EXPECT_TRUE (line.input->isDeviceLost());
    EXPECT_TRUE (line.connection.isDeviceLost());
    // One line, which also says how the read ended (the kernel's error or an end of file).
    const auto lines = capture.getLines();
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].startsWith ("SerialPortInputStream::run : device lost: "
                                      + juce::String (line.pty.getSlavePath()) + " (")) << lines[0];

    // What came before the loss is still there to be read.
    EXPECT_EQ (line.readAll(), (std::vector<juce::uint8> { 7, 8 }));

    // A write to the lost device ends the writer too; its bytes stay queued.
    const juce::uint8 bytes[2] = { 1, 2 };
    line.output->write (bytes, sizeof (bytes));
    EXPECT_TRUE (waitUntil ([&] { return line.output->isDeviceLost(); }));
    EXPECT_EQ (line.output->getQueuedBytes(), 2);

    line.connection.close();
    EXPECT_FALSE (line.connection.isDeviceLost());
}

TEST (SerialStreams, WaitsOnALostDeviceStillRestUntilTheirTime)
{
    // A caller that waits again and again on a lost device must not spin.
    OpenLine line;
    line.pty.hangUp();
    ASSERT_TRUE (waitUntil ([&] { return line.input->isDeviceLost(); }));

    const auto cpuBefore = processCpuSeconds();
    const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
    int waits = 0;

    while (juce::Time::getMillisecondCounterHiRes() - wallBefore < 1000.0)
    {
        line.input->waitForBytes (1, 100);
        ++waits;
    }

    const auto cpu = processCpuSeconds() - cpuBefore;
    const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;

    EXPECT_LT (cpu / wall, 0.1) << "cpu " << cpu << " s over " << wall << " s";
    EXPECT_LE (waits, 11);
}

TEST (SerialStreams, AWaitWithNoTimeOutEndsWithTheBytesOrWhenWoken)
{
    OpenLine line;
    std::atomic<int> outcome { -1 };

    std::thread waiter ([&] { outcome = line.input->waitForBytes (2, -1) ? 1 : 0; });
    line.pty.write (std::vector<uint8_t> { 1, 2 });
    waiter.join();
    EXPECT_EQ (outcome.load(), 1);
    EXPECT_EQ (line.readAll(), (std::vector<juce::uint8> { 1, 2 }));

    // With nothing to read, only the caller that wakes it ends the wait.
    std::thread sleeper ([&] { outcome = line.input->waitForBytes (1, -1) ? 1 : 0; });
    line.input->wakeWaiter();
    sleeper.join();
    EXPECT_EQ (outcome.load(), 0);
}
