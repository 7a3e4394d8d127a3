/*
    The SerialControl window, built in-process, against the board simulator on a
    pseudo-terminal listed as a USB serial adapter.
*/

#include "RemoteTestWindow.h"
#include "app/ApplicationFrame.h"
#include "support/BoardSimulator.h"
#include "support/FakeLinkOpeners.h"

#include <gtest/gtest.h>

using namespace remote_test;
using Bytes = BoardSimulator::Bytes;

namespace
{

// Drives the real window against a simulated board: a test clicks a control or types into it, the
// message loop carries the action to the link, and the frames that reach the board are compared
// byte for byte. In the other direction it makes the board send replies and reads what the
// window's boxes and log panel then show. The fixture shares one board and one window per test and
// waits for the link's thread at the start, so a test can use the log line as a known starting
// point. Clicks and replies arrive asynchronously, so checks wait for an effect before they read
// it. The tests after the fixture's own build a window themselves, to look at the layout, the
// disabled state without a port, and the keyboard order.
class RemoteWindow : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test's body, so the tests can take an open
    // port and a running link for granted.
    void SetUp() override
    {
        window = makeWindow ({ { "usbserial-sim", board.getSlavePath() } });
        // The thread's line replaces the one about the opened port a little later. Without this
        // wait it could overwrite a marker that a test has put in the log, and tests that expect
        // this very line to be still there would depend on timing.
        ASSERT_TRUE (waitUntil ([this] { return logText (*window) == "  >COM thread started"; }));
    }

    // Closes the window, and the link with it, while the rest of the fixture is still whole.
    void TearDown() override
    {
        window = nullptr;
    }

    /** Waits for the board to have received count frames in all; returns them. */
    std::vector<Bytes> framesWhenThereAre (size_t count)
    {
        // The result of the wait is ignored on purpose of the callers' comparison: after a timeout
        // the list is simply too short and the caller's check fails, showing the frames that did
        // come. The condition is "at least", so surplus frames already received are returned too
        // and break an exact comparison.
        waitUntil ([this, count] { return board.getNumReceivedFrames() >= count; });
        return board.getReceivedFrames();
    }

    juce::String boxText (const juce::String& componentId)
    {
        return find<juce::TextEditor> (*window, componentId).getText();
    }

    /** The board sends a reply frame; waits until the window has taken it. */
    void reply (uint8_t code, const Bytes& data)
    {
        // A failed assertion in this helper leaves the helper only; the test goes on and its next
        // box check runs against the old text.
        auto& link = window->getCommunicator();
        // Must be read before the frame is sent, or bytes that arrive in between would be counted
        // as old and the wait below would never be satisfied.
        const auto bytesBefore = link.getBytesReceived();
        board.sendFrame (code, data);

        // Two conditions are needed. A frame without data is 5 bytes long, as in F0 AA 05 04 55,
        // so three data bytes make 8 bytes to wait for. Once these are in the link, the message
        // may still be waiting for the window, and a box read then would show the old text; the
        // second condition holds once the message has been taken.
        ASSERT_TRUE (waitUntil ([&]
        {
            return link.getBytesReceived() >= bytesBefore + data.size() + 5 && ! link.isMsgReady();
        }));
    }

    // Declared before the window so that it is destroyed after it: the window's link has the
    // board's pseudo-terminal open.
    BoardSimulator board;
    std::unique_ptr<remote::MainComponent> window;
};

/** The captions of an alert box's buttons, in order. */
juce::StringArray helpBoxButtons (juce::AlertWindow& box)
{
    juce::StringArray captions;

    // The box's other children, which are no text buttons, are passed over by the cast, so the
    // result can be compared with a plain list of captions.
    for (auto* child : box.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            captions.add (button->getButtonText());

    return captions;
}

/** Presses an alert box's button, as a click on it does (Linux only: unused under Windows). */
[[maybe_unused]] void pressHelpBoxButton (juce::AlertWindow& box, const juce::String& caption)
{
    // The click is posted and not carried out here, so the box is still open on return and the
    // caller has to wait for it to close. If no button has the caption, nothing is pressed and
    // that wait fails.
    for (auto* child : box.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == caption)
                button->triggerClick();
}

// The track number goes out as two bytes, low byte first: 999 is 0x03E7 and becomes E7 03, and 12
// becomes 0C 00. The code comes before them.
Bytes trackFrame (int code, int track)
{
    return BoardSimulator::makeFrame (0x03, { (uint8_t) code, (uint8_t) (track & 0xff), (uint8_t) (track >> 8) });
}

// The gain goes out as a signed 16-bit number in two's complement, low byte first.
Bytes gainFrame (int gain)
{
    // Going through int16_t and then uint16_t makes the shift below work on an unsigned value: -80
    // becomes 0xFFB0 and is sent as B0 FF, while 10 becomes 0x000A and is sent as 0A 00.
    const auto g = (uint16_t) (int16_t) gain;
    return BoardSimulator::makeFrame (0x05, { (uint8_t) (g & 0xff), (uint8_t) (g >> 8) });
}

} // namespace

//==============================================================================
TEST_F (RemoteWindow, EveryRowButtonSendsItsCodeForItsRowsTrack)
{
    struct Case { const char* control; int code; };
    const Case buttons[] = { { "playSolo", 0 }, { "playPoly", 1 }, { "pause", 2 }, { "resume", 3 }, { "stop", 4 } };

    // What the box holds, and the track number it means.
    const std::pair<const char*, int> numbers[] = { { "", 0 }, { "007", 7 }, { "999", 999 }, { "42", 42 } };

    std::vector<Bytes> expected;
    // Runs on across the rows instead of starting again in each one. With five buttons and four
    // numbers, a button meets a different number in each row: playSolo gets the empty box in row
    // 1, "007" in row 2 (5 % 4 = 1), "999" in row 3 and "42" in row 4. All 20 pairs of button and
    // number are thus covered.
    int n = 0;

    for (int row = 1; row <= 4; ++row)
    {
        for (auto& button : buttons)
        {
            const auto& number = numbers[(size_t) n++ % std::size (numbers)];
            // The false keeps the box from sending a change message, so the frame that follows can
            // come from the click alone.
            find<juce::TextEditor> (*window, "track" + juce::String (row)).setText (number.first, false);
            click (*window, button.control + juce::String (row));
            expected.push_back (trackFrame (button.code, number.second));

            // The click arrives later; the box is read then.
            ASSERT_EQ (framesWhenThereAre (expected.size()).size(), expected.size());
        }
    }

    // The loop compared the number of frames only; here their bytes and order are checked, all 20
    // at once.
    EXPECT_EQ (framesWhenThereAre (expected.size()), expected);
}

