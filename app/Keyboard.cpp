#include "Keyboard.h"

namespace app
{

namespace
{
    /** The control that has the place in the Tab order: the component itself,
        or the control it is a part of (a knob's value box, a box's editor). */
    juce::Component* placedControlOf (juce::Component& component)
    {
        for (auto* c = &component; c != nullptr; c = c->getParentComponent())
            if (c->getExplicitFocusOrder() > 0)
                return c;

        return nullptr;
    }

    /** A knob's or slider's value box, whose editor is open while it is typed into. */
    juce::Label* valueBoxOf (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                return box;

        return nullptr;
    }
}

//==============================================================================
bool isTabStop (const juce::Component& control)
{
    if (control.getExplicitFocusOrder() <= 0 || ! control.getWantsKeyboardFocus()
         || ! control.isVisible() || ! control.isEnabled())
        return false;

    auto* box = dynamic_cast<const juce::TextEditor*> (&control);
    return box == nullptr || ! box->isReadOnly();
}

juce::Component* findNextTabStop (juce::Component& from, bool forwards)
{
    auto* placed = placedControlOf (from);

    if (placed == nullptr || placed->getParentComponent() == nullptr)
        return nullptr;

    const auto order = placed->getExplicitFocusOrder();
    juce::Component* next = nullptr;     // the nearest stop beyond the control
    juce::Component* first = nullptr;    // where the order starts again

    const auto before = [forwards] (int a, int b) { return forwards ? a < b : a > b; };

    for (auto* c : placed->getParentComponent()->getChildren())
    {
        if (c == placed || ! isTabStop (*c))
            continue;

        const auto place = c->getExplicitFocusOrder();

        if (before (order, place) && (next == nullptr || before (place, next->getExplicitFocusOrder())))
            next = c;

        if (first == nullptr || before (place, first->getExplicitFocusOrder()))
            first = c;
    }

    return next != nullptr ? next : first;
}

//==============================================================================
juce::Component* TabTraverser::getNextComponent (juce::Component* current)
{
    return current != nullptr ? findNextTabStop (*current, true) : nullptr;
}

juce::Component* TabTraverser::getPreviousComponent (juce::Component* current)
{
    return current != nullptr ? findNextTabStop (*current, false) : nullptr;
}

juce::Component* TabTraverser::getDefaultComponent (juce::Component* parent)
{
    const auto stops = getAllComponents (parent);
    return stops.empty() ? nullptr : stops.front();
}

std::vector<juce::Component*> TabTraverser::getAllComponents (juce::Component* parent)
{
    auto components = juce::KeyboardFocusTraverser::getAllComponents (parent);
    components.erase (std::remove_if (components.begin(), components.end(),
                                      [] (const juce::Component* c) { return ! isTabStop (*c); }),
                      components.end());
    return components;
}

//==============================================================================
KeyboardKeeper::KeyboardKeeper (juce::Component& contentToWatch)
    : content (contentToWatch)
{
    for (auto* control : content.getChildren())
    {
        control->addComponentListener (this);
        watched.add (control);
    }

    juce::Desktop::getInstance().addFocusChangeListener (this);
}

KeyboardKeeper::~KeyboardKeeper()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    for (auto& control : watched)
        if (control != nullptr)
            control->removeComponentListener (this);
}

void KeyboardKeeper::componentEnablementChanged (juce::Component& control)
{
    // The focus goes with the control once this returns; the news of it comes
    // later, when the control that had it can no longer be told.
    if (! control.isEnabled() && control.hasKeyboardFocus (true))
        lastFocused = &control;
}

void KeyboardKeeper::globalFocusChanged (juce::Component* focused)
{
    if (focused != nullptr)
    {
        if (content.isParentOf (focused))
            lastFocused = placedControlOf (*focused);

        return;
    }

    // The focus went with no control taking it over: the control that had it
    // was disabled (a button that disables itself when pressed), or it was a
    // knob's value box whose editor has closed. While the window is the
    // keyboard's, the control takes the focus back, or the next stop after it.
    auto* control = lastFocused.getComponent();
    auto* peer = content.getPeer();

    if (control == nullptr || peer == nullptr || ! peer->isFocused() || content.isCurrentlyBlockedByAnotherModalComponent())
        return;

    if (auto* next = isTabStop (*control) ? control : findNextTabStop (*control, true))
        next->grabKeyboardFocus();
}

bool KeyboardKeeper::keyPressed (const juce::KeyPress& key)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    if (focused == nullptr || ! content.isParentOf (focused))
    {
        if (! key.isKeyCode (juce::KeyPress::tabKey))
            return false;

        const auto stops = TabTraverser().getAllComponents (&content);

        if (stops.empty())
            return false;

        (key.getModifiers().isShiftDown() ? stops.back() : stops.front())->grabKeyboardFocus();
        return true;
    }

    if (key == juce::KeyPress::spaceKey)
    {
        if (auto* button = dynamic_cast<juce::Button*> (focused); button != nullptr && button->isEnabled())
        {
            button->triggerClick();
            return true;
        }
    }

    if (auto* slider = dynamic_cast<juce::Slider*> (focused))
        return typeIntoSlider (*slider, key);

    return false;
}

bool KeyboardKeeper::typeIntoSlider (juce::Slider& slider, const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (! slider.isTextBoxEditable() || ! slider.isEnabled() || mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    const auto character = key.getTextCharacter();
    const bool beginsNumber = character != 0 && juce::String ("0123456789+-.").containsChar (character);

    if (! beginsNumber && ! key.isKeyCode (juce::KeyPress::returnKey))
        return false;

    auto* box = valueBoxOf (slider);

    if (box == nullptr)
        return false;

    // The editor opens with the value selected: the key typed replaces it.
    // The focus comes back to the knob once the editor closes.
    lastFocused = &slider;
    slider.showTextBox();

    if (auto* editor = box->getCurrentTextEditor(); editor != nullptr && beginsNumber)
        editor->insertTextAtCaret (juce::String::charToString (character));

    return true;
}

} // namespace app
