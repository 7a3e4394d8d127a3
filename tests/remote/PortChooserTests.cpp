/*
    The serial port chooser, through the SerialControl window: which ports are
    listed, which one is opened, and what the log panel says.
*/

#include "RemoteTestWindow.h"
#include "faults/FaultTestSupport.h"
#include "serial/SerialConnection.h"
#include "support/BoardSimulator.h"
#include "support/FakeTtyTree.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <functional>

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
TEST_F (PortChooserInRemote, AUsbAdapterIsOpenedAtStartBeforeAnyOtherPort)
{
    // A built-in port listed first, and a USB adapter after it.
    PseudoTerminal builtIn, adapter;
    window = makeWindow ({ { "COM1", builtIn.getSlavePath() }, { "usbserial-COM5", adapter.getSlavePath() } });

    EXPECT_TRUE (adapter.isSlaveOpen());
    EXPECT_FALSE (builtIn.isSlaveOpen());

    auto& combo = portCombo();
    EXPECT_EQ (combo.getItemText (0), juce::String (adapter.getSlavePath()));
    EXPECT_EQ (combo.getSelectedId(), combo.getItemId (0));

   #if JUCE_WINDOWS
    // Windows still offers every port, the adapters first.
    ASSERT_EQ (combo.getNumItems(), 2);
    EXPECT_EQ (combo.getItemText (1), juce::String (builtIn.getSlavePath()));
   #else
    EXPECT_EQ (combo.getNumItems(), 1);
   #endif
}

TEST_F (PortChooserInRemote, ListsTheUsbSerialAdaptersInOrderAndOpensTheFirst)
{
    SKIP_UNDER_WINE ("Windows offers every port (COM1, COM2...): no adapter name to choose by");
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
    EXPECT_TRUE (first.isSlaveOpen());
    EXPECT_FALSE (second.isSlaveOpen());
    EXPECT_FALSE (plain.isSlaveOpen());
    EXPECT_FALSE (shouting.isSlaveOpen());

    // The link's thread reports in, replacing the open line; the combo's own
    // notification from the start changes nothing.
    EXPECT_TRUE (logSays ("  >COM thread started"));
    EXPECT_TRUE (first.isSlaveOpen());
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
    first.resetLineSettings();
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
    ASSERT_TRUE (first.isSlaveOpen());

    choose (2);
    ASSERT_TRUE (logSays ("  >COM thread started"));
    EXPECT_FALSE (first.isSlaveOpen());
    EXPECT_TRUE (second.isSlaveOpen());
}

TEST_F (PortChooserInRemote, AFailedOpenIsLoggedAndALaterSuccessReplacesIt)
{
    BoardSimulator board;
    window = makeWindow ({ { "usbserial-gone", "/dev/tavolin-no-such-adapter" },
                           { "usbserial-sim", board.getSlavePath() } });

    // The entry tried is named, greyed, but not selected: no port is open.
    EXPECT_EQ (portCombo().getSelectedId(), 0);
    EXPECT_EQ (portCombo().getTextWhenNothingSelected(), "/dev/tavolin-no-such-adapter");
    EXPECT_EQ (logText (*window), "  >COM port could not be opened!");

    // Nothing can be sent through a link that did not open, and no thread reports in.
    EXPECT_FALSE (find<juce::Button> (*window, "getInfo").isEnabled());
    pumpMessages (20);
    EXPECT_EQ (logText (*window), "  >COM port could not be opened!");

    choose (2);
    EXPECT_TRUE (logSays ("  >COM thread started"));

    // A failed choice leaves no entry selected, so a stray notification does
    // nothing, but picking the same entry again tries again...
    choose (1);
    EXPECT_EQ (logText (*window), "  >COM port could not be opened!");
    find<juce::Label> (*window, "log").setText ("  >marker", juce::dontSendNotification);
    window->comboBoxChanged (&portCombo());
    EXPECT_EQ (logText (*window), "  >marker");
    choose (1);
    EXPECT_EQ (logText (*window), "  >COM port could not be opened!");

    // ...and the working one opens again with the success line.
    board.resetLineSettings();
    choose (2);
    EXPECT_EQ (logText (*window), "  >COM port opened successfully");
    EXPECT_TRUE (logSays ("  >COM thread started"));

    click (*window, "stopAll");
    ASSERT_TRUE (waitUntil ([&] { return board.getNumReceivedFrames() == 1; }));
    EXPECT_EQ (board.getReceivedFrames()[0], stopAllFrame);
}