TEST_F (RemoteWindow, RowsStartWithTheirOwnNumbers)
{
    // The boxes are left as the window made them, so the frames show the initial numbers 1 to 4.
    // Nothing is waited for between the clicks, because no box is changed while they are still on
    // their way.
    for (int row = 1; row <= 4; ++row)
        click (*window, "playPoly" + juce::String (row));

    EXPECT_EQ (framesWhenThereAre (4), (std::vector<Bytes> { trackFrame (1, 1), trackFrame (1, 2),
                                                            trackFrame (1, 3), trackFrame (1, 4) }));
}

TEST_F (RemoteWindow, LoopSendsTheCodeOfItsNewStateToTheRowsCurrentNumber)
{
    auto& loop = find<juce::ToggleButton> (*window, "loop2");
    EXPECT_FALSE (loop.getToggleState());

    click (*window, "loop2");
    // The first frame must have come before the box is changed below, since the number is read
    // when the click is handled; otherwise the first frame could carry track 12 instead of 2.
    ASSERT_EQ (framesWhenThereAre (1).size(), 1u);
    EXPECT_TRUE (loop.getToggleState());

    find<juce::TextEditor> (*window, "track2").setText ("12", false);
    click (*window, "loop2");

    // Code 5 is sent when the button goes on and code 6 when it goes off. The second frame carries
    // 12, so the number is taken afresh at the click and not remembered from when the loop was
    // switched on.
    EXPECT_EQ (framesWhenThereAre (2), (std::vector<Bytes> { trackFrame (5, 2), trackFrame (6, 12) }));
    EXPECT_FALSE (loop.getToggleState());
}

TEST_F (RemoteWindow, TrackBoxesTakeAtMostThreeDigits)
{
    auto& box = find<juce::TextEditor> (*window, "track1");
    box.setText ({}, false);
    // The characters that are no digits are dropped before the length is cut: "4x5-6789" becomes
    // "456789" and then "456". Cutting first would leave "4x5" and so "45".
    box.insertTextAtCaret ("4x5-6789");
    EXPECT_EQ (box.getText(), "456");
}

TEST_F (RemoteWindow, GainKnobSendsEachNewValueAndStopsAtItsEnds)
{
    auto& knob = find<juce::Slider> (*window, "gain");
    EXPECT_EQ (knob.getValue(), 0.0);
    EXPECT_EQ (knob.getMinimum(), -80.0);
    EXPECT_EQ (knob.getMaximum(), 10.0);
    EXPECT_EQ (knob.getInterval(), 1.0);
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_EQ (knob.getTextBoxWidth(), 50);
    EXPECT_EQ (knob.getTextBoxHeight(), 20);
    EXPECT_TRUE (knob.isTextBoxEditable());

    // A drag downwards passes through falling values and is held at the bottom;
    // values that do not change the knob send nothing.
    for (double v : { -1.0, -2.0, -40.0, -79.0, -80.0, -95.0, -80.0, 3.0, 10.0, 25.0, 0.0 })
        knob.setValue (v, juce::sendNotificationSync);

    // Eleven values give eight frames. -95 is held at -80, where the knob already stands, and the
    // -80 after it changes nothing either; 25 is held at 10, which was sent just before.
    const std::vector<Bytes> expected { gainFrame (-1), gainFrame (-2), gainFrame (-40), gainFrame (-79),
                                        gainFrame (-80), gainFrame (3), gainFrame (10), gainFrame (0) };
    EXPECT_EQ (framesWhenThereAre (expected.size()), expected);
    EXPECT_EQ (knob.getValue(), 0.0);
}

TEST_F (RemoteWindow, ATypedGainInTheRangeIsSentOnceAndOneBeyondItNotAtAll)
{
    auto& knob = find<juce::Slider> (*window, "gain");
    auto* valueBox = testui::findChild<juce::Label> (knob);
    ASSERT_NE (valueBox, nullptr);

    // 25 is beyond the loudest gain: refused, not clamped to +10 and sent.
    valueBox->setText ("25", juce::sendNotificationSync);
    EXPECT_EQ (knob.getValue(), 0.0);
    // Within the range a typed value is rounded to the knob's step of 1, so -7.4 becomes -7 in the
    // knob and in the frame.
    valueBox->setText ("-7.4", juce::sendNotificationSync);
    EXPECT_EQ (knob.getValue(), -7.0);
    valueBox->setText ("10", juce::sendNotificationSync);
    EXPECT_EQ (knob.getValue(), 10.0);

    // The refused 25 would show up here as an extra frame in front of the other two.
    EXPECT_EQ (framesWhenThereAre (2), (std::vector<Bytes> { gainFrame (-7), gainFrame (10) }));
}

TEST_F (RemoteWindow, StopAllSendsItsFrame)
{
    click (*window, "stopAll");
    EXPECT_EQ (framesWhenThereAre (1), (std::vector<Bytes> { BoardSimulator::makeFrame (0x04) }));
}

