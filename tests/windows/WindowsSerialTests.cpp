/*
    The Windows serial layer, in-process under Wine: the port listing through its
    registry seam, and a real COM port whose far end (a pseudo-terminal on the
    machine that runs Wine) sends back every byte. The port's name comes in
    TAVOLIN_TEST_COM_PORT; the tests that need it are skipped without it.
*/

#include "WindowsTestPort.h"
#include "serial/windows_SerialHandle.h"
#include "support/TestHelpers.h"
#include "serial/windows_SerialPortList.h"
#include "serial/Adapters.h"

#include <vector>

namespace
{
    /** A registry key of the test's own under HKEY_CURRENT_USER, deleted at the end. */
    class ScratchKey
    {
    public:
        ScratchKey()
            : subKey ("Software\\TavolinTests\\SerialComm" + juce::String (juce::Time::currentTimeMillis()))
        {
            ::RegCreateKeyExW (HKEY_CURRENT_USER, subKey.toWideCharPointer(), 0, nullptr, 0,
                               KEY_ALL_ACCESS, nullptr, &key, nullptr);
        }

        ~ScratchKey()
        {
            ::RegCloseKey (key);
            ::RegDeleteTreeW (HKEY_CURRENT_USER, subKey.toWideCharPointer());
        }

        void setString (const juce::String& name, const juce::String& value)
        {
            const auto* data = value.toWideCharPointer();
            ::RegSetValueExW (key, name.toWideCharPointer(), 0, REG_SZ, reinterpret_cast<const BYTE*> (data),
                              (DWORD) ((value.length() + 1) * sizeof (wchar_t)));
        }

        void setNumber (const juce::String& name, DWORD value)
        {
            ::RegSetValueExW (key, name.toWideCharPointer(), 0, REG_DWORD, reinterpret_cast<const BYTE*> (&value),
                              sizeof (value));
        }

        juce::String path() const   { return "HKEY_CURRENT_USER\\" + subKey; }

    private:
        juce::String subKey;
        HKEY key = nullptr;
    };
}

//==============================================================================
TEST (WindowsPortListing, OffersEveryComPortInNaturalOrderUnderItsName)
{
    ScratchKey key;
    key.setString ("\\Device\\Serial10", "COM10");
    key.setString ("\\Device\\USBSER000", "COM3");
    key.setString ("\\Device\\Silabser0", "COM2");
    key.setString ("\\Device\\Serial0", "COM1");
    key.setNumber ("NotAPort", 7);

    const auto ports = windowsSerial::listComPorts (key.path(), {});

    EXPECT_EQ (ports.getAllKeys(), juce::StringArray ({ "COM1", "COM2", "COM3", "COM10" }));
    EXPECT_EQ (ports.getAllValues(), juce::StringArray ({ "COM1", "COM2", "COM3", "COM10" }));

    // A port whose device is on USB is an adapter; Wine's own COM ports never
    // are (they have no device information), so the devices are given here.
    const std::vector<windowsSerial::ComDevice> devices {
        { "COM3", { "USB\\VID_1A86&PID_7523\\5&2E8E6C2&0&3", "USB\\ROOT_HUB30\\4&1" }, {}, "wch.cn", "USB-SERIAL CH340 (COM3)" },
        { "COM2", { "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}\\7&2&0&0" }, {}, "Microsoft", "Bluetooth link (COM2)" },
    };

    const auto named = windowsSerial::listComPorts (key.path(), devices);
    EXPECT_EQ (named.getAllKeys(), juce::StringArray ({ "COM1", "COM2", "usbserial-COM3", "COM10" }));
    EXPECT_EQ (named.getAllValues(), juce::StringArray ({ "COM1", "COM2", "COM3", "COM10" }));
}

TEST (WindowsPortListing, WinesComPortsAreNoUsbAdapters)
{
    // What Wine can show of the device information: its COM ports have none,
    // so none of them is taken for a USB adapter.
    REQUIRE_TEST_PORT();
    const auto ports = SerialPort::getSerialPortPaths();
    EXPECT_TRUE (ports.containsKey (testPortName()));
    EXPECT_TRUE (adapters::adapterPaths (ports).isEmpty());
    EXPECT_TRUE (SerialPort::getUsbDetails (testPortName()).vendorId.isEmpty());
}

TEST (WindowsPortListing, AMissingKeyListsNothing)
{
    EXPECT_EQ (windowsSerial::listComPorts ("HKEY_CURRENT_USER\\Software\\TavolinTests\\NoSuchKey", {}).size(), 0);
    EXPECT_EQ (windowsSerial::listComPorts ("HKEY_NOWHERE\\Software", {}).size(), 0);
}

