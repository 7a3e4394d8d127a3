/*
    A stand-in for the player board on a pseudo-terminal: the code under test
    opens getSlavePath() as its serial port, the simulator reads and answers on
    the master side.

    A thread cuts the bytes it receives into control frames (0xF0 0xAA L code
    data... 0x55), records every frame, and answers the requests:

        0x01 version request            -> 0x81 + the version text
        0x02 system information request -> 0x82 + voices (1 byte) + tracks (2 bytes, LE)
        0x07 status request             -> 0x83 + each playing voice's track (2 bytes)

    Other frames are only recorded. Replies can be delayed, split into pieces, or
    preceded by garbage; the test can also send raw bytes or frames of its own.

    Usage:
        BoardSimulator board;
        communicator.openPort (board.getSlavePath());
        communicator.getDeviceStatus();
        ASSERT_TRUE (board.waitForFrames (1, 2000));
        EXPECT_EQ (board.getReceivedFrames()[0], BoardSimulator::makeFrame (0x07));
*/

#pragma once

#include "PseudoTerminal.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BoardSimulator
{
public:
    using Bytes = std::vector<uint8_t>;

    /** Creates the pseudo-terminal and starts the simulator's thread. */
    BoardSimulator();

    /** Stops the thread and closes the master side. */
    ~BoardSimulator();

    /** The device path the code under test opens. */
    const std::string& getSlavePath() const     { return pty.getSlavePath(); }

    /** True while the code under test holds the line open. */
    bool isSlaveOpen() const                    { return pty.isSlaveOpen(); }

    /** Lets the code under test open the line again (PseudoTerminal::resetLineSettings). */
    void resetLineSettings()                    { pty.resetLineSettings(); }

    //==============================================================================
    // What the board answers.

    void setVersionText (const std::string& text);
    void setSystemInfo (int voices, int tracks);
    void setPlayingVoices (int count);

    /** The tracks that play, one voice each, as the status reply lists them. */
    void setPlayingTracks (const std::vector<int>& trackNumbers);

    /** Waits this long before each reply (simulated board time, not a test wait). */
    void setReplyDelay (int milliseconds);

    /** Writes each reply in pieces of pieceSize bytes with pauseMs between them;
        a pieceSize of 0 writes replies whole (the default). */
    void setReplySplit (int pieceSize, int pauseMs);

    /** Bytes written before every reply, e.g. a broken frame; empty by default. */
    void setGarbageBeforeReply (const Bytes& garbage);

    /** Turns answering on or off (on by default); frames are recorded either way. */
    void setAnswering (bool shouldAnswer);

    //==============================================================================
    // What the board sends on its own.

    /** Writes the bytes to the line as they are. */
    void sendRaw (const Bytes& bytes);

    /** Writes one well-formed frame with the code and data. */
    void sendFrame (uint8_t code, const Bytes& data = {});

    /** A well-formed frame: F0 AA L code data... 55. */
    static Bytes makeFrame (uint8_t code, const Bytes& data = {});

    //==============================================================================
    // What the board received. All accessors are thread-safe.

    /** Every well-formed frame received so far, whole (start to end byte). */
    std::vector<Bytes> getReceivedFrames() const;
    size_t getNumReceivedFrames() const;

    /** Every byte received so far, frames or not. */
    Bytes getReceivedBytes() const;

    /** Waits until at least count frames have been received; false after timeoutMs.
        Does not run the message loop. */
    bool waitForFrames (size_t count, int timeoutMs) const;

    /** Waits until at least count bytes have been received; false after timeoutMs. */
    bool waitForBytes (size_t count, int timeoutMs) const;

    /** Forgets the frames and bytes received so far. */
    void clearReceived();

    /** Replies written so far, and juce::Time::getMillisecondCounterHiRes() just
        after the last byte of the latest reply was written. */
    int getNumRepliesSent() const;
    double getLastReplyTime() const;

    /** Waits until at least count replies have been written; false after timeoutMs.
        Does not run the message loop. */
    bool waitForReplies (int count, int timeoutMs) const;

private:
    //==============================================================================
    void run();
    void takeByte (uint8_t b);
    void answer (const Bytes& frame);
    void writeLocked (const Bytes& bytes);
    bool waitForStop (int milliseconds);

    PseudoTerminal pty;

    mutable std::mutex lock;                  // guards everything below, except the writing
    mutable std::condition_variable changed;
    std::string versionText { "v1.00" };
    int voices = 14;
    int tracks = 528;
    std::vector<int> playingTracks;
    int replyDelayMs = 0;
    int splitPieceSize = 0;
    int splitPauseMs = 0;
    Bytes garbage;
    bool answering = true;
    std::vector<Bytes> frames;
    Bytes receivedBytes;
    int repliesSent = 0;
    double lastReplyTime = 0.0;
    bool stopRequested = false;

    std::mutex writeLock;                     // keeps replies and raw writes whole

    Bytes partial;                            // simulator thread only: the frame being received

    std::thread thread;
};
