#include "app/ApplicationFrame.h"
#include "app/Controls.h"
#include "app/HelpLinks.h"
#include "app/LogPanel.h"
#include "app/Look.h"
#include "support/FakeLinkOpeners.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/wait.h>
 #include <unistd.h>
 #include <X11/Xlib.h>
 #undef KeyPress     // an X event type; juce::KeyPress is meant below
#endif

TEST (LogPanel, ShowsOnlyTheLatestLineAcrossTheBottom)
{
    app::LogPanel panel;
    panel.placeAtBottomOf ({ 0, 0, 600, 320 });
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 296, 600, 24));
    EXPECT_TRUE (panel.getText().isEmpty());

    panel.log ("  >COM port could not be opened!");
    panel.log ("  >COM port opened successfully");
    EXPECT_EQ (panel.getText(), "  >COM port opened successfully");
    EXPECT_EQ (panel.findColour (juce::Label::backgroundColourId), juce::Colour (0xff8da3da));
    EXPECT_EQ (panel.getFont().getHeight(), 15.0f);
    EXPECT_FALSE (panel.isEditable());
}

TEST (LogPanel, KeepsItsLinesInOrderForCopyingAndReading)
{
    app::LogPanel panel;
    EXPECT_TRUE (panel.getLines().isEmpty());

    for (int i = 0; i < app::LogPanel::maxLines + 5; ++i)
        panel.log ("  >line " + juce::String (i));

    // Only the latest shows; the latest maxLines are kept, oldest first.
    const auto& lines = panel.getLines();
    EXPECT_EQ (panel.getText(), "  >line 1004");
    ASSERT_EQ (lines.size(), app::LogPanel::maxLines);
    EXPECT_EQ (lines[0], "  >line 5");
    EXPECT_EQ (lines[lines.size() - 1], "  >line 1004");

    panel.copyLines();
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), lines.joinIntoString ("\n"));

    // The window that lists them follows the lines that come while it is open,
    // and closing it only hides it.
    EXPECT_EQ (panel.getLinesWindow(), nullptr);
    panel.showLines();
    panel.log ("  >one more");
    auto* window = panel.getLinesWindow();
    ASSERT_NE (window, nullptr);
    auto* box = dynamic_cast<juce::TextEditor*> (window->getContentComponent());
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getText().endsWith ("  >line 1004\n  >one more"));

    window->closeButtonPressed();
    EXPECT_EQ (panel.getLinesWindow(), nullptr);
}

TEST (ApplicationFrame, AContentThatHoldsTheProgramOpenHasItsSayBeforeTheWindowCloses)
{
    struct Guarded : public juce::Component, public app::QuitGuard
    {
        bool mayQuitNow() override      { ++asked; return false; }
        int asked = 0;
    };

    auto* content = new Guarded();
    content->setSize (600, 320);
    app::MainWindow window ("frame test", content);

    window.closeButtonPressed();
    EXPECT_EQ (content->asked, 1);
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_FALSE (window.mayQuitNow());
}

TEST (ApplicationFrame, WithoutADisplayAProgramSaysSoAndExitsWithOne)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "Windows always has a display, and the test takes it away in a forked child";
   #else
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::unsetenv ("DISPLAY");
        const int devNull = ::open ("/dev/null", O_WRONLY);
        ::dup2 (devNull, 2);
        char name[] = "test";
        char* argv[] = { name, nullptr };
        ::_exit (app::runApplication (1, argv, [] () -> juce::JUCEApplicationBase* { return nullptr; }));
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 1);
   #endif
}

