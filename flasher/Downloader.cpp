#include "Downloader.h"

#include <cmath>

namespace flasher
{

namespace
{
    constexpr juce::uint8 ack = 0x79;
    constexpr juce::uint8 nack = 0x1f;
    constexpr juce::uint8 readMemoryCommand = 0x11;

    /** The largest command count of a Get reply that a run takes. */
    constexpr int maxGetCount = 64;

    juce::String hexAddress (juce::uint32 address)
    {
        return "0x" + juce::String::toHexString ((juce::int64) address).toUpperCase().paddedLeft ('0', 8);
    }

    juce::String hexByte (int value)
    {
        return "0x" + juce::String::toHexString (value & 0xff).toUpperCase().paddedLeft ('0', 2);
    }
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
    // A run under way ends at its next wait with its step's failure code,
    // reported by its own thread before this goes on.
    stopRun();

    outputStream = nullptr;
    inputStream = nullptr;
    connection.close();
    portOpen = false;
}

bool Downloader::isPortOpen()
{
    return portOpen;
}

SerialPort::OpenError Downloader::getOpenError()
{
    return connection.getOpenError();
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

void Downloader::setCheckedImage (FirmwareImage checkedImage)
{
    const juce::ScopedLock sl (fileLock);
    nextImage = std::move (checkedImage);
}

bool Downloader::isHexFileSelected()
{
    return hexFileSelected;
}

int Downloader::getState()
{
    return state;
}

std::vector<Downloader::Report> Downloader::takeReports()
{
    const juce::ScopedLock sl (reportLock);
    std::vector<Report> taken;
    taken.swap (reports);
    return taken;
}

bool Downloader::isRunInProgress()
{
    return runInProgress;
}

void Downloader::setTiming (const Timing& newTiming)
{
    const juce::ScopedLock sl (fileLock);
    timing = newTiming;
}

Downloader::Timing Downloader::getTiming() const
{
    const juce::ScopedLock sl (fileLock);
    return timing;
}

void Downloader::setVerifying (bool shouldVerify)
{
    const juce::ScopedLock sl (fileLock);
    verifying = shouldVerify;
}

juce::String Downloader::describeState (int code)
{
    switch (code)
    {
        case Connecting:            return "Waiting to connect...";
        case Erasing:               return "Erasing Flash...";
        case Complete:              return "Programming complete";
        case Verifying:             return "Verifying Flash...";
        case NotVerifiedProtected:  return "Flash could not be verified: the chip is read-protected";
        case NotVerifiedNoRead:     return "Flash could not be verified: the bootloader cannot read";
        case ConnectFailed:         return "Couldn't connect!";
        case EraseFailed:           return "Erase failure!";
        case ProgramFailed:         return "Program failure!";
        case VerifyFailed:          return "Verify failed!";
        default:                    break;
    }

    if (code >= Programming && code <= Programming + 9)
        return "Programming Flash... " + juce::String ((code - Programming) * 10) + "%";

    return {};
}

juce::String Downloader::describeOutcome (int finalCode, bool verified)
{
    switch (finalCode)
    {
        case Complete:      return verified ? "Programmed and verified" : "Programmed, not verified";
        case ConnectFailed: return "Couldn't connect";
        case EraseFailed:   return "Erase failure";
        case ProgramFailed: return "Program failure";
        case VerifyFailed:  return "Verify failed";
        default:            return {};
    }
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
void Downloader::report (int code, const juce::String& note)
{
    {
        const juce::ScopedLock sl (reportLock);
        reports.push_back ({ code, note });
    }

    state = code;

    if (stateObserver)
        stateObserver (code);

    if (isFinalState (code))
        runInProgress = false;

    sendChangeMessage();

    const auto isProgressCode = code > Programming && code <= Programming + 9;

    if (! isProgressCode && runTiming.reportPauseMs > 0)
        pause (runTiming.reportPauseMs);
}

void Downloader::addProgress (size_t bytes)
{
    bytesDone = juce::jmin (bytesTotal, bytesDone + bytes);
    progress = bytesTotal > 0 ? (double) bytesDone / (double) bytesTotal : 1.0;

    // Codes 4 to 12 as the share passes 10 %, 20 % ... 90 %, each one in turn.
    while (progressCode < Programming + 9 && bytesDone * 10 >= (size_t) (progressCode - Programming + 1) * bytesTotal)
        report (++progressCode);

    // The window's progress bar follows every block.
    sendChangeMessage();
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
    std::optional<FirmwareImage> checkedImage;

    {
        const juce::ScopedLock sl (fileLock);
        file = hexFile;
        checkedImage.swap (nextImage);
        runTiming = timing;
        runVerifying = verifying;
    }

    progress = 0.0;
    bytesDone = bytesTotal = 0;
    progressCode = Programming;
    canRead = false;
    finalNote.clear();

    // The whole file is read and checked before the bootloader is disturbed,
    // unless the image was handed over checked already.
    image = checkedImage.has_value() ? std::move (*checkedImage) : FirmwareImage::fromFile (file);

    // Whatever ends the run (its own outcome, a lost device, the port closed
    // under it), it ends with exactly one final report.
    const auto finalCode = flash();
    report (finalCode, finalNote);
}

int Downloader::flash()
{
    if (! image.ok)
    {
        juce::Logger::outputDebugString ("Downloader::run : " + image.error);
        finalNote = image.error;
        return ProgramFailed;
    }

    report (Connecting);

    if (! connect())
        return failed (ConnectFailed);

    report (Erasing);

    if (! erase())
        return failed (EraseFailed);

    // Every byte is written once and, when it is verified, read once.
    const auto readingBack = canRead && runVerifying;
    bytesTotal = image.getNumBlockBytes() * (readingBack ? 2 : 1);
    report (Programming);

    if (! program())
        return failed (ProgramFailed);

    if (! runVerifying)
        return Complete;

    if (! canRead)
    {
        report (NotVerifiedNoRead);
        return Complete;
    }

    report (Verifying);
    const auto result = verify();

    if (result == VerifyResult::differs)
        return failed (VerifyFailed);

    if (result == VerifyResult::notReadable)
    {
        progress = 1.0;
        report (NotVerifiedProtected);
    }

    return Complete;
}

int Downloader::failed (int code)
{
    // A step that ended because the line went away says so, in place of what
    // the step itself made of the silence.
    if (threadShouldExit() || connection.isDeviceLost())
        finalNote = "The serial port was lost during the run";

    return code;
}

//==============================================================================
bool Downloader::connect()
{
    flushReceiver();

    // A reply that comes after its wait is seen by the next attempt.
    for (int attempts = 1; attempts <= runTiming.syncAttempts; ++attempts)
    {
        if (threadShouldExit() || connection.isDeviceLost())
            return false;

        send ({ 0x7f });
        unsigned char reply = 0;

        if (! readBytes (&reply, 1, runTiming.syncWaitMs))
            continue;

        // When the answer came late, 0x7F was sent again before it arrived, and
        // the bootloader took the later ones as commands.
        if (reply == ack)
            return listCommands (attempts > 1);

        // A bootloader that was synchronised already (by an earlier run, or
        // before the flasher was started again without a reset of the board)
        // takes 0x7F as the first byte of a command and refuses the pair that
        // the next one completes: it now waits for a command. If the Get finds
        // no bootloader after all, synchronisation goes on.
        if (reply == nack && listCommands (true))
            return true;
    }

    return false;
}

bool Downloader::listCommands (bool earlierBytesMayBeRefused)
{
    // The bootloader refuses each pair of the surplus 0x7F bytes with a NACK,
    // and a last odd one waits for a second byte. Those NACKs may come before
    // the Get's answer.
    const auto got = getCommands (earlierBytesMayBeRefused);

    if (got != GetResult::refused || ! earlierBytesMayBeRefused)
        return got == GetResult::listed;

    // Refused: a 0x7F still waiting for its second byte took the Get's first
    // one, and the Get's second byte (0xFF) now waits in its place. One more
    // byte makes that a whole command, which the bootloader refuses; it then
    // waits for a command again, and the Get is sent once more.
    flushReceiver();
    send ({ 0x00 });

    unsigned char refusal = 0;
    readBytes (&refusal, 1, runTiming.getWaitMs);

    return getCommands (true) == GetResult::listed;
}

Downloader::GetResult Downloader::getCommands (bool refusalsMayComeFirst)
{
    // Get: ACK, a count N, the bootloader version, N command codes and ACK.
    // N bytes must come; the last command code and the closing ACK are taken
    // too when they follow, so that no late byte of this reply can pass for
    // the answer to the next command.
    flushReceiver();
    send ({ 0x00, 0xff });

    unsigned char reply[maxGetCount + 1] = {};

    // The ACK and the count come within one wait; NACKs before the ACK are
    // passed over where they may answer earlier bytes.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + runTiming.getWaitMs;
    const auto remainingWait = [deadline]
    {
        return juce::jmax (0, (int) std::ceil (deadline - juce::Time::getMillisecondCounterHiRes()));
    };

    bool refused = false;

    for (int i = 0; i <= runTiming.syncAttempts; ++i)
    {
        if (! readBytes (reply, 1, remainingWait()))
            return refused ? GetResult::refused : GetResult::failed;

        if (reply[0] == ack)
            break;

        if (reply[0] != nack)
            return GetResult::failed;

        refused = true;

        if (! refusalsMayComeFirst)
            return GetResult::refused;
    }

    if (reply[0] != ack || ! readBytes (reply + 1, 1, remainingWait()))
        return GetResult::failed;

    const int count = reply[1];

    if (count > maxGetCount)
        return GetResult::failed;

    if (! readBytes (reply, count, runTiming.getWaitMs))
        return GetResult::failed;

    const auto received = readBytes (reply + count, 1, runTiming.getWaitMs) ? count + 1 : count;

    for (int i = 1; i < received; ++i)
        if (reply[i] == readMemoryCommand)
            canRead = true;

    if (received > count)
    {
        unsigned char closing = 0;
        readBytes (&closing, 1, runTiming.getWaitMs);
    }

    return GetResult::listed;
}

bool Downloader::erase()
{
    flushReceiver();
    send ({ 0x44, 0xbb });

    if (! waitForAck (runTiming.commandAckMs))
        return false;

    // Pages less one (3), then the pages 0, 1, 2 and 3, each as two bytes.
    const unsigned char pages[] = { 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03 };
    send (pages, (int) sizeof (pages));

    const auto checksum = calcChecksum (pages, (int) sizeof (pages));
    flushReceiver();
    send ({ checksum });

    return waitForAck (runTiming.eraseAckMs);
}

bool Downloader::program()
{
    for (const auto& block : image.getBlocks())
    {
        if (threadShouldExit())
            return false;

        // Write Memory, command stage
        flushReceiver();
        send ({ 0x31, 0xce });

        if (! waitForAck (runTiming.commandAckMs) || ! sendAddress (block.address))
            return false;

        // Data stage: N - 1, the N data bytes and the checksum of all of them,
        // in one write so that the stage goes out in one piece.
        flushReceiver();

        const auto count = (int) block.data.size();
        unsigned char frame[FirmwareImage::maxBlockSize + 2] = {};
        frame[0] = (unsigned char) (count - 1);
        std::copy (block.data.begin(), block.data.end(), frame + 1);
        frame[count + 1] = calcChecksum (frame, count + 1);
        send (frame, count + 2);

        if (! waitForAck (runTiming.dataAckMs))
            return false;

        addProgress ((size_t) count);
    }

    return true;
}

Downloader::VerifyResult Downloader::verify()
{
    bool first = true;

    for (const auto& block : image.getBlocks())
    {
        if (threadShouldExit())
            return VerifyResult::differs;

        // Read Memory, command stage. Only a read-protected chip refuses it,
        // and it refuses the first read already.
        flushReceiver();
        send ({ readMemoryCommand, (juce::uint8) ~readMemoryCommand });

        unsigned char reply = 0;
        const auto answered = readBytes (&reply, 1, runTiming.commandAckMs);

        if (answered && reply == nack && first)
            return VerifyResult::notReadable;

        if (! answered || reply != ack || ! sendAddress (block.address))
        {
            finalNote = "The bootloader did not read " + hexAddress (block.address) + " back";
            return VerifyResult::differs;
        }

        // N - 1 and its complement, then ACK and the N bytes.
        const auto count = (int) block.data.size();
        flushReceiver();
        send ({ (juce::uint8) (count - 1), (juce::uint8) ~(count - 1) });

        unsigned char data[FirmwareImage::maxBlockSize + 1] = {};

        if (! readBytes (data, count + 1, runTiming.readDataMs) || data[0] != ack)
        {
            finalNote = "The bootloader did not read " + hexAddress (block.address) + " back";
            return VerifyResult::differs;
        }

        for (int i = 0; i < count; ++i)
        {
            if (data[i + 1] != block.data[(size_t) i])
            {
                finalNote = "Flash at " + hexAddress (block.address + (juce::uint32) i) + " reads " + hexByte (data[i + 1])
                              + " where " + hexByte (block.data[(size_t) i]) + " was written";
                return VerifyResult::differs;
            }
        }

        first = false;
        addProgress ((size_t) count);
    }

    return VerifyResult::verified;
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

        // A device that has gone away sends nothing more: the step fails at once.
        if (remaining <= 0 || threadShouldExit() || inputStream->isDeviceLost())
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
    // Nothing more goes to the bootloader once the run has been asked to stop.
    if (outputStream != nullptr && count > 0 && ! threadShouldExit())
        outputStream->write (bytes, (size_t) count);
}

bool Downloader::waitForAck (int timeoutMs)
{
    unsigned char reply = 0;
    return readBytes (&reply, 1, timeoutMs) && reply == ack;
}

bool Downloader::sendAddress (juce::uint32 address)
{
    // Most significant byte first, and the checksum of the four
    unsigned char frame[5] = { (unsigned char) (address >> 24), (unsigned char) (address >> 16),
                               (unsigned char) (address >> 8), (unsigned char) address, 0 };
    frame[4] = calcChecksum (frame, 4);
    flushReceiver();
    send (frame, 5);

    return waitForAck (runTiming.commandAckMs);
}

} // namespace flasher
