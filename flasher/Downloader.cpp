#include "Downloader.h"

#include <cmath>

namespace flasher
{

namespace
{
    constexpr juce::uint8 ack = 0x79;
    constexpr juce::uint8 nack = 0x1f;

    /** The byte that synchronises the bootloader with the line's speed. */
    constexpr juce::uint8 syncByte = 0x7f;

    /** The flash's first pages are 16 KB each; a run erases those that the
        image's flash region covers. */
    constexpr juce::uint32 erasePageSize = 0x4000;
    constexpr int numErasedPages = (int) (FirmwareImage::flashSize / erasePageSize);

    static_assert (FirmwareImage::flashSize % erasePageSize == 0, "the flash region is whole pages");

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

    /** What to check when no bootloader answers. */
    const char* const noBootloaderNote = "No bootloader answered: set BOOT0 before applying power, "
                                         "cross TX and RX, and power the board";

    /** What a refused erase or write most often means. */
    const char* const protectedHint = " (a read- or write-protected chip refuses it)";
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
    interruptRequested = false;

    outputStream = nullptr;
    inputStream = nullptr;
    connection.close();
    portOpen = false;
}

void Downloader::interruptRun()
{
    if (! isThreadRunning())
        return;

    interruptRequested = true;
    stopRun();
    interruptRequested = false;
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

void Downloader::setStartingAfterWriting (bool shouldStart)
{
    const juce::ScopedLock sl (fileLock);
    starting = shouldStart;
}

std::vector<juce::uint8> Downloader::getFlashRead() const
{
    const juce::ScopedLock sl (fileLock);
    return flashRead;
}

juce::String Downloader::describeState (int code, int phase)
{
    switch (code)
    {
        case Connecting:            return "Waiting to connect...";
        case Erasing:               return "Erasing Flash...";
        case Complete:              return "Programming complete";
        case Verifying:             return "Verifying Flash...";
        case NotVerifiedProtected:  return "Flash could not be verified: the chip is read-protected";
        case NotVerifiedNoRead:     return "Flash could not be verified: the bootloader cannot read";
        case Reading:               return "Reading Flash...";
        case ReadComplete:          return "Reading complete";
        case Starting:              return "Starting the firmware...";
        case ConnectFailed:         return "Couldn't connect!";
        case EraseFailed:           return "Erase failure!";
        case ProgramFailed:         return "Program failure!";
        case VerifyFailed:          return "Verify failed!";
        case ReadFailed:            return "Read failure!";
        case StartFailed:           return "Couldn't start the firmware!";
        default:                    break;
    }

    if (code >= Programming && code <= Programming + 9)
    {
        const auto activity = phase == Verifying ? "Verifying" : phase == Reading ? "Reading" : "Programming";
        return juce::String (activity) + " Flash... " + juce::String ((code - Programming) * 10) + "%";
    }

    return {};
}

juce::String Downloader::describeOutcome (int finalCode, bool isVerified)
{
    switch (finalCode)
    {
        case Complete:      return isVerified ? "Programmed and verified" : "Programmed, not verified";
        case ReadComplete:  return "Flash read";
        case ConnectFailed: return "Couldn't connect";
        case EraseFailed:   return "Erase failure";
        case ProgramFailed: return "Program failure";
        case VerifyFailed:  return "Verify failed";
        case ReadFailed:    return "Read failure";
        case StartFailed:   return "Programmed, not started";
        default:            return {};
    }
}

bool Downloader::startRun()
{
    return start (Job::flash);
}

bool Downloader::startReading()
{
    return start (Job::read);
}

bool Downloader::start (Job jobToRun)
{
    if (runInProgress || ! portOpen)
        return false;

    {
        const juce::ScopedLock sl (fileLock);
        job = jobToRun;
    }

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
void Downloader::report (int code, const juce::String& note, Cause cause)
{
    {
        const juce::ScopedLock sl (reportLock);
        reports.push_back ({ code, note, cause });
    }

    state = code;

    if (stateObserver)
        stateObserver (code);

    if (isFinalState (code))
        runInProgress = false;

    sendChangeMessage();

    if (! isProgressCode (code) && runTiming.reportPauseMs > 0)
        pause (runTiming.reportPauseMs);
}

void Downloader::addProgress (size_t bytes)
{
    bytesDone = juce::jmin (bytesTotal, bytesDone + bytes);

    // Codes 4 to 12 as the share passes 10 %, 20 % ... 90 %, each one in turn,
    // queued before the share is published: whoever reads the share and then
    // takes the reports has every code up to it.
    while (progressCode < Programming + 9 && bytesDone * 10 >= (size_t) (progressCode - Programming + 1) * bytesTotal)
        report (++progressCode);

    progress = bytesTotal > 0 ? (double) bytesDone / (double) bytesTotal : 1.0;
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
        runTiming = timing;
        runVerifying = verifying;
        runStarting = starting;
        runJob = job;

        if (runJob == Job::flash)
            checkedImage.swap (nextImage);
        else
            flashRead.clear();
    }

    progress = 0.0;
    bytesDone = bytesTotal = 0;
    progressCode = Programming;
    canRead = false;
    verified = false;
    finalNote.clear();
    finalCause = Cause::none;

    // The whole file is read and checked before the bootloader is disturbed,
    // unless the image was handed over checked already.
    if (runJob == Job::flash)
        image = checkedImage.has_value() ? std::move (*checkedImage) : FirmwareImage::fromFile (file);

    // Whatever ends the run (its own outcome, a lost device, the port closed
    // under it), it ends with exactly one final report.
    const auto finalCode = runJob == Job::flash ? flash() : readFlash();
    report (finalCode, finalNote, finalCause);
}

int Downloader::flash()
{
    if (! image.ok)
    {
        juce::Logger::outputDebugString ("Downloader::run : " + image.error);
        failWith (Cause::fileRefused, image.error);
        return ProgramFailed;
    }

    // Each step reports its code, then runs; the first one that fails ends the
    // run with its failure code.
    if (! runStep (Connecting, &Downloader::connect))
        return failed (ConnectFailed);

    if (! runStep (Erasing, &Downloader::erase))
        return failed (EraseFailed);

    if (! runStep (Programming, &Downloader::program))
        return failed (ProgramFailed);

    if (runVerifying)
    {
        if (! canRead)
            report (NotVerifiedNoRead);
        else if (! runStep (Verifying, &Downloader::verify))
            return failed (VerifyFailed);
    }

    if (! runStarting)
        return Complete;

    // Only an image known to be whole is started.
    if (! verified)
    {
        failWith (Cause::notVerified, "The firmware was not started, since the flash could not be verified");
        return StartFailed;
    }

    return runStep (Starting, &Downloader::startFirmware) ? Complete : failed (StartFailed);
}

int Downloader::readFlash()
{
    if (! runStep (Connecting, &Downloader::connect))
        return failed (ReadFailed);

    if (! canRead)
    {
        failWith (Cause::refused, "The bootloader offers no Read Memory command");
        return ReadFailed;
    }

    return runStep (Reading, &Downloader::readWholeFlash) ? ReadComplete : failed (ReadFailed);
}

bool Downloader::runStep (int code, bool (Downloader::*action)())
{
    report (code);
    return (this->*action)();
}

bool Downloader::readWholeFlash()
{
    std::vector<juce::uint8> bytes (FirmwareImage::flashSize);
    bytesTotal = bytes.size();

    for (juce::uint32 offset = 0; offset < FirmwareImage::flashSize; offset += (juce::uint32) FirmwareImage::maxBlockSize)
    {
        const auto address = FirmwareImage::flashStart + offset;
        const auto answer = readMemory (address, FirmwareImage::maxBlockSize, bytes.data() + offset);

        if (answer == Answer::refused)
            return failWith (Cause::refused, offset == 0 ? juce::String ("The chip is read-protected: its flash cannot be read")
                                                         : "The bootloader refused to read " + hexAddress (address));

        if (answer == Answer::none)
            return failWith (Cause::noAnswer, "The board stopped answering while " + hexAddress (address) + " was read");

        addProgress ((size_t) FirmwareImage::maxBlockSize);
    }

    const juce::ScopedLock sl (fileLock);
    flashRead = std::move (bytes);
    return true;
}

int Downloader::failed (int code)
{
    // A step that ended because the run was stopped, or because the line went
    // away, says so, in place of what the step itself made of the silence.
    if (interruptRequested)
    {
        finalCause = Cause::interrupted;
        finalNote.clear();
    }
    else if (threadShouldExit() || connection.isDeviceLost())
    {
        finalCause = Cause::lineLost;
        finalNote = "The serial port was lost during the run";
    }

    return code;
}

bool Downloader::failWith (Cause cause, const juce::String& note)
{
    finalCause = cause;
    finalNote = note;
    return false;
}

//==============================================================================
bool Downloader::connect()
{
    flushReceiver();
    bool answered = false;

    // A reply that comes after its wait is seen by the next attempt.
    for (int attempts = 1; attempts <= runTiming.syncAttempts; ++attempts)
    {
        if (threadShouldExit() || connection.isDeviceLost())
            return false;

        send ({ syncByte });
        unsigned char reply = 0;

        if (! readBytes (&reply, 1, runTiming.syncWaitMs))
            continue;

        answered = true;

        // When the answer came late, 0x7F was sent again before it arrived, and
        // the bootloader took the later ones as commands.
        if (reply == ack)
            return listCommands (attempts > 1) || failWith (Cause::refused, "The bootloader did not list its commands");

        // A bootloader that was synchronised already (by an earlier run, or
        // before the flasher was started again without a reset of the board)
        // takes 0x7F as the first byte of a command and refuses the pair that
        // the next one completes: it now waits for a command. If the Get finds
        // no bootloader after all, synchronisation goes on.
        if (reply == nack && listCommands (true))
            return true;
    }

    return failWith (answered ? Cause::refused : Cause::noAnswer,
                     answered ? juce::String ("The bootloader did not list its commands") : juce::String (noBootloaderNote));
}

bool Downloader::erase()
{
    flushReceiver();
    sendCommand (Command::extendedErase);

    const auto refusedNote = juce::String ("The bootloader refused to erase the flash") + protectedHint;
    const auto commandAnswer = awaitAnswer (runTiming.commandAckMs);

    if (commandAnswer != Answer::ack)
        return commandAnswer == Answer::refused ? failWith (Cause::refused, refusedNote)
                                                : failWith (Cause::noAnswer, "The bootloader did not answer the erase command");

    // The number of pages less one, then each page's number from 0 up: each
    // as two bytes, the more significant first.
    unsigned char pages[2 * (numErasedPages + 1)] = {};

    const auto putWord = [&pages] (int index, int value)
    {
        pages[2 * index] = (unsigned char) (value >> 8);
        pages[2 * index + 1] = (unsigned char) value;
    };

    putWord (0, numErasedPages - 1);

    for (int page = 0; page < numErasedPages; ++page)
        putWord (page + 1, page);

    send (pages, (int) sizeof (pages));

    const auto checksum = calcChecksum (pages, (int) sizeof (pages));
    flushReceiver();
    send ({ checksum });

    const auto answer = awaitAnswer (runTiming.eraseAckMs);

    if (answer == Answer::ack)
        return true;

    return answer == Answer::refused ? failWith (Cause::refused, refusedNote)
                                     : failWith (Cause::noAnswer, "The bootloader did not finish the erase within "
                                                                      + juce::String (runTiming.eraseAckMs / 1000.0, 1) + " s");
}

bool Downloader::program()
{
    // Every byte is written once and, when it is verified, read once.
    const auto readingBack = canRead && runVerifying;
    bytesTotal = image.getNumBlockBytes() * (readingBack ? 2 : 1);

    for (const auto& block : image.getBlocks())
    {
        if (threadShouldExit())
            return false;

        const auto answer = writeMemory (block);

        if (answer == Answer::refused)
            return failWith (Cause::refused, "The bootloader refused to write " + hexAddress (block.address) + protectedHint);

        if (answer == Answer::none)
            return failWith (Cause::noAnswer, "The board stopped answering while " + hexAddress (block.address) + " was written");

        addProgress (block.data.size());
    }

    return true;
}

bool Downloader::verify()
{
    bool first = true;

    for (const auto& block : image.getBlocks())
    {
        if (threadShouldExit())
            return false;

        const auto count = (int) block.data.size();
        unsigned char data[FirmwareImage::maxBlockSize] = {};
        const auto answer = readMemory (block.address, count, data);

        // Only a read-protected chip refuses to read, and it refuses the first
        // read already. Nothing can be compared: the run completes, and says so.
        if (answer == Answer::refused && first)
        {
            progress = 1.0;
            report (NotVerifiedProtected);
            return true;
        }

        if (answer == Answer::refused)
            return failWith (Cause::refused, "The bootloader did not read " + hexAddress (block.address) + " back");

        if (answer == Answer::none)
            return failWith (Cause::noAnswer, "The board stopped answering while " + hexAddress (block.address) + " was read back");

        for (int i = 0; i < count; ++i)
        {
            if (data[i] != block.data[(size_t) i])
                return failWith (Cause::mismatch, "Flash at " + hexAddress (block.address + (juce::uint32) i) + " reads "
                                                      + hexByte (data[i]) + " where " + hexByte (block.data[(size_t) i]) + " was written");
        }

        first = false;
        addProgress ((size_t) count);
    }

    verified = true;
    return true;
}

bool Downloader::startFirmware()
{
    const auto answer = go (FirmwareImage::flashStart);

    if (answer == Answer::ack)
        return true;

    return answer == Answer::refused ? failWith (Cause::refused, "The bootloader refused to start the firmware at " + hexAddress (FirmwareImage::flashStart))
                                     : failWith (Cause::noAnswer, "The bootloader did not answer the start of the firmware");
}

//==============================================================================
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
    sendCommand (Command::get);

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
        if (reply[i] == (juce::uint8) Command::readMemory)
            canRead = true;

    if (received > count)
    {
        unsigned char closing = 0;
        readBytes (&closing, 1, runTiming.getWaitMs);
    }

    return GetResult::listed;
}

Downloader::Answer Downloader::writeMemory (const FlashBlock& block)
{
    // Command stage, then the address
    flushReceiver();
    sendCommand (Command::writeMemory);

    auto answer = awaitAnswer (runTiming.commandAckMs);

    if (answer != Answer::ack || (answer = sendAddress (block.address)) != Answer::ack)
        return answer;

    // Data stage: N - 1, the N data bytes and the checksum of all of them, in
    // one write so that the stage goes out in one piece.
    flushReceiver();

    const auto count = (int) block.data.size();
    unsigned char frame[FirmwareImage::maxBlockSize + 2] = {};
    frame[0] = (unsigned char) (count - 1);
    std::copy (block.data.begin(), block.data.end(), frame + 1);
    frame[count + 1] = calcChecksum (frame, count + 1);
    send (frame, count + 2);

    return awaitAnswer (runTiming.dataAckMs);
}

Downloader::Answer Downloader::readMemory (juce::uint32 address, int count, juce::uint8* dest)
{
    jassert (count >= 1 && count <= FirmwareImage::maxBlockSize);

    // Command stage, then the address
    flushReceiver();
    sendCommand (Command::readMemory);

    auto answer = awaitAnswer (runTiming.commandAckMs);

    if (answer != Answer::ack || (answer = sendAddress (address)) != Answer::ack)
        return answer;

    // N - 1 and its complement, then ACK and the N bytes.
    flushReceiver();
    send ({ (juce::uint8) (count - 1), (juce::uint8) ~(count - 1) });

    unsigned char data[FirmwareImage::maxBlockSize + 1] = {};

    if (! readBytes (data, 1, runTiming.readDataMs))
        return Answer::none;

    if (data[0] != ack)
        return data[0] == nack ? Answer::refused : Answer::none;

    if (! readBytes (data + 1, count, runTiming.readDataMs))
        return Answer::none;

    std::copy (data + 1, data + 1 + count, dest);
    return Answer::ack;
}

Downloader::Answer Downloader::go (juce::uint32 address)
{
    flushReceiver();
    sendCommand (Command::go);

    const auto answer = awaitAnswer (runTiming.commandAckMs);
    return answer == Answer::ack ? sendAddress (address) : answer;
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

void Downloader::sendCommand (Command command)
{
    const auto code = (juce::uint8) command;
    send ({ code, (juce::uint8) ~code });
}

void Downloader::send (const juce::uint8* bytes, int count)
{
    // Nothing more goes to the bootloader once the run has been asked to stop.
    if (outputStream != nullptr && count > 0 && ! threadShouldExit())
        outputStream->write (bytes, (size_t) count);
}

Downloader::Answer Downloader::awaitAnswer (int timeoutMs)
{
    unsigned char reply = 0;

    if (! readBytes (&reply, 1, timeoutMs))
        return Answer::none;

    return reply == ack ? Answer::ack : reply == nack ? Answer::refused : Answer::none;
}

Downloader::Answer Downloader::sendAddress (juce::uint32 address)
{
    // Most significant byte first, and the checksum of the four
    unsigned char frame[5] = { (unsigned char) (address >> 24), (unsigned char) (address >> 16),
                               (unsigned char) (address >> 8), (unsigned char) address, 0 };
    frame[4] = calcChecksum (frame, 4);
    flushReceiver();
    send (frame, 5);

    return awaitAnswer (runTiming.commandAckMs);
}

} // namespace flasher
