/*
    Finding a window's controls in tests: every control has a component ID, and
    tests find it by that ID among the window's children, as a user would find
    it by its caption.
*/

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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

/** Clicks a button as a user would. */
inline void click (juce::Component& window, const juce::String& componentId)
{
    find<juce::Button> (window, componentId).triggerClick();
}

/** The line the window's log panel shows. */
inline juce::String logText (juce::Component& window)
{
    return find<juce::Label> (window, "log").getText();
}

} // namespace testui
