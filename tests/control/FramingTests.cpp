#include "ControlTestSupport.h"
#include "support/BoardSimulator.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    /** A link opened on a simulated board. */
    struct LinkOnBoard
    {
        LinkOnBoard()
        {
            EXPECT_TRUE (link.openPort (board.getSlavePath()));
        }

        ~LinkOnBoard()
        {
            link.closePort();
        }

        /** Sends the bytes from the board and waits until the link has taken all of them. */
        bool sendAndWaitTaken (const Bytes& bytes)
        {
            const auto target = link.getBytesReceived() + bytes.size();
            board.sendRaw (bytes);
            return waitUntil ([&] { return link.getBytesReceived() >= target; }, 3000);
        }

        BoardSimulator board;
        Communicator link;
    };

    struct NoiseCase
    {
        const char* name;
        Bytes noise;
    };
}

// Broken frames are dropped at once, and the well-formed frame right behind them
// is received. A broken frame taken as a message would block the good one.
TEST (ControlFraming, BrokenFramesAreDroppedAndTheNextFrameArrives)
{
    const std::vector<NoiseCase> cases {
        { "nothing before",  {} },
        { "wrong sync",      { 0xF0, 0xF0, 0xAA, 0x05, 0x01, 0x55 } },
        { "wrong end byte",  { 0xF0, 0xAA, 0x05, 0x01, 0x54 } },
        { "length 0",        { 0xF0, 0xAA, 0x00 } },
        { "length 1",        { 0xF0, 0xAA, 0x01 } },
        { "length 2",        { 0xF0, 0xAA, 0x02 } },
        { "length 3",        { 0xF0, 0xAA, 0x03, 0x55 } },
        { "length 32",       { 0xF0, 0xAA, 0x20 } },
        { "stray bytes",     { 0x55, 0xAA, 0x00, 0x13 } },
    };

    const auto goodFrame = BoardSimulator::makeFrame (0x82, { 0x0E, 0x10, 0x02 });
    const Bytes expectedMessage { 0x82, 0x0E, 0x10, 0x02, 0x00, 0x00 };

    LinkOnBoard t;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        ASSERT_TRUE (t.sendAndWaitTaken (c.noise + goodFrame));
        ASSERT_TRUE (t.link.isMsgReady());
        EXPECT_EQ (takeMessage (t.link), expectedMessage);
        t.link.clearMsgReady();
    }
}

TEST (ControlFraming, ShortestVersionFrameGivesCodeAndTwoZeros)
{
    LinkOnBoard t;

    ASSERT_TRUE (t.sendAndWaitTaken ({ 0xF0, 0xAA, 0x05, 0x01, 0x55 }));
    ASSERT_TRUE (t.link.isMsgReady());
    EXPECT_EQ (takeMessage (t.link), (Bytes { 0x01, 0x00, 0x00 }));
}

TEST (ControlFraming, RepliesSplitDelayedOrAfterGarbageArrive)
{
    LinkOnBoard t;
    t.board.setPlayingVoices (3);
    t.board.setReplySplit (1, 1);
    t.board.setReplyDelay (20);
    t.board.setGarbageBeforeReply ({ 0xF0, 0xAA, 0x02 });

    ASSERT_TRUE (t.link.getDeviceStatus());
    ASSERT_TRUE (waitUntil ([&] { return t.link.isMsgReady(); }, 3000));

    // Three voices: code, six data bytes, two zeros; n = 9.
    EXPECT_EQ (takeMessage (t.link), (Bytes { 0x83, 1, 1, 1, 1, 1, 1, 0, 0 }));
    t.link.clearMsgReady();

    t.board.setVersionText ("v2.17b");
    t.board.setReplySplit (3, 2);
    t.board.setGarbageBeforeReply ({ 0x00, 0xF0, 0x13 });

    ASSERT_TRUE (t.link.getDeviceInfo());
    ASSERT_TRUE (waitUntil ([&] { return t.board.getNumRepliesSent() == 2 && t.link.isMsgReady(); }, 3000));

    const auto version = takeMessage (t.link);
    ASSERT_EQ (version.size(), 9u);
    EXPECT_EQ (version[0], 0x81);
    EXPECT_EQ (std::string (version.begin() + 1, version.end() - 2), "v2.17b");
}

