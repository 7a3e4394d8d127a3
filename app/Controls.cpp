/*
 * Sets up newly created controls for a window, numbers them for Tab, filters what is typed into a
 * slider and animates a progress bar. The add functions create their control through addControl,
 * apply its settings and return a reference, while the caller's member keeps ownership. The
 * progress bar works with two numbers: the value last given and the value drawn. setValue changes
 * the first, then either drops the second to it at once or starts a timer whose climbStep raises
 * it until the two meet; paint shows the drawn one.
 */
#include "Controls.h"

#include "common/Numbers.h"

namespace app
{

juce::ComboBox& addComboBox (juce::Component& parent, std::unique_ptr<juce::ComboBox>& member,
                             const juce::String& componentId, const juce::String& name,
                             juce::ComboBox::Listener* listener)
{
    auto& box = addControl (parent, member, componentId, name);
    box.setEditableText (false);
    box.setJustificationType (juce::Justification::centredLeft);
    box.setTextWhenNothingSelected ({});
    box.setTextWhenNoChoicesAvailable ("(no choices)");
    // The box keeps a plain pointer, so the listener must stay valid for as long as the box can
    // report a change.
    box.addListener (listener);
    return box;
}

juce::Label& addLabel (juce::Component& parent, std::unique_ptr<juce::Label>& member,
                       const juce::String& componentId, const juce::String& name, const juce::String& text,
                       float fontHeight, juce::Justification justification)
{
    auto& label = addControl (parent, member, componentId, name, text);
    label.setFont (juce::Font (fontHeight, juce::Font::plain));
    label.setJustificationType (justification);
    label.setEditable (false, false, false);
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    return label;
}

juce::GroupComponent& addGroup (juce::Component& parent, std::unique_ptr<juce::GroupComponent>& member,
                                const juce::String& componentId, const juce::String& name,
                                const juce::String& caption)
{
    auto& group = addControl (parent, member, componentId, name, caption);
    group.setColour (juce::GroupComponent::textColourId, juce::Colours::white);
    return group;
}

juce::TextEditor& addTextField (juce::Component& parent, std::unique_ptr<juce::TextEditor>& member,
                                const juce::String& componentId, const juce::String& name)
{
    auto& field = addControl (parent, member, componentId, name);
    field.setMultiLine (false);
    field.setReturnKeyStartsNewLine (false);
    field.setReadOnly (false);
    field.setScrollbarsShown (true);
    field.setCaretVisible (true);
    field.setPopupMenuEnabled (true);
    return field;
}

juce::TextEditor& addDisplayBox (juce::Component& parent, std::unique_ptr<juce::TextEditor>& member,
                                 const juce::String& componentId, const juce::String& name)
{
    auto& box = addControl (parent, member, componentId, name);
    box.setMultiLine (false);
    box.setReadOnly (true);
    box.setScrollbarsShown (false);
    box.setCaretVisible (false);
    box.setPopupMenuEnabled (true);
    return box;
}

//==============================================================================
void setTabOrder (const std::vector<juce::Component*>& controls)
{
    int order = 0;

    for (auto* control : controls)
    {
        control->setWantsKeyboardFocus (true);
        // Counting starts at 1 because JUCE takes 0 to mean that no explicit order was set.
        control->setExplicitFocusOrder (++order);
    }
}

//==============================================================================
void takeOnlyTypedNumbers (juce::Slider& slider, const juce::String& name, LogPanel& log)
{
    // The slider asks for the value of the text typed and moves only when it
    // differs from its own; a text it must not take gives its own value back.
    // The function belongs to the slider, so the slider outlives it.
    slider.valueFromTextFunction = [&slider, name, &log] (const juce::String& text)
    {
        const auto number = text::readNumber (text.trim(), text::typedNumber);

        if (! number.has_value())
            return slider.getValue();

        // Both ends are accepted: with a range of -80 to 10, typing 10 is taken and 10.5 is logged
        // and refused.
        if (*number < slider.getMinimum() || *number > slider.getMaximum())
        {
            log.log ("  >" + text.trim() + " is out of range: " + name + " goes from "
                     + slider.getTextFromValue (slider.getMinimum()) + " to " + slider.getTextFromValue (slider.getMaximum()));
            return slider.getValue();
        }

        return *number;
    };
}

//==============================================================================
ProgressBar::ProgressBar()
    : juce::ProgressBar (value)
{
}

ProgressBar::~ProgressBar()
{
    // No climbStep may run once the members it uses start to go.
    climb.stopTimer();
}

void ProgressBar::setValue (double newValue)
{
    newValue = juce::jlimit (0.0, 1.0, newValue);

    // Compared with the target, not with what is drawn, so repeating a value during a climb leaves
    // the climb alone.
    if (newValue == value)
        return;

    value = newValue;

    // Accessibility clients hear of the new target straight away, before the bar has climbed to
    // it.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);

    if (value < drawn)
    {
        climb.stopTimer();
        drawn = value;
        repaint();
        return;
    }

    // A running climb simply heads for the new target: drawn at 0.3 on its way to 0.9, a change to
    // 0.5 makes it stop at 0.5. The clock is set only when a climb starts, otherwise the idle time
    // before it would count as climbing time.
    if (! climb.isTimerRunning())
    {
        lastStepTime = juce::Time::getMillisecondCounter();
        climb.startTimer (30);
    }
}

void ProgressBar::setTextToDisplay (const juce::String& newText)
{
    // While the percentage is showing, even an empty text must get through, although it equals the
    // initial one, because it switches the percentage off.
    if (! showPercentage && newText == text)
        return;

    showPercentage = false;
    text = newText;
    repaint();
}

void ProgressBar::climbStep()
{
    const auto now = juce::Time::getMillisecondCounter();
    // The unsigned subtraction comes before the cast, so the difference stays right when the
    // millisecond counter wraps round to zero.
    const auto elapsedMs = (double) (now - lastStepTime);
    lastStepTime = now;

    // The step follows the time really elapsed: 30 ms adds 0.024, and a late callback adds more.
    // Taking the minimum lands exactly on the target, which lets the check below end the timer.
    drawn = juce::jmin (value, drawn + climbPerMs * elapsedMs);
    repaint();

    if (drawn >= value)
        climb.stopTimer();
}

void ProgressBar::paint (juce::Graphics& g)
{
    // The percentage follows the drawn value, so it counts up with the bar; 0.456 reads as 46%.
    const auto shownText = showPercentage ? juce::String (juce::roundToInt (drawn * 100.0)) + "%" : text;
    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), drawn, shownText);
}

void ProgressBar::visibilityChanged()
{
    // JUCE's bar starts its polling here; this one is told of every change.
}

void ProgressBar::colourChanged()
{
    juce::ProgressBar::colourChanged();
    repaint();
}

} // namespace app
