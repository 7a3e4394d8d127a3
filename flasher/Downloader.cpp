#include "Downloader.h"

#include <cmath>

namespace flasher
{

namespace
{
    constexpr juce::uint8 ack = 0x79;

    /** A field of a record, read by character position: hexadecimal digits of
        either case count, anything else is ignored, and what lies beyond the end
        of the line reads as nothing. */
    int hexField (const juce::String& line, int start, int length)
    {
        return line.substring (start, start + length).getHexValue32();
    }
}

//==============================================================================
HexImage parseHexLines (const juce::StringArray& textLines)
{
    HexImage image;
    image.lines.reserve ((size_t) textLines.size());

    for (int i = 0; i < textLines.size(); ++i)
    {
        const auto& text = textLines[i];
        const auto lineNumber = juce::String (i + 1);
        HexLine line;

        if (text.isNotEmpty())
        {
            if (text[0] != ':')
            {
                image.error = "line " + lineNumber + " does not start with ':'";
                return image;
            }

            const auto count = hexField (text, 1, 2);
            const auto address = hexField (text, 3, 4);
            const auto type = hexField (text, 7, 2);

            // ':' + count + address + type + data + checksum
            if (text.length() < 11 + 2 * count)
            {
                image.error = "line " + lineNumber + " is shorter than its byte count says";
                return image;
            }

            // Every field up to the checksum must be hexadecimal digits: a stray
            // character would be skipped and the field read as another number.
            if (! text.substring (1, 11 + 2 * count).containsOnly ("0123456789abcdefABCDEF"))
            {
                image.error = "line " + lineNumber + " holds a character that is not a hexadecimal digit";
                return image;
            }

            int sum = count + (address >> 8) + (address & 0xff) + type;

            for (int b = 0; b < count; ++b)
            {
                const auto value = hexField (text, 9 + 2 * b, 2);
                line.data.push_back ((juce::uint8) value);
                sum += value;
            }

            sum += hexField (text, 9 + 2 * count, 2);

            if ((sum & 0xff) != 0)
            {
                image.error = "line " + lineNumber + " has a wrong record checksum";
                return image;
            }

            // A data record without data has nothing to write.
            if (type == 0 && count > 0)
            {
                line.isDataRecord = true;
                line.address = (juce::uint16) address;
                ++image.numDataRecords;
            }
            else
            {
                line.data.clear();
            }
        }

        image.lines.push_back (std::move (line));
    }

    if (image.numDataRecords == 0)
    {
        image.error = "the file holds no data record";
        return image;
    }

    image.ok = true;
    return image;
}

HexImage readHexFile (const juce::File& file)
{
    if (! file.existsAsFile())
    {
        HexImage image;
        image.error = "the file cannot be read";
        return image;
    }

    juce::FileInputStream in (file);

    if (! in.openedOk())
    {
        HexImage image;
        image.error = "the file cannot be read";
        return image;
    }

    juce::StringArray lines;
    lines.addLines (in.readEntireStreamAsString());
    return parseHexLines (lines);
}

//==============================================================================
Downloader::Downloader()
    : juce::Thread ("Downloader Thread")
{
}

Downloader::~Downloader()
{
    stopRun();
}

//==============================================================================
bool Downloader::openPort (const juce::String& portName)
{
    // Nothing may run on a port that is being replaced.
    if (connection.isOpen())
        closePort();

    if (! connection.open (portName, SerialPortConfig::boardLineSetting()))
    {
        portOpen = false;
        return false;
    }

    outputStream = connection.getOutputStream();
    inputStream = connection.getInputStream();
    portOpen = true;
    return true;
}

void Downloader::closePort()
{
    const auto lostDuringRun = runInProgress && connection.isDeviceLost();

    stopRun();

    outputStream = nullptr;
    inputStream = nullptr;
    connection.close();
    portOpen = false;

    // A run stopped because its adapter was pulled out has still failed: it ends
    // with the failure code of its step, as if the step had timed out.
    if (lostDuringRun && ! isFinalState (state))
    {
        const int step = state;
        setState (step == Erasing ? EraseFailed
                                  : (step >= Programming ? ProgramFailed : ConnectFailed));
        sendChangeMessage();
    }
}

bool Downloader::isPortOpen()
{
    return portOpen;
}

bool Downloader::isPortLost()
{
    return portOpen && connection.isDeviceLost();
}

void Downloader::setFile (juce::File file)
{
    const juce::ScopedLock sl (fileLock);
    hexFile = file;
    hexFileSelected = true;
}

bool Downloader::isHexFileSelected()
{
    return hexFileSelected;
}

int Downloader::getState()
{
    return state;
}

bool Downloader::isRunInProgress()
{
    return runInProgress;
}

bool Downloader::startRun()
{
    if (runInProgress || ! portOpen)
        return false;

    // A finished run may still be in the pause after its final report: end it now.
    if (isThreadRunning())
    {
        wakeEvent.signal();

        if (! waitForThreadToExit (2000))
            return false;
    }

    runInProgress = true;

    if (! startThread())
    {
        runInProgress = false;
        return false;
    }

    return true;
}

void Downloader::stopRun()
{
    if (isThreadRunning())
    {
        signalThreadShouldExit();
        wakeEvent.signal();

        if (inputStream != nullptr)
            inputStream->wakeWaiter();

        // Every wait of a run gives way to the exit request, so this is short.
        waitForThreadToExit (-1);
    }

    runInProgress = false;
}

//==============================================================================
void Downloader::setState (int code)
{
    state = code;

    if (stateObserver)
        stateObserver (code);
}

void Downloader::report (int code)
{
    setState (code);

    if (isFinalState (code))
        runInProgress = false;

    sendChangeMessage();
    pause (reportPauseMs);
}

bool Downloader::pause (int milliseconds)
{
    if (! threadShouldExit())
        wakeEvent.wait (milliseconds);

    return ! threadShouldExit();
}

void Downloader::run()
{
    wakeEvent.reset();

    juce::File file;

    {
        const juce::ScopedLock sl (fileLock);
        file = hexFile;
    }

    // The whole file is read and checked before the bootloader is disturbed.
    image = readHexFile (file);

    if (! image.ok)
    {
        juce::Logger::outputDebugString ("Downloader::run : " + image.error);
        report (ProgramFailed);
        return;
    }

    report (Connecting);

    if (threadShouldExit())
        return;

    if (! connect())
    {
        if (! threadShouldExit())
            report (ConnectFailed);

        return;
    }

    report (Erasing);

    if (threadShouldExit())
        return;

    if (! erase())
    {
        if (! threadShouldExit())
            report (EraseFailed);

        return;
    }

    report (Programming);

    if (threadShouldExit())
        return;

    const auto ok = program();

    if (! threadShouldExit())
        report (ok ? Complete : ProgramFailed);
}

//==============================================================================
bool Downloader::connect()
{
    flushReceiver();

    bool synchronised = false;

    // A reply that comes after its wait is seen by the next attempt.
    for (int attempt = 0; attempt < syncAttempts && ! synchronised; ++attempt)
    {
        if (threadShouldExit())
            return false;

        send ({ 0x7f });
        unsigned char reply = 0;
        synchronised = readBytes (&reply, 1, 250) && reply == ack;
    }

    if (! synchronised)
        return false;

    // Get: ACK, a count N, then N + 1 bytes of which N are taken; the rest is
    // flushed before the next command.
    flushReceiver();
    send ({ 0x00, 0xff });

    unsigned char reply[64] = {};

    if (! readBytes (reply, 2, 250) || reply[0] != ack)
        return false;

    const int count = reply[1];

    if (count > (int) sizeof (reply))
        return false;

    return readBytes (reply, count, 250);
}

bool Downloader::erase()
{
    flushReceiver();
    send ({ 0x44, 0xbb });

    if (! waitForAck (500))
        return false;

    // Pages less one (3), then the pages 0, 1, 2 and 3, each as two bytes.
    const unsigned char pages[] = { 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03 };
    send (pages, (int) sizeof (pages));

    const auto checksum = calcChecksum (pages, (int) sizeof (pages));
    flushReceiver();
    send ({ checksum });

    return waitForAck (30000);
}

bool Downloader::program()
{
    for (size_t k = 0; k < image.lines.size(); ++k)
    {
        if (k >= 100 && k <= 900 && k % 100 == 0)
        {
            setState (Programming + (int) k / 100);
            sendChangeMessage();
        }

        if (threadShouldExit())
            return false;

        const auto& line = image.lines[k];

        if (! line.isDataRecord)
            continue;

        // Write Memory, command stage
        flushReceiver();
        send ({ 0x31, 0xce });

        if (! waitForAck (500))
            return false;

        // Address stage: 0x0800xxxx, most significant byte first, and its checksum
        unsigned char address[5] = { 0x08, 0x00,
                                     (unsigned char) (line.address >> 8),
                                     (unsigned char) (line.address & 0xff),
                                     0 };
        address[4] = calcChecksum (address, 4);
        flushReceiver();
        send (address, 5);

        if (! waitForAck (500))
            return false;

        // Data stage: N - 1, the N data bytes, and the checksum of all of them
        flushReceiver();

        const auto count = (int) line.data.size();
        unsigned char record[257] = {};
        record[0] = (unsigned char) (count - 1);
        std::copy (line.data.begin(), line.data.end(), record + 1);
        record[count + 1] = calcChecksum (record, count + 1);

        // One write for the whole stage, so it goes out in one piece.
        send (record, count + 2);

        if (! waitForAck (1000))
            return false;
    }

    return true;
}

//==============================================================================
void Downloader::flushReceiver()
{
    if (inputStream == nullptr)
        return;

    unsigned char discard[64];

    while (! inputStream->isExhausted())
        inputStream->read (discard, (int) sizeof (discard));
}

bool Downloader::readBytes (unsigned char* buffer, int count, int timeoutMs)
{
    if (count <= 0)
        return true;

    if (inputStream == nullptr)
        return false;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (inputStream->getTotalLength() < count)
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        if (remaining <= 0 || threadShouldExit())
            return false;

        inputStream->waitForBytes (count, (int) std::ceil (remaining));
    }

    return inputStream->read (buffer, count) == count;
}

unsigned char Downloader::calcChecksum (const unsigned char* data, int length)
{
    unsigned char checksum = 0;

    for (int i = 0; i < length; ++i)
        checksum ^= data[i];

    return checksum;
}

//==============================================================================
void Downloader::send (std::initializer_list<juce::uint8> bytes)
{
    send (bytes.begin(), (int) bytes.size());
}

void Downloader::send (const juce::uint8* bytes, int count)
{
    if (outputStream != nullptr && count > 0)
        outputStream->write (bytes, (size_t) count);
}

bool Downloader::waitForAck (int timeoutMs)
{
    unsigned char reply = 0;
    return readBytes (&reply, 1, timeoutMs) && reply == ack;
}

} // namespace flasher