TEST (WindowsPortListing, PortNamesBecomeDevicePaths)
{
    struct Row { const char* name; const char* path; };

    for (const auto& row : { Row { "COM1", "\\\\.\\COM1" },
                             Row { "COM12", "\\\\.\\COM12" },
                             Row { "\\\\.\\COM3", "\\\\.\\COM3" } })
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (windowsSerial::devicePathFor (row.name), juce::String (row.path));
    }
}

TEST (WindowsPortListing, TheMachinesListHasTheTestPort)
{
    REQUIRE_TEST_PORT();
    EXPECT_TRUE (SerialPort::getSerialPortPaths().containsKey (testPortName()));
}

//==============================================================================
TEST (WindowsSerialPort, OpeningAMissingPortFails)
{
    SerialPort port;
    EXPECT_FALSE (port.open ("COM250"));
    EXPECT_FALSE (port.exists());

    SerialPortConfig config;
    EXPECT_FALSE (port.setConfig (SerialPortConfig::boardLineSetting()));
    EXPECT_FALSE (port.getConfig (config));
}

TEST (WindowsSerialPort, SettingsReadBackAsSet)
{
    REQUIRE_TEST_PORT();

    // A pseudo-terminal keeps 8 data bits and no parity whatever it is told, so
    // the rows vary what it keeps: speed, stop bits and flow control.
    const SerialPortConfig rows[] =
    {
        { 57600, 8, SerialPortConfig::SERIALPORT_PARITY_NONE, SerialPortConfig::STOPBITS_1, SerialPortConfig::FLOWCONTROL_NONE },
        { 9600, 8, SerialPortConfig::SERIALPORT_PARITY_NONE, SerialPortConfig::STOPBITS_2, SerialPortConfig::FLOWCONTROL_NONE },
        { 115200, 8, SerialPortConfig::SERIALPORT_PARITY_NONE, SerialPortConfig::STOPBITS_1, SerialPortConfig::FLOWCONTROL_XONXOFF },
        { 19200, 8, SerialPortConfig::SERIALPORT_PARITY_NONE, SerialPortConfig::STOPBITS_1, SerialPortConfig::FLOWCONTROL_HARDWARE },
    };

    auto port = openTestPort();
    ASSERT_TRUE (port->exists());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.bps) + " baud, stop bits " + juce::String ((int) row.stopbits)
                      + ", flow control " + juce::String ((int) row.flowcontrol));

        ASSERT_TRUE (port->setConfig (row));

        SerialPortConfig readBack;
        ASSERT_TRUE (port->getConfig (readBack));
        EXPECT_EQ (readBack.bps, row.bps);
        EXPECT_EQ (readBack.databits, row.databits);
        EXPECT_EQ (readBack.parity, row.parity);
        EXPECT_EQ (readBack.stopbits, row.stopbits);
        EXPECT_EQ (readBack.flowcontrol, row.flowcontrol);
    }
}

TEST (WindowsSerialPort, UnsupportedSettingsAreRefused)
{
    REQUIRE_TEST_PORT();

    auto port = openTestPort();
    ASSERT_TRUE (port->exists());

    auto mark = SerialPortConfig::boardLineSetting();
    mark.parity = SerialPortConfig::SERIALPORT_PARITY_MARK;
    EXPECT_FALSE (port->setConfig (mark));

    auto oneAndHalf = SerialPortConfig::boardLineSetting();
    oneAndHalf.stopbits = SerialPortConfig::STOPBITS_1ANDHALF;
    EXPECT_FALSE (port->setConfig (oneAndHalf));
}

TEST (WindowsSerialPort, ClosingTwiceIsHarmlessAndThePortOpensAgain)
{
    REQUIRE_TEST_PORT();

    // Wine does not enforce the exclusive open; the Linux tests cover that rule.
    auto port = openTestPort();
    ASSERT_TRUE (port->exists());

    port->close();
    port->close();
    EXPECT_FALSE (port->exists());

    SerialPort second;
    EXPECT_TRUE (second.open (testPortName()));
    EXPECT_TRUE (second.exists());
}

