#include "Look.h"

#include <cmath>

namespace app
{

namespace
{
    double relativeLuminance (juce::Colour c)
    {
        auto linear = [] (juce::uint8 component)
        {
            const auto v = component / 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
        };

        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    }
}

Look::Look()
{
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (progressTrackColour));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (progressFillColour));
}

void Look::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                            double progress, const juce::String& textToShow)
{
    // The bar itself as JUCE draws it, then the text over it in a colour of its own.
    juce::LookAndFeel_V4::drawProgressBar (g, bar, width, height, progress, {});

    if (textToShow.isEmpty())
        return;

    g.setColour (textColourOn (bar.findColour (juce::ProgressBar::foregroundColourId),
                               bar.findColour (juce::ProgressBar::backgroundColourId)));
    g.setFont ((float) height * 0.6f);
    g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
}

juce::Colour Look::textColourOn (juce::Colour fill, juce::Colour track)
{
    auto worst = [&] (juce::Colour text) { return juce::jmin (contrastRatio (text, fill), contrastRatio (text, track)); };
    return worst (juce::Colours::black) >= worst (juce::Colours::white) ? juce::Colours::black : juce::Colours::white;
}

double Look::contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto la = relativeLuminance (a);
    const auto lb = relativeLuminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

} // namespace app