TEST (ApplicationFrame, TheWindowKeepsItsSizeAndShowsTooltipsWhileThePointerRestsOnTheirControl)
{
    auto* content = new juce::Component();
    content->setSize (600, 320);
    juce::HyperlinkButton link ("Check for latest firmware", juce::URL ("https://example.com/firmware"));
    link.setTooltip ("https://example.com/firmware");
    link.setBounds (176, 248, 200, 24);
    content->addAndMakeVisible (link);
    juce::TextButton quiet ("Quit");
    quiet.setBounds (488, 248, 63, 24);
    content->addAndMakeVisible (quiet);

    app::MainWindow window ("frame test", content);
    const auto bounds = window.getBounds();
    ASSERT_NE (window.getMaximiseButton(), nullptr);

    // The maximise button stays, but a click leaves the window as it was.
    window.getMaximiseButton()->triggerClick();
    pumpMessages (50);
    EXPECT_FALSE (window.isFullScreen());
    EXPECT_EQ (window.getBounds(), bounds);
    EXPECT_EQ (content->getWidth(), 600);

    // A tooltip window follows the pointer only while it rests on a control
    // that has a tooltip; it shows the link's, the page's address. The pointer
    // moves reach the window at once, as in the programs (XEventWatch).
    app::XEventWatch watch;
    ASSERT_TRUE (waitUntil ([&] { return window.isShowing(); }));
    auto pointTo = [] (juce::Component& c) { juce::Desktop::setMousePosition (c.getScreenBounds().getCentre()); };
    auto pointerOn = [] (juce::Component& c) { return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse() == &c; };

    pointTo (quiet);
    ASSERT_TRUE (waitUntil ([&] { return pointerOn (quiet); }));
    EXPECT_EQ (window.getTooltipWindow(), nullptr);

    pointTo (link);
    ASSERT_TRUE (waitUntil ([&] { return window.getTooltipWindow() != nullptr; }));
    EXPECT_EQ (window.getTooltipWindow()->getTipFor (link), "https://example.com/firmware");

    pointTo (quiet);
    EXPECT_TRUE (waitUntil ([&] { return window.getTooltipWindow() == nullptr; }));

    content->removeChildComponent (&link);
    content->removeChildComponent (&quiet);
}

//==============================================================================
namespace
{
    /** How a component is drawn in the shared look, alone. */
    juce::Image drawnInLook (juce::Component& component, app::Look& look)
    {
        component.setLookAndFeel (&look);
        auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
        component.setLookAndFeel (nullptr);
        return image;
    }

    bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }
}

TEST (Look, ADisabledButtonLooksLikeEveryDisabledButtonWhateverItsOwnColour)
{
    app::Look look;
    juce::TextButton plain ("Test"), red ("Test"), green ("Test");
    red.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffd00009));
    green.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff45c603));

    for (auto* button : { &plain, &red, &green })
        button->setBounds (0, 0, 63, 24);

    // Enabled, each shows its colour.
    EXPECT_FALSE (samePixels (drawnInLook (red, look), drawnInLook (plain, look)));

    for (auto* button : { &plain, &red, &green })
        button->setEnabled (false);

    EXPECT_TRUE (samePixels (drawnInLook (red, look), drawnInLook (plain, look)));
    EXPECT_TRUE (samePixels (drawnInLook (green, look), drawnInLook (plain, look)));
}

TEST (Look, ADisabledTextBoxIsFadedWithItsOutline)
{
    app::Look look;
    juce::TextEditor box;
    box.setBounds (0, 0, 39, 24);

    const auto enabled = drawnInLook (box, look);
    box.setEnabled (false);
    const auto disabled = drawnInLook (box, look);

    // Inside and on the outline, less of the box's colours shows.
    for (auto point : { juce::Point<int> (20, 12), juce::Point<int> (20, 0) })
    {
        SCOPED_TRACE (point.toString());
        EXPECT_LT (disabled.getPixelAt (point.x, point.y).getAlpha(), enabled.getPixelAt (point.x, point.y).getAlpha());
        EXPECT_GT (disabled.getPixelAt (point.x, point.y).getAlpha(), 0);
    }
}

