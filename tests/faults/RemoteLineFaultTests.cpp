/*
    SerialControl under faults on the line, in-process with fake USB serial
    adapters: the adapter pulled out in the middle of a session, a board that
    never answers, garbage between replies, and a port that another process
    holds.
*/

#include "FaultTestSupport.h"
#include "remote/RemoteTestWindow.h"
#include "support/BoardSimulator.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

using namespace remote_test;
using namespace faulttest;
using Bytes = BoardSimulator::Bytes;

namespace
{

class RemoteUnderFaults : public ::testing::Test
{
protected:
    void TearDown() override
    {
        window = nullptr;
    }

    void open (const PortList& ports)
    {
        window = makeWindow (ports);
    }

    juce::ComboBox& portCombo()     { return find<juce::ComboBox> (*window, "portCombo"); }

    void choose (int itemId)
    {
        portCombo().setSelectedId (itemId, juce::sendNotificationSync);
    }

    bool logSays (const juce::String& line, int timeoutMs = 5000)
    {
        return waitUntil ([&] { return logText (*window) == line; }, timeoutMs);
    }

    juce::String boxText (const juce::String& componentId)
    {
        return find<juce::TextEditor> (*window, componentId).getText();
    }

    /** Asks for the status and waits until the playing count box shows the number. */
    bool updateShows (int playing)
    {
        click (*window, "update");
        return waitUntil ([&] { return boxText ("playingCount") == juce::String (playing); });
    }

    std::unique_ptr<remote::MainComponent> window;
};

const Bytes statusRequest = BoardSimulator::makeFrame (0x07);

/** What the program sends to a pseudo-terminal, once count bytes have come; the
    message loop runs meanwhile, so that clicks arrive. */
Bytes receive (PseudoTerminal& adapter, size_t count)
{
    Bytes got;

    waitUntil ([&]
    {
        const auto more = adapter.readAvailable (0, 0);
        got.insert (got.end(), more.begin(), more.end());
        return got.size() >= count;
    });

    return got;
}

} // namespace

//==============================================================================
TEST_F (RemoteUnderFaults, AnAdapterPulledOutMidReplyIsReportedLostAndAnotherPortWorks)
{
    PseudoTerminal adapter;     // the test answers for this board itself
    BoardSimulator spare;
    spare.setPlayingVoices (3);

    open ({ { "usbserial-a", adapter.getSlavePath() }, { "usbserial-b", spare.getSlavePath() } });
    ASSERT_TRUE (logSays ("  >COM thread started"));

    // A normal exchange first.
    click (*window, "update");
    ASSERT_EQ (receive (adapter, statusRequest.size()), statusRequest);
    adapter.write (BoardSimulator::makeFrame (0x83, { 1, 0, 2, 0 }));
    ASSERT_TRUE (waitUntil ([&] { return boxText ("playingCount") == "2"; }));

    // The next reply breaks off half way: the adapter is gone.
    click (*window, "update");
    ASSERT_EQ (receive (adapter, statusRequest.size()), statusRequest);
    // Counted before the bytes are written: afterwards they may already be in.
    const auto seen = window->getCommunicator().getBytesReceived();
    adapter.write (Bytes { 0xf0, 0xaa, 0x09, 0x83, 0x01 });
    ASSERT_TRUE (waitUntil ([&] { return window->getCommunicator().getBytesReceived() >= seen + 5; }));
    adapter.hangUp();

    // The loss is reported and the link closed.
    EXPECT_TRUE (logSays ("  >COM port lost!"));
    EXPECT_FALSE (window->getCommunicator().isPortOpen());

    // The board's controls can no longer be pressed; nothing fails loudly.
    for (auto id : { "update", "stopAll", "getInfo", "playSolo1", "loop2", "stop4" })
        EXPECT_FALSE (find<juce::Button> (*window, id).isEnabled()) << id;

    EXPECT_LT (cpuShareWhileWaiting(), idleCpuShare) << "a vanished adapter keeps a core busy";

    // The box was emptied when Update was pressed, and what the lost board said is gone.
    EXPECT_EQ (boxText ("playingCount"), "");

    // Another adapter can be chosen and used.
    choose (2);
    EXPECT_EQ (logText (*window), "  >COM port opened successfully");
    ASSERT_TRUE (logSays ("  >COM thread started"));
    EXPECT_TRUE (updateShows (3));

    EXPECT_LT (cpuShareWhileWaiting(), idleCpuShare);
}

