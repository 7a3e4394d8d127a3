/*
    The threads of the two byte streams on an open serial port, on Linux. The
    port's descriptor never blocks: each thread waits for the device with poll()
    together with an eventfd that deleting its stream signals, so that deleting
    a stream wakes its thread at once, and no read or write on the device ever
    holds up the thread that makes it.
*/

#include "Serial.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
    /** How long a thread waits for the device before it looks again whether
        it should end, when its stream has no exit event to wake it (one could
        not be made): the device's read time-out (VTIME 5). With the event, a
        thread sleeps until the device or the event wakes it. */
    constexpr int deviceWaitMs = 500;

    bool isPortUsable (SerialPort* port)
    {
        return port != nullptr && port->exists();
    }

    /** Waits until the device has the given events (or has hung up), or the
        stream's exit event is signalled (without one, until the wait's time is
        up). Returns the device's events, 0 when there were none. */
    short waitForDevice (int descriptor, short events, int exitEvent)
    {
        pollfd waits[2] = { { descriptor, events, 0 }, { exitEvent, POLLIN, 0 } };
        const auto ready = exitEvent != -1 ? ::poll (waits, 2, -1) : ::poll (waits, 1, deviceWaitMs);
        return ready > 0 ? waits[0].revents : 0;
    }

    void signalExit (int exitEvent)
    {
        if (exitEvent != -1)
            ::eventfd_write (exitEvent, 1);
    }

    void closeExitEvent (int exitEvent)
    {
        if (exitEvent != -1)
            ::close (exitEvent);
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

    // Ends the reader's wait for the device, which has no time-out.
    signalExit (exitEvent);
    // No time-out: every wait of the thread gives way to the exit event, and
    // the thread uses the buffer and the port until it has ended.
    waitForThreadToExit (-1);
    closeExitEvent (exitEvent);
}

void SerialPortInputStream::run()
{
    while (isPortUsable (port) && ! threadShouldExit())
    {
        // Wait for bytes, or for the stream to be deleted.
        const auto deviceEvents = waitForDevice (port->getDescriptor(), POLLIN, exitEvent);

        if (threadShouldExit())
            break;

        if (deviceEvents == 0)
            continue;

        // Everything that has arrived, in one call.
        juce::uint8 bytes[maxReadSize];
        const auto result = ::read (port->getDescriptor(), bytes, sizeof (bytes));

        if (result > 0)
        {
            storeBytes (bytes, (int) result);
            continue;
        }

        if (result < 0 && (errno == EINTR || errno == EAGAIN))
            continue;

        // An error, or an end of file (a tty's hang-up) where the device said it
        // had something: the device has gone away (the adapter was pulled out).
        // Nothing more can come, so the reader ends here.
        markDeviceLost (result < 0 ? "read failed: " + juce::String (std::strerror (errno)) : juce::String ("end of file"));
        break;
    }
}

//==============================================================================
SerialPortOutputStream::SerialPortOutputStream (SerialPort* portToWrite)
    : juce::Thread ("SerialOutThread"),
      port (portToWrite),
      exitEvent (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    startThread();
}

SerialPortOutputStream::~SerialPortOutputStream()
{
    signalThreadShouldExit();
    notify();
    dataReady.signal();

    // Ends the writer's wait for a device that takes nothing (a stalled line) at once.
    signalExit (exitEvent);
    // No time-out: every wait of the thread gives way to the exit event, and
    // the thread uses the buffer and the port until it has ended.
    waitForThreadToExit (-1);
    closeExitEvent (exitEvent);
}

int SerialPortOutputStream::writeWithoutWaiting (const juce::uint8* data, int count)
{
    for (;;)
    {
        const auto written = ::write (port->getDescriptor(), data, (size_t) count);

        if (written >= 0)
            return (int) written;

        if (errno == EINTR)
            continue;

        const auto gone = errno == EIO || errno == ENXIO || errno == ENODEV || errno == EPIPE;
        return gone ? deviceGone : 0;
    }
}

void SerialPortOutputStream::run()
{
    writeQueuedBytes ([this] (const juce::uint8* chunk, int count)
    {
        const auto written = writeWithoutWaiting (chunk, count);

        // A device whose buffer is full takes more once it has room: wait for
        // that (or for the stream to be deleted), then try once more.
        if (written == 0 && (waitForDevice (port->getDescriptor(), POLLOUT, exitEvent) != 0) && ! threadShouldExit())
            return writeWithoutWaiting (chunk, count);

        return written;
    });
}
