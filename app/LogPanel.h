/*
    The one-line log panel along the bottom edge of every window. It shows only
    the latest status line; each new line replaces the one before. The panel
    keeps every line it has shown, in order: its pop-up menu copies them to the
    clipboard or lists them in a window of their own, where they can be read,
    selected and copied (for a support request, say).
*/

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace app
{

class LogPanel : public juce::Label
{
public:
    LogPanel();
    ~LogPanel() override;

    /** Shows a status line in place of the previous one, and keeps it. */
    void log (const juce::String& line);

    /** Every line shown so far, oldest first: the latest maxLines of them. */
    const juce::StringArray& getLines() const noexcept     { return lines; }

    /** Puts every line shown so far on the clipboard, one to a line. */
    void copyLines() const;

    /** Opens the window that lists every line shown so far, or brings it to
        the front; it follows the lines that come while it is open. */
    void showLines();

    /** The window that lists the lines while it is open; null otherwise. */
    juce::DocumentWindow* getLinesWindow() const noexcept;

    /** What the panel's pop-up menu (a right-click) offers. */
    juce::PopupMenu createMenu();

    /** Places the panel across the bottom 24 pixels of its parent's area. */
    void placeAtBottomOf (juce::Rectangle<int> parentBounds);

    void mouseDown (const juce::MouseEvent& event) override;

    static constexpr int height = 24;
    static constexpr int maxLines = 1000;

private:
    class LinesWindow;

    juce::StringArray lines;
    std::unique_ptr<LinesWindow> linesWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogPanel)
};

} // namespace app
