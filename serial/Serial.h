/*
    Serial port access: one serial device with its line settings, and the two
    byte streams that move data to and from an open port on threads of their own.
*/

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>

//==============================================================================
/** Line settings of a serial port. */
struct SerialPortConfig
{
    enum SerialPortParity
    {
        SERIALPORT_PARITY_NONE = 0,
        SERIALPORT_PARITY_ODD = 1,
        SERIALPORT_PARITY_EVEN = 2,
        SERIALPORT_PARITY_MARK = 3,
        SERIALPORT_PARITY_SPACE = 4
    };

    enum SerialPortStopBits
    {
        STOPBITS_1 = 0,
        STOPBITS_1ANDHALF = 1,
        STOPBITS_2 = 2
    };

    enum SerialPortFlowControl
    {
        FLOWCONTROL_NONE = 0,
        FLOWCONTROL_HARDWARE = 1,
        FLOWCONTROL_XONXOFF = 2
    };

    SerialPortConfig() = default;

    SerialPortConfig (juce::uint32 bpsIn, juce::uint32 databitsIn, SerialPortParity parityIn,
                      SerialPortStopBits stopbitsIn, SerialPortFlowControl flowcontrolIn)
        : bps (bpsIn), databits (databitsIn), parity (parityIn),
          stopbits (stopbitsIn), flowcontrol (flowcontrolIn)
    {
    }

    /** The line setting every program uses: 57600 baud, 8 data bits, even parity,
        one stop bit, no flow control. */
    static SerialPortConfig boardLineSetting()
    {
        return { 57600, 8, SERIALPORT_PARITY_EVEN, STOPBITS_1, FLOWCONTROL_NONE };
    }

    juce::uint32 bps = 0;
    juce::uint32 databits = 8;
    SerialPortParity parity = SERIALPORT_PARITY_NONE;
    SerialPortStopBits stopbits = STOPBITS_1;
    SerialPortFlowControl flowcontrol = FLOWCONTROL_NONE;
};

//==============================================================================
/** What the system tells of the USB device behind a serial port; the fields it
    does not tell are empty. */
struct UsbDeviceDetails
{
    juce::String vendorId;          // four hexadecimal digits, as "0403"
    juce::String productId;
    juce::String serialNumber;
    juce::String manufacturer;
    juce::String product;           // the product name the device gives
};

//==============================================================================
/** One serial device, opened for exclusive use in raw mode.

    The streams wait for an open port's device at most half a second at a
    time: a read returns what has arrived as soon as there is something, or
    with nothing after half a second.
*/
class SerialPort
{
public:
    SerialPort();
    SerialPort (const juce::String& path, const SerialPortConfig& config);
    ~SerialPort();

    //==============================================================================
    /** The serial devices present, as (base name, device path) pairs. USB serial
        adapters have base names that contain "usbserial" (usb-serial drivers,
        such as FTDI's or CH340's: "usbserial-ttyUSB0") or "usbmodem" (USB
        communication-class devices that the cdc_acm driver serves:
        "usbmodem-ttyACM0"). */
    static juce::StringPairArray getSerialPortPaths();

    /** The listing rule, on any tty class folder and device folder. */
    static juce::StringPairArray getSerialPortPaths (const juce::File& ttyClassFolder,
                                                     const juce::String& deviceFolder);

    /** The USB device behind a listed port's device path (or a link to it):
        its ids, serial number and names as the system keeps them (Linux: sysfs;
        Windows: the device information). All empty for a port that is not on USB. */
    static UsbDeviceDetails getUsbDetails (const juce::String& path);

    /** Linux: the same, with the tty class folder given. */
    static UsbDeviceDetails getUsbDetails (const juce::String& path, const juce::File& ttyClassFolder);

    //==============================================================================
    bool open (const juce::String& newPath);
    bool setConfig (const SerialPortConfig& config);
    bool getConfig (SerialPortConfig& config);
    bool exists() const noexcept      { return fd != -1; }
    void close();

