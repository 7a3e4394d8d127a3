/*
    The serial port chooser, through the SerialControl window: which ports are
    listed, which one is opened, and what the log panel says.
*/

#include "RemoteTestWindow.h"
#include "support/BoardSimulator.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

using namespace remote_test;

namespace
{

const BoardSimulator::Bytes stopAllFrame = BoardSimulator::makeFrame (0x04);

class PortChooserInRemote : public ::testing::Test
{
protected:
    void TearDown() override
    {
        window = nullptr;
        app::PortChooser::setPortListerForTesting ({});
    }

    juce::ComboBox& portCombo()     { return find<juce::ComboBox> (*window, "portCombo"); }

    /** Picks an entry of the port combo; the window hears of it at once. */
    void choose (int itemId)
    {
        portCombo().setSelectedId (itemId, juce::sendNotificationSync);
    }

    bool logSays (const juce::String& line)
    {
        return waitUntil ([&] { return logText (*window) == line; });
    }

    std::unique_ptr<remote::MainComponent> window;
};

} // namespace

//==============================================================================
TEST_F (PortChooserInRemote, ListsTheUsbSerialAdaptersInOrderAndOpensTheFirst)
{
    PseudoTerminal plain, shouting, first, second;
    window = makeWindow ({ { "ttyS0", plain.getSlavePath() },
                           { "usbserial-A100", first.getSlavePath() },
                           { "USBSERIAL-B", shouting.getSlavePath() },
                           { "cu.usbserial-B200", second.getSlavePath() } });

    auto& combo = portCombo();
    ASSERT_EQ (combo.getNumItems(), 2);
    EXPECT_EQ (combo.getItemId (0), 1);
    EXPECT_EQ (combo.getItemText (0), juce::String (first.getSlavePath()));
    EXPECT_EQ (combo.getItemId (1), 2);
    EXPECT_EQ (combo.getItemText (1), juce::String (second.getSlavePath()));
    EXPECT_EQ (combo.getSelectedId(), 1);
    EXPECT_FALSE (combo.isTextEditable());
    EXPECT_EQ (combo.getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ (combo.getTextWhenNoChoicesAvailable(), "(no choices)");

    EXPECT_EQ (logText (*window), "  >COM port opened successfully");
    EXPECT_TRUE (slaveIsOpen (first.getMasterDescriptor()));
    EXPECT_FALSE (slaveIsOpen (second.getMasterDescriptor()));
    EXPECT_FALSE (slaveIsOpen (plain.getMasterDescriptor()));
    EXPECT_FALSE (slaveIsOpen (shouting.getMasterDescriptor()));

    // The link's thread reports in, replacing the open line; the combo's own
    // notification from the start changes nothing.
    EXPECT_TRUE (logSays ("  >COM thread started"));
    EXPECT_TRUE (slaveIsOpen (first.getMasterDescriptor()));
}

TEST_F (PortChooserInRemote, ChoosingAnotherAdapterMovesTheLinkThereAndTheSameDoesNothing)
{
    BoardSimulator first, second;
    window = makeWindow ({ { "usbserial-1", first.getSlavePath() }, { "usbserial-2", second.getSlavePath() } });
    ASSERT_TRUE (logSays ("  >COM thread started"));

    choose (2);
    ASSERT_TRUE (logSays ("  >COM thread started"));
    click (*window, "stopAll");
    ASSERT_TRUE (waitUntil ([&] { return second.getNumReceivedFrames() == 1; }));
    EXPECT_EQ (second.getReceivedFrames()[0], stopAllFrame);

    // The same entry again: nothing is closed or opened, nothing logged.
    find<juce::Label> (*window, "log").setText ("  >marker", juce::dontSendNotification);
    window->comboBoxChanged (&portCombo());
    pumpMessages (20);
    EXPECT_EQ (logText (*window), "  >marker");

    click (*window, "stopAll");
    ASSERT_TRUE (waitUntil ([&] { return second.getNumReceivedFrames() == 2; }));

    // Back to the first: it is reopened and the second gets nothing more.
    choose (1);
    ASSERT_TRUE (logSays ("  >COM thread started"));
    click (*window, "update");
    ASSERT_TRUE (waitUntil ([&] { return first.getNumReceivedFrames() == 1; }));
    EXPECT_EQ (first.getReceivedFrames()[0], BoardSimulator::makeFrame (0x07));
    EXPECT_EQ (second.getNumReceivedFrames(), 2u);
}

TEST_F (PortChooserInRemote, ChoosingTheSecondClosesTheFirst)
{
    PseudoTerminal first, second;
    window = makeWindow ({ { "usbserial-1", first.getSlavePath() }, { "usbserial-2", second.getSlavePath() } });
    ASSERT_TRUE (slaveIsOpen (first.getMasterDescriptor()));

    choose (2);
    ASSERT_TRUE (logSays ("  >COM thread started"));
    EXPECT_FALSE (slaveIsOpen (first.getMasterDescriptor()));
    EXPECT_TRUE (slaveIsOpen (second.getMasterDescriptor()));
}

TEST_F (PortChooserInRemote, AFailedOpenIsLoggedAndALaterSuccessReplacesIt)
{
    BoardSimulator board;
    window = makeWindow ({ { "usbserial-gone", "/dev/tavolin-no-such-adapter" },
                           { "usbserial-sim", board.getSlavePath() } });

    EXPECT_EQ (portCombo().getSelectedId(), 1);
    EXPECT_EQ (logText (*window), "  >COM port could not be opened!");

    // Nothing is sent through a link that did not open, and no thread reports in.
    click (*window, "getInfo");
    pumpMessages (20);
    EXPECT_EQ (logText (*window), "  >COM port could not be opened!");

    choose (2);
    EXPECT_TRUE (logSays ("  >COM thread started"));

    // A failed choice counts as chosen: picking it again does nothing...
    choose (1);
    EXPECT_EQ (logText (*window), "  >COM port could not be opened!");
    find<juce::Label> (*window, "log").setText ("  >marker", juce::dontSendNotification);
    window->comboBoxChanged (&portCombo());
    EXPECT_EQ (logText (*window), "  >marker");

    // ...and the working one opens again with the success line.
    choose (2);
    EXPECT_EQ (logText (*window), "  >COM port opened successfully");
    EXPECT_TRUE (logSays ("  >COM thread started"));

    click (*window, "stopAll");
    ASSERT_TRUE (waitUntil ([&] { return board.getNumReceivedFrames() == 1; }));
    EXPECT_EQ (board.getReceivedFrames()[0], stopAllFrame);
}

TEST_F (PortChooserInRemote, WithNoAdapterTheWindowRunsAndSendsNothing)
{
    // A board on a port that is not a USB serial adapter: it must hear nothing.
    PseudoTerminal other;
    window = makeWindow ({ { "ttyS4", other.getSlavePath() } });

    auto& combo = portCombo();
    ASSERT_EQ (combo.getNumItems(), 1);
    EXPECT_EQ (combo.getItemText (0), "No USB Serial Devices!");
    EXPECT_EQ (combo.getItemId (0), 1);
    EXPECT_EQ (combo.getSelectedId(), 1);
    EXPECT_EQ (logText (*window), "  >No compatible COM ports found");

    for (auto* id : { "playSolo1", "playPoly2", "pause3", "resume4", "stop1", "loop2", "loop2",
                      "stopAll", "getInfo", "update" })
        click (*window, id);

    find<juce::Slider> (*window, "gain").setValue (-12.0, juce::sendNotificationSync);
    window->comboBoxChanged (&combo);
    pumpMessages (50);

    EXPECT_EQ (logText (*window), "  >No compatible COM ports found");
    EXPECT_FALSE (slaveIsOpen (other.getMasterDescriptor()));
    EXPECT_TRUE (other.readAvailable (0, 0).empty());

    for (auto* id : { "firmwareVersion", "voiceCount", "trackCount", "playingCount" })
        EXPECT_EQ (find<juce::TextEditor> (*window, id).getText(), "") << id;
}

TEST_F (PortChooserInRemote, WithNoPortsAtAllTheOnlyEntryIsTheNotice)
{
    window = makeWindow ({});

    ASSERT_EQ (portCombo().getNumItems(), 1);
    EXPECT_EQ (portCombo().getText(), "No USB Serial Devices!");
    EXPECT_EQ (logText (*window), "  >No compatible COM ports found");
}
