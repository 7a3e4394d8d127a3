/*
    The threads of the two byte streams on an open serial port, on Windows. The
    port is opened for overlapped I/O: each thread waits for its read or write
    together with an event that deleting the stream sets, so that deleting a
    stream wakes its thread at once, and the thread then cancels only its own
    transfer (the other stream's thread goes on with its own).
*/

#include "Serial.h"
#include "windows_SerialHandle.h"

#include <limits>

namespace
{
    /** How long one wait for a transfer lasts before it is renewed. */
    constexpr DWORD ioWaitBoundMs = 2000;

    bool isPortUsable (SerialPort* port)
    {
        return port != nullptr && port->exists();
    }

    HANDLE portHandle (SerialPort* port)
    {
        return windowsSerial::handleFromDescriptor (port->getDescriptor());
    }

    /** One overlapped transfer, signalled through the thread's own event: started,
        then waited for together with the stream's stop event, until one of them
        comes. Returns the bytes moved (also by a transfer stopped or timed out:
        0 for none), or -1 for a device error. A stop cancels the transfer and
        waits until it has let go of the buffer. */
    int transfer (HANDLE handle, HANDLE ioEvent, HANDLE stopEvent, bool isRead, void* data, DWORD size)
    {
        if (ioEvent == nullptr)
            return -1;

        // ReadFile and WriteFile reset the event when they start.
        OVERLAPPED overlapped {};
        overlapped.hEvent = ioEvent;

        DWORD moved = 0;
        const auto started = isRead ? ::ReadFile (handle, data, size, nullptr, &overlapped)
                                    : ::WriteFile (handle, data, size, nullptr, &overlapped);
        int result = -1;

        if (started || ::GetLastError() == ERROR_IO_PENDING)
        {
            const HANDLE waits[2] = { overlapped.hEvent, stopEvent };
            const auto count = stopEvent != nullptr ? 2u : 1u;
            auto woken = ::WaitForMultipleObjects (count, waits, FALSE, ioWaitBoundMs);

            // A late transfer is waited for, never given up: under Wine, a
            // transfer cancelled just as it moved its bytes can report none of
            // them, and those bytes would be lost. Only a stop (or a failed
            // wait) cancels it; a thread without a stop event, which nothing
            // else could wake, gives a transfer up after the bound.
            while (woken == WAIT_TIMEOUT && stopEvent != nullptr)
                woken = ::WaitForMultipleObjects (count, waits, FALSE, ioWaitBoundMs);

            if (woken != WAIT_OBJECT_0)
                ::CancelIoEx (handle, &overlapped);

            // Waits for the transfer's end (done or cancelled): the buffer and the
            // OVERLAPPED record must stay valid until then.
            // A read that timed out ends with what it has under Windows, and with
            // ERROR_TIMEOUT under Wine: neither is a device error. A transfer
            // given up still counts the bytes it moved before: they are in the
            // buffer (or on the line) and must not be lost.
            if (::GetOverlappedResult (handle, &overlapped, &moved, TRUE))
                result = (int) moved;
            else if (::GetLastError() == ERROR_OPERATION_ABORTED || ::GetLastError() == ERROR_TIMEOUT)
                result = (int) moved;
        }

        return result;
    }

    /** The bytes the driver has received and holds for reading; 0 when it
        cannot say. Under Wine that happens now and then while the port's
        settings change (a run setting its line up), which is no sign of a
        device that went away: the reader then reads one byte, and that read's
        own outcome tells whether the device is still there. */
    int bytesWaiting (HANDLE handle)
    {
        DWORD errors = 0;
        COMSTAT status {};

        if (! ::ClearCommError (handle, &errors, &status))
            return 0;

        return (int) juce::jmin (status.cbInQue, (DWORD) std::numeric_limits<int>::max());
    }

    HANDLE eventOf (int descriptor)
    {
        return descriptor != 0 ? windowsSerial::handleFromDescriptor (descriptor) : nullptr;
    }

    /** A manual-reset event that a thread's transfers signal, made once per thread
        rather than once per byte. */
    struct ThreadIoEvent
    {
        ThreadIoEvent() : handle (::CreateEventW (nullptr, TRUE, FALSE, nullptr)) {}
        ~ThreadIoEvent()    { if (handle != nullptr) ::CloseHandle (handle); }

        const HANDLE handle;
    };
}

//==============================================================================
SerialPortInputStream::SerialPortInputStream (SerialPort* portToRead)
    : juce::Thread ("SerialInThread"),
      port (portToRead),
      arrivalEvent (windowsSerial::descriptorFromHandle (::CreateEventW (nullptr, FALSE, FALSE, nullptr))),
      exitEvent (windowsSerial::descriptorFromHandle (::CreateEventW (nullptr, TRUE, FALSE, nullptr)))
{
    startThread();
}