    const juce::String& getPath() const noexcept    { return path; }
    int getDescriptor() const noexcept              { return fd; }

    /** What became of the low-latency request that open() makes of the driver. */
    enum class LowLatency
    {
        notRequested,   // the port was never opened
        granted,        // the driver now hands on received bytes at once
        unsupported     // the device has no such setting (a pseudo-terminal, a
                        // built-in port) or refused it; the port works as it is
    };

    LowLatency getLowLatency() const noexcept       { return lowLatency; }

    /** Why the last open() failed. */
    enum class OpenError
    {
        none,           // it did not fail
        notFound,       // there is no such device
        busy,           // another program (or another open here) holds it
        accessDenied,   // the user may not use it
        failed,         // it opened but is not a terminal that takes raw mode, or another error
        settingsRefused // it opened but refused the line settings (SerialConnection::open)
    };

    OpenError getOpenError() const noexcept         { return openError; }

    /** Decodes a terminal settings record into a line settings record; this is
        what getConfig() reports for the device's current settings. */
    static SerialPortConfig configFromTermios (const void* termiosSettings);

private:
    //==============================================================================
    void requestLowLatency();

    /** False, with the reason on the debug output, for line settings that no
        platform's setConfig() takes: mark and space parity, 1.5 stop bits. */
    static bool isSupported (const SerialPortConfig& config);

    // Each platform's part of setConfig() and getConfig(), on an open port:
    // false when the device refused.
    bool applyConfig (const SerialPortConfig& config);
    bool readConfig (SerialPortConfig& config);

    juce::String path;
    int fd = -1;
    LowLatency lowLatency = LowLatency::notRequested;
    OpenError openError = OpenError::none;

    JUCE_DECLARE_NON_COPYABLE (SerialPort)
};

//==============================================================================
/** What the platforms' files share besides the classes' members. */
namespace serialPlatform
{
    /** Puts a failure of the device on the debug output. */
    void report (const char* message);

    /** True when every character of a device's name is ASCII; ports with other
        names are not listed. */
    bool isAscii (const juce::String& s);
}

//==============================================================================
/** Reads an open port on its own thread ("SerialInThread") into a buffer, all
    that has arrived in one call to the device; read() never waits for the device.
    On Linux a thread in waitForBytes() takes what arrives from the device
    itself as well, so that a reply reaches it without passing the reader
    thread; the two reads are made under the buffer's lock, so bytes stay in
    order whichever thread takes them.
*/
class SerialPortInputStream : public juce::InputStream,
                              private juce::Thread
{
public:
    explicit SerialPortInputStream (SerialPort* port);
    ~SerialPortInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::String readNextLine() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

    //==============================================================================
    /** Waits until at least numBytes are buffered; true when they are. Gives up
        with false after timeoutMs (never with a negative one), early once
        wakeWaiter() has been called, and early once when the device has gone
        away (see isDeviceLost()): the first wait to find the device lost
        returns at once, later ones run their full time, so a caller that waits
        again and again never spins. */
    bool waitForBytes (int numBytes, int timeoutMs);

    /** Makes a waitForBytes() call under way on another thread return at once. */
    void wakeWaiter();

    /** True once the device has gone away (its line hung up, or reads failed):
        the reader thread has then ended, and nothing more will arrive. Bytes
        read before stay buffered. */
    bool isDeviceLost() const noexcept     { return deviceLost.load (std::memory_order_acquire); }

    /** How many reads from the device have brought bytes so far (the figures
        of `./tavolin bench` divide the bytes by it). */
    juce::int64 getNumDeviceReads() const noexcept  { return deviceReads.load (std::memory_order_relaxed); }

private:
    // The reader thread's loop, one per platform.
    void run() override;

    /** One platform's wait of waitForBytes(): until the arrival event is
        signalled or the time is up (-1: no limit). On Linux it also takes what
        the device brings meanwhile into the buffer. */
    void waitForArrival (int timeoutMs);
    /** Wakes a thread in waitForArrival(); a signal that comes while no
        thread waits stays set until the next wait. */
    void signalArrival();

    /** Linux: reads what the device holds into the buffer, under the buffer's
        lock. The bytes read, 0 for none, or -1 when the device has gone away
        (marked lost). */
    int takeFromDevice();

    // Shared by both platforms' reader threads: adds bytes read to the
    // buffer (a waiting thread is woken by signalArrival()).
    void storeBytes (const juce::uint8* bytes, int count);
    /** Ends the input: nothing more can come. How it ended (a read's error, or
        a read that ended without a byte) goes to the debug log, once. */
    void markDeviceLost (const juce::String& how);

    /** The most bytes the reader takes from the device in one call. */
    static constexpr int maxReadSize = 1024;

    //==============================================================================
    SerialPort* port;
    int bufferedBytes = 0;
    std::deque<juce::uint8> buffer;
    juce::CriticalSection lock;
    std::atomic<bool> wakeRequested { false };
    std::atomic<bool> deviceLost { false };
    std::atomic<bool> lossReported { false };
    std::atomic<juce::int64> deviceReads { 0 };
    // arrivalEvent: signalled for the bytes the reader thread stores, for the
    // loss of the device and by wakeWaiter(). exitEvent: set by deleting the
    // stream, to end the reader's wait.
    const int arrivalEvent, exitEvent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SerialPortInputStream)
};

