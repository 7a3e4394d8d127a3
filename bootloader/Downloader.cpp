/*
 * Carries a flashing or reading run from the request to its one final report, with the public
 * calls on the caller's thread and the steps on the run thread. The start calls record the job and
 * launch the thread; run() copies the settings under fileLock, so what is set later waits for the
 * next run, and then hands over to flash() or readFlash(). Those call the steps in order through
 * runStep(), and a step that fails leaves its cause and note in finalCause and finalNote. What the
 * run has to tell goes through report(), which queues it under reportLock for takeReports().
 * Stopping is cooperative: stopRun() raises the exit request, wakes the waits and joins the
 * thread, so a port is closed only once its run has ended.
 */
#include "Downloader.h"

namespace bootloader
{

namespace
{
    /** The flash's first pages are 16 KB each; a run erases those that the
        image's flash region covers. */
    constexpr juce::uint32 erasePageSize = 0x4000;
    constexpr int numErasedPages = (int) (FirmwareImage::flashSize / erasePageSize);

    // The page count above is a whole-number division: a remainder would be dropped, and the last
    // part of the flash region would be written without having been erased.
    static_assert (FirmwareImage::flashSize % erasePageSize == 0, "the flash region is whole pages");
    static_assert (FirmwareImage::maxBlockSize <= BootloaderProtocol::maxDataSize, "a block goes in one command");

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
    // The run thread uses this object's members up to its end, so it has to be joined before they
    // are destroyed.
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

    portOpen = true;
    return true;
}

// A step that fails because of this finds interruptRequested false, so failed() gives the cause
// lineLost, where interruptRun() gives interrupted.
void Downloader::closePort()
{
    // A run under way ends at its next wait with its step's failure code,
    // reported by its own thread before this goes on.
    stopRun();
    interruptRequested = false;

    connection.close();
    portOpen = false;
}

void Downloader::interruptRun()
{
    if (! isThreadRunning())
        return;

    // Raised before the stop, because the run thread reads it in failed() on its way out, and
    // lowered only after stopRun() has joined that thread. Lowered earlier, the run could end with
    // the cause lineLost; left up, it would colour the failure of a later run.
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
    // The image waits here until a flashing run takes it. A reading run leaves it in place, and so
    // does setFile().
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
    // The swap leaves the queue empty while the lock is held, so a report pushed at the same time
    // lands either in this batch or in the next, never in both.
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

    // Programming itself counts as 0 %, and code 12 gives (12 - 3) * 10 = 90 %. There is no code
    // for 100 %, since a final code follows instead. A progress report does not carry its phase,
    // so the caller has to remember the last step code it saw and pass it in.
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
        // The run reaches the start only after the image was written, so this failure still counts
        // as programmed.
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
        // The signal holds until a wait takes it, so it also works when the old thread has sent
        // its final report but has not yet begun to pause.
        wakeEvent.signal();

        if (! waitForThreadToExit (2000))
            return false;
    }

    // Set before the thread starts, because the run clears it with its final report: set
    // afterwards, it could overwrite the end of a run that failed at once and leave the object
    // busy for good.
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
    // Must not be reached from the run thread, for instance through stateObserver: the wait below
    // has no time limit and would wait for its own thread.
    if (isThreadRunning())
    {
        // The exit request comes first, so that whatever the two wake-ups release already sees it:
        // wakeEvent ends a pause between reports, wakeWaiter() a wait for bytes from the port.
        signalThreadShouldExit();
        wakeEvent.signal();

        if (auto* inputStream = connection.getInputStream())
            inputStream->wakeWaiter();

        // Every wait of a run gives way to the exit request, so this is short.
        waitForThreadToExit (-1);
    }

    runInProgress = false;
}

//==============================================================================
void Downloader::report (const Report& next)
{
    const auto code = next.code;

    {
        const juce::ScopedLock sl (reportLock);
        reports.push_back (next);
    }

    // Published after the report is queued, so whoever sees the new code does not look for its
    // report too early.
    state = code;

    if (stateObserver)
        stateObserver (code);

    // Cleared after the queueing and the observer: a caller that sees the run ended can already
    // take its final report, while startRun() called from the observer still returns false, even
    // at a final code.
    if (isFinalState (code))
        runInProgress = false;

    sendChangeMessage();

    // Progress codes do not pause, since they come in the middle of a transfer and would hold it
    // up.
    if (! isProgressCode (code) && runTiming.reportPauseMs > 0)
        pause (runTiming.reportPauseMs);
}

void Downloader::addProgress (size_t bytes)
{
    // With 1000 bytes in total, a first step of 250 makes 2500, which passes 1 * 1000 and 2 * 1000
    // but not 3 * 1000: codes 4 and 5 are reported, then the share becomes 0.25. The cap keeps the
    // share from passing 1.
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
    // The exit request is looked at before waiting because run() resets wakeEvent as it begins and
    // may wipe out the signal of a stop that came just before. The request was raised ahead of
    // that signal, so it is still seen here.
    if (! threadShouldExit())
        wakeEvent.wait (milliseconds);

    return ! threadShouldExit();
}