TEST_F (RemoteWindow, GetInfoFillsVersionVoicesAndTracksFromTheBoardsReplies)
{
    // Keeps the simulator from answering by itself, so that the replies sent by hand below are the
    // only ones and the boxes can be checked after each.
    board.setAnswering (false);
    click (*window, "getInfo");

    // One click makes two requests, the version first and then the system information.
    EXPECT_EQ (framesWhenThereAre (2), (std::vector<Bytes> { BoardSimulator::makeFrame (0x01),
                                                            BoardSimulator::makeFrame (0x02) }));

    reply (0x81, { 'v', '2', '.', '1', '7' });
    EXPECT_EQ (boxText ("firmwareVersion"), "v2.17");

    // The first byte is the voice count; the next two are the track count, low byte first: 0x10
    // and 0x02 give 0x0210, which is 528.
    reply (0x82, { 14, 0x10, 0x02 });
    EXPECT_EQ (boxText ("voiceCount"), "14");
    EXPECT_EQ (boxText ("trackCount"), "528");

    // The largest counts are shown unsigned.
    reply (0x82, { 255, 0xff, 0xff, 7 });
    // Read as signed numbers, 255 and 0xFFFF would be shown as -1. The fourth data byte, 7, is
    // beyond what the reply needs and has no effect.
    EXPECT_EQ (boxText ("voiceCount"), "255");
    EXPECT_EQ (boxText ("trackCount"), "65535");
    EXPECT_EQ (boxText ("firmwareVersion"), "v2.17");
}

TEST_F (RemoteWindow, TheVersionAnsweredByTheSimulatorReachesItsBox)
{
    board.setVersionText ("v3.05b");
    click (*window, "getInfo");

    // The version reply arrives during the pause between the two requests and
    // waits in the link until the click has been handled.
    EXPECT_TRUE (waitUntil ([this] { return boxText ("firmwareVersion") == "v3.05b"; }));
    // The version box can be filled before the second request has been answered, so the test also
    // waits for the simulator's second reply.
    EXPECT_TRUE (waitUntil ([this] { return board.getNumRepliesSent() == 2; }));
}

// A board that answers at once and a window that takes its replies late (a
// busy machine, Wine's slower message loop): the system information reply
// reaches the link while the version reply still waits there, and both are shown.
TEST_F (RemoteWindow, GetInfoShowsBothRepliesToAWindowThatTakesThemLate)
{
    board.setVersionText ("v3.05b");
    auto& link = window->getCommunicator();
    // Taken before the click, so that the bytes of both replies count towards the total awaited
    // below.
    const auto before = link.getBytesReceived();
    // The two sizes are 5 + 6 and 5 + 3 bytes, 19 in all. The 14 voices and 528 tracks are what
    // the simulator reports without being told otherwise.
    const auto replyBytes = BoardSimulator::makeFrame (0x81, { 'v', '3', '.', '0', '5', 'b' }).size()
                          + BoardSimulator::makeFrame (0x82, { 14, 0x10, 0x02 }).size();

    // The click is handled here and now, and the message loop runs again only
    // once both replies have reached the link.
    window->buttonClicked (&find<juce::Button> (*window, "getInfo"));
    ASSERT_TRUE (board.waitForReplies (2, 5000));
    // A wait that ran the message loop would let the window take the first reply at once, and the
    // two would not be in the link together.
    ASSERT_TRUE (waitUntilWithoutMessages ([&] { return link.getBytesReceived() >= before + replyBytes; }));
    // Proves that the situation was really brought about: a reply is still waiting and the window
    // has not taken it yet.
    EXPECT_TRUE (link.isMsgReady());

    EXPECT_TRUE (waitUntil ([this] { return boxText ("voiceCount") == "14" && boxText ("trackCount") == "528"; }));
    EXPECT_EQ (boxText ("firmwareVersion"), "v3.05b");
}

TEST_F (RemoteWindow, VersionTextEndsAtTheFirstZeroByteOrTheReplysEnd)
{
    // The text stops at the zero byte, so the "C" after it must not appear.
    reply (0x81, { 'A', 'B', 0, 'C' });
    EXPECT_EQ (boxText ("firmwareVersion"), "AB");

    // The longest frame the link takes: 26 text bytes after the code.
    const juce::String longText ("abcdefghijklmnopqrstuvwxyz");
    // The text is plain ASCII, so its length in characters is also its length in bytes. With 26
    // data bytes there is no zero at the end: the reply's length alone has to end the text.
    reply (0x81, Bytes (longText.toRawUTF8(), longText.toRawUTF8() + longText.length()));
    EXPECT_EQ (boxText ("firmwareVersion"), longText);
}

TEST_F (RemoteWindow, UpdateShowsTheNumberOfPlayingVoices)
{
    click (*window, "update");
    ASSERT_EQ (framesWhenThereAre (1), (std::vector<Bytes> { BoardSimulator::makeFrame (0x07) }));

    // The simulator answers with no voice playing.
    EXPECT_TRUE (waitUntil ([this] { return boxText ("playingCount") == "0"; }));

    // The box already shows "0" by now, so the next wait can be satisfied only by a second reply.
    board.setPlayingVoices (3);
    click (*window, "update");
    EXPECT_TRUE (waitUntil ([this] { return boxText ("playingCount") == "3"; }));
}

TEST_F (RemoteWindow, PlayingCountFollowsTheReplysLength)
{
    // Data bytes after the code, so n = 3 + data bytes, and the count shown.
    const std::pair<size_t, const char*> cases[] = { { 0, "0" },   // n = 3
                                                     { 1, "0" },   // n = 4
                                                     { 2, "1" },   // n = 5
                                                     { 3, "1" },   // n = 6
                                                     { 6, "3" },   // n = 9
                                                     { 26, "13" } };

    // The count is derived from the length alone, two data bytes for a voice, with an odd byte
    // left out: 3 bytes give 1, 6 give 3 and 26 give 13.
    auto& box = find<juce::TextEditor> (*window, "playingCount");

    for (auto& c : cases)
    {
        // The expected count is the same in neighbouring cases, such as "0" for no byte and for
        // one. The dash makes sure that the text compared was written by this reply.
        box.setText ("-", false);
        // The filler 0x5a stands in for whatever the board would send; the expected counts do not
        // depend on the bytes' values.
        reply (0x83, Bytes (c.first, 0x5a));
        EXPECT_EQ (box.getText(), c.second) << c.first << " data bytes";
    }
}