SerialPortInputStream::~SerialPortInputStream()
{
    signalThreadShouldExit();
    notify();

    // Ends the reader's wait for the device at once: its read has no time-out.
    if (auto* stop = eventOf (exitEvent))
        ::SetEvent (stop);

    // No time-out: every wait of the thread gives way to the exit event, and
    // the thread uses the buffer and the port until it has ended.
    waitForThreadToExit (-1);

    if (auto* stop = eventOf (exitEvent))
        ::CloseHandle (stop);

    if (auto* arrival = eventOf (arrivalEvent))
        ::CloseHandle (arrival);
}

void SerialPortInputStream::signalArrival()
{
    if (auto* arrival = eventOf (arrivalEvent))
        ::SetEvent (arrival);
}

void SerialPortInputStream::waitForArrival (int timeoutMs)
{
    // An auto-reset event: the wait takes the signal. Without one (none could
    // be made), a signal is noticed at the end of a short rest.
    constexpr DWORD restWithoutEventMs = 500;

    if (auto* arrival = eventOf (arrivalEvent))
        ::WaitForSingleObject (arrival, timeoutMs < 0 ? INFINITE : (DWORD) timeoutMs);
    else
        ::Sleep (timeoutMs < 0 ? restWithoutEventMs : juce::jmin ((DWORD) timeoutMs, restWithoutEventMs));
}

void SerialPortInputStream::run()
{
    auto* stop = eventOf (exitEvent);
    const ThreadIoEvent ioEvent;

    while (isPortUsable (port) && ! threadShouldExit())
    {
        // Everything that has arrived, in one call: a read returns once it has
        // the bytes asked for (the port has no read time-out). So it asks for
        // the bytes the driver already holds, which it has at once, or with
        // none there, for one byte: the read then returns as soon as one comes.
        const auto asked = juce::jlimit (1, maxReadSize, bytesWaiting (portHandle (port)));
        juce::uint8 bytes[maxReadSize];
        const auto result = transfer (portHandle (port), ioEvent.handle, stop, true, bytes, (DWORD) asked);
        const auto error = ::GetLastError();

        if (threadShouldExit())
            break;

        if (result > 0)
        {
            storeBytes (bytes, result);
            signalArrival();
            continue;
        }

        // An error, or a read that ended without a byte (under Wine: as a
        // broken pipe): the device has gone away (the adapter was pulled out,
        // or the line hung up). Nothing more can come, so the reader ends here.
        markDeviceLost (result < 0 ? "read failed, error " + juce::String ((int) error)
                                   : "a read of " + juce::String (asked) + " ended without a byte");
        break;
    }
}

//==============================================================================
SerialPortOutputStream::SerialPortOutputStream (SerialPort* portToWrite)
    : juce::Thread ("SerialOutThread"),
      port (portToWrite),
      exitEvent (windowsSerial::descriptorFromHandle (::CreateEventW (nullptr, TRUE, FALSE, nullptr)))
{
    startThread();
}

SerialPortOutputStream::~SerialPortOutputStream()
{
    signalThreadShouldExit();
    notify();
    dataReady.signal();

    // A write the device has not taken yet (a stalled line) is given up by the
    // writer itself. Cancelling all of the port's I/O from here would cancel the
    // reader's pending read too, which then looks like a device that went away.
    if (auto* stop = eventOf (exitEvent))
        ::SetEvent (stop);

    // No time-out: every wait of the thread gives way to the exit event, and
    // the thread uses the buffer and the port until it has ended.
    waitForThreadToExit (-1);

    if (auto* stop = eventOf (exitEvent))
        ::CloseHandle (stop);
}

int SerialPortOutputStream::writeWithoutWaiting (const juce::uint8*, int)
{
    // An overlapped write that the device does not finish at once cannot be
    // given up without losing count of the bytes that went out, so every write
    // is left to the writer thread, which waits for it.
    return 0;
}

void SerialPortOutputStream::run()
{
    auto* stop = eventOf (exitEvent);
    const ThreadIoEvent ioEvent;

    // A write that failed with a device error: the device has gone away.
    writeQueuedBytes ([this, &ioEvent, stop] (const juce::uint8* chunk, int count)
    {
        const auto written = transfer (portHandle (port), ioEvent.handle, stop, false,
                                       const_cast<juce::uint8*> (chunk), (DWORD) count);
        return written < 0 ? deviceGone : written;
    });
}
