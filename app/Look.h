/*
    The look the three programs share: JUCE's own, with a progress bar whose
    fill, track and text stand apart clearly, a knob whose value arc stands
    apart from its track and the window, disabled buttons and boxes that look
    disabled, alert boxes whose icon is shown whole, and the measure of how
    clearly two colours stand apart.
*/

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace app
{

class Look : public juce::LookAndFeel_V4
{
public:
    Look();

    /** The bar's text in black or white, whichever stands apart more from both
        the fill and the track it lies across. */
    void drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                          double progress, const juce::String& textToShow) override;

    /** A disabled button is drawn as every disabled button is, whatever its own
        colour: a red or green one would still look ready to be pressed. */
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** A disabled text box is faded, as a disabled combo box is, and keeps a
        faded outline. */
    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

    /** JUCE's alert box, with its icon inside the box, in the column left of the
        text, rather than cut by the box's corner. */
    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;

    /** Where an alert box of the given size draws its icon. */
    static juce::Rectangle<int> alertIconArea (juce::Rectangle<int> alertBounds);

    /** Black or white, whichever contrasts more with the weaker of the two colours. */
    static juce::Colour textColourOn (juce::Colour fill, juce::Colour track);

    /** The contrast ratio of two opaque colours, from 1 (the same) to 21 (black
        and white), as user interface guidelines measure it. */
    static double contrastRatio (juce::Colour a, juce::Colour b);

    static constexpr juce::uint32 progressTrackColour = 0xffeeeeee;
    static constexpr juce::uint32 progressFillColour = 0xff388e3c;

    /** A knob's value arc and thumb: light enough to stand apart from its dark
        track and from the windows' blue backgrounds. */
    static constexpr juce::uint32 knobValueColour = 0xff8fe3ff;

    /** How much of a disabled text box's colours shows. */
    static constexpr float disabledAlpha = 0.4f;

    /** The colour of the outline around the control that has the keyboard focus. */
    static constexpr juce::uint32 focusOutlineColour = 0xffffd400;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Look)
};

} // namespace app