TEST_F (RemoteWindow, RepliesWithOtherCodesAreDroppedAndTheNextIsTaken)
{
    // The last two codes are ones the window itself sends as requests. Coming from the board they
    // mean nothing to it, but they must still be taken out of the link: reply() waits for that,
    // and a message left there would hold up the ones after it.
    reply (0x84, { 1, 2, 3 });
    reply (0x01, { 'x' });
    reply (0x03, {});

    EXPECT_EQ (boxText ("firmwareVersion"), "");
    EXPECT_EQ (boxText ("voiceCount"), "");
    EXPECT_EQ (boxText ("trackCount"), "");
    EXPECT_EQ (boxText ("playingCount"), "");
    EXPECT_EQ (logText (*window), "  >COM thread started");

    // A known reply after the dropped ones shows that the link still delivers.
    reply (0x83, { 0, 0 });
    EXPECT_EQ (boxText ("playingCount"), "1");
}

TEST_F (RemoteWindow, AShortSystemInformationReplyLeavesTheBoxesAsTheyWere)
{
    reply (0x82, { 14, 0x10, 0x02 });

    // Three data bytes are needed. A 9 in the voice box would show that a reply cut short had been
    // used in part, so the byte differs from the 14 shown before.
    for (const auto& data : { Bytes {}, Bytes { 9 }, Bytes { 9, 1 } })
    {
        reply (0x82, data);
        EXPECT_EQ (boxText ("voiceCount"), "14");
        EXPECT_EQ (boxText ("trackCount"), "528");
    }
}

TEST_F (RemoteWindow, ShowReplyIgnoresCountsOutsideAMessagesRange)
{
    // Five bytes, the size passed in the last call. The counts 0 and 32 have to be refused before
    // the array is used, since it holds far fewer than 32 bytes.
    const unsigned char status[] = { 0x83, 0, 0, 0, 0 };
    window->showReply (status, 0);
    window->showReply (status, 32);
    EXPECT_EQ (boxText ("playingCount"), "");

    // A count of 5 stands for two data bytes, (5 - 3) / 2 = 1 voice, which shows that the same
    // array is accepted with a fitting count.
    window->showReply (status, 5);
    EXPECT_EQ (boxText ("playingCount"), "1");
}

TEST_F (RemoteWindow, AChangeMessageWithNothingWaitingAfterTheThreadStoppedKeepsTheLog)
{
    auto& log = find<juce::Label> (*window, "log");
    log.setText ("  >earlier line", juce::dontSendNotification);

    // Messages posted before the link was closed are run off first, so that the direct call below
    // is the late one with nothing waiting.
    window->getCommunicator().closePort();
    pumpMessages (50);
    window->changeListenerCallback (&window->getCommunicator());

    EXPECT_EQ (log.getText(), "  >earlier line");
}

TEST_F (RemoteWindow, HelpShowsItsBoxWithoutBlocking)
{
    click (*window, "help");

    juce::AlertWindow* box = nullptr;
    // The click is handled in the message loop, so the box appears some time after it. The pointer
    // is set inside the condition and can be used once the assertion has passed.
    ASSERT_TRUE (waitUntil ([&] { return (box = testui::findDialog<juce::AlertWindow>()) != nullptr; }));

    EXPECT_EQ (box->getName(), "QVX Remote Help");
    EXPECT_EQ (box->getDescription(), juce::String ("QVX Remote Help. ") + remote::MainComponent::helpText);
    EXPECT_EQ (helpBoxButtons (*box), juce::StringArray ("Open the Guide", "Close"));

    // The window keeps working while the box is shown.
    click (*window, "stopAll");
    EXPECT_EQ (framesWhenThereAre (1), (std::vector<Bytes> { BoardSimulator::makeFrame (0x04) }));

    // Closes the box as its own button would. The window under test is a bare component and no
    // top-level window, so the count can fall to 0 here, and no box is left for the next test to
    // find.
    box->exitModalState (0);
    EXPECT_TRUE (waitUntil ([] { return juce::TopLevelWindow::getNumTopLevelWindows() == 0; }));
}

TEST_F (RemoteWindow, HelpOpensTheGuidesPageOnSerialControlOrSaysWhereItIs)
{
    SKIP_UNDER_WINE ("the shell opens links on Windows; the programs that open them are Linux's");
   #if ! JUCE_WINDOWS
    const auto page = app::userGuideFolder().getChildFile ("serialcontrol.html").getFullPathName();

    // An assertion that fails in here leaves this lambda only. It returns once the box has gone,
    // but the page is opened by another program, so the callers wait for the outcome themselves.
    auto openGuideFromHelp = [this]
    {
        click (*window, "help");
        juce::AlertWindow* box = nullptr;
        ASSERT_TRUE (waitUntil ([&] { return (box = testui::findDialog<juce::AlertWindow>()) != nullptr; }));
        pressHelpBoxButton (*box, "Open the Guide");
        EXPECT_TRUE (waitUntil ([] { return juce::TopLevelWindow::getNumTopLevelWindows() == 0; }));
    };

    {
        FakeLinkOpeners openers (FakeLinkOpeners::Kind::noting);
        openGuideFromHelp();
        EXPECT_TRUE (waitUntil ([&] { return openers.pageOpened() == page; }));
        EXPECT_TRUE (waitUntil (noChildProcessLeft));
    }

    // A desktop without a browser.
    {
        FakeLinkOpeners openers (FakeLinkOpeners::Kind::none);
        openGuideFromHelp();
        // The log names the full path, so the user can still open the guide by hand.
        EXPECT_TRUE (waitUntil ([&] { return logText (*window) == "  >No web browser opened the page; the user guide is at " + page; }));
        EXPECT_TRUE (waitUntil (noChildProcessLeft));
    }
   #endif
}

