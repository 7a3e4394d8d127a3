/*
    The bootloader client of FirmwareFlasher: holds the serial port and, on a
    thread of its own, performs one flashing run each time it is started: it
    reaches the microcontroller's ROM bootloader, erases the firmware pages and
    writes the records of an Intel HEX file into flash.
*/

#pragma once

#include "serial/SerialConnection.h"
#include "serial/SerialLink.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace flasher
{

//==============================================================================
/** One line of a firmware hex file, as the programming step uses it. */
struct HexLine
{
    bool isDataRecord = false;      // a type 00 record with at least one data byte
    juce::uint16 address = 0;       // the record's 16-bit address field
    std::vector<juce::uint8> data;  // the record's data bytes
};

/** A firmware hex file read and checked as a whole. */
struct HexImage
{
    bool ok = false;
    juce::String error;             // why the file was refused, when ok is false
    std::vector<HexLine> lines;     // one entry per line of the file, blank lines included
    int numDataRecords = 0;
};

/** Reads the file's lines (split at LF, CR or CR LF) and checks every record:
    each non-empty line must start with ":", hold as many characters as its byte
    count asks for, written in hexadecimal digits (characters after the checksum
    are not looked at), and carry a matching record checksum; at least one data
    record must be present. Fields are read by character position. */
HexImage readHexFile (const juce::File& file);

/** The same for text already in memory. */
HexImage parseHexLines (const juce::StringArray& lines);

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
        Programming = 3,        // 4 to 12: programming at 10 % to 90 %
        Complete = 13,
        ConnectFailed = 20,
        EraseFailed = 21,
        ProgramFailed = 22
    };

    Downloader();
    ~Downloader() override;

    //==============================================================================
    /** Opens the port with the bootloader's line settings (57600 8E1). */
    bool openPort (const juce::String& portName) override;

    /** Stops a run under way (at its next wait), then closes the port. A run
        whose device has gone away ends with the failure code of the step it
        was in. */
    void closePort() override;

    bool isPortOpen() override;

    /** True when the open port's device has gone away (the adapter was pulled
        out); a run's reads then get nothing more. Any thread may ask. */
    bool isPortLost() override;

    void setFile (juce::File file);
    bool isHexFileSelected();
    int getState();

    /** True while a run has not yet come to its final code. */
    bool isRunInProgress();

    /** Starts one flashing run. A run that has already set its final code and is
        only pausing is ended first, so a new run always starts; returns false
        only while a run is still in progress. */
    bool startRun();

    static bool isFinalState (int code) noexcept
    {
        return code == Complete || code == ConnectFailed || code == EraseFailed || code == ProgramFailed;
    }

    //==============================================================================
    /** Called on the Downloader's thread after every change of the state code,
        before the change message is sent. Set it only while no run is in progress. */
    std::function<void (int)> stateObserver;

    //==============================================================================
    // The steps of a run; they execute on the Downloader's thread.
    void run() override;

    bool connect();
    bool erase();
    bool program();

    /** Empties the receive buffer. */
    void flushReceiver();

    /** Waits for and takes exactly count bytes; false (taking nothing) when they
        have not all arrived within timeoutMs, or when the run is asked to stop. */
    bool readBytes (unsigned char* buffer, int count, int timeoutMs);

    static unsigned char calcChecksum (const unsigned char* data, int length);

    //==============================================================================
    static constexpr int reportPauseMs = 1000;
    static constexpr int syncAttempts = 51;
    static constexpr juce::uint32 flashBase = 0x08000000;

private:
    void setState (int code);
    void report (int code);
    bool pause (int milliseconds);
    void send (std::initializer_list<juce::uint8> bytes);
    void send (const juce::uint8* bytes, int count);
    bool waitForAck (int timeoutMs);
    void stopRun();

    //==============================================================================
    // The open port; the two stream pointers lead into it while it is open and
    // are null otherwise. They change only while no run is in progress.
    SerialConnection connection;
    SerialPortOutputStream* outputStream = nullptr;
    SerialPortInputStream* inputStream = nullptr;

    juce::CriticalSection fileLock;
    juce::File hexFile;
    HexImage image;                         // read by the run thread at its start

    std::atomic<int> state { Idle };
    std::atomic<bool> portOpen { false };
    std::atomic<bool> hexFileSelected { false };
    std::atomic<bool> runInProgress { false };

    juce::WaitableEvent wakeEvent;          // cuts a report's pause short

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Downloader)
};

} // namespace flasher
