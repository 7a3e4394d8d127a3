/*
 * Drives a Communicator through opening, sending, receiving and closing against a simulated board
 * or a plain pseudo-terminal, and checks what goes out on the line and what the link hands back.
 * Replies come in while the test runs on, so the tests wait for a state, a byte count or a ready
 * message before they compare. The link offers one message at a time: a later reply waits until
 * the first is cleared, and a message still waiting outlives closing and reopening. The command
 * methods return whether they sent something, which must be false on a closed link.
 */
#include "ControlTestSupport.h"
#include "support/BoardSimulator.h"
#include "support/PseudoTerminal.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    // The third byte is the length of the whole frame, framing included: five bytes for a code
    // (0x04) without data.
    const Bytes stopAllFrame { 0xF0, 0xAA, 0x05, 0x04, 0x55 };

    /** Calls every command; true when any of them reported that it sent something. */
    bool anyCommandSends (Communicator& link)
    {
        TRIGGER_SETTINGS settings;
        bool any = false;

        // The call stands to the left of ||, so it runs whatever any holds. With any on the left,
        // the first command that sent would keep the later ones from being called.
        any = link.getDeviceInfo() || any;
        any = link.getDeviceStatus() || any;
        any = link.stopAll() || any;
        any = link.volume (-3) || any;
        any = link.controlTrack (0, 12) || any;
        any = link.setTrigger (&settings, 0) || any;
        return any;
    }
}

TEST (ControlLink, ChangeMessagesForThreadStartFrameAndThreadEnd)
{
    BoardSimulator board;
    Communicator link;
    ChangeRecorder recorder (link);

    ASSERT_TRUE (link.openPort (board.getSlavePath()));
    EXPECT_TRUE (link.isPortOpen());
    // Must pass before front() below, and back() at the end of the test, may be used: both need a
    // vector that is not empty.
    ASSERT_TRUE (waitUntil ([&] { return ! recorder.states.empty(); }));
    EXPECT_EQ (recorder.states.front(), 1);
    EXPECT_EQ (link.getState(), 1);

    board.sendFrame (0x83);
    // The empty check comes first because the recorder may have seen no message yet when the
    // condition is first tried.
    ASSERT_TRUE (waitUntil ([&] { return ! recorder.msgReadySeen.empty() && recorder.msgReadySeen.back(); }));
    link.clearMsgReady();

    link.closePort();
    EXPECT_FALSE (link.isPortOpen());
    EXPECT_EQ (link.getState(), 0);
    ASSERT_TRUE (waitUntil ([&] { return recorder.states.back() == 0; }));
}

TEST (ControlLink, NeverOpenedLinkSendsNothingAndClosesHarmlessly)
{
    Communicator link;

    link.closePort();
    link.closePort();

    EXPECT_FALSE (link.isPortOpen());
    EXPECT_EQ (link.getState(), 0);
    EXPECT_FALSE (link.isMsgReady());

    uint8_t copy[controlmsg::maxMessageCount] {};
    EXPECT_EQ (link.getMessage (copy), 0);

    // getDeviceInfo's pause belongs to an open link only.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (anyCommandSends (link));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 150.0);
}

TEST (ControlLink, PortThatCannotOpenLeavesTheLinkClosed)
{
    Communicator link;

    EXPECT_FALSE (link.openPort ("/dev/no-such-adapter"));
    EXPECT_FALSE (link.isPortOpen());
    EXPECT_FALSE (link.isThreadRunning());
    EXPECT_EQ (link.getState(), 0);
    EXPECT_FALSE (anyCommandSends (link));
    link.closePort();
}