//==============================================================================
TEST (RemoteWindowLayout, EveryControlIsAtItsPlaceWithItsCaption)
{
    auto window = makeWindow ({});

    // A null caption means that the control's text is not checked, as for the combos, the knob and
    // the log. An empty caption is checked: the box must start out empty.
    struct Place { juce::String id; int x, y, w, h; const char* caption; };
    std::vector<Place> places {
        { "statusGroup", 249, 504, 327, 70, "Status" },
        { "trackGroup", 24, 208, 752, 272, "Track Control" },
        { "communicationsGroup", 416, 24, 360, 160, "Communications" },
        { "informationGroup", 24, 24, 360, 160, "Tavolin System Info" },
        { "gain", 8, 496, 159, 81, nullptr },
        { "gainCaption", 120, 552, 72, 16, "Gain (dB)" },
        { "portCaption", 442, 60, 88, 16, "Serial Port:" },
        { "quit", 712, 544, 63, 24, "Quit" },
        { "portCombo", 528, 56, 224, 24, nullptr },
        { "log", 0, 596, 800, 24, nullptr },
        { "help", 632, 544, 63, 24, "Help" },
        { "baudCombo", 647, 96, 104, 24, nullptr },
        { "baudCaption", 569, 101, 81, 16, "Baudrate:" },
        { "firmwareVersion", 184, 56, 176, 24, "" },
        { "getInfo", 48, 136, 63, 24, "Get Info" },
        { "voiceCount", 320, 96, 41, 24, "" },
        { "trackCount", 320, 136, 41, 24, "" },
        { "firmwareVersionCaption", 60, 56, 128, 24, "Firmware Version:" },
        { "voiceCountCaption", 150, 97, 175, 24, "Number of Stereo Voices:" },
        { "trackCountCaption", 163, 136, 163, 24, "Number of WAV tracks:" },
        { "stopAll", 616, 432, 72, 24, "Stop All" },
        { "update", 286, 532, 63, 24, "Update" },
        { "playingCount", 375, 532, 33, 24, "" },
        { "playingCountCaption", 416, 532, 144, 24, "Stereo voices playing" },
    };

    const char* rowNumbers[] = { "1", "2", "3", "4" };
    // Listed one by one because the rows are not evenly spaced: the steps are 49, 49 and 48.
    const int rowTops[] = { 240, 289, 338, 386 };

    for (int row = 0; row < 4; ++row)
    {
        const int y = rowTops[row];
        const juce::String n (rowNumbers[row]);

        places.push_back ({ "playSolo" + n, 265, y, 72, 24, "Play Solo" });
        places.push_back ({ "playPoly" + n, 353, y, 72, 24, "Play Poly" });
        places.push_back ({ "stop" + n, 617, y, 72, 24, "Stop" });
        // The loop button sits one pixel higher than the rest of its row.
        places.push_back ({ "loop" + n, 182, y - 1, 64, 24, "Loop" });
        places.push_back ({ "pause" + n, 441, y, 72, 24, "Pause" });
        places.push_back ({ "resume" + n, 529, y, 72, 24, "Resume" });
        places.push_back ({ "track" + n, 91, y, 55, 24, rowNumbers[row] });
    }

    EXPECT_EQ (window->getWidth(), 800);
    EXPECT_EQ (window->getHeight(), 620);
    // 24 entries in the table and 7 for each of 4 rows make 52. The same number of children on the
    // next line means that a control added to the window without an entry here fails the test.
    EXPECT_EQ (places.size(), 52u);
    EXPECT_EQ (window->getNumChildComponents(), 52);

    for (auto& place : places)
    {
        SCOPED_TRACE (place.id.toStdString());
        auto* control = window->findChildWithID (place.id);
        // Stops the test at a missing control, because the lines below use the pointer.
        ASSERT_NE (control, nullptr);
        EXPECT_EQ (control->getBounds(), juce::Rectangle<int> (place.x, place.y, place.w, place.h));
        EXPECT_TRUE (control->isVisible());

        if (place.caption == nullptr)
            continue;

        if (auto* button = dynamic_cast<juce::Button*> (control))
            EXPECT_EQ (button->getButtonText(), place.caption);
        else if (auto* label = dynamic_cast<juce::Label*> (control))
            EXPECT_EQ (label->getText(), place.caption);
        else if (auto* group = dynamic_cast<juce::GroupComponent*> (control))
            EXPECT_EQ (group->getText(), place.caption);
        else if (auto* editor = dynamic_cast<juce::TextEditor*> (control))
            EXPECT_EQ (editor->getText(), place.caption);
        else
            ADD_FAILURE() << "unexpected control";
    }

    // Created in the order of the table: the groups first, behind everything.
    EXPECT_EQ (window->getChildComponent (0)->getComponentID(), "statusGroup");
    // Pins the order in which the children were added, which in JUCE also decides what lies in
    // front: a later child is drawn over an earlier one.
    EXPECT_EQ (window->getChildComponent (13)->getComponentID(), "playSolo1");
    EXPECT_EQ (window->getChildComponent (20)->getComponentID(), "firmwareVersion");
    EXPECT_EQ (window->getChildComponent (51)->getComponentID(), "playingCountCaption");
}

TEST (RemoteWindowLayout, TypingReachesTheTrackBoxesButNotTheDisplayBoxes)
{
    auto window = makeWindow ({});

    // Keys as the keyboard delivers them to a box that has the focus.
    auto typeInto = [] (juce::TextEditor& box, const char* keys)
    {
        for (auto* k = keys; *k != 0; ++k)
            box.keyPressed (juce::KeyPress (*k, 0, (juce::juce_wchar) *k));
    };

    for (auto* id : { "firmwareVersion", "voiceCount", "trackCount", "playingCount" })
    {
        auto& box = find<juce::TextEditor> (*window, id);
        typeInto (box, "42");
        EXPECT_EQ (box.getText(), "") << id;
    }

    for (auto* id : { "track1", "track2", "track3", "track4" })
    {
        auto& box = find<juce::TextEditor> (*window, id);
        box.setText ({}, false);
        // The "x" is refused and the "5" is a fourth digit, so "729" is left. Here the keys come
        // one at a time, while the test of the digit limit inserts a whole text at once.
        typeInto (box, "7x295");
        EXPECT_EQ (box.getText(), "729") << id;
    }

    // The background the user sees behind the controls.
    juce::Image image (juce::Image::RGB, 800, 620, true);
    // paint() draws the window's own background without its children. The point checked, (400,
    // 200), lies in the gap between the upper groups, which end at 184, and the track group, which
    // begins at 208.
    juce::Graphics g (image);
    window->paint (g);
    EXPECT_EQ (image.getPixelAt (400, 200), juce::Colour (0xff2a4dba));
}

