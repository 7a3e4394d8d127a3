/*
    The one way the windows build their controls: each control is created into
    the window's owning member, given a component ID (by which tests find it),
    added and made visible, and then set up with the few helpers below that the
    three windows share.
*/

#pragma once

#include "LogPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

namespace app
{

/** Creates a control in its owning member, gives it its component ID, adds it
    to the parent and makes it visible; returns it for the rest of its setup. */
template <typename ControlType, typename... ConstructorArgs>
ControlType& addControl (juce::Component& parent, std::unique_ptr<ControlType>& member,
                         const juce::String& componentId, ConstructorArgs&&... constructorArgs)
{
    member = std::make_unique<ControlType> (std::forward<ConstructorArgs> (constructorArgs)...);
    member->setComponentID (componentId);
    parent.addAndMakeVisible (member.get());
    return *member;
}

//==============================================================================
/** A button (text button, toggle or link) that reports its clicks to the listener. */
template <typename ButtonType>
ButtonType& addButton (juce::Component& parent, std::unique_ptr<ButtonType>& member,
                       const juce::String& componentId, const juce::String& name,
                       const juce::String& caption, juce::Button::Listener* listener)
{
    auto& button = addControl (parent, member, componentId, name);
    button.setButtonText (caption);
    button.addListener (listener);
    return button;
}

/** A combo box set up as all the windows' combos are: not editable, text
    centred-left, empty while nothing is selected, "(no choices)" while empty. */
juce::ComboBox& addComboBox (juce::Component& parent, std::unique_ptr<juce::ComboBox>& member,
                             const juce::String& componentId, const juce::String& name,
                             juce::ComboBox::Listener* listener);

/** A caption: not editable, the given font height and justification, and black
    text on a transparent background should it ever be edited. */
juce::Label& addLabel (juce::Component& parent, std::unique_ptr<juce::Label>& member,
                       const juce::String& componentId, const juce::String& name, const juce::String& text,
                       float fontHeight, juce::Justification justification);

/** A group frame with a white caption. */
juce::GroupComponent& addGroup (juce::Component& parent, std::unique_ptr<juce::GroupComponent>& member,
                                const juce::String& componentId, const juce::String& name,
                                const juce::String& caption);

/** A one-line text field the user edits: caret and scroll bars shown, pop-up menu on. */
juce::TextEditor& addTextField (juce::Component& parent, std::unique_ptr<juce::TextEditor>& member,
                                const juce::String& componentId, const juce::String& name);

/** A one-line read-only box: no caret, no scroll bars, pop-up menu on (its text can be copied). */
juce::TextEditor& addDisplayBox (juce::Component& parent, std::unique_ptr<juce::TextEditor>& member,
                                 const juce::String& componentId, const juce::String& name);

//==============================================================================
/** The order in which Tab moves the keyboard focus through a window's controls:
    the layout's, row by row. Each control takes the focus, knobs and sliders
    included (their arrow keys then move them, and typing a number opens their
    value box); Tab passes over a disabled control until it is enabled, and
    over a read-only box, which a click still focuses (app/Keyboard.h). */
void setTabOrder (const std::vector<juce::Component*>& controls);

//==============================================================================
namespace detail
{
    /** The value a progress bar shows; a base of the bar that comes before
        JUCE's bar, which keeps a reference to it. */
    struct ProgressBarValue
    {
        double value = 0.0;
    };
}

/** A progress bar that is drawn anew only when what it shows changes. JUCE's
    bar looks at the value it follows about thirty times a second for as long
    as it is visible, whether or not anything moves; this one is given its value
    and its text, and looks at the clock only while it climbs to a higher value:
    like JUCE's, it fills at most 80 % of its length a second, so that a jump is
    seen to fill, and drops to a lower value at once. It is drawn by the look's
    drawProgressBar as JUCE's bar is, with the percentage until a text is given. */
class ProgressBar : private detail::ProgressBarValue,
                    public juce::ProgressBar
{
public:
    ProgressBar();
    ~ProgressBar() override;

    /** The share done, from 0 to 1 (a value outside is taken as the nearer end). */
    void setValue (double newValue);

    /** The value given last: where the bar is, or is climbing to. */
    double getValue() const noexcept        { return value; }

    /** The value the bar is drawn at now. */
    double getValueDrawn() const noexcept   { return drawn; }

    /** The text drawn on the bar in place of the percentage; an empty one
        draws nothing. Call it on this class: JUCE's own, which it hides, does
        not redraw the bar. */
    void setTextToDisplay (const juce::String& newText);

    /** True while the bar climbs to the value given last. */
    bool isClimbing() const noexcept        { return climb.isTimerRunning(); }

    /** How far the bar climbs a millisecond: JUCE's own bar's rate. */
    static constexpr double climbPerMs = 0.0008;

    //==============================================================================
    /** @internal */
    void paint (juce::Graphics& g) override;
    /** @internal */
    void visibilityChanged() override;
    /** @internal */
    void colourChanged() override;

private:
    //==============================================================================
    struct Climb : public juce::Timer
    {
        explicit Climb (ProgressBar& b) : bar (b) {}
        void timerCallback() override   { bar.climbStep(); }
        ProgressBar& bar;
    };

    void climbStep();

    double drawn = 0.0;
    bool showPercentage = true;
    juce::String text;
    juce::uint32 lastStepTime = 0;
    Climb climb { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressBar)
};

//==============================================================================
/** Lets a slider's value box take numbers within the slider's range only:
    text that is not a number, or a number outside the range, leaves the value
    (and what it drives) as it was and shows the value again; a number outside
    the range is named in the log panel with the range, for example
    "  >100 is out of range: Gain (dB) goes from -80 to 10". The knob itself
    and its arrow keys still stop at the ends. The log panel must outlive the
    slider's use of it. A number is an optional sign, digits with an optional
    decimal point, and blanks around it. */
void takeOnlyTypedNumbers (juce::Slider& slider, const juce::String& name, LogPanel& log);

} // namespace app
