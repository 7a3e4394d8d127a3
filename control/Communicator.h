/*
    The link between a program's window and the player board over the serial
    line: it owns the open port, cuts the board's replies into control messages on
    its own thread, and builds and sends the outgoing control messages.
*/

#pragma once

#include "ControlMessages.h"
#include "TriggerSettings.h"
#include "serial/SerialConnection.h"
#include "serial/SerialLink.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

//==============================================================================
/** The receive side of the control link: cuts a byte stream into frames and
    keeps one complete message at a time in a one-slot mailbox.

    feed() is called by one thread only (the Communicator's receiving thread);
    isMsgReady(), getMessage() and clearMsgReady() may be called by another.
    The receiver writes the buffer only while no message waits and sets the
    ready flag last (release); the reader looks at the buffer only while the
    flag is set (acquire) and then clears it (release).

    Frame: 0xF0 0xAA, the length L of the whole frame (4 to 31), L - 4 payload
    bytes (message code first), 0x55. While a message waits the receiver takes
    no bytes: its feeder holds them back and feeds them, in order, once the
    message has been taken, so no frame is lost behind a message not yet taken.
*/
class FrameReceiver
{
public:
    FrameReceiver() = default;

    /** Back to idle; the buffer is cleared too unless a message still waits. */
    void reset();

    /** Takes one received byte; true when it completed a frame, which then
        waits in the mailbox. Must not be called while a message waits: the
        caller holds its bytes back until the message has been taken (a byte fed
        all the same is refused, so that the waiting message stays intact). */
    bool feed (juce::uint8 b);

    /** True while a complete message waits to be taken. */
    bool isMsgReady() const;

    /** Copies the waiting message to dst (which must hold at least
        controlmsg::maxMessageCount bytes): the payload, then two zero bytes.
        Returns the count copied (controlmsg::messageCountFor the frame's
        length); 0 (nothing copied) when no message waits. */
    int getMessage (juce::uint8* dst) const;

    /** Releases the mailbox so that the receiver takes bytes again. */
    void clearMsgReady();

private:
    //==============================================================================
    // The message's count, then the message itself.
    std::atomic<bool> msgReady { false };
    juce::uint8 msgBuffer[1 + controlmsg::maxMessageCount] {};

    // Receiving thread only: 0 idle, 1 after the start byte, 2 after the sync
    // byte, 3 and up the index within the frame of the next byte.
    int rxState = 0;
    int rxEnd = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrameReceiver)
};

//==============================================================================
/** The board's control link.

    Every public operation is called on the message thread (tavolinctl, which
    has none, calls them on the thread that serves the board, and
    getDeviceInfo on a helper beside it). The receiving thread
    ("Communicator Thread") runs while a port is open; it keeps one complete
    message at a time in a one-slot mailbox and sends a change message when it
    starts, when a message is complete and when it ends. The listener then asks
    getState(), isMsgReady() and getMessage(), and releases the mailbox with
    clearMsgReady(). Bytes that arrive while a message waits are held by the
    receiving thread and framed as soon as the message has been taken, so a
    listener that takes each message gets every reply, however late it comes.

    The frames in both directions, the message codes and the replies' layouts
    are in ControlMessages.h.
*/
class Communicator : public juce::Thread,
                     public juce::ChangeBroadcaster,
                     public SerialLink
{
public:
    Communicator();

    /** Stops the receiving thread; the owner closes the port first. */
    ~Communicator() override;

    //==============================================================================
    /** Opens the port with the board's line setting and starts the receiving
        thread; true on success. Called only while no port is open. */
    bool openPort (const juce::String& path) override;

    /** Stops the receiving thread, then deletes the streams and the port.
        Harmless when no port is open. Must not be called on the receiving thread. */
    void closePort() override;

    bool isPortOpen() override;
    SerialPort::OpenError getOpenError() override;

    /** True when the open port's device has gone away; the receiving thread
        then only waits until closePort(). */
    bool isPortLost() override;

    /** 1 while the receiving thread runs, 0 otherwise. */
    int getState() const;

    /** True while a complete received message waits to be taken. */
    bool isMsgReady() const;

    /** Copies the waiting message to dst (which must hold at least
        controlmsg::maxMessageCount bytes): the message code, its data, then two
        zero bytes. Returns the count copied (controlmsg::messageCountFor the
        frame's length); 0 (nothing copied) when no message waits. Does not
        release the mailbox: call clearMsgReady() for that. */
    int getMessage (juce::uint8* dst);

    /** Releases the mailbox; the receiving thread then goes on with the bytes
        that arrived meanwhile. */
    void clearMsgReady();

    /** Copies the waiting message out and releases the mailbox at once; a
        message with count 0 when none waits. */
    controlmsg::Message takeMessage();

    /** Waits, without running the message loop, until a message waits in the
        mailbox; false when none has come within timeoutMs. For callers that
        have no message loop to receive the change messages. */
    bool waitForMessage (int timeoutMs);

    /** Waits until every frame sent so far has been handed to the device, so
        that closing the port loses none of them; false after timeoutMs, or when
        no port is open or its device has gone away. */
    bool waitUntilSent (int timeoutMs);

    /** The number of bytes the receiving thread has taken from the port since
        this object was made: each has been through the framing, or is held
        behind a message not yet taken. It lets a caller know that bytes it sent
        have reached the link. */
    juce::uint64 getBytesReceived() const;

    //==============================================================================
    // Commands. Each returns true when its frame(s) were queued on the port's
    // output stream, false when nothing was sent (no open port, or a guard).

    /** Version request (0x01), a 200 ms pause on the calling thread, then the
        system information request (0x02). */
    bool getDeviceInfo();

    /** Status request (0x07). */
    bool getDeviceStatus();

    /** Stops all tracks (0x04). */
    bool stopAll();

    /** Output gain in dB (0x05), sent as a signed 16-bit number. */
    bool volume (int gain);

    /** Track control (0x03): code is one of TrackControlCode; tracks of 1000 or
        more are refused. */
    bool controlTrack (int code, int track);

    /** Trigger settings (0x06) for the trigger index 0 to 15 (trigger number
        minus 1); indices of 16 or more are refused. */
    bool setTrigger (const TRIGGER_SETTINGS* settings, int trigger);

    //==============================================================================
    enum TrackControlCode
    {
        TRACK_PLAY_SOLO = 0,
        TRACK_PLAY_POLY = 1,
        TRACK_PAUSE = 2,
        TRACK_RESUME = 3,
        TRACK_STOP = 4,
        TRACK_LOOP_ON = 5,
        TRACK_LOOP_OFF = 6
    };

private:
    //==============================================================================
    void run() override;
    bool isLinkOpen() const;
    bool sendFrame (const controlmsg::Frame& frame);

    //==============================================================================
    // Opened in openPort and closed in closePort, on the message thread; the
    // receiving thread reads its input stream only while it runs.
    SerialConnection connection;

    std::atomic<int> state { 0 };
    bool portOpen = false;                  // message thread only

    // The framing state machine and the one-slot mailbox: the receiving thread
    // feeds it, the message thread takes the messages.
    FrameReceiver receiver;

    std::atomic<juce::uint64> bytesReceived { 0 };

    // Signalled by the receiving thread for each message it completes.
    juce::WaitableEvent messageArrived;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Communicator)
};