TEST (Look, TheKnobsValueArcStandsApartFromItsTrackAndTheWindows)
{
    // Graphics a user must see, as the progress bar's fill: a contrast of 3 at least.
    app::Look look;
    const auto value = look.findColour (juce::Slider::rotarySliderFillColourId);

    for (auto next : { look.findColour (juce::Slider::rotarySliderOutlineColourId),
                       juce::Colour (0xff2a4dba), juce::Colour (0xff2e4dab) })
        EXPECT_GE (app::Look::contrastRatio (value, next), 3.0) << next.toDisplayString (false);

    EXPECT_EQ (look.findColour (juce::Slider::thumbColourId), value);
}

TEST (Look, AnAlertBoxShowsItsIconWhole)
{
    app::Look look;

    for (auto type : { juce::MessageBoxIconType::InfoIcon, juce::MessageBoxIconType::WarningIcon,
                       juce::MessageBoxIconType::QuestionIcon })
    {
        juce::AlertWindow alert ("Tavolin Flasher Help", "Set the Tavolin Pro BOOT0 jumper.", type);
        alert.setLookAndFeel (&look);
        alert.addButton ("OK", 0);
        const auto image = drawnInLook (alert, look);
        const auto background = alert.findColour (juce::AlertWindow::backgroundColourId);

        // Nothing is drawn along the box's left and top edges, inside its
        // outline; the icon lies in the column left of the text.
        auto edgeIsClear = [&]
        {
            for (int y = 4; y < image.getHeight() - 4; ++y)
                for (int x = 3; x < 8; ++x)
                    if (image.getPixelAt (x, y) != background)
                        return false;

            for (int x = 4; x < 80; ++x)
                for (int y = 3; y < 8; ++y)
                    if (image.getPixelAt (x, y) != background)
                        return false;

            return true;
        };

        const auto icon = app::Look::alertIconArea (alert.getLocalBounds().reduced (1));
        EXPECT_TRUE (edgeIsClear()) << (int) type;
        EXPECT_NE (image.getPixelAt (icon.getCentreX(), icon.getY() + 2), background) << (int) type;
        EXPECT_LE (icon.getRight(), 80);
    }
}

//==============================================================================
//==============================================================================
namespace
{
    /** A look that notes what a progress bar was drawn with last, and how often. */
    struct BarDrawings : public juce::LookAndFeel_V4
    {
        void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int, int, double value, const juce::String& text) override
        {
            ++count;
            lastValue = value;
            lastText = text;
        }

        int count = 0;
        double lastValue = -1.0;
        juce::String lastText;
    };

    /** JUCE's own polling of the value: its bar's timer, a private base of it. */
    bool jucePolls (app::ProgressBar& bar)
    {
        return ((juce::Timer*) static_cast<juce::ProgressBar*> (&bar))->isTimerRunning();
    }
}

TEST (ProgressBar, ClimbsToAHigherValueDropsToALowerAtOnceAndOtherwiseRests)
{
    app::ProgressBar bar;
    bar.setSize (416, 24);
    bar.setVisible (true); // where JUCE's bar starts to poll
    EXPECT_FALSE (jucePolls (bar));
    EXPECT_FALSE (bar.isClimbing());
    EXPECT_EQ (bar.getValueDrawn(), 0.0);

    // Up: it climbs there, as JUCE's bar does, and then rests.
    bar.setValue (0.5);
    EXPECT_EQ (bar.getValue(), 0.5);
    EXPECT_TRUE (bar.isClimbing());
    EXPECT_LT (bar.getValueDrawn(), 0.5);
    ASSERT_TRUE (waitUntil ([&] { return ! bar.isClimbing(); }));
    EXPECT_EQ (bar.getValueDrawn(), 0.5);

    // Down: at once.
    bar.setValue (0.2);
    EXPECT_FALSE (bar.isClimbing());
    EXPECT_EQ (bar.getValueDrawn(), 0.2);

    // Beyond either end: the nearer end.
    bar.setValue (-1.0);
    EXPECT_EQ (bar.getValue(), 0.0);
    EXPECT_EQ (bar.getValueDrawn(), 0.0);
    bar.setValue (3.0);
    EXPECT_EQ (bar.getValue(), 1.0);
    ASSERT_TRUE (waitUntil ([&] { return ! bar.isClimbing(); }));
    EXPECT_EQ (bar.getValueDrawn(), 1.0);
    EXPECT_FALSE (jucePolls (bar));
}

