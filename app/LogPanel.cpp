/*
 * Keeps a bounded list of status lines, with the newest as the label's text, and passes the whole
 * list to a separate window while that is open. The window is made when first asked for and from
 * then on only hidden and shown. A hidden one gets no new lines, so showLines refills it before it
 * appears.
 */
#include "LogPanel.h"

namespace app
{

namespace
{
    juce::String joined (const juce::StringArray& lines)
    {
        return lines.joinIntoString ("\n");
    }
}

//==============================================================================
/** A window of its own that lists the panel's lines in a read-only text box,
    where they can be selected and copied. Closing it only hides it. */
class LogPanel::LinesWindow : public juce::DocumentWindow
{
public:
    LinesWindow()
        : juce::DocumentWindow ("Log", juce::Colours::lightgrey, juce::DocumentWindow::closeButton, true)
    {
        auto* box = new juce::TextEditor ("log lines");
        box->setMultiLine (true, false);
        box->setReadOnly (true);
        box->setCaretVisible (true);
        box->setScrollbarsShown (true);
        box->setPopupMenuEnabled (true);
        box->setFont (juce::Font (15.0f, juce::Font::plain));
        box->setSize (560, 260);
        text = box;

        setUsingNativeTitleBar (false);
        // The window takes its size from the box here, so the box needs its own size first.
        setContentOwned (box, true);
        setResizable (true, false);
        centreWithSize (getWidth(), getHeight());
    }

    void showLines (const juce::StringArray& lines)
    {
        text->setText (joined (lines), false);
        // Scrolls to the newest line, since the text runs oldest first.
        text->moveCaretToEnd();
    }

    void closeButtonPressed() override
    {
        setVisible (false);
    }

private:
    juce::TextEditor* text = nullptr;       // owned as the window's content

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinesWindow)
};

//==============================================================================
LogPanel::LogPanel()
    : juce::Label ("Log", {})
{
    setFont (juce::Font (15.0f, juce::Font::plain));
    setJustificationType (juce::Justification::centredLeft);
    setEditable (false, false, false);
    setColour (juce::Label::backgroundColourId, juce::Colour (0xff8da3da));
    setColour (juce::Label::textColourId, juce::Colours::black);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
}

// Defined where LinesWindow is complete, which the unique_ptr needs in order to delete it.
LogPanel::~LogPanel() = default;

void LogPanel::log (const juce::String& line)
{
    setText (line, juce::dontSendNotification);

    lines.add (line);

    // Drops the oldest lines, before the window is refreshed: at 1001 lines, one goes.
    if (lines.size() > maxLines)
        lines.removeRange (0, lines.size() - maxLines);

    if (getLinesWindow() != nullptr)
        linesWindow->showLines (lines);
}

void LogPanel::copyLines() const
{
    juce::SystemClipboard::copyTextToClipboard (joined (lines));
}

void LogPanel::showLines()
{
    if (linesWindow == nullptr)
        linesWindow = std::make_unique<LinesWindow>();

    linesWindow->showLines (lines);
    linesWindow->setVisible (true);
    linesWindow->toFront (true);
}

juce::DocumentWindow* LogPanel::getLinesWindow() const noexcept
{
    // A closed window still exists, so the pointer alone does not tell whether it is open.
    return linesWindow != nullptr && linesWindow->isVisible() ? linesWindow.get() : nullptr;
}

juce::PopupMenu LogPanel::createMenu()
{
    // The menu is shown asynchronously and the panel may be deleted meanwhile; this pointer then
    // turns null and the chosen item does nothing.
    juce::Component::SafePointer<LogPanel> panel (this);
    juce::PopupMenu menu;

    menu.addItem ("Copy all lines", ! lines.isEmpty(), false, [panel]
    {
        if (panel != nullptr)
            panel->copyLines();
    });

    menu.addItem ("Show all lines...", true, false, [panel]
    {
        if (panel != nullptr)
            panel->showLines();
    });

    return menu;
}

void LogPanel::placeAtBottomOf (juce::Rectangle<int> parentBounds)
{
    // Only the size counts, since a child's position is relative to its parent: in a parent 400
    // pixels high the panel starts at y = 376.
    setBounds (0, parentBounds.getHeight() - height, parentBounds.getWidth(), height);
}

void LogPanel::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
    else
        juce::Label::mouseDown (event);
}

} // namespace app