TEST_F (RemoteUnderFaults, ARequestNeverAnsweredLeavesTheBoxesAndTheNextAnswerArrives)
{
    BoardSimulator board;
    board.setAnswering (false);
    board.setPlayingVoices (4);

    open ({ { "usbserial-sim", board.getSlavePath() } });
    ASSERT_TRUE (logSays ("  >COM thread started"));

    click (*window, "getInfo");
    click (*window, "update");

    // Once the board has the three requests, no answer is on its way.
    ASSERT_TRUE (waitUntil ([&] { return board.getNumReceivedFrames() == 3; }));
    EXPECT_LT (cpuShareWhileWaiting(), idleCpuShare) << "waiting for a reply keeps a core busy";

    for (auto id : { "firmwareVersion", "voiceCount", "trackCount", "playingCount" })
        EXPECT_EQ (boxText (id), "") << id;

    // The silence is reported once its second has passed.
    EXPECT_TRUE (logSays (remote::MainComponent::noAnswerLine));

    board.setAnswering (true);
    EXPECT_TRUE (updateShows (4));
}

TEST_F (RemoteUnderFaults, GarbageBetweenRepliesDoesNotHideTheGoodOnes)
{
    juce::Random random (20240601);

    // Noise of every byte value except the start byte: a lone start byte right
    // before a reply would be taken as that reply's own start and lose it, which
    // the framing cannot tell from a real frame.
    Bytes noise;

    for (int i = 0; i < 4096; ++i)
    {
        auto b = (uint8_t) random.nextInt (256);
        noise.push_back (b == 0xf0 ? 0x0f : b);
    }

    struct Case { const char* name; Bytes before; Bytes between; };

    const Case cases[] =
    {
        { "noise before each reply",         Bytes (noise.begin(), noise.begin() + 64), {} },
        { "a burst of noise between",        {}, noise },
        { "frame cut short by a bad end",    { 0xf0, 0xaa, 0x07, 0x83, 0x01, 0x00, 0x00 }, {} },
        { "frame length below the shortest", { 0xf0, 0xaa, 0x02, 0x83 }, {} },
        { "frame length beyond the longest", { 0xf0, 0xaa, 0x40, 0x83, 0x55 }, {} },
        { "start byte without its partner",  { 0xf0, 0x00, 0x55, 0xaa, 0x05 }, { 0xf0, 0x83, 0x55 } },
        { "lone end and partner bytes",      { 0x55, 0x55, 0xaa, 0xaa }, { 0xaa, 0x05, 0x83, 0x55 } },
    };

    BoardSimulator board;
    open ({ { "usbserial-sim", board.getSlavePath() } });
    ASSERT_TRUE (logSays ("  >COM thread started"));

    int playing = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        board.setGarbageBeforeReply (c.before);

        for (int round = 0; round < 3; ++round)
        {
            if (! c.between.empty())
            {
                const auto seen = window->getCommunicator().getBytesReceived();
                board.sendRaw (c.between);
                ASSERT_TRUE (waitUntil ([&] { return window->getCommunicator().getBytesReceived() >= seen + c.between.size(); }));
            }

            playing = (playing + 1) % 7;
            board.setPlayingVoices (playing);
            EXPECT_TRUE (updateShows (playing)) << "round " << round;
        }
    }

    // No frame of the garbage was taken for a reply.
    EXPECT_EQ (logText (*window), "  >COM thread started");
}

TEST_F (RemoteUnderFaults, APortHeldByAnotherProcessOpensOnceReleased)
{
    SKIP_UNDER_WINE ("Wine opens a COM port that another handle holds, so none can be held");
    BoardSimulator first, second;
    first.setPlayingVoices (1);
    second.setPlayingVoices (2);

    // Held at start.
    PortHolderProcess holder (first.getSlavePath());
    ASSERT_TRUE (holder.isHolding());

    open ({ { "usbserial-a", first.getSlavePath() }, { "usbserial-b", second.getSlavePath() } });
    EXPECT_EQ (logText (*window), "  >COM port could not be opened!");
    EXPECT_FALSE (window->getCommunicator().isPortOpen());

    holder.release();

    choose (2);
    EXPECT_EQ (logText (*window), "  >COM port opened successfully");
    choose (1);
    EXPECT_EQ (logText (*window), "  >COM port opened successfully");
    ASSERT_TRUE (logSays ("  >COM thread started"));
    EXPECT_TRUE (updateShows (1));

    // Held on a later choice.
    PortHolderProcess laterHolder (second.getSlavePath());
    ASSERT_TRUE (laterHolder.isHolding());

    choose (2);
    EXPECT_EQ (logText (*window), "  >COM port could not be opened!");
    EXPECT_FALSE (window->getCommunicator().isPortOpen());

    laterHolder.release();

    // Both lines were open before: their settings go back so they open again.
    first.resetLineSettings();
    choose (1);
    EXPECT_EQ (logText (*window), "  >COM port opened successfully");
    second.resetLineSettings();
    choose (2);
    EXPECT_EQ (logText (*window), "  >COM port opened successfully");
    ASSERT_TRUE (logSays ("  >COM thread started"));
    EXPECT_TRUE (updateShows (2));
}
