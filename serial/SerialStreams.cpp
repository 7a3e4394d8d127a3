/*
    The two byte streams on an open serial port.
*/

#include "Serial.h"

#include <cerrno>
#include <cmath>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
    /** The device's read time-out (VTIME 5). */
    constexpr int readTimeoutMs = 500;

    /** How long the writer rests after the device refused a write for a reason
        other than being gone, so that it does not keep a core busy. */
    constexpr int restAfterDeviceErrorMs = 500;

    /** A read that comes back empty sooner than this did not wait out the device's
        read time-out: the other side has hung up. */
    constexpr double hangUpDetectionMs = 100.0;

    bool isPortUsable (SerialPort* port)
    {
        return port != nullptr && port->exists();
    }
}

//==============================================================================
SerialPortInputStream::SerialPortInputStream (SerialPort* portToRead)
    : juce::Thread ("SerialInThread"),
      port (portToRead),
      exitEvent (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    startThread();
}

SerialPortInputStream::~SerialPortInputStream()
{
    signalThreadShouldExit();
    notify();

    // Ends the reader's wait for the device at once, rather than after its time-out.
    if (exitEvent != -1)
        ::eventfd_write (exitEvent, 1);

    waitForThreadToExit (-1);

    if (exitEvent != -1)
        ::close (exitEvent);
}

juce::int64 SerialPortInputStream::getTotalLength()
{
    const juce::ScopedLock sl (lock);
    return bufferedBytes;
}

bool SerialPortInputStream::isExhausted()
{
    const juce::ScopedLock sl (lock);
    return bufferedBytes == 0;
}

int SerialPortInputStream::read (void* destBuffer, int maxBytesToRead)
{
    jassert (maxBytesToRead >= 0);

    const juce::ScopedLock sl (lock);

    const auto count = juce::jmin (juce::jmax (0, maxBytesToRead), bufferedBytes);
    auto* dest = static_cast<juce::uint8*> (destBuffer);

    std::copy (buffer.begin(), buffer.begin() + count, dest);
    buffer.erase (buffer.begin(), buffer.begin() + count);
    bufferedBytes -= count;

    return count;
}

juce::String SerialPortInputStream::readNextLine()
{
    juce::String line;
    juce::uint8 byte = 0;

    while (read (&byte, 1) == 1 && byte != '\n')
        line += (juce::juce_wchar) byte;

    return line.trim();
}

juce::int64 SerialPortInputStream::getPosition()
{
    return -1;
}

bool SerialPortInputStream::setPosition (juce::int64)
{
    return false;
}

bool SerialPortInputStream::waitForBytes (int numBytes, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (getTotalLength() >= numBytes)
            return true;

        if (wakeRequested.exchange (false))
            return false;

        // The loss of the device ends one wait early; later waits run their
        // time, so that a caller waiting in a loop on a lost device still rests.
        if (isDeviceLost() && ! lossReported.exchange (true))
            return false;

        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        if (remaining <= 0)
            return false;

        // Signalled for every stored byte and for the loss of the device; a
        // signal that comes between the checks above and this wait stays set,
        // so nothing is missed.
        byteArrived.wait ((int) std::ceil (remaining));
    }
}

void SerialPortInputStream::wakeWaiter()
{
    wakeRequested = true;
    byteArrived.signal();
}

void SerialPortInputStream::run()
{
    while (isPortUsable (port) && ! threadShouldExit())
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        short deviceEvents = 0;

        // Wait for a byte, or for the stream to be deleted, for at most one read time-out.
        if (exitEvent != -1)
        {
            pollfd waits[2] = { { port->getDescriptor(), POLLIN, 0 }, { exitEvent, POLLIN, 0 } };
            const auto ready = ::poll (waits, 2, readTimeoutMs);

            if (threadShouldExit())
                break;

            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;

            deviceEvents = waits[0].revents;
        }

        juce::uint8 byte = 0;
        const auto result = ::read (port->getDescriptor(), &byte, 1);

        if (result == 1)
        {
            {
                const juce::ScopedLock sl (lock);
                buffer.push_back (byte);
                ++bufferedBytes;
            }

            byteArrived.signal();
            continue;
        }

        if (result < 0 && (errno == EINTR || errno == EAGAIN))
            continue;

        // An error, an end of file (a tty's hang-up), or an empty read that did
        // not wait out the read time-out: the device has gone away (the adapter
        // was pulled out). Nothing more can come, so the reader ends here.
        const auto hungUp = (deviceEvents & (POLLHUP | POLLERR | POLLNVAL)) != 0;

        if (result < 0 || hungUp || juce::Time::getMillisecondCounterHiRes() - started < hangUpDetectionMs)
        {
            juce::Logger::outputDebugString ("SerialPortInputStream::run : device lost: " + port->getPath());
            deviceLost.store (true, std::memory_order_release);
            byteArrived.signal();
            break;
        }
    }
}

//==============================================================================
SerialPortOutputStream::SerialPortOutputStream (SerialPort* portToWrite)
    : juce::Thread ("SerialOutThread"),
      port (portToWrite)
{
    startThread();
}

SerialPortOutputStream::~SerialPortOutputStream()
{
    signalThreadShouldExit();
    notify();
    dataReady.signal();
    waitForThreadToExit (-1);
}

void SerialPortOutputStream::flush()
{
}

bool SerialPortOutputStream::setPosition (juce::int64)
{
    return false;
}

juce::int64 SerialPortOutputStream::getPosition()
{
    return -1;
}

bool SerialPortOutputStream::write (const void* dataToWrite, size_t numberOfBytes)
{
    {
        const juce::ScopedLock sl (lock);
        auto* data = static_cast<const juce::uint8*> (dataToWrite);
        buffer.insert (buffer.end(), data, data + numberOfBytes);
        bufferedBytes += (int) numberOfBytes;
    }

    dataReady.signal();
    return true;
}

int SerialPortOutputStream::getQueuedBytes()
{
    const juce::ScopedLock sl (lock);
    return bufferedBytes;
}

void SerialPortOutputStream::run()
{
    while (isPortUsable (port) && ! threadShouldExit())
    {
        if (getQueuedBytes() == 0)
            dataReady.wait (100);

        juce::uint8 chunk[maxChunkSize];
        int count = 0;

        {
            const juce::ScopedLock sl (lock);
            count = juce::jmin (bufferedBytes, maxChunkSize);
            std::copy (buffer.begin(), buffer.begin() + count, chunk);
        }

        if (count == 0)
            continue;

        const auto written = ::write (port->getDescriptor(), chunk, (size_t) count);

        if (written < 1)
        {
            // A device that has gone away takes nothing more: the writer ends.
            if (written < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EPIPE))
            {
                deviceLost.store (true, std::memory_order_release);
                break;
            }

            // Anything else: the bytes stay queued and are tried again after a rest.
            wait (restAfterDeviceErrorMs);
            continue;
        }

        const juce::ScopedLock sl (lock);
        buffer.erase (buffer.begin(), buffer.begin() + written);
        bufferedBytes -= (int) written;
    }
}
