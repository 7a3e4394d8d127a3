#include "LogPanel.h"

namespace app
{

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

void LogPanel::log (const juce::String& line)
{
    setText (line, juce::dontSendNotification);
}

void LogPanel::placeAtBottomOf (juce::Rectangle<int> parentBounds)
{
    setBounds (0, parentBounds.getHeight() - height, parentBounds.getWidth(), height);
}

} // namespace app