TEST (RemoteWindowLayout, TheBaudComboShowsTheFixedSpeedAndCannotBeOpened)
{
    auto window = makeWindow ({});
    auto& baud = find<juce::ComboBox> (*window, "baudCombo");

    const juce::StringArray texts { "1200 bps", "2400 bps", "9600 bps", "19.2 kbps", "38.4 kbps", "57.6 kbps" };
    ASSERT_EQ (baud.getNumItems(), texts.size());

    for (int i = 0; i < texts.size(); ++i)
    {
        // Item IDs count from 1, since JUCE keeps 0 for "nothing selected"; the selected ID 6
        // checked below is therefore the last text, 57.6 kbps.
        EXPECT_EQ (baud.getItemId (i), i + 1);
        EXPECT_EQ (baud.getItemText (i), texts[i]);
    }

    EXPECT_EQ (baud.getSelectedId(), 6);
    EXPECT_EQ (baud.getText(), "57.6 kbps");
    EXPECT_FALSE (baud.isEnabled());
    EXPECT_FALSE (baud.isTextEditable());

    // A press on it opens no list.
    const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), { 50.0f, 12.0f },
                                  juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f,
                                  0.0f, 0.0f, 0.0f, 0.0f, &baud, &baud, juce::Time::getCurrentTime(),
                                  { 50.0f, 12.0f }, juce::Time::getCurrentTime(), 1, false);
    // The handler is called directly, past JUCE's own mouse dispatch, so the combo itself has to
    // refuse to open its list while disabled.
    baud.mouseDown (press);
    EXPECT_FALSE (baud.isPopupActive());
    baud.mouseUp (press);

    // Its own notification, and more of them, change nothing.
    pumpMessages (50);
    window->comboBoxChanged (&baud);
    EXPECT_EQ (baud.getText(), "57.6 kbps");
    EXPECT_EQ (logText (*window), "  >No compatible COM ports found");

}

//==============================================================================
// A typo in the gain box, a board that does not answer, no port, the keyboard.

TEST_F (RemoteWindow, TextThatIsNoNumberLeavesTheGainAndTheBoardAsTheyWere)
{
    auto& knob = find<juce::Slider> (*window, "gain");
    auto* valueBox = testui::findChild<juce::Label> (knob);
    ASSERT_NE (valueBox, nullptr);
    // Starts at the bottom end so that a typo read as a number shows: "xyz" taken as 0, or "12abc"
    // as 12, would move the knob away from -80.
    valueBox->setText ("-80", juce::sendNotificationSync);

    for (auto* typo : { "xyz", "", " ", "abc-5", "12abc", "--5", "+-3", "1.2.3", ".", "-", "1e3", "0x10" })
    {
        valueBox->setText (typo, juce::sendNotificationSync);
        EXPECT_EQ (knob.getValue(), -80.0) << "'" << typo << "'";
        EXPECT_EQ (valueBox->getText(), "-80") << "'" << typo << "'";
    }

    // Numbers in the range are taken, the ends included; one beyond them is
    // refused, with the range in the log panel.
    valueBox->setText (" +4 ", juce::sendNotificationSync);

    // The value is what the knob must hold afterwards: a refused number leaves the one before, so
    // 4 stays until "10" is taken. An accepted number logs nothing, and its line is the one that
    // the loop puts there beforehand.
    const struct { const char* typed; double value; const char* line; } numbers[] = {
        { "100", 4.0, "  >100 is out of range: Gain (dB) goes from -80 to 10" },
        { "-300", 4.0, "  >-300 is out of range: Gain (dB) goes from -80 to 10" },
        { "10.5", 4.0, "  >10.5 is out of range: Gain (dB) goes from -80 to 10" },
        { "10", 10.0, "  >COM thread started" },
        { "-81", 10.0, "  >-81 is out of range: Gain (dB) goes from -80 to 10" },
        { "-80", -80.0, "  >COM thread started" },
    };

    for (auto& n : numbers)
    {
        find<juce::Label> (*window, "log").setText ("  >COM thread started", juce::dontSendNotification);
        valueBox->setText (n.typed, juce::sendNotificationSync);
        EXPECT_EQ (knob.getValue(), n.value) << n.typed;
        EXPECT_EQ (valueBox->getText(), knob.getTextFromValue (n.value)) << n.typed;
        EXPECT_EQ (logText (*window), n.line) << n.typed;
    }

    // The arrow keys stop at the ends, as the knob does.
    knob.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (knob.getValue(), -80.0);

    // A last frame of another kind: once it has come, every gain frame has.
    click (*window, "stopAll");
    // Of all that was typed, four numbers were taken: -80, 4, 10 and -80 again. The second -80 is
    // sent because the knob stood at 10 in between.
    EXPECT_EQ (framesWhenThereAre (5), (std::vector<Bytes> { gainFrame (-80), gainFrame (4), gainFrame (10), gainFrame (-80),
                                                            BoardSimulator::makeFrame (0x04) }));
}

