/*
    The one-line log panel along the bottom edge of every window. It shows only
    the latest status line; each new line replaces the one before.
*/

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace app
{

class LogPanel : public juce::Label
{
public:
    LogPanel();

    /** Shows a status line in place of the previous one. */
    void log (const juce::String& line);

    /** Places the panel across the bottom 24 pixels of its parent's area. */
    void placeAtBottomOf (juce::Rectangle<int> parentBounds);

    static constexpr int height = 24;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogPanel)
};

} // namespace app
