/*
    The two byte streams on an open serial port: their buffers, which every
    platform shares. Each platform's file (linux_SerialStreams.cpp,
    windows_SerialStreams.cpp) starts and ends the threads that move bytes
    between these buffers and the device.
*/

#include "Serial.h"

#include <cmath>
#include <limits>

//==============================================================================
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
    const auto forever = timeoutMs < 0;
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

        if (! forever && remaining <= 0)
            return false;

        // A signal that comes between the checks above and this wait stays
        // set, so nothing is missed.
        waitForArrival (forever ? -1 : (int) std::ceil (remaining));
    }
}

void SerialPortInputStream::wakeWaiter()
{
    wakeRequested = true;
    signalArrival();
}

void SerialPortInputStream::storeBytes (const juce::uint8* bytes, int count)
{
    {
        const juce::ScopedLock sl (lock);
        buffer.insert (buffer.end(), bytes, bytes + count);
        bufferedBytes += count;
    }

    deviceReads.fetch_add (1, std::memory_order_relaxed);
}

void SerialPortInputStream::markDeviceLost (const juce::String& how)
{
    if (deviceLost.exchange (true, std::memory_order_acq_rel))
        return;

    juce::Logger::writeToLog ("SerialPortInputStream::run : device lost: " + port->getPath() + " (" + how + ")");
    signalArrival();
}

//==============================================================================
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
    auto* data = static_cast<const juce::uint8*> (dataToWrite);
    size_t written = 0;

    {
        const juce::ScopedLock sl (lock);

        // With nothing queued, the bytes go straight to the device, as many as
        // it takes at once without waiting; the writer thread takes the rest.
        // The lock keeps every other write queued meanwhile, so bytes still go
        // out in order. A device that has gone away keeps them all queued.
        if (bufferedBytes == 0 && ! isDeviceLost() && port != nullptr && port->exists())
        {
            const auto taken = writeWithoutWaiting (data, (int) juce::jmin (numberOfBytes, (size_t) std::numeric_limits<int>::max()));

            if (taken == deviceGone)
                deviceLost.store (true, std::memory_order_release);
            else
                written = (size_t) taken;
        }

        if (written == numberOfBytes)
            return true;

        buffer.insert (buffer.end(), data + written, data + numberOfBytes);
        bufferedBytes += (int) (numberOfBytes - written);
    }

    dataReady.signal();
    return true;
}

int SerialPortOutputStream::getQueuedBytes()
{
    const juce::ScopedLock sl (lock);
    return bufferedBytes;
}

bool SerialPortOutputStream::waitUntilWritten (int timeoutMs)
{
    // The writer signals when its queue runs empty. It does not signal the loss
    // of the device, so that is looked at after each wait of at most this long.
    constexpr int lossCheckIntervalMs = 100;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (getQueuedBytes() > 0)
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        if (remaining <= 0 || isDeviceLost())
            return false;

        allWritten.wait (juce::jmin (lossCheckIntervalMs, (int) std::ceil (remaining)));
    }

    return true;
}

void SerialPortOutputStream::writeQueuedBytes (const std::function<int (const juce::uint8*, int)>& writeToDevice)
{
    // How long the writer rests after a write that the device did not take, so
    // that it does not keep a core busy. About one read time-out.
    constexpr int restAfterRefusedWriteMs = 500;

    while (port != nullptr && port->exists() && ! threadShouldExit())
    {
        // Woken by every write that queues bytes, and by the stream's deletion.
        if (getQueuedBytes() == 0)
            dataReady.wait (-1);

        juce::uint8 chunk[maxChunkSize];
        const auto count = copyNextChunk (chunk);

        if (count == 0 || threadShouldExit())
            continue;

        const auto written = writeToDevice (chunk, count);

        if (written > 0)
        {
            removeWritten (written);
            continue;
        }

        // A write refused because the stream is being deleted says nothing
        // about the device.
        if (threadShouldExit())
            break;

        // A device that has gone away takes nothing more: the writer ends.
        if (written == deviceGone)
        {
            deviceLost.store (true, std::memory_order_release);
            break;
        }

        // Anything else: the bytes stay queued and are tried again after a rest.
        wait (restAfterRefusedWriteMs);
    }
}

int SerialPortOutputStream::copyNextChunk (juce::uint8* chunk)
{
    const juce::ScopedLock sl (lock);
    const auto count = juce::jmin (bufferedBytes, maxChunkSize);
    std::copy (buffer.begin(), buffer.begin() + count, chunk);
    return count;
}

void SerialPortOutputStream::removeWritten (int count)
{
    bool empty = false;

    {
        const juce::ScopedLock sl (lock);
        buffer.erase (buffer.begin(), buffer.begin() + count);
        bufferedBytes -= count;
        empty = bufferedBytes == 0;
    }

    if (empty)
        allWritten.signal();
}