TEST_F (RemoteWindow, ATrackBeyondTheBoardsTracksIsSentAndTheLogSaysTheBoardHasNoSuchTrack)
{
    // Before the board has said how many tracks it has, nothing is said.
    find<juce::TextEditor> (*window, "track1").setText ("999", false);
    click (*window, "playSolo1");
    ASSERT_EQ (framesWhenThereAre (1).size(), 1u);
    EXPECT_EQ (logText (*window), "  >COM thread started");

    click (*window, "getInfo");
    ASSERT_TRUE (waitUntil ([this] { return boxText ("trackCount") == "528"; }));

    // Track 528 is the last one the board has and 529 the first it lacks. An empty box means track
    // 0, about which nothing is said.
    const struct { int row; const char* typed; const char* line; } cases[] = {
        { 1, "528", "  >COM thread started" },
        { 2, "529", "  >The board has no track 529: it reported 528 WAV tracks" },
        { 3, "999", "  >The board has no track 999: it reported 528 WAV tracks" },
        { 4, "", "  >COM thread started" },
    };

    std::vector<Bytes> expected { trackFrame (0, 999), BoardSimulator::makeFrame (0x01), BoardSimulator::makeFrame (0x02) };

    for (auto& c : cases)
    {
        find<juce::Label> (*window, "log").setText ("  >COM thread started", juce::dontSendNotification);
        find<juce::TextEditor> (*window, "track" + juce::String (c.row)).setText (c.typed, false);
        click (*window, "stop" + juce::String (c.row));
        // The frame is expected whether or not the log complains: the notice does not hold the
        // command back.
        expected.push_back (trackFrame (4, juce::String (c.typed).getIntValue()));
        ASSERT_EQ (framesWhenThereAre (expected.size()), expected) << c.typed;
        EXPECT_EQ (logText (*window), c.line) << c.typed;
    }

    // Another board may have other tracks: once Get Info has been pressed again
    // and not answered, nothing more is said.
    board.setAnswering (false);
    click (*window, "getInfo");
    ASSERT_TRUE (waitUntil ([this] { return logText (*window) == remote::MainComponent::noAnswerLine; }));
    click (*window, "stop3");
    // Row 3 still holds the 999 from the loop. Its frame is sent as before, but the track count
    // was cleared by the unanswered request, so the silence stays the last line in the log.
    expected.insert (expected.end(), { BoardSimulator::makeFrame (0x01), BoardSimulator::makeFrame (0x02), trackFrame (4, 999) });
    ASSERT_EQ (framesWhenThereAre (expected.size()), expected);
    EXPECT_EQ (logText (*window), remote::MainComponent::noAnswerLine);
}

TEST_F (RemoteWindow, ASilentBoardIsReportedAndWhatAnEarlierBoardSaidIsCleared)
{
    reply (0x81, { 'v', '9' });
    reply (0x82, { 8, 1, 0 });
    reply (0x83, { 0, 0 });
    board.setAnswering (false);

    click (*window, "getInfo");
    ASSERT_TRUE (waitUntil ([this] { return board.getNumReceivedFrames() == 2; }));
    pumpMessages (20);
    EXPECT_EQ (boxText ("firmwareVersion"), "");
    EXPECT_EQ (boxText ("voiceCount"), "");
    EXPECT_EQ (boxText ("trackCount"), "");
    // Get Info clears what it asks for and leaves the playing count alone, which belongs to
    // Update.
    EXPECT_EQ (boxText ("playingCount"), "1");
    EXPECT_TRUE (waitUntil ([this] { return logText (*window) == remote::MainComponent::noAnswerLine; }));
    EXPECT_FALSE (window->isAwaitingAnswer());

    // Without the marker, the next wait for the silence line would be satisfied by the one already
    // there from Get Info.
    find<juce::Label> (*window, "log").setText ("  >marker", juce::dontSendNotification);
    click (*window, "update");
    ASSERT_TRUE (waitUntil ([this] { return board.getNumReceivedFrames() == 3; }));
    EXPECT_EQ (boxText ("playingCount"), "");
    EXPECT_TRUE (waitUntil ([this] { return logText (*window) == remote::MainComponent::noAnswerLine; }));

    // The lines before are kept: the silence is an added line.
    const auto& lines = find<app::LogPanel> (*window, "log").getLines();
    EXPECT_EQ (lines[0], "  >COM port opened successfully");
    EXPECT_EQ (lines[1], "  >COM thread started");
}

// The window remembers which replies were overdue when it reported the silence. Each of the two
// from Get Info is named once as late; further replies just fill their boxes.
TEST_F (RemoteWindow, ALateAnswerFromABoardReportedSilentTakesTheNoAnswerLinesPlace)
{
    board.setAnswering (false);
    click (*window, "getInfo");
    ASSERT_TRUE (waitUntil ([this] { return logText (*window) == remote::MainComponent::noAnswerLine; }));

    // What came shows in the boxes and in the log panel, in place of the silence.
    board.sendFrame (0x81, { 'v', '2', '.', '5' });
    EXPECT_TRUE (waitUntil ([this] { return logText (*window) == "  >Late answer from the board: firmware version v2.5"; }));
    EXPECT_EQ (boxText ("firmwareVersion"), "v2.5");
    board.sendFrame (0x82, { 14, 0x10, 0x02 });
    EXPECT_TRUE (waitUntil ([this] { return logText (*window) == "  >Late answer from the board: 14 stereo voices, 528 WAV tracks"; }));

    // A reply nobody waits for any more is no late answer.
    board.sendFrame (0x81, { 'v', '2', '.', '6' });
    ASSERT_TRUE (waitUntil ([this] { return boxText ("firmwareVersion") == "v2.6"; }));
    EXPECT_EQ (logText (*window), "  >Late answer from the board: 14 stereo voices, 528 WAV tracks");

    // Asked again, a reply answers the new request, not the old one.
    click (*window, "update");
    ASSERT_TRUE (waitUntil ([this] { return logText (*window) == remote::MainComponent::noAnswerLine; }));
    click (*window, "update");
    board.sendFrame (0x83, { 0, 1, 0, 2 });
    ASSERT_TRUE (waitUntil ([this] { return boxText ("playingCount") == "2"; }));
    // A reply taken for the first, unanswered Update would have put a late-answer line here. The
    // silence line is still the one from that first request.
    EXPECT_EQ (logText (*window), remote::MainComponent::noAnswerLine);
    EXPECT_FALSE (window->isAwaitingAnswer());
}

TEST_F (RemoteWindow, ABoardThatAnswersIsNotReportedSilent)
{
    // Every reply has come once the boxes show them (the click itself comes later).
    click (*window, "getInfo");
    ASSERT_TRUE (waitUntil ([this] { return boxText ("firmwareVersion") == "v1.00" && boxText ("trackCount") == "528"; }));
    EXPECT_FALSE (window->isAwaitingAnswer());

    click (*window, "update");
    ASSERT_TRUE (waitUntil ([this] { return boxText ("playingCount") == "0"; }));
    EXPECT_FALSE (window->isAwaitingAnswer());
    // Looks through all the lines kept and not just the last, so a report of silence that was
    // replaced on show by a later line would be found too.
    EXPECT_FALSE (find<app::LogPanel> (*window, "log").getLines().contains (remote::MainComponent::noAnswerLine));
}