//==============================================================================
/** Writes bytes to an open port without ever waiting for the device: write()
    hands them to the device at once when nothing is queued and the device takes
    them without waiting; whatever is left is queued, and its own thread
    ("SerialOutThread") writes it out.
*/
class SerialPortOutputStream : public juce::OutputStream,
                               private juce::Thread
{
public:
    explicit SerialPortOutputStream (SerialPort* port);
    ~SerialPortOutputStream() override;

    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override;
    bool write (const void* dataToWrite, size_t numberOfBytes) override;

    /** Bytes queued and not yet written to the device. */
    int getQueuedBytes();

    /** Waits until every byte queued so far has been handed to the device;
        false when some are still queued after timeoutMs, or the device has
        gone away with bytes queued. */
    bool waitUntilWritten (int timeoutMs);

    /** True once a write found the device gone; the writer thread has then
        ended, and queued bytes stay unwritten. */
    bool isDeviceLost() const noexcept     { return deviceLost.load (std::memory_order_acquire); }

    /** The largest number of bytes handed to the device in one system call. */
    static constexpr int maxChunkSize = 128;

private:
    // The writer thread's loop, one per platform.
    void run() override;

    /** The writer thread's loop, which both platforms share: it hands the queued
        bytes to writeToDevice a chunk at a time. That returns how many bytes the
        device took, 0 when it took none (they are tried again after a rest), or
        deviceGone when the device has gone away (the writer then ends). */
    void writeQueuedBytes (const std::function<int (const juce::uint8* chunk, int count)>& writeToDevice);
    static constexpr int deviceGone = -1;

    /** One platform's write of as many bytes as the device takes without waiting:
        the count taken (0 for none, or where the platform writes only on the
        writer thread), or deviceGone. */
    int writeWithoutWaiting (const juce::uint8* data, int count);

    // The next bytes to write (at most maxChunkSize; they stay queued), and
    // taking those written off the queue.
    int copyNextChunk (juce::uint8* chunk);
    void removeWritten (int count);

    //==============================================================================
    SerialPort* port;
    int bufferedBytes = 0;
    std::deque<juce::uint8> buffer;
    juce::CriticalSection lock;
    juce::WaitableEvent dataReady;
    juce::WaitableEvent allWritten;
    std::atomic<bool> deviceLost { false };

    // Set by deleting the stream, so that the writer gives up its wait for the
    // device at once.
    const int exitEvent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SerialPortOutputStream)
};