TEST (ControlLink, ClosedLinkSendsNothingAndReopens)
{
    PseudoTerminal pty;
    Communicator link;

    ASSERT_TRUE (link.openPort (pty.getSlavePath()));
    link.closePort();
    link.closePort();

    EXPECT_FALSE (link.isThreadRunning());
    EXPECT_FALSE (anyCommandSends (link));

    // Nothing was queued while closed: after reopening only the new frame arrives.
    pty.resetLineSettings();
    ASSERT_TRUE (link.openPort (pty.getSlavePath()));
    ASSERT_TRUE (link.stopAll());
    // A command kept from the closed time would come out ahead of this frame and take its place
    // among the five bytes read.
    EXPECT_EQ (pty.readExactly (stopAllFrame.size(), 2000), stopAllFrame);
    link.closePort();
}

TEST (ControlLink, WaitingMessageSurvivesClosingAndReopening)
{
    BoardSimulator board;
    Communicator link;

    ASSERT_TRUE (link.openPort (board.getSlavePath()));
    board.sendFrame (0x82, { 0x0E, 0x10, 0x02 });
    ASSERT_TRUE (waitUntil ([&] { return link.isMsgReady(); }));
    link.closePort();

    board.resetLineSettings();
    ASSERT_TRUE (link.openPort (board.getSlavePath()));
    ASSERT_TRUE (waitUntil ([&] { return link.getState() == 1; }));
    // The message taken in before the close is still offered, although the port has been closed
    // and opened since.
    EXPECT_TRUE (link.isMsgReady());

    // A reply on the new opening waits behind it, and follows once it is taken.
    const auto before = link.getBytesReceived();
    board.sendFrame (0x83, { 1, 2 });
    // A frame with two data bytes is 5 + 2 = 7 bytes long, so from here on the second reply has
    // come in whole while the first is still untaken.
    ASSERT_TRUE (waitUntil ([&] { return link.getBytesReceived() >= before + 7; }));
    EXPECT_EQ (takeMessage (link), (Bytes { 0x82, 0x0E, 0x10, 0x02, 0, 0 }));
    // Reading the message with the helper does not free the mailbox; clearing the flag does, and
    // lets the held reply move up.
    link.clearMsgReady();

    ASSERT_TRUE (waitUntil ([&] { return link.isMsgReady(); }));
    EXPECT_EQ (takeMessage (link), (Bytes { 0x83, 1, 2, 0, 0 }));
    link.closePort();
}

TEST (ControlLink, ClosingWhileAReplyIsHeldEndsTheThread)
{
    BoardSimulator board;
    Communicator link;

    ASSERT_TRUE (link.openPort (board.getSlavePath()));
    board.sendRaw (BoardSimulator::makeFrame (0x81, { 'a' }) + BoardSimulator::makeFrame (0x81, { 'b' }));
    // Two frames of 5 + 1 = 6 bytes. Once 12 have come in, the first reply is in the mailbox and
    // the second has nowhere to go.
    ASSERT_TRUE (waitUntil ([&] { return link.getBytesReceived() >= 12; }));
    EXPECT_TRUE (link.isMsgReady());

    // The thread that holds the second reply ends (a thread that had to be
    // killed would fail the test with JUCE's assertion).
    link.closePort();
    EXPECT_FALSE (link.isThreadRunning());
    // The first reply can still be read after the close, and the held one has not overwritten it.
    EXPECT_EQ (takeMessage (link), (Bytes { 0x81, 'a', 0, 0 }));
}

TEST (BoardSimulator, RecordsTheFramesItReceives)
{
    BoardSimulator board;
    // Keeps the board silent, so that the count of replies checked below stays at 0.
    board.setAnswering (false);
    Communicator link;
    ASSERT_TRUE (link.openPort (board.getSlavePath()));

    TRIGGER_SETTINGS settings;
    settings.interfaceType = triggercodes::INTERFACE_ACTIVE;
    settings.function = triggercodes::FUNCTION_NORMAL;

    ASSERT_TRUE (link.stopAll());
    ASSERT_TRUE (link.setTrigger (&settings, 4));
    ASSERT_TRUE (link.getDeviceStatus());
    ASSERT_TRUE (board.waitForFrames (3, 3000));

    const auto frames = board.getReceivedFrames();
    ASSERT_EQ (frames.size(), 3u);
    EXPECT_EQ (frames[0], BoardSimulator::makeFrame (0x04));
    EXPECT_EQ (frames[1], BoardSimulator::makeFrame (0x06, { 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00 }));
    EXPECT_EQ (frames[2], BoardSimulator::makeFrame (0x07));
    // The frames add up to 27 bytes, the second being 5 + 12 data bytes. An equal total shows that
    // nothing arrived outside the three frames.
    EXPECT_EQ (board.getReceivedBytes().size(), 5u + 17u + 5u);
    EXPECT_EQ (board.getNumRepliesSent(), 0);

    link.closePort();
}