TEST (WindowsSerialPort, AReadWithNothingOnTheLineWaitsForTheNextByte)
{
    REQUIRE_TEST_PORT();

    auto port = openTestPort();
    ASSERT_TRUE (port->exists());
    const auto handle = windowsSerial::handleFromDescriptor (port->getDescriptor());

    OVERLAPPED overlapped {};
    overlapped.hEvent = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);
    juce::uint8 byte = 0;
    DWORD count = 99;

    const auto ok = ::ReadFile (handle, &byte, 1, nullptr, &overlapped) || ::GetLastError() == ERROR_IO_PENDING;

    // No read time-out: with nothing on the line the read goes on waiting, and
    // ends with the byte that comes (the test port sends back what it is sent).
    const auto endedEmpty = ::WaitForSingleObject (overlapped.hEvent, 1000) == WAIT_OBJECT_0;

    OVERLAPPED writing {};
    writing.hEvent = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);
    const juce::uint8 sent = 0x5a;
    DWORD written = 0;
    ::WriteFile (handle, &sent, 1, nullptr, &writing);
    ::GetOverlappedResult (handle, &writing, &written, TRUE);
    ::CloseHandle (writing.hEvent);

    const auto woken = ::WaitForSingleObject (overlapped.hEvent, 10000);

    if (woken != WAIT_OBJECT_0)
        ::CancelIoEx (handle, &overlapped);

    ::GetOverlappedResult (handle, &overlapped, &count, TRUE);
    ::CloseHandle (overlapped.hEvent);

    EXPECT_TRUE (ok);
    EXPECT_FALSE (endedEmpty);
    EXPECT_EQ (written, 1u);
    EXPECT_EQ (woken, WAIT_OBJECT_0);
    EXPECT_EQ (count, 1u);
    EXPECT_EQ (byte, sent);
}

//==============================================================================
TEST (WindowsSerialStreams, BytesComeBackExactlyAsSent)
{
    REQUIRE_TEST_PORT();

    auto port = openTestPort();
    ASSERT_TRUE (port->exists());

    SerialPortInputStream input (port.get());
    SerialPortOutputStream output (port.get());

    // Every byte value, several times over and more than one write chunk at once.
    std::vector<juce::uint8> sent;

    for (int round = 0; round < 4; ++round)
        for (int value = 0; value < 256; ++value)
            sent.push_back ((juce::uint8) (value ^ (round * 0x55)));

    ASSERT_TRUE (output.write (sent.data(), sent.size()));
    ASSERT_TRUE (input.waitForBytes ((int) sent.size(), 20000))
        << input.getTotalLength() << " of " << sent.size() << " bytes came back";

    std::vector<juce::uint8> received (sent.size());
    EXPECT_EQ (input.read (received.data(), (int) received.size()), (int) sent.size());
    EXPECT_EQ (received, sent);
    EXPECT_EQ (input.getTotalLength(), 0);
}

TEST (WindowsSerialStreams, AQuietLineIsNotTakenForALostDevice)
{
    REQUIRE_TEST_PORT();

    auto port = openTestPort();
    ASSERT_TRUE (port->exists());

    SerialPortInputStream input (port.get());
    SerialPortOutputStream output (port.get());

    // Nothing on the line for more than two of the reader's read time-outs.
    EXPECT_FALSE (input.waitForBytes (1, 1200));
    EXPECT_FALSE (input.isDeviceLost());

    output.write ("x", 1);
    EXPECT_TRUE (input.waitForBytes (1, 20000));
    EXPECT_FALSE (output.isDeviceLost());
}

// Closing a port deletes its output stream first: that must end only the
// writer's own transfer, not the read that the reader has under way (which
// would then look like a device that went away).
TEST (WindowsSerialStreams, DeletingTheOutputStreamLeavesTheReaderReading)
{
    REQUIRE_TEST_PORT();

    auto port = openTestPort();
    ASSERT_TRUE (port->exists());

    DebugOutputCapture capture;
    SerialPortInputStream input (port.get());

    {
        // Right after a byte has come, the reader has just started its next read.
        SerialPortOutputStream output (port.get());
        output.write ("a", 1);
        ASSERT_TRUE (input.waitForBytes (1, 20000));
    }

    SerialPortOutputStream output (port.get());
    output.write ("b", 1);
    EXPECT_TRUE (input.waitForBytes (2, 20000));
    EXPECT_FALSE (input.isDeviceLost());
    EXPECT_FALSE (capture.getLines().joinIntoString ("\n").contains ("device lost")) << capture.getLines().joinIntoString ("\n");
}

TEST (WindowsSerialStreams, DeletingTheInputStreamWakesItsWaitingReader)
{
    REQUIRE_TEST_PORT();

    auto port = openTestPort();
    ASSERT_TRUE (port->exists());

    // A long read time-out: the reader would wait 30 s for a byte unless woken.
    COMMTIMEOUTS timeouts {};
    timeouts.ReadTotalTimeoutConstant = 30000;
    ASSERT_TRUE (::SetCommTimeouts (windowsSerial::handleFromDescriptor (port->getDescriptor()), &timeouts));

    auto input = std::make_unique<SerialPortInputStream> (port.get());

    // One byte through the line shows that the reader is running and waiting again.
    {
        SerialPortOutputStream output (port.get());
        const juce::uint8 byte = 0x5A;
        output.write (&byte, 1);
        ASSERT_TRUE (input->waitForBytes (1, 20000));
    }

    const auto started = juce::Time::getMillisecondCounterHiRes();
    input.reset();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

    EXPECT_LT (elapsed, 10000.0) << "the reader waited for its read time-out";
}