TEST (ProgressBar, IsDrawnAnewWhenItsValueTextOrColourChanges)
{
    BarDrawings look;
    juce::Component content;
    content.setSize (416, 24);
    app::ProgressBar bar;
    bar.setBounds (content.getLocalBounds());
    bar.setLookAndFeel (&look);
    content.addAndMakeVisible (bar);
    content.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    content.setVisible (true);
    ASSERT_NE (content.getPeer(), nullptr);

    // Paints what the bar asked to have painted; nothing when it asked nothing.
    const auto drawnNow = [&]
    {
        content.getPeer()->performAnyPendingRepaintsNow();
        return look.count;
    };

    // The percentage until a text is given.
    ASSERT_TRUE (waitUntil ([&] { return drawnNow() > 0; }));
    EXPECT_EQ (look.lastText, "0%");

    bar.setValue (0.25);
    EXPECT_TRUE (waitUntil ([&] { drawnNow(); return look.lastValue == 0.25; }));
    EXPECT_EQ (look.lastText, "25%");

    bar.setTextToDisplay ("Programming Flash... 25%");
    EXPECT_TRUE (waitUntil ([&] { drawnNow(); return look.lastText == "Programming Flash... 25%"; }));

    const auto drawn = look.count;
    bar.setColour (juce::ProgressBar::foregroundColourId, juce::Colours::red);
    EXPECT_TRUE (waitUntil ([&] { return drawnNow() > drawn; }));

    bar.setTextToDisplay ({});
    EXPECT_TRUE (waitUntil ([&] { drawnNow(); return look.lastText.isEmpty(); }));
    EXPECT_FALSE (jucePolls (bar));
    EXPECT_FALSE (bar.isClimbing());

    content.removeFromDesktop();
    bar.setLookAndFeel (nullptr);
}

TEST (HelpLink, AGuidePageIsOpenedByItsPathAndAWebAddressAsItIs)
{
    // A file URL would escape a Windows drive's colon, which Wine cannot resolve.
    const auto page = app::userGuideFolder().getChildFile ("firmware.html").getFullPathName();
    EXPECT_EQ (app::helpPageToOpen ({}, "firmware.html"), page);
    EXPECT_EQ (app::helpPageToOpen ("https://example.com/firmware", "firmware.html"), "https://example.com/firmware");
    EXPECT_EQ (app::helpPageNotOpenedLine ("firmware.html"), "  >No web browser opened the page; the user guide is at " + page);
}

TEST (HelpLink, WhenNoProgramOpensThePageTheLogPanelSaysWhereTheGuideIsAndNoProcessIsLeft)
{
    SKIP_UNDER_WINE ("the shell opens links on Windows; the programs that open them are Linux's");
   #if ! JUCE_WINDOWS
    using Kind = FakeLinkOpeners::Kind;
    const auto page = app::userGuideFolder().getChildFile ("index.html").getFullPathName();

    struct Row { Kind openers; const char* desktop; bool opened; };
    const Row rows[] {
        { Kind::none,    "no program that opens links", false },
        { Kind::failing, "xdg-open without a browser",  false },
        { Kind::noting,  "xdg-open with a browser",     true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.desktop);
        FakeLinkOpeners openers (row.openers);
        app::LogPanel log;
        app::HelpLink link ("Help", {}, "index.html");
        link.onNotOpened = [&log] (const juce::String& line) { log.log (line); };

        // Each click: the page opened, or the log panel naming where it is;
        // the process that tried is reaped either way.
        for (int click = 1; click <= 2; ++click)
        {
            link.triggerClick();

            if (row.opened)
                EXPECT_TRUE (waitUntil ([&] { return openers.pageOpened() == page; }));
            else
                EXPECT_TRUE (waitUntil ([&] { return log.getLines().size() == click; }));

            EXPECT_TRUE (waitUntil (noChildProcessLeft));
        }

        if (row.opened)
            EXPECT_TRUE (log.getLines().isEmpty());
        else
            EXPECT_EQ (log.getText(), "  >No web browser opened the page; the user guide is at " + page);
    }
   #endif
}

