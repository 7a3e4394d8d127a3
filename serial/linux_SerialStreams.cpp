/*
    The threads of the two byte streams on an open serial port, on Linux. The
    port's descriptor never blocks: each thread waits for the device with poll()
    together with an eventfd that deleting its stream signals, so that deleting
    a stream wakes its thread at once, and no read or write on the device ever
    holds up the thread that makes it. A thread waiting for bytes waits for the
    device as well and takes what comes itself, beside the reader thread.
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

    void signalEvent (int event)
    {
        if (event != -1)
            ::eventfd_write (event, 1);
    }

    void closeEvent (int event)
    {
        if (event != -1)
            ::close (event);
    }
}

//==============================================================================
int SerialPortInputStream::takeFromDevice()
{
    juce::uint8 bytes[maxReadSize];
    ssize_t result = 0;
    int error = 0;

    {
        // The reader thread and a waiting thread both read: each read and its
        // store are made under the buffer's lock, so the bytes stay in order.
        const juce::ScopedLock sl (lock);

        do
        {
            result = ::read (port->getDescriptor(), bytes, sizeof (bytes));
            error = errno;
        }
        while (result < 0 && error == EINTR);

        if (result > 0)
            storeBytes (bytes, (int) result);
    }

    if (result > 0)
        return (int) result;

    if (result < 0 && error == EAGAIN)
        return 0;

    // An error, or an end of file (a tty's hang-up) where the device said it
    // had something: the device has gone away (the adapter was pulled out).
    markDeviceLost (result < 0 ? "read failed: " + juce::String (std::strerror (error)) : juce::String ("end of file"));
    return -1;
}

//==============================================================================
SerialPortInputStream::SerialPortInputStream (SerialPort* portToRead)
    : juce::Thread ("SerialInThread"),
      port (portToRead),
      arrivalEvent (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)),
      exitEvent (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    startThread();
}

SerialPortInputStream::~SerialPortInputStream()
{
    signalThreadShouldExit();
    notify();

    // Ends the reader's wait for the device, which has no time-out.
    signalEvent (exitEvent);
    // No time-out: every wait of the thread gives way to the exit event, and
    // the thread uses the buffer and the port until it has ended.
    waitForThreadToExit (-1);
    closeEvent (exitEvent);
    closeEvent (arrivalEvent);
}

void SerialPortInputStream::signalArrival()
{
    signalEvent (arrivalEvent);
}

void SerialPortInputStream::waitForArrival (int timeoutMs)
{
    // The device is waited for here too, and what it brings taken at once: a
    // reply then reaches the waiting thread without a hand-off from the reader
    // thread. A device that has gone away is left alone (it would wake every
    // wait at once).
    const auto descriptor = isPortUsable (port) && ! isDeviceLost() ? port->getDescriptor() : -1;
    pollfd waits[2] = { { descriptor, POLLIN, 0 }, { arrivalEvent, POLLIN, 0 } };

    // Without an event (none could be made), a signal is noticed at the end of
    // a wait of at most the reader's own bound.
    const auto hasEvent = arrivalEvent != -1;
    const auto bound = hasEvent || (timeoutMs >= 0 && timeoutMs < deviceWaitMs) ? timeoutMs : deviceWaitMs;

    if (::poll (waits, hasEvent ? 2 : 1, bound) <= 0)
        return;

    if ((waits[1].revents & POLLIN) != 0)
    {
        eventfd_t count = 0;
        ::eventfd_read (arrivalEvent, &count);
    }

    // The bytes it takes need no signal: this thread looks at the buffer next.
    if (waits[0].revents != 0)
        takeFromDevice();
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

        // Everything that has arrived, in one call (nothing when a waiting
        // thread took it first). A device that has gone away sends nothing
        // more, so the reader ends there.
        const auto taken = takeFromDevice();

        if (taken < 0)
            break;

        if (taken > 0)
            signalArrival();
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
    signalEvent (exitEvent);
    // No time-out: every wait of the thread gives way to the exit event, and
    // the thread uses the buffer and the port until it has ended.
    waitForThreadToExit (-1);
    closeEvent (exitEvent);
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
