/*
    The keyboard in the three windows: which controls the Tab key stops at and
    in what order, and what keeps the keyboard usable whatever the window does
    meanwhile (a focused button that disables itself, a window that has just
    taken the focus, a knob whose value is typed).

    Each window gives its controls their places once, in reading order
    (app::setTabOrder); a stop is a control with a place that can take the focus
    now. A read-only box has a place, so that Tab goes on from it in reading
    order once it has been clicked, but is not a stop; a knob or slider is one
    stop together with its value box.
*/

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace app
{

/** True when Tab stops at the control now: it has a place in the window's Tab
    order, takes the keyboard focus, is visible and enabled, and is not a
    read-only box. */
bool isTabStop (const juce::Component& control);

/** The stop that Tab (forwards) or Shift+Tab moves to from a control, or from a
    part of one (a knob's value box, or the box's editor): the next stop in the
    Tab order, round to the first after the last. The control itself need not
    be a stop (it may have just been disabled). Null when there is no other stop
    or the control has no place. */
juce::Component* findNextTabStop (juce::Component& from, bool forwards);

//==============================================================================
/** How Tab and Shift+Tab move through a window: from stop to stop, in the
    order the window gave them. */
class TabTraverser : public juce::KeyboardFocusTraverser
{
public:
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    juce::Component* getDefaultComponent (juce::Component* parent) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;
};

//==============================================================================
/** Keeps the keyboard usable in a window's content:

    - when the control that had the focus lets it go with no control taking it
      (it was disabled, as a button that disables itself when pressed; or it is
      a knob whose value box has closed its editor), the focus goes back to it,
      or on to the next stop when it can no longer take it;
    - Tab and Shift+Tab with no control focused (the window itself has the
      focus, as after it was first shown) go to the first or the last stop;
    - Space presses a focused button or toggle, as Return does;
    - on a focused knob or slider, Return or a key that begins a number opens
      its value box for typing (the key typed goes in).

    The window passes it the keys no control used. */
class KeyboardKeeper : private juce::ComponentListener,
                       private juce::FocusChangeListener
{
public:
    /** Watches the content's controls; the content must outlive the keeper. */
    explicit KeyboardKeeper (juce::Component& content);
    ~KeyboardKeeper() override;

    /** Acts on a key that no control used; true when it did. */
    bool keyPressed (const juce::KeyPress& key);

private:
    void componentEnablementChanged (juce::Component& control) override;
    void globalFocusChanged (juce::Component* focused) override;

    bool typeIntoSlider (juce::Slider& slider, const juce::KeyPress& key);

    juce::Component& content;
    juce::Array<juce::Component::SafePointer<juce::Component>> watched;
    juce::Component::SafePointer<juce::Component> lastFocused;   // the content's control that had the focus last

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardKeeper)
};

} // namespace app
