/*
    The threads of the two byte streams on an open serial port, on Linux. The
    reader waits for the device with poll() together with an eventfd that
    deleting the stream signals, so that deleting it wakes the reader at once.
*/

#include "Serial.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
    /** The device's read time-out (VTIME 5). */
    constexpr int readTimeoutMs = 500;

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
            storeByte (byte);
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
            markDeviceLost();
            break;
        }
    }
}

//==============================================================================
SerialPortOutputStream::SerialPortOutputStream (SerialPort* portToWrite)
    : juce::Thread ("SerialOutThread"),
      port (portToWrite),
      exitEvent (-1)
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

void SerialPortOutputStream::run()
{
    writeQueuedBytes ([this] (const juce::uint8* chunk, int count)
    {
        const auto written = ::write (port->getDescriptor(), chunk, (size_t) count);

        if (written >= 0)
            return (int) written;

        const auto gone = errno == EIO || errno == ENXIO || errno == ENODEV || errno == EPIPE;
        return gone ? deviceGone : 0;
    });
}