// Frames that arrive while a message waits are held by the link, not dropped:
// each follows, in order, once the one before has been taken.
TEST (ControlFraming, FramesThatArriveWhileAMessageWaitsFollowOnceItIsTaken)
{
    LinkOnBoard t;
    const auto first = BoardSimulator::makeFrame (0x81, { 'o', 'n', 'e' });
    const auto second = BoardSimulator::makeFrame (0x81, { 't', 'w', 'o' });
    const auto third = BoardSimulator::makeFrame (0x83, { 1, 2 });

    // All three have reached the link before the first is taken.
    ASSERT_TRUE (t.sendAndWaitTaken (first + Bytes { 0x13, 0x55 } + second + third));
    ASSERT_TRUE (t.link.isMsgReady());
    EXPECT_EQ (takeMessage (t.link), (Bytes { 0x81, 'o', 'n', 'e', 0, 0 }));

    // Reading does not release the mailbox; only clearMsgReady does.
    EXPECT_TRUE (t.link.isMsgReady());
    EXPECT_EQ (takeMessage (t.link), (Bytes { 0x81, 'o', 'n', 'e', 0, 0 }));
    t.link.clearMsgReady();

    ASSERT_TRUE (waitUntil ([&] { return t.link.isMsgReady(); }, 3000));
    EXPECT_EQ (takeMessage (t.link), (Bytes { 0x81, 't', 'w', 'o', 0, 0 }));
    t.link.clearMsgReady();

    ASSERT_TRUE (waitUntil ([&] { return t.link.isMsgReady(); }, 3000));
    EXPECT_EQ (takeMessage (t.link), (Bytes { 0x83, 1, 2, 0, 0 }));
    t.link.clearMsgReady();

    // Nothing else was on the line.
    ASSERT_TRUE (t.sendAndWaitTaken ({ 0x00 }));
    EXPECT_FALSE (t.link.isMsgReady());
}

// A listener that takes one message on each change message, as the windows do,
// gets every frame of a burst that the board sends at once.
TEST (ControlFraming, AListenerTakingEachMessageGetsEveryFrameOfABurst)
{
    struct Taker : public juce::ChangeListener
    {
        explicit Taker (Communicator& l) : link (l)     { link.addChangeListener (this); }
        ~Taker() override                               { link.removeChangeListener (this); }

        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            if (! link.isMsgReady())
                return;

            taken.push_back (takeMessage (link));
            link.clearMsgReady();
        }

        Communicator& link;
        std::vector<Bytes> taken;
    };

    LinkOnBoard t;
    Taker taker (t.link);

    Bytes burst;
    std::vector<Bytes> expected;

    for (uint8_t i = 0; i < 40; ++i)
    {
        burst = burst + BoardSimulator::makeFrame (0x83, Bytes (i % 5, i));
        expected.push_back (Bytes { 0x83 } + Bytes (i % 5, i) + Bytes { 0, 0 });
    }

    t.board.sendRaw (burst);
    ASSERT_TRUE (waitUntil ([&] { return taker.taken.size() >= expected.size(); }, 5000));
    EXPECT_EQ (taker.taken, expected);
}

// The count handed out covers two bytes behind the payload; they are zero even
// when a longer frame filled those places before.
TEST (ControlFraming, NoStaleBytesBehindAShortPayload)
{
    LinkOnBoard t;

    ASSERT_TRUE (t.sendAndWaitTaken (BoardSimulator::makeFrame (0x81, { 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h' })));
    EXPECT_EQ (takeMessage (t.link), (Bytes { 0x81, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0, 0 }));
    t.link.clearMsgReady();

    ASSERT_TRUE (t.sendAndWaitTaken (BoardSimulator::makeFrame (0x83, { 0x07 })));
    EXPECT_EQ (takeMessage (t.link), (Bytes { 0x83, 0x07, 0, 0 }));
    t.link.clearMsgReady();

    ASSERT_TRUE (t.sendAndWaitTaken ({ 0xF0, 0xAA, 0x04, 0x55 }));
    EXPECT_EQ (takeMessage (t.link), (Bytes { 0, 0 }));
}

TEST (ControlFraming, LongestFrameIsTakenWhole)
{
    LinkOnBoard t;
    Bytes data;

    for (uint8_t i = 0; i < 26; ++i)
        data.push_back ((uint8_t) (0x30 + i));

    ASSERT_TRUE (t.sendAndWaitTaken (BoardSimulator::makeFrame (0x81, data)));
    ASSERT_TRUE (t.link.isMsgReady());
    EXPECT_EQ (takeMessage (t.link), (Bytes { 0x81 } + data + Bytes { 0, 0 }));
}
