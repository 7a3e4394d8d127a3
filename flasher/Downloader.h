/*
    The bootloader client of FirmwareFlasher: holds the serial port and, on a
    thread of its own, performs one flashing run each time it is started: it
    reads the firmware file into an image, reaches the microcontroller's ROM
    bootloader, erases the firmware pages, writes the image in blocks and reads
    every block back to compare it.
*/

#pragma once

#include "FirmwareImage.h"

#include "serial/SerialConnection.h"
#include "serial/SerialLink.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace flasher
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
        Programming = 3,            // 4 to 12: 10 % to 90 % of the bytes written and read back
        Complete = 13,
        Verifying = 14,
        NotVerifiedProtected = 15,  // the chip refused to be read: its flash is read-protected
        NotVerifiedNoRead = 16,     // the bootloader offers no Read Memory command
        ConnectFailed = 20,
        EraseFailed = 21,
        ProgramFailed = 22,
        VerifyFailed = 23
    };

    /** Every wait of a run, in milliseconds. The defaults are the bootloader's
        own figures; tests make them short. */
    struct Timing
    {
        int reportPauseMs = 0;      // rest after each state report (the window queues them)
        int syncWaitMs = 250;       // for the answer to each synchronisation byte ...
        int syncAttempts = 51;      // ... tried this many times
        int getWaitMs = 250;        // for each part of the Get reply
        int commandAckMs = 500;     // command and address stages
        int dataAckMs = 1000;       // the data stage of a write
        int eraseAckMs = 30000;     // the erase's final acknowledgement
        int readDataMs = 1000;      // the acknowledgement and the bytes of a read
    };

    /** One state code as the run reported it, with a line that comes before
        the code's own line when there is more to say (why a file was refused). */
    struct Report
    {
        int code = Idle;
        juce::String note;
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

    /** Set it only while no run is in progress. */
    void setTiming (const Timing& newTiming);
    Timing getTiming() const;

    /** Whether a run reads every block back after writing the image (the
        default). Without it a run completes once the image is written. Set it
        only while no run is in progress. */
    void setVerifying (bool shouldVerify);

    /** What a state code means, as the window's log and tavolinctl show it
        ("Erasing Flash..."); empty for the codes that show nothing (Idle). */
    static juce::String describeState (int code);

    /** How a run that ended with the final code went, in short ("Programmed
        and verified", "Couldn't connect"); verified tells the two successes apart. */
    static juce::String describeOutcome (int finalCode, bool verified);

    static bool isFinalState (int code) noexcept
    {
        return code == Complete || code == ConnectFailed || code == EraseFailed
            || code == ProgramFailed || code == VerifyFailed;
    }

    static unsigned char calcChecksum (const unsigned char* data, int length);

    //==============================================================================
    /** Called on the Downloader's thread after every report, before the change
        message is sent. Set it only while no run is in progress. */
    std::function<void (int)> stateObserver;

private:
    //==============================================================================
    enum class VerifyResult { verified, differs, notReadable };
    enum class GetResult { listed, refused, failed };

    void run() override;

    /** The steps of one run; returns its final code. */
    int flash();

    /** The final code of a failed step, with the lost line named as the reason
        when that is what ended it. */
    int failed (int code);

    bool connect();
    bool listCommands (bool earlierBytesMayBeRefused);
    GetResult getCommands (bool refusalsMayComeFirst);
    bool erase();
    bool program();
    VerifyResult verify();

    /** Empties the receive buffer. */
    void flushReceiver();

    /** Waits for and takes exactly count bytes; false (taking nothing) when they
        have not all arrived within timeoutMs, or when the run is asked to stop. */
    bool readBytes (unsigned char* buffer, int count, int timeoutMs);

    void report (int code, const juce::String& note = {});
    void addProgress (size_t bytes);
    bool pause (int milliseconds);
    void send (std::initializer_list<juce::uint8> bytes);
    void send (const juce::uint8* bytes, int count);
    bool waitForAck (int timeoutMs);
    bool sendAddress (juce::uint32 address);
    void stopRun();

    //==============================================================================
    // The open port; the two stream pointers lead into it while it is open and
    // are null otherwise. They change only while no run is in progress.
    SerialConnection connection;
    SerialPortOutputStream* outputStream = nullptr;
    SerialPortInputStream* inputStream = nullptr;

    juce::CriticalSection fileLock;         // guards hexFile, nextImage, timing and verifying
    juce::File hexFile;
    std::optional<FirmwareImage> nextImage;
    Timing timing;
    bool verifying = true;

    juce::CriticalSection reportLock;       // guards reports
    std::vector<Report> reports;

    // Used by the run thread only.
    Timing runTiming;
    bool runVerifying = true;
    FirmwareImage image;
    bool canRead = false;                   // the Get reply lists Read Memory
    juce::String finalNote;                 // what the final report has to say besides its code
    size_t bytesDone = 0, bytesTotal = 0;
    int progressCode = Programming;

    std::atomic<int> state { Idle };
    std::atomic<double> progress { 0.0 };
    std::atomic<bool> portOpen { false };
    std::atomic<bool> hexFileSelected { false };
    std::atomic<bool> runInProgress { false };

    juce::WaitableEvent wakeEvent;          // cuts a report's pause short

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Downloader)
};

} // namespace flasher