TEST (RemoteWindowNoPort, EveryControlThatTalksToTheBoardIsDisabledUntilAPortOpens)
{
    const juce::StringArray boardControls { "gain", "getInfo", "stopAll", "update",
                                            "playSolo1", "playPoly2", "pause3", "resume4", "stop1", "loop1", "loop4" };
    const juce::StringArray otherControls { "track1", "help", "quit", "portCombo" };

    // Two ways to have no open port: none is listed, or the one listed cannot be opened. The
    // controls must be disabled in both.
    for (const auto& ports : { PortList {}, PortList { { "usbserial-gone", "/dev/no-such-tavolin-port" } } })
    {
        auto window = makeWindow (ports);
        SCOPED_TRACE (logText (*window).toStdString());

        for (const auto& id : boardControls)
            EXPECT_FALSE (find<juce::Component> (*window, id).isEnabled()) << id;

        for (const auto& id : otherControls)
            EXPECT_TRUE (find<juce::Component> (*window, id).isEnabled()) << id;
    }

    BoardSimulator board;
    auto window = makeWindow ({ { "usbserial-sim", board.getSlavePath() } });

    // Checked without a wait: the port is opened while the window is being built, and the controls
    // are enabled from then on.
    for (const auto& id : boardControls)
        EXPECT_TRUE (find<juce::Component> (*window, id).isEnabled()) << id;
}

TEST (RemoteWindowKeyboard, TabFollowsTheLayoutRowByRowThroughEveryStop)
{
    BoardSimulator board;
    // release() hands the content over as a plain pointer to the main window that frames it. The
    // board is declared first, so it outlives both.
    auto* content = makeWindow ({ { "usbserial-sim", board.getSlavePath() } }).release();
    app::MainWindow window (remote::MainComponent::windowTitle, content);
    ASSERT_TRUE (testui::giveKeyboardTo (window));

    // The read-only boxes and the disabled baud combo are passed over; the
    // knob and its value box are one stop.
    juce::StringArray expected { "portCombo", "getInfo" };

    // Within a row the order is that of the controls from left to right, the loop button straight
    // after the track box. With the two stops before the rows and the five after them there are
    // 35.
    for (int row = 1; row <= 4; ++row)
        for (auto* id : { "track", "loop", "playSolo", "playPoly", "pause", "resume", "stop" })
            expected.add (id + juce::String (row));

    expected.addArray ({ "stopAll", "gain", "update", "help", "quit" });

    // From the window just shown, round once and on to the first again.
    const auto round = testui::tabRound (expected);
    EXPECT_EQ (testui::tabThrough (window, *content, round.size()), round);

    // Shift+Tab goes back the same way.
    const auto back = testui::tabRound (expected, false);
    EXPECT_EQ (testui::tabThrough (window, *content, back.size(), false), back);

    // Each stop's outline goes round the control without crossing a caption.
    for (auto& id : expected)
        EXPECT_EQ (testui::captionsCrossed (*content, app::FocusOutline::getOutlineOf (find<juce::Component> (*content, id))),
                   juce::StringArray()) << id;

    // A read-only box takes a click (its text can be copied); Tab goes on from it.
    find<juce::Component> (*content, "voiceCount").grabKeyboardFocus();
    // The focus is on a box that is no stop of its own, so Tab goes to the stop that follows it in
    // the layout.
    EXPECT_EQ (testui::tabThrough (window, *content, 1), juce::StringArray { "getInfo" });
}

TEST (RemoteWindowKeyboard, AControlThatIsDisabledWhileFocusedPassesTheFocusOn)
{
    // The first port is the board's; the second cannot be opened.
    BoardSimulator board;
    auto* content = makeWindow ({ { "usbserial-sim", board.getSlavePath() },
                                  { "usbserial-gone", "/dev/no-such-tavolin-port" } }).release();
    app::MainWindow window (remote::MainComponent::windowTitle, content);
    ASSERT_TRUE (testui::giveKeyboardTo (window));

    find<juce::Component> (*content, "playSolo1").grabKeyboardFocus();
    ASSERT_EQ (testui::focusedControl (*content), "playSolo1");

    // The board's controls are disabled: the focus goes on to the next control
    // that is enabled, and Tab goes on from there.
    find<juce::ComboBox> (*content, "portCombo").setSelectedId (2, juce::sendNotificationSync);
    ASSERT_FALSE (find<juce::Component> (*content, "playSolo1").isEnabled());
    // The rest of row 1 is disabled as well, so the next control that can take the focus is the
    // track box of row 2; track boxes work without a port.
    EXPECT_TRUE (waitUntil ([&] { return testui::focusedControl (*content) == "track2"; }));
    EXPECT_EQ (testui::tabThrough (window, *content, 2), (juce::StringArray { "track3", "track4" }));
}

TEST (RemoteWindowKeyboard, TypingOnTheFocusedKnobSetsTheGain)
{
    BoardSimulator board;
    auto* content = makeWindow ({ { "usbserial-sim", board.getSlavePath() } }).release();
    app::MainWindow window (remote::MainComponent::windowTitle, content);
    ASSERT_TRUE (waitUntil ([&] { return logText (*content) == "  >COM thread started"; }));
    ASSERT_TRUE (testui::giveKeyboardTo (window));

    auto& knob = find<juce::Slider> (*content, "gain");
    knob.grabKeyboardFocus();

    // The arrow keys turn it; a number typed on it opens its box.
    EXPECT_TRUE (testui::pressKey (window, juce::KeyPress (juce::KeyPress::downKey)));
    testui::typeKeys (window, "-12");
    testui::pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (waitUntil ([&] { return knob.getValue() == -12.0; }));
    ASSERT_TRUE (board.waitForFrames (2, 3000));
    // The arrow key gives -1 and the typed number -12 once Return is pressed; no frame for a
    // half-typed number may come between them.
    EXPECT_EQ (board.getReceivedFrames(), (std::vector<Bytes> { gainFrame (-1), gainFrame (-12) }));

    // The knob keeps the focus: Tab goes on to the next stop.
    EXPECT_TRUE (waitUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() == &knob; }));
    EXPECT_EQ (testui::tabThrough (window, *content, 1), juce::StringArray { "update" });
}
