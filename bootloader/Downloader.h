/*
    The bootloader client of FirmwareFlasher and tavolinctl: holds the serial
    port and, on a thread of its own, performs one run each time it is started.
    A flashing run reads the firmware file into an image, reaches the
    microcontroller's ROM bootloader, erases the firmware pages, writes the image
    in blocks (but those that hold only 0xFF, which the erase has left so),
    reads every block back to compare it and, when asked, starts the new
    firmware. A reading run reaches the bootloader and reads the firmware
    flash whole.

    The run strings the steps together and reports its states; each step speaks
    to the bootloader through a BootloaderProtocol over the open port.
*/

#pragma once

#include "BootloaderProtocol.h"
#include "FirmwareImage.h"

#include "serial/SerialConnection.h"
#include "serial/SerialLink.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace bootloader
{

//==============================================================================
class Downloader : public juce::Thread,
                   public juce::ChangeBroadcaster,
                   public SerialLink
{
public:
    /** The state codes of a run; the window shows one log line for each. */
    enum StateCode
    {
        Idle = 0,
        Connecting = 1,
        Erasing = 2,
        Programming = 3,            // 4 to 12: 10 % to 90 % of the run's bytes written and read
        Complete = 13,
        Verifying = 14,
        NotVerifiedProtected = 15,  // the chip refused to be read: its flash is read-protected
        NotVerifiedNoRead = 16,     // the bootloader offers no Read Memory command
        Reading = 17,               // a reading run: the flash is being read
        ReadComplete = 18,          // a reading run has read the whole flash
        Starting = 19,              // the new firmware is being started (Go)
        ConnectFailed = 20,
        EraseFailed = 21,
        ProgramFailed = 22,
        VerifyFailed = 23,
        ReadFailed = 24,
        StartFailed = 25
    };

    /** Why a run ended in a failure code, told with its final report. */
    enum class Cause
    {
        none,
        fileRefused,    // the file was refused before anything was sent
        noAnswer,       // the bootloader did not answer, or stopped answering
        refused,        // the bootloader refused a command (0x1F)
        mismatch,       // the flash read back differs from what was written
        notVerified,    // the firmware was not started, since the flash could not be verified
        lineLost,       // the port was lost (or closed) during the run
        interrupted     // the run was stopped on request (interruptRun)
    };

    /** Every wait of a run, in milliseconds: the bootloader's (its own figures
        by default; tests make them short), and the rest after each report. */
    struct Timing : public BootloaderProtocol::Waits
    {
        int reportPauseMs = 0;      // rest after each state report (the window queues them)
    };

    /** One state code as the run reported it, with a line that comes before
        the code's own line when there is more to say (why a file was refused,
        why a step failed), and, with a failure code, its cause. */
    struct Report
    {
        int code = Idle;
        juce::String note;
        Cause cause = Cause::none;

        /** With the final code of a flashing run that came to write the image:
            how many of its blocks held only 0xFF and were not written, since the
            erase had left them so (they are still read back); -1 otherwise. */
        int blocksSkipped = -1;

        /** With it, how many blocks the image has. */
        int numBlocks = 0;
    };

    Downloader();
    ~Downloader() override;

    //==============================================================================
    /** Opens the port with the bootloader's line settings (57600 8E1). */
    bool openPort (const juce::String& portName) override;

    /** Stops a run under way at its next wait, then closes the port. The run
        still ends with one final code: the failure code of the step it was in,
        reported before this returns. */
    void closePort() override;

    /** Stops a run under way at its next wait, as closePort() does, but keeps
        the port open; the run ends with its step's failure code and the cause
        interrupted, reported before this returns. Harmless with no run. */
    void interruptRun();

    bool isPortOpen() override;
    SerialPort::OpenError getOpenError() override;

    /** True when the open port's device has gone away (the adapter was pulled
        out); a run's reads then get nothing more. Any thread may ask. */
    bool isPortLost() override;

    void setFile (juce::File file);

    /** The image the next run writes, already read from the file given to
        setFile() and found sound (ok): that run does not read the file again.
        The runs after it read the file afresh. Set it only while no run is in
        progress. */
    void setCheckedImage (FirmwareImage checkedImage);
    bool isHexFileSelected();

    /** The code of the current or last run's latest report. */
    int getState();

    /** Every report since the last call, oldest first. The window shows them
        all in order, so no state is lost to one that follows quickly. */
    std::vector<Report> takeReports();

    /** The share (0 to 1) of the run's bytes written and read back so far. */
    double getProgress() const noexcept     { return progress; }

    /** True while a run has not yet come to its final code. */
    bool isRunInProgress();

    /** Starts one flashing run. A run that has already set its final code and is
        only pausing is ended first, so a new run always starts; returns false
        only while a run is still in progress or no port is open. */
    bool startRun();

    /** Starts one reading run: it reaches the bootloader and reads the whole
        firmware flash (FirmwareImage::flashStart, flashSize bytes) with Read
        Memory, then ends in ReadComplete or ReadFailed. False as startRun(). */
    bool startReading();

    /** The flash that the last reading run read; empty unless it completed.
        Ask only while no run is in progress. */
    std::vector<juce::uint8> getFlashRead() const;

    /** Set it only while no run is in progress. */
    void setTiming (const Timing& newTiming);
    Timing getTiming() const;

    /** Whether a run reads every block back after writing the image (the
        default). Without it a run completes once the image is written. Set it
        only while no run is in progress. */
    void setVerifying (bool shouldVerify);

    /** Whether a flashing run whose image was written and verified then starts
        it with Go at FirmwareImage::flashStart, where the image's vector table
        is (off by default). A run that could not verify does not start it: it
        ends in StartFailed. Set it only while no run is in progress. */
    void setStartingAfterWriting (bool shouldStart);

    /** What a state code means, as the window's log and tavolinctl show it
        ("Erasing Flash..."); empty for the codes that show nothing (Idle). The
        progress codes (3 to 12) name the phase of the run they count in:
        Programming, Verifying or Reading ("Verifying Flash... 60%"). */
    static juce::String describeState (int code, int phase = Programming);

    /** How a run that ended with the final code went, in short ("Programmed
        and verified", "Couldn't connect"); verified tells the two successes apart. */
    static juce::String describeOutcome (int finalCode, bool verified);

    static bool isFinalState (int code) noexcept
    {
        return code == Complete || code == ReadComplete || code == ConnectFailed || code == EraseFailed
            || code == ProgramFailed || code == VerifyFailed || code == ReadFailed || code == StartFailed;
    }

    /** The progress codes 4 to 12, each 10 % more of the run's bytes. */
    static bool isProgressCode (int code) noexcept     { return code > Programming && code <= Programming + 9; }

    static unsigned char calcChecksum (const unsigned char* data, int length)
    {
        return BootloaderProtocol::calcChecksum (data, length);
    }

    //==============================================================================
    /** Called on the Downloader's thread after every report, before the change
        message is sent. Set it only while no run is in progress. */
    std::function<void (int)> stateObserver;

private:
    using Answer = BootloaderProtocol::Answer;

    /** What a run does. */
    enum class Job { flash, read };

    //==============================================================================
    // The run: the steps, their states and their outcome.
    void run() override;
    bool start (Job job);

    /** The steps of a flashing run; returns its final code. */
    int flash();

    /** The steps of a reading run; returns its final code. */
    int readFlash();

    /** Reports the step's code, then runs it; true when it succeeded. */
    bool runStep (int code, bool (Downloader::*action)());

    /** The final code of a failed step, with the lost line or the interruption
        named as the cause when that is what ended it. */
    int failed (int code);

    /** Notes why the step fails; returns false, for the step to return. */
    bool failWith (Cause cause, const juce::String& note);

    bool connect();
    bool erase();
    bool program();

    /** Reads every block back; true when all agree, or when the chip refuses
        to be read at all (read-protected), which it reports. */
    bool verify();

    /** Starts the image written with Go at the start of the flash. */
    bool startFirmware();

    /** Reads the firmware flash, block by block, into flashRead. */
    bool readWholeFlash();

    void report (const Report& next);
    void report (int code)     { report (Report { code, {}, Cause::none, -1, 0 }); }
    void addProgress (size_t bytes);
    bool pause (int milliseconds);
    void stopRun();

    //==============================================================================
    // The open port. It opens and closes only while no run is in progress.
    SerialConnection connection;

    juce::CriticalSection fileLock;         // guards hexFile, nextImage, timing, verifying, starting, job and flashRead
    juce::File hexFile;
    std::optional<FirmwareImage> nextImage;
    Timing timing;
    bool verifying = true;
    bool starting = false;
    Job job = Job::flash;
    std::vector<juce::uint8> flashRead;

    juce::CriticalSection reportLock;       // guards reports
    std::vector<Report> reports;

    // Used by the run thread only.
    Timing runTiming;
    bool runVerifying = true;
    bool runStarting = false;
    Job runJob = Job::flash;
    FirmwareImage image;
    std::unique_ptr<BootloaderProtocol> protocol;   // the run's line to the bootloader
    bool verified = false;                  // every block was read back and agreed
    juce::String finalNote;                 // what the final report has to say besides its code
    Cause finalCause = Cause::none;
    int blocksSkipped = -1;                 // blocks of only 0xFF not written; -1 until the writing
    size_t bytesDone = 0, bytesTotal = 0;
    int progressCode = Programming;

    std::atomic<int> state { Idle };
    std::atomic<double> progress { 0.0 };
    std::atomic<bool> portOpen { false };
    std::atomic<bool> hexFileSelected { false };
    std::atomic<bool> runInProgress { false };
    std::atomic<bool> interruptRequested { false };

    juce::WaitableEvent wakeEvent;          // cuts a report's pause short

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Downloader)
};

} // namespace bootloader
