/*
 * Plays a control board on the master side of a pseudo-terminal, so that a test can see what its
 * code sends and choose what it gets back. The simulator's thread reads chunks in run(), cuts them
 * into frames in takeByte() and replies to known requests in answer(). The test shares settings,
 * logs and counters with it under lock, and changed is signalled when bytes, frames or replies are
 * added. A second mutex, writeLock, keeps output from mixing; lock may be taken while it is held,
 * so code holding lock must not wait for writeLock.
 */
#include "BoardSimulator.h"

#include <juce_core/juce_core.h>

namespace
{
    constexpr uint8_t startByte = 0xF0;
    constexpr uint8_t syncByte = 0xAA;
    constexpr uint8_t endByte = 0x55;
    // Both limits apply to the length byte, which counts the whole frame. A frame of 4 has no room
    // for a code, so frame[3] is then the end byte 0x55, which answer() leaves without a reply.
    constexpr size_t minFrameLength = 4;
    constexpr size_t maxFrameLength = 31;

    /** How long the thread waits for bytes before it looks at its stop flag. */
    constexpr int pollIntervalMs = 20;
}

//==============================================================================
BoardSimulator::BoardSimulator()
{
    thread = std::thread ([this] { run(); });
}

BoardSimulator::~BoardSimulator()
{
    {
        const std::lock_guard<std::mutex> sl (lock);
        // Set under the lock so that waitForStop() cannot test the flag, miss the notification and
        // then sleep out its full time.
        stopRequested = true;
    }

    changed.notify_all();
    thread.join();
    pty.hangUp();
}

//==============================================================================
void BoardSimulator::setVersionText (const std::string& text)
{
    const std::lock_guard<std::mutex> sl (lock);
    versionText = text;
}

void BoardSimulator::setSystemInfo (int newVoices, int newTracks)
{
    const std::lock_guard<std::mutex> sl (lock);
    voices = newVoices;
    tracks = newTracks;
}

// A negative count becomes 0, as casting it to size_t would ask for a huge vector.
void BoardSimulator::setPlayingVoices (int count)
{
    // Each voice plays track 257 (bytes 0x01 0x01).
    setPlayingTracks (std::vector<int> ((size_t) std::max (0, count), 0x0101));
}

void BoardSimulator::setPlayingTracks (const std::vector<int>& trackNumbers)
{
    const std::lock_guard<std::mutex> sl (lock);
    playingTracks = trackNumbers;
}

void BoardSimulator::setReplyDelay (int milliseconds)
{
    const std::lock_guard<std::mutex> sl (lock);
    replyDelayMs = milliseconds;
}

void BoardSimulator::setReplySplit (int pieceSize, int pauseMs)
{
    const std::lock_guard<std::mutex> sl (lock);
    splitPieceSize = pieceSize;
    splitPauseMs = pauseMs;
}

void BoardSimulator::setGarbageBeforeReply (const Bytes& newGarbage)
{
    const std::lock_guard<std::mutex> sl (lock);
    garbage = newGarbage;
}

void BoardSimulator::setAnswering (bool shouldAnswer)
{
    const std::lock_guard<std::mutex> sl (lock);
    answering = shouldAnswer;
}

//==============================================================================
void BoardSimulator::sendRaw (const Bytes& bytes)
{
    const std::lock_guard<std::mutex> sl (writeLock);
    writeLocked (bytes);
}

void BoardSimulator::sendFrame (uint8_t code, const Bytes& data)
{
    sendRaw (makeFrame (code, data));
}

BoardSimulator::Bytes BoardSimulator::makeFrame (uint8_t code, const Bytes& data)
{
    // The length byte counts start, sync, length, code and end as well as the data: no data gives
    // F0 AA 05 code 55. It is a single byte, so the data must not exceed 250 bytes.
    Bytes frame { startByte, syncByte, (uint8_t) (data.size() + 5), code };
    frame.insert (frame.end(), data.begin(), data.end());
    frame.push_back (endByte);
    return frame;
}

//==============================================================================
std::vector<BoardSimulator::Bytes> BoardSimulator::getReceivedFrames() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return frames;
}

size_t BoardSimulator::getNumReceivedFrames() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return frames.size();
}

BoardSimulator::Bytes BoardSimulator::getReceivedBytes() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return receivedBytes;
}

bool BoardSimulator::waitForFrames (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> sl (lock);
    return changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&] { return frames.size() >= count; });
}

bool BoardSimulator::waitForBytes (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> sl (lock);
    return changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&] { return receivedBytes.size() >= count; });
}

void BoardSimulator::clearReceived()
{
    // A half-received frame in partial stays, so it can still complete and be counted after the
    // clear; the reply counter stays too.
    const std::lock_guard<std::mutex> sl (lock);
    frames.clear();
    receivedBytes.clear();
}

int BoardSimulator::getNumRepliesSent() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return repliesSent;
}

double BoardSimulator::getLastReplyTime() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return lastReplyTime;
}

