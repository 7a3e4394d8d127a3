/*
    The frame shared by the three programs: the application object, its one
    fixed-size window, and the process entry point. What differs between the
    programs (names, title, content) is handed in as data.
*/

#pragma once

#include "DisplayConnection.h"
#include "Keyboard.h"
#include "Look.h"
#include "TooltipWatch.h"

#include "common/Version.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace app
{

//==============================================================================
/** What a window's content implements to have a say before the program quits,
    as the flasher does while a run is under way. */
class QuitGuard
{
public:
    virtual ~QuitGuard() = default;

    /** True when the program may quit now. Otherwise the content takes the
        request over (it asks the user, say) and quits later if it should. */
    virtual bool mayQuitNow() = 0;
};

//==============================================================================
/** A label's text laid out as the label paints it: wrapped into the lines its
    height holds, in the label's own coordinates. */
juce::GlyphArrangement captionGlyphs (juce::Label& label);

/** Where a caption's text is painted, in its parent's coordinates; empty when
    it shows none. */
juce::Rectangle<int> captionTextArea (juce::Label& label);

//==============================================================================
/** Draws an outline around the content's control that has the keyboard focus
    (a button, a toggle, a box, a knob), above the content, whatever the
    control's own look. The outline goes round what the control shows (a
    knob and its value box, as one shape) and never across the text of a
    caption beside it. Clicks pass through it. */
class FocusOutline : public juce::Component,
                     private juce::FocusChangeListener
{
public:
    explicit FocusOutline (juce::Component& content);
    ~FocusOutline() override;

    /** The content's control that holds the keyboard focus (itself or one of
        its parts, such as a knob's value box); null when none does. */
    juce::Component* findFocusedControl() const;

    void paint (juce::Graphics& g) override;

    /** The area the outline of a control of the content covers, in the
        content's coordinates. */
    static juce::RectangleList<int> getOutlineOf (juce::Component& control);

    static constexpr int thickness = 2;

private:
    void globalFocusChanged (juce::Component*) override;

    juce::Component& content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusOutline)
};

//==============================================================================
/** The program's one window: JUCE's own title bar, not resizable, centred,
    sized to its content. Closing it quits the program, once a content that is
    a QuitGuard allows it. The maximise button is there but leaves the window at
    its size. The window shows its controls' tooltips. */
class MainWindow : public juce::DocumentWindow
{
public:
    /** Takes ownership of the content, which has already set its own size. */
    MainWindow (const juce::String& title, juce::Component* content);

    void closeButtonPressed() override;

    /** True unless the content is a QuitGuard that holds the program open. */
    bool mayQuitNow();

    /** The content is laid out for one size only, so the window keeps it. */
    void maximiseButtonPressed() override;

    /** The window that shows a control's tooltip: there only while the
        pointer rests on a control that has one (TooltipWatch). */
    juce::TooltipWindow* getTooltipWindow() const noexcept    { return tooltips.getTooltipWindow(); }

    /** The keys no control used: see KeyboardKeeper. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** Tab goes from stop to stop, in the order the content gave its controls. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    void resized() override;

    /** How long the mouse rests on a control before its tooltip shows. */
    static constexpr int tooltipDelayMs = 700;

private:
    TooltipWatch tooltips { *this, tooltipDelayMs };
    std::unique_ptr<FocusOutline> focusOutline;     // goes before the content, which it watches
    std::unique_ptr<KeyboardKeeper> keyboard;       // so does this

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

//==============================================================================
/** Says on standard error that the program has no display to show its window on. */
void reportNoDisplay();

/** An application object that owns one window of the given class. */
template <typename WindowType>
class Application : public juce::JUCEApplication
{
public:
    explicit Application (const juce::String& name) : applicationName (name) {}

    const juce::String getApplicationName() override     { return applicationName; }
    const juce::String getApplicationVersion() override  { return tavolinVersion(); }
    bool moreThanOneInstanceAllowed() override           { return true; }

    /** Makes the window, once the display is there; without one the program
        says so and ends with status 1. */
    void initialise (const juce::String&) override
    {
        if (! connectToDisplay())
        {
            reportNoDisplay();
            setApplicationReturnValue (1);
            quit();
            return;
        }

        xEventWatch = std::make_unique<XEventWatch>();
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        mainWindow = std::make_unique<WindowType>();
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        xEventWatch = nullptr;
    }

    /** The application's Quit command, or the system asking the program to end:
        the window's content may hold it open, as the close button may. */
    void systemRequestedQuit() override
    {
        if (mainWindow == nullptr || mainWindow->mayQuitNow())
            quit();
    }

    void anotherInstanceStarted (const juce::String&) override {}

private:
    const juce::String applicationName;
    std::unique_ptr<XEventWatch> xEventWatch;
    Look look;                              // outlives the window
    std::unique_ptr<WindowType> mainWindow;
};

//==============================================================================
/** Runs a program: registers its application factory and runs the message loop.
    Where no display can be opened (none is named, or the one named does not
    answer) it prints one line on standard error and returns 1 instead. */
int runApplication (int argc, char* argv[], juce::JUCEApplicationBase* (*createApplication)());

} // namespace app
