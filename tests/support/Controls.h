/*
    Finding a window's controls in tests: every control has a component ID, and
    tests find it by that ID among the window's children, as a user would find
    it by its caption. Dialogs and their parts, which have no IDs, are found by
    their class and title.
*/

#pragma once

#include "TestHelpers.h"
#include "app/ApplicationFrame.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <stdexcept>

namespace testui
{

/** The control of the given class with the given component ID; throws if there
    is none, so that a test fails naming it. */
template <typename ComponentType>
ComponentType& find (juce::Component& window, const juce::String& componentId)
{
    if (auto* c = dynamic_cast<ComponentType*> (window.findChildWithID (componentId)))
        return *c;

    throw std::runtime_error (("no control " + componentId).toStdString());
}

/** Throws, so that a test fails naming the button, unless a user could press
    it: it is enabled, and it and every component between it and the window are
    visible. */
inline void requireClickable (juce::Component& window, juce::Button& button)
{
    for (auto* c = static_cast<juce::Component*> (&button); c != nullptr && c != &window; c = c->getParentComponent())
        if (! c->isVisible())
            throw std::runtime_error (("control " + button.getComponentID() + " is hidden: no user can click it").toStdString());

    if (! button.isEnabled())
        throw std::runtime_error (("control " + button.getComponentID() + " is disabled: no user can click it").toStdString());
}

/** Clicks a button as a user would: the click is handled by the message loop,
    and a disabled or hidden button fails the test. */
inline void click (juce::Component& window, const juce::String& componentId)
{
    auto& button = find<juce::Button> (window, componentId);
    requireClickable (window, button);
    button.triggerClick();
}

/** The first component of the given class below parent (depth first) that
    matches, or nullptr: a part of a dialog, which has no component IDs. */
template <typename ComponentType>
ComponentType* findChild (juce::Component& parent, std::function<bool (ComponentType&)> matches = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<ComponentType*> (child))
            if (! matches || matches (*found))
                return found;

        if (auto* found = findChild<ComponentType> (*child, matches))
            return found;
    }

    return nullptr;
}

/** The dialog (a window of its own: a question, a file chooser) of the given
    class that is shown, with the given title unless that is empty; or nullptr. */
template <typename DialogType>
DialogType* findDialog (const juce::String& title = {})
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* dialog = dynamic_cast<DialogType*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (title.isEmpty() || dialog->getName() == title)
                return dialog;

    return nullptr;
}

/** The line the window's log panel shows. */
inline juce::String logText (juce::Component& window)
{
    return find<juce::Label> (window, "log").getText();
}

//==============================================================================
// The keyboard, as a user meets it in a window on the screen.

/** The component ID of the window's control that has the keyboard focus
    (itself or one of its parts, such as a knob's value box); empty when none
    has it. */
inline juce::String focusedControl (juce::Component& window)
{
    for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
        if (c->getParentComponent() == &window)
            return c->getComponentID();

    return {};
}

/** A key pressed in the window that shows the component, as the keyboard
    delivers it: to the focused control first, then to its parents, and Tab
    on to the next control when none of them used it. */
inline bool pressKey (juce::Component& window, const juce::KeyPress& key)
{
    auto* peer = window.getPeer();
    return peer != nullptr && peer->handleKeyPress (key);
}

/** Shows the window the keyboard's: it gets the focus itself, as a window
    just opened does, with no control focused yet. False if it does not. */
inline bool giveKeyboardTo (juce::Component& window)
{
    window.toFront (true);
    window.grabKeyboardFocus();
    return waitUntil ([&window] { return window.getPeer() != nullptr && window.getPeer()->isFocused()
                                         && window.hasKeyboardFocus (true); });
}

/** Presses Tab (Shift+Tab when not forwards) count times in the window; the
    controls of the content that had the focus after each press. */
inline juce::StringArray tabThrough (juce::Component& window, juce::Component& content, int count, bool forwards = true)
{
    juce::StringArray focused;

    for (int i = 0; i < count; ++i)
    {
        pressKey (window, juce::KeyPress (juce::KeyPress::tabKey, forwards ? 0 : juce::ModifierKeys::shiftModifier, 0));
        focused.add (focusedControl (content));
    }

    return focused;
}

/** The stops that Tab (forwards) or Shift+Tab reaches from a window just
    shown: round the whole order once, and on to where it began. */
inline juce::StringArray tabRound (const juce::StringArray& order, bool forwards = true)
{
    juce::StringArray round;

    for (int i = 0; i < order.size(); ++i)
        round.add (order[forwards ? i : order.size() - 1 - i]);

    round.add (round[0]);
    return round;
}

/** A character typed, as pressKey delivers it. */
inline void typeKeys (juce::Component& window, const juce::String& text)
{
    for (auto c : text)
        pressKey (window, juce::KeyPress ((int) c, 0, c));
}

/** The captions of the window whose text an area crosses, by component ID. */
inline juce::StringArray captionsCrossed (juce::Component& window, const juce::RectangleList<int>& area)
{
    juce::StringArray crossed;

    for (auto* child : window.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (area.intersects (app::captionTextArea (*label)))
                crossed.add (label->getComponentID());

    return crossed;
}

} // namespace testui

namespace juce
{
    /** How a test failure shows a list of texts. */
    inline void PrintTo (const StringArray& texts, std::ostream* out)
    {
        *out << "{ " << texts.joinIntoString (", ").toStdString() << " }";
    }
}