bool BoardSimulator::waitForReplies (int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> sl (lock);
    return changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&] { return repliesSent >= count; });
}

//==============================================================================
void BoardSimulator::run()
{
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> sl (lock);

            if (stopRequested)
                return;
        }

        uint8_t chunk[256];
        const auto n = pty.readSome (chunk, sizeof (chunk), pollIntervalMs);

        if (n == 0)
            continue;

        if (n < 0)
        {
            // No program has the slave side open (or it just closed it): the master
            // reports a hang-up at once, so rest instead of polling again straight away.
            if (waitForStop (pollIntervalMs))
                return;

            continue;
        }

        {
            const std::lock_guard<std::mutex> sl (lock);
            receivedBytes.insert (receivedBytes.end(), chunk, chunk + n);
        }

        changed.notify_all();

        for (int i = 0; i < n; ++i)
            takeByte (chunk[i]);
    }
}

void BoardSimulator::takeByte (uint8_t b)
{
    const auto size = partial.size();

    // A byte that does not fit its place drops the partial frame but may itself start a new one:
    // in F0 F0 AA the second F0 fails as sync, is kept as start, and AA then fits.
    if ((size == 0 && b != startByte)
        || (size == 1 && b != syncByte)
        || (size == 2 && (b < minFrameLength || b > maxFrameLength)))
    {
        partial.clear();

        if (b == startByte)
            partial.push_back (b);

        return;
    }

    partial.push_back (b);

    if (partial.size() < 3 || partial.size() < partial[2])
        return;

    if (b == endByte)
    {
        const auto frame = partial;
        partial.clear();

        {
            const std::lock_guard<std::mutex> sl (lock);
            // Recorded before the reply is made, so waitForFrames() may return while the answer is
            // still on its way; waitForReplies() covers that.
            frames.push_back (frame);
        }

        changed.notify_all();
        answer (frame);
        return;
    }

    // A wrong end byte discards the candidate whole; its bytes are not searched for another start.
    partial.clear();
}

void BoardSimulator::answer (const Bytes& frame)
{
    Bytes reply;
    Bytes garbageFirst;
    int delayMs = 0, pieceSize = 0, pauseMs = 0;

    {
        const std::lock_guard<std::mutex> sl (lock);

        if (! answering)
            return;

        switch (frame[3])
        {
            case 0x01:
                reply = makeFrame (0x81, Bytes (versionText.begin(), versionText.end()));
                break;

            case 0x02:
                // With the default 14 voices and 528 tracks (0x0210) the data is 0E 10 02, low
                // track byte first.
                reply = makeFrame (0x82, { (uint8_t) voices, (uint8_t) (tracks & 0xff), (uint8_t) ((tracks >> 8) & 0xff) });
                break;

            case 0x07:
            {
                Bytes entries;

                for (auto track : playingTracks)
                {
                    entries.push_back ((uint8_t) (track & 0xff));
                    entries.push_back ((uint8_t) (track >> 8));
                }

                reply = makeFrame (0x83, entries);
                break;
            }

            default:
                return;
        }

        // Copied under lock so that the slow part runs without it; a setter called during a reply
        // takes effect on the next one.
        garbageFirst = garbage;
        delayMs = replyDelayMs;
        pieceSize = splitPieceSize;
        pauseMs = splitPauseMs;
    }

    if (delayMs > 0 && waitForStop (delayMs))
        return;

    {
        // Held through the pauses between pieces, so sendRaw() from the test waits until the reply
        // is complete.
        const std::lock_guard<std::mutex> sl (writeLock);
        writeLocked (garbageFirst);

        if (pieceSize <= 0)
        {
            writeLocked (reply);
        }
        else
        {
            // A 7-byte reply in pieces of 3 goes out as 3, 3 and 1 bytes; std::min() stops the
            // last piece at the end.
            for (size_t i = 0; i < reply.size(); i += (size_t) pieceSize)
            {
                if (i > 0 && pauseMs > 0 && waitForStop (pauseMs))
                    return;

                writeLocked (Bytes (reply.begin() + (long) i,
                                    reply.begin() + (long) std::min (reply.size(), i + (size_t) pieceSize)));
            }
        }
    }

    {
        const std::lock_guard<std::mutex> sl (lock);
        ++repliesSent;
        lastReplyTime = juce::Time::getMillisecondCounterHiRes();
    }

    changed.notify_all();
}

void BoardSimulator::writeLocked (const Bytes& bytes)
{
    // When nobody listens on the slave side the bytes are lost, as on a real line.
    pty.writeAll (bytes.data(), bytes.size());
}

bool BoardSimulator::waitForStop (int milliseconds)
{
    std::unique_lock<std::mutex> sl (lock);
    // True means stop. Other signals on changed wake this wait too, but the predicate sends it
    // back to sleep for the remaining time.
    return changed.wait_for (sl, std::chrono::milliseconds (milliseconds), [this] { return stopRequested; });
}