#if ! JUCE_WINDOWS
//==============================================================================
namespace
{
    /** A window with a button that counts its clicks, and a text box. */
    struct ClickCountingWindow : public juce::DocumentWindow
    {
        ClickCountingWindow()
            : juce::DocumentWindow ("X event test", juce::Colours::lightgrey, juce::DocumentWindow::closeButton, true)
        {
            setUsingNativeTitleBar (false);
            content.setSize (300, 140);
            button.setBounds (20, 20, 120, 40);
            button.onClick = [this] { ++clicks; };
            box.setBounds (20, 80, 200, 24);
            content.addAndMakeVisible (button);
            content.addAndMakeVisible (box);
            setContentNonOwned (&content, true);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }

        juce::Component content;
        juce::TextButton button { "Count" };
        juce::TextEditor box;
        int clicks = 0;
    };

    /** Clicks the window's button with events sent from a connection of the
        test's own, and waits until the server has taken them. */
    void sendClick (ClickCountingWindow& window)
    {
        auto* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);

        const auto target = window.button.getScreenBounds().getCentre();
        const auto inWindow = target - window.getScreenPosition();

        XEvent event {};
        event.xbutton.window = (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
        event.xbutton.root = DefaultRootWindow (display);
        event.xbutton.x = inWindow.x;
        event.xbutton.y = inWindow.y;
        event.xbutton.x_root = target.x;
        event.xbutton.y_root = target.y;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;

        event.xbutton.type = ButtonPress;
        XSendEvent (display, event.xbutton.window, False, NoEventMask, &event);
        event.xbutton.type = ButtonRelease;
        event.xbutton.state = Button1Mask;
        XSendEvent (display, event.xbutton.window, False, NoEventMask, &event);

        XSync (display, False);
        XCloseDisplay (display);
    }

    /** The desktop's pointer polling: its timer, a private base of it. */
    bool desktopPollsThePointer()
    {
        return ((juce::Timer*) &juce::Desktop::getInstance())->isTimerRunning();
    }
}

TEST (XEventWatch, AClickXlibReadWhileWaitingForAnAnswerIsHandledAtOnce)
{
    ClickCountingWindow window;
    ASSERT_TRUE (waitUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }));

    app::XEventWatch watch;
    pumpMessages (200);
    sendClick (window);

    // The program asks the server where the pointer is: the answer comes after
    // the click, so Xlib reads the click into its own queue while it waits,
    // and the connection is no longer readable. The click is still handled.
    juce::Desktop::getMousePosition();
    EXPECT_TRUE (waitUntil ([&] { return window.clicks == 1; }));
}

TEST (XEventWatch, NothingAsksWhereThePointerIsOnceTheEventsAreHandled)
{
    // A text box makes JUCE's desktop poll the pointer.
    ClickCountingWindow window;
    ASSERT_TRUE (waitUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }));
    EXPECT_TRUE (desktopPollsThePointer());

    app::XEventWatch watch;
    sendClick (window);
    ASSERT_TRUE (waitUntil ([&] { return window.clicks == 1; }));
    EXPECT_TRUE (waitUntil ([] { return ! desktopPollsThePointer(); }));
}
#endif
