/*
 * Exercises a SerialPort from open to close on pseudo-terminals, with its line settings and its
 * exclusive hold on a device. Settings a pseudo-terminal keeps are set with setConfig and read
 * back with getConfig; parity and character size, which it does not keep, are decoded from
 * hand-built termios values instead. Refusals are judged by the return value and the port's state,
 * and in several tests by the exact debug lines a DebugOutputCapture collected. The hold is tested
 * by opening one path twice, in one process and from a forked child.
 */
#include "serial/Serial.h"
#include "support/PseudoTerminal.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{
    SerialPortConfig config (juce::uint32 databits,
                             SerialPortConfig::SerialPortParity parity = SerialPortConfig::SERIALPORT_PARITY_NONE,
                             SerialPortConfig::SerialPortStopBits stopbits = SerialPortConfig::STOPBITS_1,
                             juce::uint32 bps = 57600)
    {
        // The speed goes in first here but is the last parameter, so that the short call config
        // (8) gives 57600 bps, 8 data bits, no parity and 1 stop bit.
        return { bps, databits, parity, stopbits, SerialPortConfig::FLOWCONTROL_NONE };
    }
}

//==============================================================================
TEST (SerialPort, OpensClosesAndReportsExistence)
{
    PseudoTerminal pty;
    SerialPort port;

    // exists() tells whether this object holds an open port, not whether the device is there: the
    // pseudo-terminal is already up and the answer is still false.
    EXPECT_FALSE (port.exists());
    ASSERT_TRUE (port.open (pty.getSlavePath()));
    EXPECT_TRUE (port.exists());
    EXPECT_EQ (port.getPath(), juce::String (pty.getSlavePath()));

    port.close();
    EXPECT_FALSE (port.exists());
    port.close(); // harmless
    EXPECT_FALSE (port.exists());
}

TEST (SerialPort, OpeningAMissingPathFailsWithItsDebugLine)
{
    DebugOutputCapture capture;
    SerialPort port;

    EXPECT_FALSE (port.open ("/dev/this-port-does-not-exist"));
    EXPECT_FALSE (port.exists());
    EXPECT_EQ (capture.getLines(), juce::StringArray ("SerialPort::open : open() failed"));
}

TEST (SerialPort, TheLinkConstructorOpensWithTheBoardSetting)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortConfig::boardLineSetting());
    ASSERT_TRUE (port.exists());

    SerialPortConfig read;
    ASSERT_TRUE (port.getConfig (read));
    EXPECT_EQ (read.bps, 57600u);
    EXPECT_EQ (read.databits, 8u);
    EXPECT_EQ (read.stopbits, SerialPortConfig::STOPBITS_1);
    EXPECT_EQ (read.flowcontrol, SerialPortConfig::FLOWCONTROL_NONE);

    // Raw mode with the half-second read time-out.
    termios t {};
    ASSERT_EQ (::tcgetattr (port.getDescriptor(), &t), 0);
    // With VMIN at 0 a read returns as soon as a byte is there, or with nothing when VTIME runs
    // out. VTIME counts tenths of a second, so 5 is 0.5 s.
    EXPECT_EQ (t.c_cc[VMIN], 0);
    EXPECT_EQ (t.c_cc[VTIME], 5);
    EXPECT_EQ (t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE (t.c_cflag & CREAD, 0u);
    EXPECT_NE (t.c_cflag & CLOCAL, 0u);
}

TEST (SerialPort, SettingsRoundTripWhereAPseudoTerminalKeepsThem)
{
    // A pseudo-terminal keeps speeds and stop bits; it forces 8 data bits and no
    // parity, so those are checked by decoding below.
    PseudoTerminal pty;
    SerialPort port;
    ASSERT_TRUE (port.open (pty.getSlavePath()));

    struct Case { SerialPortConfig set; };
    const Case cases[] = {
        { config (8) },
        { config (8, SerialPortConfig::SERIALPORT_PARITY_NONE, SerialPortConfig::STOPBITS_2, 9600) },
        { config (8, SerialPortConfig::SERIALPORT_PARITY_NONE, SerialPortConfig::STOPBITS_1, 115200) },
    };

    // The speed changes on every row, 57600, 9600, then 115200, so a setting that was not applied
    // would read back as the row before and fail.
    for (const auto& c : cases)
    {
        ASSERT_TRUE (port.setConfig (c.set));
        SerialPortConfig read;
        ASSERT_TRUE (port.getConfig (read));
        EXPECT_EQ (read.bps, c.set.bps);
        EXPECT_EQ (read.databits, c.set.databits);
        EXPECT_EQ (read.stopbits, c.set.stopbits);
    }

    SerialPortConfig xonxoff = config (8);
    xonxoff.flowcontrol = SerialPortConfig::FLOWCONTROL_XONXOFF;
    ASSERT_TRUE (port.setConfig (xonxoff));
    SerialPortConfig read;
    ASSERT_TRUE (port.getConfig (read));
    EXPECT_EQ (read.flowcontrol, SerialPortConfig::FLOWCONTROL_XONXOFF);
}