TEST (ControlLink, WaitForMessageWakesForAFrameWithoutTheMessageLoop)
{
    BoardSimulator board;
    Communicator link;
    ASSERT_TRUE (link.openPort (board.getSlavePath()));

    // Nothing has been sent yet, so the wait must run out and report false.
    EXPECT_FALSE (link.waitForMessage (50));

    board.sendFrame (0x83, { 1, 2 });
    ASSERT_TRUE (link.waitForMessage (5000));

    // Taken whole, and the mailbox is free again at once.
    const auto message = link.takeMessage();
    // The count of 5 covers the code, two data bytes and the two zero bytes after the payload.
    EXPECT_EQ (Bytes (message.bytes, message.bytes + message.count), (Bytes { 0x83, 1, 2, 0, 0 }));
    EXPECT_FALSE (link.isMsgReady());
    // An empty mailbox gives count 0, so taking twice does not hand out the same message again.
    EXPECT_EQ (link.takeMessage().count, 0);

    board.sendFrame (0x81, { 'v' });
    ASSERT_TRUE (link.waitForMessage (5000));
    EXPECT_EQ (link.takeMessage().bytes[0], 0x81);

    link.closePort();
}

TEST (ControlLink, AnOpenLinkSleepsUntilABoardSaysSomething)
{
   #if ! JUCE_LINUX
    GTEST_SKIP() << "counts the threads' sleeps in /proc";
   #else
    BoardSimulator board;
    // Taken after the board is made and before the link opens, so threads that the simulator
    // already runs are not counted as the link's.
    const auto threadsBefore = threadSleeps();
    Communicator link;
    ASSERT_TRUE (link.openPort (board.getSlavePath()));
    ASSERT_TRUE (waitUntil ([&] { return link.getState() == 1; }));

    // The threads the open link added: its own and the port's reader and writer.
    const auto linkThreads = [&]
    {
        // Thread id to the number of times that thread has gone to sleep; a rising number means it
        // woke in between.
        std::map<int, juce::int64> sleeps;

        for (const auto& [id, thread] : threadSleeps())
            if (threadsBefore.count (id) == 0)
                sleeps[id] = thread.count;

        return sleeps;
    };

    const auto atRest = linkThreads();
    ASSERT_EQ (atRest.size(), 3u);

    // Nothing comes and nothing is sent: no thread wakes. Each may still go to
    // sleep once, after the start it was just coming from.
    const auto anyWoke = [&]
    {
        // With 5 sleeps at rest, 6 is still accepted and 7 counts as a wake. Threads that were not
        // there at rest are passed over.
        for (const auto& [id, count] : linkThreads())
            if (atRest.count (id) != 0 && count > atRest.at (id) + 1)
                return true;

        return false;
    };

    // Success here means that the full 1.5 s went by without the condition coming true.
    EXPECT_FALSE (waitUntil (anyWoke, 1500));

    // A reply is still taken at once, and a command sent; closing ends the thread.
    board.sendFrame (0x83, { 1 });
    EXPECT_TRUE (waitUntil ([&] { return link.isMsgReady(); }));
    EXPECT_EQ (takeMessage (link), (Bytes { 0x83, 1, 0, 0 }));
    link.clearMsgReady();
    ASSERT_TRUE (link.stopAll());
    EXPECT_TRUE (board.waitForBytes (stopAllFrame.size(), 5000));
    link.closePort();
    EXPECT_FALSE (link.isThreadRunning());
   #endif
}