void Downloader::run()
{
    // A signal left over from ending the previous run would cut this run's first pause short.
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

        // Swapping empties nextImage, so a checked image serves one run only. A reading run drops
        // the old contents at once, so that a failure does not leave an earlier reading to be
        // taken for its own.
        if (runJob == Job::flash)
            checkedImage.swap (nextImage);
        else
            flashRead.clear();
    }

    // These members outlive a run, so each run sets them back before its first step. With
    // progressCode at Programming, the first tenth reports code 4.
    progress = 0.0;
    bytesDone = bytesTotal = 0;
    progressCode = Programming;
    verified = false;
    blocksSkipped = -1;
    finalNote.clear();
    finalCause = Cause::none;

    // The whole file is read and checked before the bootloader is disturbed,
    // unless the image was handed over checked already.
    if (runJob == Job::flash)
        image = checkedImage.has_value() ? std::move (*checkedImage) : FirmwareImage::fromFile (file);

    // The run's line to the bootloader gives up every wait once the run is
    // asked to stop. Whatever ends the run (its own outcome, a lost device,
    // the port closed under it), it ends with exactly one final report.
    protocol = std::make_unique<BootloaderProtocol> (connection, runTiming, [this] { return threadShouldExit(); });
    const auto finalCode = runJob == Job::flash ? flash() : readFlash();
    protocol.reset();

    Report last { finalCode, finalNote, finalCause, -1, 0 };

    // Still -1 when the run ended before program() got to the blocks, or was a reading run; the
    // report then keeps its defaults.
    if (blocksSkipped >= 0)
    {
        last.blocksSkipped = blocksSkipped;
        last.numBlocks = (int) image.getBlocks().size();
    }

    report (last);
}

int Downloader::flash()
{
    if (! image.ok)
    {
        juce::Logger::writeToLog ("Downloader::run : " + image.error);
        failWith (Cause::fileRefused, image.error);
        // Returned without failed(), which could replace the cause fileRefused: nothing has been
        // sent yet, so the line has no part in this failure.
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
        // The list of commands comes from the Get reply, so this can be asked only after connect()
        // has succeeded. NotVerifiedNoRead is not a final code: the run goes on with verified
        // still false.
        if (! protocol->canReadMemory())
            report (NotVerifiedNoRead);
        else if (! runStep (Verifying, &Downloader::verify))
            return failed (VerifyFailed);
    }

    if (! runStarting)
        return Complete;

    // Only an image known to be whole is started.
    if (! verified)
    {
        // The image is written, but verified is false because verifying was turned off, the
        // bootloader lists no Read Memory, or the chip refused the first read.
        failWith (Cause::notVerified, "The firmware was not started, since the flash could not be verified");
        return StartFailed;
    }

    return runStep (Starting, &Downloader::startFirmware) ? Complete : failed (StartFailed);
}

int Downloader::readFlash()
{
    // A reading run has a single failure code, so a failed connection also ends in ReadFailed; the
    // cause and the note tell the cases apart.
    if (! runStep (Connecting, &Downloader::connect))
        return failed (ReadFailed);

    if (! protocol->canReadMemory())
    {
        failWith (Cause::refused, "The bootloader offers no Read Memory command");
        return ReadFailed;
    }

    return runStep (Reading, &Downloader::readWholeFlash) ? ReadComplete : failed (ReadFailed);
}

bool Downloader::runStep (int code, bool (Downloader::*action)())
{
    // The pause after the report, if one is set, comes before the step starts. A stop during it
    // needs no check here, since the protocol sends nothing more once the exit is requested.
    report (code);
    return (this->*action)();
}