TEST (SerialPort, ParityAndCharacterSizeAreDecodedFromTheTerminalFlags)
{
    // A pseudo-terminal drops these flags, so decoding is checked on its own.
    struct Case { tcflag_t cflag; SerialPortConfig::SerialPortParity parity; };
    // PARENB decides whether there is parity and PARODD only picks odd over even, so the last row,
    // PARODD without PARENB, must decode as none.
    const Case cases[] = {
        { CS8, SerialPortConfig::SERIALPORT_PARITY_NONE },
        { CS8 | PARENB, SerialPortConfig::SERIALPORT_PARITY_EVEN },
        { CS8 | PARENB | PARODD, SerialPortConfig::SERIALPORT_PARITY_ODD },
        { CS8 | PARODD, SerialPortConfig::SERIALPORT_PARITY_NONE },
    };

    for (const auto& c : cases)
    {
        termios t {};
        t.c_cflag = c.cflag;
        EXPECT_EQ (SerialPort::configFromTermios (&t).parity, c.parity) << c.cflag;
    }

    // The sizes are values of one bit field, not separate flags: on Linux CS8 includes the bits of
    // CS6 and CS7. The decoder must compare the whole field, undisturbed by the PARENB added
    // below.
    const std::pair<tcflag_t, juce::uint32> sizes[] = { { CS5, 5 }, { CS6, 6 }, { CS7, 7 }, { CS8, 8 } };

    for (const auto& [flag, bits] : sizes)
    {
        termios t {};
        t.c_cflag = flag | PARENB;
        EXPECT_EQ (SerialPort::configFromTermios (&t).databits, bits);
    }

    termios hardware {};
    hardware.c_cflag = CS7 | CRTSCTS;
    const auto decoded = SerialPort::configFromTermios (&hardware);
    EXPECT_EQ (decoded.flowcontrol, SerialPortConfig::FLOWCONTROL_HARDWARE);
    EXPECT_EQ (decoded.databits, 7u);
}

TEST (SerialPort, RefusedSettingsLeaveTheLineAsItWas)
{
    PseudoTerminal pty;
    SerialPort port;
    ASSERT_TRUE (port.open (pty.getSlavePath()));
    // The refused rows all ask for 57600 bps, so a setConfig that applied the speed before
    // refusing the parity or stop bits would read back 57600 instead of 9600.
    ASSERT_TRUE (port.setConfig (config (8, SerialPortConfig::SERIALPORT_PARITY_NONE, SerialPortConfig::STOPBITS_2, 9600)));

    struct Case { SerialPortConfig set; const char* message; };
    const Case cases[] = {
        { config (8, SerialPortConfig::SERIALPORT_PARITY_MARK), "SerialPort::setConfig : SERIALPORT_PARITY_MARK and SERIALPORT_PARITY_SPACE not supported on Mac" },
        { config (8, SerialPortConfig::SERIALPORT_PARITY_SPACE), "SerialPort::setConfig : SERIALPORT_PARITY_MARK and SERIALPORT_PARITY_SPACE not supported on Mac" },
        { config (8, SerialPortConfig::SERIALPORT_PARITY_NONE, SerialPortConfig::STOPBITS_1ANDHALF), "SerialPort::setConfig : STOPBITS_1ANDHALF not supported on Mac" },
    };

    for (const auto& c : cases)
    {
        DebugOutputCapture capture;
        EXPECT_FALSE (port.setConfig (c.set));
        EXPECT_EQ (capture.getLines(), juce::StringArray (c.message));

        SerialPortConfig read;
        ASSERT_TRUE (port.getConfig (read));
        EXPECT_EQ (read.bps, 9600u);
        EXPECT_EQ (read.stopbits, SerialPortConfig::STOPBITS_2);
        EXPECT_TRUE (port.exists());
    }
}

TEST (SerialPort, ClosedPortRefusesSettingsWithoutAMessage)
{
    DebugOutputCapture capture;
    SerialPort port;
    SerialPortConfig read;

    EXPECT_FALSE (port.setConfig (SerialPortConfig::boardLineSetting()));
    EXPECT_FALSE (port.getConfig (read));
    EXPECT_TRUE (capture.getLines().isEmpty());
}

//==============================================================================
TEST (SerialPort, AHeldPortCannotBeOpenedAgainInThisProcess)
{
    PseudoTerminal pty;
    SerialPort first, second;
    ASSERT_TRUE (first.open (pty.getSlavePath()));

    {
        DebugOutputCapture capture;
        EXPECT_FALSE (second.open (pty.getSlavePath()));
        EXPECT_FALSE (second.exists());
        EXPECT_EQ (capture.getLines(), juce::StringArray ("SerialPort::open : open() failed"));
    }

    first.close();
    EXPECT_TRUE (second.open (pty.getSlavePath()));
}

TEST (SerialPort, AHeldPortCannotBeOpenedByAnotherProcess)
{
    PseudoTerminal pty;
    SerialPort held;
    ASSERT_TRUE (held.open (pty.getSlavePath()));

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // The child answers through its exit code, 0 for a refused open and 1 for a successful
        // one. _exit skips destructors and exit handlers, so the child neither runs the parent's
        // cleanup nor goes on with the remaining tests.
        SerialPort other;
        ::_exit (other.open (pty.getSlavePath()) ? 1 : 0);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit; a child killed by a signal fails here.
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the other process opened a held port";
}

TEST (SerialPort, TheDestructorClosesAnOpenPort)
{
    PseudoTerminal pty;

    {
        SerialPort port;
        ASSERT_TRUE (port.open (pty.getSlavePath()));
    }

    SerialPort again;
    // A held port refuses a second open, so this success shows that leaving the scope released the
    // device without a call to close().
    EXPECT_TRUE (again.open (pty.getSlavePath()));
}
