/*
 * Calls the link's commands on an open port and compares, byte for byte, what comes out at the
 * other end of a pseudo-terminal. Each table row holds a call, the result it must return and the
 * bytes it must write, none for a refused call. One link and one terminal serve all rows in turn,
 * so bytes left over from one row would upset the next.
 */
#include "ControlTestSupport.h"
#include "support/PseudoTerminal.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    const Bytes stopAllFrame { 0xF0, 0xAA, 0x05, 0x04, 0x55 };

    // In the expected frame the volume of -5 is the single byte 0xFB, and track 16 is 0x10, 0x00.
    TRIGGER_SETTINGS triggerThreeSettings()
    {
        TRIGGER_SETTINGS s;
        s.interfaceType = triggercodes::INTERFACE_CONTACT_CLOSURE;
        s.invert = false;
        s.triggerType = triggercodes::TRIGGER_EDGE;
        s.retrigger = true;
        s.polyphonic = true;
        s.function = triggercodes::FUNCTION_NEXT;
        s.volume = -5;
        s.lowTrack = 1;
        s.highTrack = 16;
        return s;
    }

    // Retrigger and polyphonic are left at the record's defaults, which the expected frame shows
    // as two zero bytes. The low track, 999, is above the high one, 300, and both are still sent
    // as they are.
    TRIGGER_SETTINGS lastTriggerSettings()
    {
        TRIGGER_SETTINGS s;
        s.interfaceType = triggercodes::INTERFACE_ACTIVE;
        s.invert = true;
        s.triggerType = triggercodes::TRIGGER_LEVEL;
        s.function = triggercodes::FUNCTION_VOLUME_DN;
        s.volume = 10;
        s.lowTrack = 999;
        s.highTrack = 300;
        return s;
    }

    struct CommandCase
    {
        const char* name;
        // A std::function, because the trigger rows capture the records of the test by reference;
        // those must outlive the table.
        std::function<bool (Communicator&)> send;
        bool expectedResult;
        Bytes expectedBytes;
    };
}

// Every command goes through a real link on a pseudo-terminal; after each one a
// stop-all frame follows as a marker, so a refused command is seen to send nothing.
TEST (ControlCommands, SendByteExactFrames)
{
    const auto trigger3 = triggerThreeSettings();
    const auto trigger16 = lastTriggerSettings();

    // The third byte counts the whole frame, and track numbers and the volume command's value go
    // low byte first: 999 is 3 * 256 + 231, so 0xE7, 0x03. The rows also mark the limits: track
    // 1000 and trigger index 16 are refused, while index -1 is sent as 0xFF.
    const std::vector<CommandCase> cases {
        { "controlTrack (1, 999)",  [] (Communicator& c) { return c.controlTrack (1, 999); },   true,  { 0xF0, 0xAA, 0x08, 0x03, 0x01, 0xE7, 0x03, 0x55 } },
        { "controlTrack (0, 0)",    [] (Communicator& c) { return c.controlTrack (0, 0); },     true,  { 0xF0, 0xAA, 0x08, 0x03, 0x00, 0x00, 0x00, 0x55 } },
        { "controlTrack (6, -1)",   [] (Communicator& c) { return c.controlTrack (6, -1); },    true,  { 0xF0, 0xAA, 0x08, 0x03, 0x06, 0xFF, 0xFF, 0x55 } },
        { "controlTrack (1, 1000)", [] (Communicator& c) { return c.controlTrack (1, 1000); },  false, {} },
        { "volume (-10)",           [] (Communicator& c) { return c.volume (-10); },            true,  { 0xF0, 0xAA, 0x07, 0x05, 0xF6, 0xFF, 0x55 } },
        { "volume (10)",            [] (Communicator& c) { return c.volume (10); },             true,  { 0xF0, 0xAA, 0x07, 0x05, 0x0A, 0x00, 0x55 } },
        { "volume (-80)",           [] (Communicator& c) { return c.volume (-80); },            true,  { 0xF0, 0xAA, 0x07, 0x05, 0xB0, 0xFF, 0x55 } },
        { "stopAll",                [] (Communicator& c) { return c.stopAll(); },               true,  { 0xF0, 0xAA, 0x05, 0x04, 0x55 } },
        { "getDeviceStatus",        [] (Communicator& c) { return c.getDeviceStatus(); },       true,  { 0xF0, 0xAA, 0x05, 0x07, 0x55 } },
        { "getDeviceInfo",          [] (Communicator& c) { return c.getDeviceInfo(); },         true,  { 0xF0, 0xAA, 0x05, 0x01, 0x55, 0xF0, 0xAA, 0x05, 0x02, 0x55 } },
        { "setTrigger trigger 3",   [&] (Communicator& c) { return c.setTrigger (&trigger3, 2); }, true,
          { 0xF0, 0xAA, 0x11, 0x06, 0x02, 0x01, 0x00, 0x01, 0x01, 0x01, 0x02, 0xFB, 0x01, 0x00, 0x10, 0x00, 0x55 } },
        { "setTrigger trigger 16",  [&] (Communicator& c) { return c.setTrigger (&trigger16, 15); }, true,
          { 0xF0, 0xAA, 0x11, 0x06, 0x0F, 0x02, 0x01, 0x02, 0x00, 0x00, 0x09, 0x0A, 0xE7, 0x03, 0x2C, 0x01, 0x55 } },
        { "setTrigger index -1",    [&] (Communicator& c) { return c.setTrigger (&trigger3, -1); }, true,
          { 0xF0, 0xAA, 0x11, 0x06, 0xFF, 0x01, 0x00, 0x01, 0x01, 0x01, 0x02, 0xFB, 0x01, 0x00, 0x10, 0x00, 0x55 } },
        { "setTrigger index 16",    [&] (Communicator& c) { return c.setTrigger (&trigger3, 16); }, false, {} },
        { "setTrigger no record",   [] (Communicator& c) { return c.setTrigger (nullptr, 0); },  false, {} },
    };

    PseudoTerminal pty;
    Communicator link;
    ASSERT_TRUE (link.openPort (pty.getSlavePath()));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        EXPECT_EQ (c.send (link), c.expectedResult);
        // Without its marker a row could not be told from the next, so a failure here ends the
        // test.
        ASSERT_TRUE (link.stopAll());

        // Anything sent beyond the expected bytes shows up in the next row's read.
        const auto expected = c.expectedBytes + stopAllFrame;
        // For a refused command the expected bytes are just the five of the marker.
        EXPECT_EQ (pty.readExactly (expected.size(), 2000), expected);
    }

    // The last row has no next row to reveal extra bytes, so one more marker is sent and must
    // arrive alone.
    ASSERT_TRUE (link.stopAll());
    EXPECT_EQ (pty.readExactly (stopAllFrame.size(), 2000), stopAllFrame);
    link.closePort();
}