TEST_F (PortChooserInRemote, WithNoAdapterTheWindowRunsAndSendsNothing)
{
    SKIP_UNDER_WINE ("Windows offers every port (COM1, COM2...): no adapter name to choose by");
    // A board on a port that is not a USB serial adapter: it must hear nothing.
    PseudoTerminal other;
    window = makeWindow ({ { "ttyS4", other.getSlavePath() } });

    auto& combo = portCombo();
    ASSERT_EQ (combo.getNumItems(), 1);
    EXPECT_EQ (combo.getItemText (0), "No USB Serial Devices!");
    EXPECT_EQ (combo.getItemId (0), 1);
    EXPECT_EQ (combo.getSelectedId(), 1);
    EXPECT_EQ (logText (*window), "  >No compatible COM ports found");

    for (auto* id : { "playSolo1", "playPoly2", "pause3", "resume4", "stop1", "loop2",
                      "stopAll", "getInfo", "update" })
        EXPECT_FALSE (find<juce::Button> (*window, id).isEnabled()) << id;

    find<juce::Slider> (*window, "gain").setValue (-12.0, juce::sendNotificationSync);
    window->comboBoxChanged (&combo);
    pumpMessages (50);

    EXPECT_EQ (logText (*window), "  >No compatible COM ports found");
    EXPECT_FALSE (other.isSlaveOpen());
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

//==============================================================================
namespace
{

/** A fake /sys/class/tty with a /dev beside it, whose nodes lead to
    pseudo-terminals: the chooser reads it with the machine's own listing rule. */
class SysfsTree
{
public:
    SysfsTree()
    {
        devFolder.createDirectory();
    }

    app::PortLister lister() const
    {
        const auto folder = ttys.classFolder;
        const auto dev = devFolder.getFullPathName();
        return [folder, dev] { return SerialPort::getSerialPortPaths (folder, dev); };
    }

    /** An adapter appears: its device node, then its tty entry, as the kernel
        and udev would make them. A name starting "ttyACM" is a CDC-ACM device. */
    void plugIn (const juce::String& name, const std::string& slavePath)
    {
        juce::File (slavePath).createSymbolicLink (devFolder.getChildFile (name), true);
        ttys.plugIn (name);
    }

    /** The adapter is pulled out: both go again. */
    void pullOut (const juce::String& name)
    {
        ttys.pullOut (name);
        devFolder.getChildFile (name).deleteFile();
    }

    juce::String devicePath (const juce::String& name) const
    {
        return devFolder.getChildFile (name).getFullPathName();
    }

private:
    FakeTtyTree ttys;
    juce::File devFolder { ttys.root.getChildFile ("dev") };
};

juce::StringArray itemTexts (juce::ComboBox& combo)
{
    juce::StringArray texts;

    for (int i = 0; i < combo.getNumItems(); ++i)
        texts.add (combo.getItemText (i));

    return texts;
}

} // namespace

TEST_F (PortChooserInRemote, TheListFollowsTheAdaptersAsTheyComeAndGo)
{
    SKIP_UNDER_WINE ("the ports are listed from a Linux sysfs tree here");
    SysfsTree tree;
    BoardSimulator first, modem, firstAgain;

    window = std::make_unique<remote::MainComponent> (tree.lister(), juce::File());
    EXPECT_EQ (logText (*window), "  >No compatible COM ports found");

    // With no port, the controls that talk to the board are disabled.
    auto& getInfo = find<juce::Button> (*window, "getInfo");
    EXPECT_FALSE (getInfo.isEnabled());

    // Plugged in after the start, with no port open: listed and opened as at start.
    tree.plugIn ("ttyUSB5", first.getSlavePath());
    ASSERT_TRUE (logSays ("  >COM thread started"));
    EXPECT_TRUE (getInfo.isEnabled());

    // What this board says is shown until its port is lost.
    click (*window, "getInfo");
    auto& version = find<juce::TextEditor> (*window, "firmwareVersion");
    auto& tracks = find<juce::TextEditor> (*window, "trackCount");
    ASSERT_TRUE (waitUntil ([&] { return version.getText() == "v1.00" && tracks.getText() == "528"; }));
    first.clearReceived();
    EXPECT_EQ (itemTexts (portCombo()), juce::StringArray (tree.devicePath ("ttyUSB5")));
    EXPECT_EQ (portCombo().getText(), tree.devicePath ("ttyUSB5"));
    click (*window, "stopAll");
    ASSERT_TRUE (waitUntil ([&] { return first.getNumReceivedFrames() == 1; }));

    // A second adapter, a CDC-ACM one, joins the list; the open port stays as it is.
    find<juce::Label> (*window, "log").setText ("  >marker", juce::dontSendNotification);
    tree.plugIn ("ttyACM0", modem.getSlavePath());
    ASSERT_TRUE (waitUntil ([&] { return portCombo().getNumItems() == 2; }));
    EXPECT_EQ (itemTexts (portCombo()), juce::StringArray (tree.devicePath ("ttyACM0"), tree.devicePath ("ttyUSB5")));
    EXPECT_EQ (portCombo().getText(), tree.devicePath ("ttyUSB5"));
    EXPECT_EQ (logText (*window), "  >marker");
    EXPECT_TRUE (first.isSlaveOpen());
    EXPECT_FALSE (modem.isSlaveOpen());

    // The open one is pulled out: reported, closed, gone from the list. The
    // other one was there before, so it is not opened in its place.
    tree.pullOut ("ttyUSB5");
    ASSERT_TRUE (logSays ("  >COM port lost!"));
    EXPECT_FALSE (window->getCommunicator().isPortOpen());
    EXPECT_FALSE (first.isSlaveOpen());
    EXPECT_EQ (version.getText(), "");
    EXPECT_EQ (tracks.getText(), "");
    EXPECT_FALSE (getInfo.isEnabled());
    EXPECT_EQ (itemTexts (portCombo()), juce::StringArray (tree.devicePath ("ttyACM0")));
    EXPECT_EQ (portCombo().getSelectedId(), 0);
    EXPECT_FALSE (modem.isSlaveOpen());

    // Plugged back (here with another board behind it): listed and opened again.
    tree.plugIn ("ttyUSB5", firstAgain.getSlavePath());
    ASSERT_TRUE (logSays ("  >COM thread started"));
    EXPECT_EQ (portCombo().getText(), tree.devicePath ("ttyUSB5"));
    click (*window, "stopAll");
    ASSERT_TRUE (waitUntil ([&] { return firstAgain.getNumReceivedFrames() == 1; }));

    // The CDC-ACM device is chosen like any other.
    const auto modemId = portCombo().getItemId (0);
    choose (modemId);
    ASSERT_TRUE (logSays ("  >COM thread started"));
    click (*window, "stopAll");
    ASSERT_TRUE (waitUntil ([&] { return modem.getNumReceivedFrames() == 1; }));
    EXPECT_EQ (firstAgain.getNumReceivedFrames(), 1u);

    // Every adapter gone: the notice is back, and the next one to come is taken up.
    tree.pullOut ("ttyUSB5");
    tree.pullOut ("ttyACM0");
    ASSERT_TRUE (logSays ("  >COM port lost!"));
    ASSERT_TRUE (waitUntil ([&] { return itemTexts (portCombo()) == juce::StringArray ("No USB Serial Devices!"); }));
    EXPECT_EQ (portCombo().getText(), "No USB Serial Devices!");
}

TEST_F (PortChooserInRemote, AHungUpLineIsLostEvenWhileStillListed)
{
    PseudoTerminal adapter;
    FakePortList ports ({ { "usbserial-a", adapter.getSlavePath() } });
    window = makeWindowOn (ports);
    ASSERT_TRUE (logSays ("  >COM thread started"));

    adapter.hangUp();
    ASSERT_TRUE (logSays ("  >COM port lost!"));
    EXPECT_FALSE (window->getCommunicator().isPortOpen());
    EXPECT_EQ (window->getCommunicator().getState(), 0);

    // Still listed, so not taken up again by itself; the entry stays named.
    pumpMessages (1500);
    EXPECT_EQ (logText (*window), "  >COM port lost!");
    EXPECT_EQ (portCombo().getNumItems(), 1);
}

TEST_F (PortChooserInRemote, ChoosingTheShownEntryOfAPortNotOpenOpensIt)
{
    SKIP_UNDER_WINE ("Wine opens a COM port that another handle holds, so none can be held");
    BoardSimulator board;
    faulttest::PortHolderProcess holder (board.getSlavePath());
    ASSERT_TRUE (holder.isHolding());

    window = makeWindow ({ { "usbserial-a", board.getSlavePath() } });
    EXPECT_EQ (logText (*window), "  >COM port could not be opened!");
    EXPECT_EQ (portCombo().getTextWhenNothingSelected(), juce::String (board.getSlavePath()));

    holder.release();
    choose (1);
    EXPECT_EQ (logText (*window), "  >COM port opened successfully");
    EXPECT_EQ (portCombo().getSelectedId(), 1);
    EXPECT_TRUE (logSays ("  >COM thread started"));
}

TEST_F (PortChooserInRemote, ALineThatRefusesItsSettingsIsNotOpened)
{
    SKIP_UNDER_WINE ("the refusal is a Linux pseudo-terminal's; through Wine the line takes the setting again");
    // Opened once with the board's setting and never put back: this line now
    // refuses the setting, and the chooser must not use it.
    BoardSimulator board;

    {
        SerialConnection once;
        ASSERT_TRUE (once.open (board.getSlavePath(), SerialPortConfig::boardLineSetting()));
    }

    DebugOutputCapture capture;
    window = makeWindow ({ { "usbserial-a", board.getSlavePath() } });
    EXPECT_EQ (logText (*window), "  >COM port could not be opened!");
    EXPECT_FALSE (window->getCommunicator().isPortOpen());
    EXPECT_FALSE (board.isSlaveOpen());
    EXPECT_TRUE (capture.getLines().contains ("SerialPort::setConfig : can't set port settings"));
}

TEST_F (PortChooserInRemote, AWindowStartsOnTheAdapterUsedLast)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("settings", {});
    const auto settings = folder.getChildFile ("Tavolin").getChildFile ("SerialControl.settings");
    BoardSimulator first, second;
    FakePortList both ({ { "usbserial-1", first.getSlavePath() }, { "usbserial-2", second.getSlavePath() } });

    // No settings file yet: the first adapter, and the choice of the second is kept.
    window = makeWindowOn (both, settings);
    EXPECT_TRUE (first.isSlaveOpen());
    choose (2);
    ASSERT_TRUE (logSays ("  >COM thread started"));
    EXPECT_TRUE (settings.existsAsFile());
    window = nullptr;

    // The next start opens the second.
    second.resetLineSettings();
    window = makeWindowOn (both, settings);
    EXPECT_EQ (portCombo().getSelectedId(), 2);
    EXPECT_EQ (portCombo().getText(), juce::String (second.getSlavePath()));
    EXPECT_TRUE (second.isSlaveOpen());
    EXPECT_FALSE (first.isSlaveOpen());
    ASSERT_TRUE (logSays ("  >COM thread started"));
    window = nullptr;

    // The one used last absent, a file that is no settings file, or a folder in
    // its place:
    // the first adapter, as ever, and no complaint.
    struct Case { const char* name; std::function<void()> prepare; };
    const Case cases[] =
    {
        { "absent",     [&] {} },
        { "garbage",    [&] { settings.replaceWithText ("\x01<<not a settings file"); } },
        { "folder",     [&] { settings.deleteRecursively(); settings.createDirectory(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.prepare();
        first.resetLineSettings();
        second.resetLineSettings();
        FakePortList ports ({ { "usbserial-1", first.getSlavePath() } });

        if (juce::String (c.name) != "absent")
            ports.plugIn ("usbserial-2", second.getSlavePath());

        DebugOutputCapture capture;
        window = makeWindowOn (ports, settings);
        EXPECT_EQ (logText (*window), "  >COM port opened successfully");
        EXPECT_EQ (portCombo().getSelectedId(), 1);
        EXPECT_TRUE (first.isSlaveOpen());
        window = nullptr;
        EXPECT_TRUE (capture.getLines().isEmpty()) << capture.getLines().joinIntoString ("\n");
    }

    folder.deleteRecursively();
}
