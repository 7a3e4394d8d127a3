/*
    The port holder: a device with its two streams opened and closed as one, a
    line that refuses its settings, and the low-latency request.
*/

#include "serial/SerialConnection.h"
#include "support/PseudoTerminal.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

//==============================================================================
TEST (SerialConnection, OpensThePortWithItsStreamsAndClosesThemAll)
{
    PseudoTerminal pty;
    SerialConnection connection;

    EXPECT_FALSE (connection.isOpen());
    EXPECT_EQ (connection.getInputStream(), nullptr);
    EXPECT_EQ (connection.getOutputStream(), nullptr);
    connection.close();     // harmless while closed

    ASSERT_TRUE (connection.open (pty.getSlavePath(), SerialPortConfig::boardLineSetting()));
    EXPECT_TRUE (connection.isOpen());
    EXPECT_EQ (connection.getPath(), juce::String (pty.getSlavePath()));
    EXPECT_TRUE (pty.isSlaveOpen());

    // Both streams work on the line.
    const juce::uint8 out[3] = { 0xf0, 0xaa, 0x05 };
    connection.getOutputStream()->write (out, sizeof (out));
    EXPECT_EQ (pty.readExactly (3), (std::vector<uint8_t> { 0xf0, 0xaa, 0x05 }));
    pty.write (std::vector<uint8_t> { 0x55 });
    EXPECT_TRUE (connection.getInputStream()->waitForBytes (1, 5000));

    connection.close();
    EXPECT_FALSE (connection.isOpen());
    EXPECT_EQ (connection.getInputStream(), nullptr);
    EXPECT_EQ (connection.getPath(), juce::String());
    EXPECT_FALSE (pty.isSlaveOpen());
}

TEST (SerialConnection, AMissingDeviceLeavesItClosed)
{
    DebugOutputCapture capture;
    SerialConnection connection;

    EXPECT_FALSE (connection.open ("/dev/tavolin-no-such-adapter", SerialPortConfig::boardLineSetting()));
    EXPECT_FALSE (connection.isOpen());
    EXPECT_EQ (connection.getInputStream(), nullptr);
    EXPECT_TRUE (capture.getLines().contains ("SerialPort::open : open() failed"));
}

TEST (SerialConnection, ALineThatRefusesItsSettingsIsNotUsed)
{
    // A pseudo-terminal that took the board's line setting once refuses it when
    // it is opened again with nothing changed in between.
    PseudoTerminal pty;

    {
        SerialConnection first;
        ASSERT_TRUE (first.open (pty.getSlavePath(), SerialPortConfig::boardLineSetting()));
    }

    DebugOutputCapture capture;
    SerialConnection connection;

    EXPECT_FALSE (connection.open (pty.getSlavePath(), SerialPortConfig::boardLineSetting()));
    EXPECT_FALSE (connection.isOpen());
    EXPECT_FALSE (pty.isSlaveOpen());

    const auto lines = capture.getLines();
    EXPECT_TRUE (lines.contains ("SerialPort::setConfig : can't set port settings")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("SerialConnection::open : line settings refused, port not used: "
                                 + juce::String (pty.getSlavePath())))
        << lines.joinIntoString ("\n");

    // With its settings put back, the same line opens again.
    pty.resetLineSettings();
    EXPECT_TRUE (connection.open (pty.getSlavePath(), SerialPortConfig::boardLineSetting()));
}

TEST (SerialConnection, LowLatencyIsAskedForOnOpenAndItsRefusalIsHarmless)
{
    SerialPort closedPort;
    EXPECT_EQ (closedPort.getLowLatency(), SerialPort::LowLatency::notRequested);

    // A pseudo-terminal has no latency setting: the request is made, refused,
    // and the port works all the same, without a word on the debug output.
    PseudoTerminal pty;
    DebugOutputCapture capture;
    SerialConnection connection;

    ASSERT_TRUE (connection.open (pty.getSlavePath(), SerialPortConfig::boardLineSetting()));
    EXPECT_EQ (connection.getPort()->getLowLatency(), SerialPort::LowLatency::unsupported);
    EXPECT_TRUE (capture.getLines().isEmpty()) << capture.getLines().joinIntoString ("\n");

    pty.write (std::vector<uint8_t> { 1, 2, 3 });
    EXPECT_TRUE (connection.getInputStream()->waitForBytes (3, 5000));
}
