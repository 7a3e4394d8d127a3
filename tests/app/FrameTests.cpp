#include "app/ApplicationFrame.h"
#include "app/LogPanel.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/wait.h>
 #include <unistd.h>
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

TEST (ApplicationFrame, TheWindowKeepsItsSizeAndShowsTooltips)
{
    auto* content = new juce::Component();
    content->setSize (600, 320);
    juce::HyperlinkButton link ("Check for latest firmware", juce::URL ("https://example.com/firmware"));
    link.setTooltip ("https://example.com/firmware");
    link.setBounds (176, 248, 200, 24);
    content->addAndMakeVisible (link);

    app::MainWindow window ("frame test", content);
    const auto bounds = window.getBounds();
    ASSERT_NE (window.getMaximiseButton(), nullptr);

    // The maximise button stays, but a click leaves the window as it was.
    window.getMaximiseButton()->triggerClick();
    pumpMessages (50);
    EXPECT_FALSE (window.isFullScreen());
    EXPECT_EQ (window.getBounds(), bounds);
    EXPECT_EQ (content->getWidth(), 600);

    // The window has a tooltip window, which shows a link's tooltip: the page's address.
    EXPECT_EQ (window.getTooltipWindow().getTipFor (link), "https://example.com/firmware");

    content->removeChildComponent (&link);
}
