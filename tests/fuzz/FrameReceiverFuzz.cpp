/*
    Fuzz target: the control link's receive state machine (FrameReceiver::feed)
    fed arbitrary byte streams the way the link's thread feeds it, with a
    reader that takes each message after a delay. No stream or thread stands in
    between, and an input costs no allocation: the messages are kept in
    buffers of their largest size, made once.

    Input: the first byte is the reader's delay, the number of further stream
    bytes that arrive after a message completes before the reader takes it and
    releases the mailbox (255: the reader never takes it). The other bytes are
    the stream. Bytes that arrive while a message waits are held, as the link
    holds them, and fed once the message has been taken.

    Aborts when:
    - a message handed out is not a well-formed frame that appeared whole in the
      stream: F0 AA L, L - 4 payload bytes, 55, with 4 <= L <= 31, and the copy
      holds n = L - 2 bytes, the payload followed by two zero bytes;
    - the receiver and a reference model of the framing rules disagree about
      any byte (a length byte of 0, 1, 2, 3 or 32 and up drops the frame at once);
    - a frame of the stream is lost: a reader that takes every message gets
      every frame the model finds, in order, whatever its delay;
    - the waiting message changes before the reader takes it.
*/

#include "control/Communicator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
    void check (bool condition, const char* what, size_t index)
    {
        if (condition)
            return;

        std::fprintf (stderr, "frame receiver: %s (stream byte %zu)\n", what, index);
        std::abort();
    }

    /** A message as the receiver hands it out: count bytes. */
    struct Message
    {
        std::array<uint8_t, controlmsg::maxMessageCount> bytes {};
        size_t count = 0;

        bool operator== (const Message& other) const
        {
            return count == other.count && std::equal (bytes.begin(), bytes.begin() + (long) count, other.bytes.begin());
        }

        bool operator!= (const Message& other) const    { return ! (*this == other); }
    };

    //==============================================================================
    /** The framing rules, written again from scratch as a plain parser. */
    class FramingModel
    {
    public:
        /** True when b completes a frame. */
        bool take (uint8_t b)
        {
            switch (step)
            {
                case Step::idle:
                    if (b == 0xF0)
                        step = Step::sync;

                    return false;

                case Step::sync:
                    step = (b == 0xAA) ? Step::length : Step::idle;
                    return false;

                case Step::length:
                    if (b < 4 || b > 31)
                    {
                        step = Step::idle;
                        return false;
                    }

                    frameLength = b;
                    payloadCount = 0;
                    step = (frameLength == 4) ? Step::end : Step::payload;
                    return false;

                case Step::payload:
                    payload[payloadCount++] = b;

                    if (payloadCount == frameLength - 4)
                        step = Step::end;

                    return false;

                case Step::end:
                    step = Step::idle;

                    if (b != 0x55)
                        return false;

                    message.bytes = {};
                    std::copy (payload.begin(), payload.begin() + payloadCount, message.bytes.begin());
                    message.count = (size_t) payloadCount + 2;
                    return true;
            }

            return false;
        }

        Message message;

    private:
        enum class Step { idle, sync, length, payload, end };

        Step step = Step::idle;
        int frameLength = 0;
        int payloadCount = 0;
        std::array<uint8_t, 32> payload {};
    };

    /** Copies the waiting message through a buffer of exactly the size the
        receiver may fill (made once), so that AddressSanitizer sees any write
        beyond it. */
    Message copyMessage (const FrameReceiver& receiver)
    {
        static const auto buffer = std::make_unique<uint8_t[]> (controlmsg::maxMessageCount);
        const int count = receiver.getMessage (buffer.get());
        check (count >= 0 && count <= controlmsg::maxMessageCount, "message count out of range", 0);

        Message message;
        std::copy (buffer.get(), buffer.get() + count, message.bytes.begin());
        message.count = (size_t) count;
        return message;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const size_t readerDelay = data[0];
    const bool readerTakes = readerDelay != 255;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    // Kept from input to input, so that each one costs no allocations: an
    // input holds at most one frame for every four bytes.
    static FrameReceiver receiverObject;
    static std::vector<Message> modelFrames, taken;

    if (modelFrames.capacity() < size / 4 + 1)
    {
        modelFrames.reserve (size / 4 + 1);
        taken.reserve (size / 4 + 1);
    }

    auto* receiver = &receiverObject;
    receiver->clearMsgReady();
    receiver->reset();
    FramingModel model;
    modelFrames.clear();
    taken.clear();

    Message waitingMessage;
    size_t fed = 0;             // stream bytes fed so far; the rest of those arrived are held
    size_t completedAt = 0;     // stream bytes arrived when the waiting message completed

    // Feeds the next held byte, as the link's thread does: never while a message waits.
    auto feedNext = [&] (size_t arrived)
    {
        const size_t i = fed++;
        const uint8_t b = stream[i];
        check (! receiver->isMsgReady(), "a byte was fed while a message waited", i);

        uint8_t none[controlmsg::maxMessageCount] = {};
        check (receiver->getMessage (none) == 0, "a message was handed out while none waited", i);

        const bool completed = receiver->feed (b);
        const bool modelCompleted = model.take (b);

        check (completed == modelCompleted, "receiver and model disagree on a completed frame", i);
        check (receiver->isMsgReady() == completed, "ready flag does not follow the fed bytes", i);

        if (modelCompleted)
            modelFrames.push_back (model.message);

        if (! completed)
            return;

        const auto message = copyMessage (*receiver);
        const size_t frameLength = message.count + 2;

        check (frameLength >= 4 && frameLength <= 31, "frame length out of range", i);
        check (i + 1 >= frameLength, "frame longer than the stream so far", i);

        const size_t start = i + 1 - frameLength;
        check (stream[start] == 0xF0 && stream[start + 1] == 0xAA, "frame does not start with F0 AA", i);
        check (stream[start + 2] == frameLength, "length byte does not match the message", i);
        check (stream[i] == 0x55, "frame does not end with 55", i);

        for (size_t k = 0; k + 4 < frameLength; ++k)
            check (message.bytes[k] == stream[start + 3 + k], "payload differs from the stream", i);

        check (message.bytes[frameLength - 4] == 0 && message.bytes[frameLength - 3] == 0, "the two bytes after the payload are not zero", i);
        check (message == model.message, "message differs from the model", i);

        waitingMessage = message;
        completedAt = arrived;
    };

    auto take = [&] (size_t index)
    {
        check (copyMessage (*receiver) == waitingMessage, "the waiting message changed before it was taken", index);
        taken.push_back (waitingMessage);
        receiver->clearMsgReady();
    };

    // Stream byte `arrived` arrives; the reader's turn comes before the feeder's.
    for (size_t arrived = 1; arrived <= length; ++arrived)
    {
        if (receiver->isMsgReady() && readerTakes && arrived - completedAt >= readerDelay)
            take (arrived - 1);

        while (fed < arrived && ! receiver->isMsgReady())
            feedNext (arrived);
    }

    // The stream has ended: the reader takes what waits, the feeder goes on.
    while (readerTakes && (receiver->isMsgReady() || fed < length))
    {
        if (receiver->isMsgReady())
            take (length);

        while (fed < length && ! receiver->isMsgReady())
            feedNext (length);
    }

    if (receiver->isMsgReady())
        check (copyMessage (*receiver) == waitingMessage, "the waiting message changed before it was taken", length);

    // Nothing lost: a reader that takes every message got every frame of the
    // stream; one that never takes got the first, and the rest is still held.
    if (readerTakes)
    {
        check (fed == length, "bytes were left unfed", length);
        check (taken == modelFrames, "a frame of the stream was lost or made up", length);
    }
    else
    {
        check (taken.empty() && modelFrames.size() <= 1, "a reader that never takes got a message", length);
        check (modelFrames.empty() || receiver->isMsgReady(), "the first frame does not wait", length);
    }

    return 0;
}