bool Downloader::readWholeFlash()
{
    // Filled apart from flashRead and moved there only when whole, so a partial reading is never
    // handed out. Each pass reads a full maxBlockSize, so flashSize has to be a multiple of it or
    // the last read would run past the end of this buffer.
    std::vector<juce::uint8> bytes (FirmwareImage::flashSize);
    bytesTotal = bytes.size();

    for (juce::uint32 offset = 0; offset < FirmwareImage::flashSize; offset += (juce::uint32) FirmwareImage::maxBlockSize)
    {
        const auto address = FirmwareImage::flashStart + offset;
        const auto answer = protocol->readMemory (address, FirmwareImage::maxBlockSize, bytes.data() + offset);

        if (answer == Answer::refused)
            return failWith (Cause::refused, offset == 0 ? juce::String ("The chip is read-protected: its flash cannot be read")
                                                         : "The bootloader refused to read " + toHex (address, 8));

        if (answer == Answer::none)
            return failWith (Cause::noAnswer, "The board stopped answering while " + toHex (address, 8) + " was read");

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
        // Tested ahead of the exit request, because interruptRun() raises that as well and the run
        // would otherwise be told as a lost line.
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
    switch (protocol->connect())
    {
        case Answer::ack:       return true;
        case Answer::refused:   return failWith (Cause::refused, "The bootloader did not list its commands");
        case Answer::none:
        default:                return failWith (Cause::noAnswer, noBootloaderNote);
    }
}

bool Downloader::erase()
{
    // Separates two kinds of silence: no answer to the command itself, or an erase that was
    // accepted but not finished in time. With eraseAckMs at 30000 the second note says 30.0 s.
    bool commandAnswered = false;
    const auto answer = protocol->extendedErase (numErasedPages, commandAnswered);

    if (answer == Answer::ack)
        return true;

    if (answer == Answer::refused)
        return failWith (Cause::refused, juce::String ("The bootloader refused to erase the flash") + protectedHint);

    return failWith (Cause::noAnswer, commandAnswered ? "The bootloader did not finish the erase within "
                                                            + juce::String (runTiming.eraseAckMs / 1000.0, 1) + " s"
                                                      : juce::String ("The bootloader did not answer the erase command"));
}

bool Downloader::program()
{
    // Every byte is written once, but those of blocks that hold only 0xFF: the
    // erase has left them so. When the image is verified, every byte is read once.
    const auto readingBack = protocol->canReadMemory() && runVerifying;
    const auto& blocks = image.getBlocks();
    size_t bytesToWrite = 0;

    for (const auto& block : blocks)
        if (! block.isErased())
            bytesToWrite += block.data.size();

    // The total covers writing and reading back, so the share runs on through verify() without
    // starting again. With 2048 bytes to write and 2560 to read back it is 4608, and the writing
    // ends at 44 %, after code 7 (40 %).
    bytesTotal = bytesToWrite + (readingBack ? image.getNumBlockBytes() : 0);
    // Leaving -1 marks that the writing was reached, so the final report gives the block counts
    // even if no block was skipped.
    blocksSkipped = 0;

    for (const auto& block : blocks)
    {
        // Skipped blocks send nothing, so the protocol would not notice a stop during a row of
        // them. No note is needed, as failed() supplies the cause.
        if (threadShouldExit())
            return false;

        if (block.isErased())
        {
            // Its bytes were left out of bytesToWrite, so they must not be added to the progress
            // either.
            ++blocksSkipped;
            continue;
        }

        const auto answer = protocol->writeMemory (block.address, block.data.data(), (int) block.data.size());

        if (answer == Answer::refused)
            return failWith (Cause::refused, "The bootloader refused to write " + toHex (block.address, 8) + protectedHint);

        if (answer == Answer::none)
            return failWith (Cause::noAnswer, "The board stopped answering while " + toHex (block.address, 8) + " was written");

        addProgress (block.data.size());
    }

    return true;
}

bool Downloader::verify()
{
    bool first = true;

    // Blocks that were skipped in the writing are compared too, which shows whether the erase
    // really left them at 0xFF.
    for (const auto& block : image.getBlocks())
    {
        if (threadShouldExit())
            return false;

        const auto count = (int) block.data.size();
        unsigned char data[FirmwareImage::maxBlockSize] = {};
        const auto answer = protocol->readMemory (block.address, count, data);

        // Only a read-protected chip refuses to read, and it refuses the first
        // read already. Nothing can be compared: the run completes, and says so.
        if (answer == Answer::refused && first)
        {
            // The bytes still to be read back will not come, so the share is set to its end by
            // hand. Returning true with verified left false lets the run end in Complete, or in
            // StartFailed when the firmware was to be started.
            progress = 1.0;
            report (NotVerifiedProtected);
            return true;
        }

        if (answer == Answer::refused)
            return failWith (Cause::refused, "The bootloader did not read " + toHex (block.address, 8) + " back");

        if (answer == Answer::none)
            return failWith (Cause::noAnswer, "The board stopped answering while " + toHex (block.address, 8) + " was read back");

        for (int i = 0; i < count; ++i)
        {
            // The first differing byte ends the run, and its address is the block's plus the index
            // within the block.
            if (data[i] != block.data[(size_t) i])
                return failWith (Cause::mismatch, "Flash at " + toHex (block.address + (juce::uint32) i, 8) + " reads "
                                                      + toHex (data[i], 2) + " where " + toHex (block.data[(size_t) i], 2) + " was written");
        }

        first = false;
        addProgress ((size_t) count);
    }

    // Reached only when no block differed or was refused; flash() starts the firmware on this flag
    // alone.
    verified = true;
    return true;
}

bool Downloader::startFirmware()
{
    const auto answer = protocol->go (FirmwareImage::flashStart);

    // The acknowledgement shows that the bootloader accepted the command; nothing is heard here
    // from the firmware itself.
    if (answer == Answer::ack)
        return true;

    return answer == Answer::refused ? failWith (Cause::refused, "The bootloader refused to start the firmware at " + toHex (FirmwareImage::flashStart, 8))
                                     : failWith (Cause::noAnswer, "The bootloader did not answer the start of the firmware");
}

} // namespace bootloader
