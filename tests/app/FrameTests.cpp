#include "app/ApplicationFrame.h"
#include "app/LogPanel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST (ApplicationFrame, WithoutADisplayAProgramSaysSoAndExitsWithOne)
{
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
}
