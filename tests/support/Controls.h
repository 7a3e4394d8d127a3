/*
    Finding a window's controls in tests: every control has a component ID, and
    tests find it by that ID among the window's children, as a user would find
    it by its caption. Dialogs and their parts, which have no IDs, are found by
    their class and title.
*/

#pragma once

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

} // namespace testui
