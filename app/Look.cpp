/*
 * Adjusts JUCE's V4 look: it sets a few default colours and replaces the drawing of buttons, text
 * boxes, alert windows and progress bars where the stock result is not wanted. Enabled controls
 * mostly go straight to the base class, while the disabled state, the alert icon and the progress
 * text are handled here. The progress text's colour is computed from the bar's own two colours by
 * way of luminance and contrast, so it adapts when those colours change.
 */
#include "Look.h"

#include <cmath>

namespace app
{

namespace
{
    // The luminance of an sRGB colour, from 0 for black to 1 for white; alpha is ignored. Each
    // component is scaled to 0..1 and made linear before weighting, because the stored values are
    // gamma-encoded. The three weights add up to 1.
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
    // These are defaults: a component that sets one of these colours itself keeps its own.
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (progressTrackColour));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (progressFillColour));
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (knobValueColour));
    setColour (juce::Slider::thumbColourId, juce::Colour (knobValueColour));
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                 bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // A disabled button drops the colour it was given, which may be its own or its toggled-on one,
    // for this look's plain button colour. The findColour called here is the look's, not the
    // button's.
    const auto colour = button.isEnabled() ? backgroundColour : findColour (juce::TextButton::buttonColourId);
    juce::LookAndFeel_V4::drawButtonBackground (g, button, colour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}

void Look::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (editor.isEnabled())
    {
        juce::LookAndFeel_V4::fillTextEditorBackground (g, width, height, editor);
        return;
    }

    // The multiplied alpha fades whatever colour the box has, so its parent shows through.
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId).withMultipliedAlpha (disabledAlpha));
    g.fillRect (0, 0, width, height);
}

void Look::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (editor.isEnabled())
    {
        juce::LookAndFeel_V4::drawTextEditorOutline (g, width, height, editor);
        return;
    }

    // Faded by the same factor as the background, so that the two stay matched.
    g.setColour (editor.findColour (juce::TextEditor::outlineColourId).withMultipliedAlpha (disabledAlpha));
    g.drawRect (0, 0, width, height);
}

juce::Rectangle<int> Look::alertIconArea (juce::Rectangle<int> alertBounds)
{
    // JUCE's alert window keeps a column of 80 pixels left of its text for the icon.
    constexpr int column = 80, margin = 12, top = 22;
    // The icon is square, with a margin on both sides of its column: 80 - 2 * 12 = 56 pixels at
    // most. Bounds less than 90 pixels high shrink it: at 80 it is 80 - 22 - 12 = 46.
    const auto size = juce::jmin (column - 2 * margin, alertBounds.getHeight() - top - margin);
    return { alertBounds.getX() + margin, alertBounds.getY() + top, size, size };
}

void Look::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                         juce::TextLayout& textLayout)
{
    // As JUCE draws it, but for the icon's place and size.
    constexpr float cornerSize = 4.0f;
    // Must equal the column in alertIconArea, or the text would no longer start where the icon's
    // column ends.
    constexpr int iconColumn = 80;

    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    // Drawn before the clip region shrinks and the background is filled from one pixel in, which
    // leaves a thin rim of it visible.
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);

    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    auto textLeft = bounds.getX();

    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        const auto iconArea = alertIconArea (bounds).toFloat();
        juce::Path icon;
        juce::Colour colour;
        char character;

        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            character = '!';
            icon.addTriangle (iconArea.getCentreX(), iconArea.getY(), iconArea.getRight(), iconArea.getBottom(),
                              iconArea.getX(), iconArea.getBottom());
            // Rounded before the character joins the path, so that only the triangle's corners are
            // softened.
            icon = icon.createPathWithRoundedCorners (5.0f);
            colour = juce::Colour (0x66ff2a00);
        }
        else
        {
            // Any type other than warning and info gets the question mark.
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (iconArea);
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
        }

        juce::GlyphArrangement glyphs;
        glyphs.addFittedText ({ iconArea.getHeight() * 0.9f, juce::Font::bold }, juce::String::charToString (character),
                              iconArea.getX(), iconArea.getY(), iconArea.getWidth(), iconArea.getHeight(),
                              juce::Justification::centred, false);
        // Appends the character's outline to the same path as the shape around it.
        glyphs.createPath (icon);

        // With even-odd filling, the character inside the shape becomes a hole through which the
        // alert's background shows. Non-zero winding could fill it in and make it vanish.
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);

        textLeft += iconColumn;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, juce::Rectangle<int> (textLeft, 30, bounds.getWidth(),
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20).toFloat());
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
    // The text may lie over both the filled and the empty part, so a colour is judged by the
    // weaker of its two contrasts. On white and mid grey (0x80), black scores about 5.3 and white
    // only 1, so black is chosen; a tie also gives black.
    auto worst = [&] (juce::Colour text) { return juce::jmin (contrastRatio (text, fill), contrastRatio (text, track)); };
    return worst (juce::Colours::black) >= worst (juce::Colours::white) ? juce::Colours::black : juce::Colours::white;
}

double Look::contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto la = relativeLuminance (a);
    const auto lb = relativeLuminance (b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The result
    // runs from 1 for equal luminance to 1.05 / 0.05 = 21 for black and white; the 0.05 also
    // prevents a division by zero.
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

} // namespace app
