/*
    The look the three programs share: JUCE's own, with a progress bar whose
    fill, track and text stand apart clearly, and the measure of how clearly
    two colours stand apart.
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

    /** Black or white, whichever contrasts more with the weaker of the two colours. */
    static juce::Colour textColourOn (juce::Colour fill, juce::Colour track);

    /** The contrast ratio of two opaque colours, from 1 (the same) to 21 (black
        and white), as user interface guidelines measure it. */
    static double contrastRatio (juce::Colour a, juce::Colour b);

    static constexpr juce::uint32 progressTrackColour = 0xffeeeeee;
    static constexpr juce::uint32 progressFillColour = 0xff388e3c;

    /** The colour of the outline around the control that has the keyboard focus. */
    static constexpr juce::uint32 focusOutlineColour = 0xffffd400;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Look)
};

} // namespace app
