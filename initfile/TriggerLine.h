/*
    Trigger lines of the init file: one line per configured trigger input,
    "#TRIG " followed by the trigger number and the trigger's settings.
    These are the text rules alone: the reader of the file uses them, and the
    window moves the values between its controls and these functions.
*/

#pragma once

#include "control/TriggerSettings.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace initfile
{

/** Reads a text as an integer: leading white space skipped, an optional minus
    sign, then decimal digits up to the first other character. A text without
    digits (or with a plus sign) reads as 0. */
int readInteger (const juce::String& text);

//==============================================================================
/** What a trigger line says, field by field. A field that the line does not
    hold, or holds out of range, is empty and leaves its control as it is.
    The track fields are the texts to show: a number 1 to 999, or empty. */
struct TriggerLineFields
{
    int triggerNumber = 0;
    std::optional<int> interfaceType, triggerType, function, volume;
    std::optional<bool> invert, retrigger, polyphonic;
    std::optional<juce::String> lowText, highText;
};

//==============================================================================
namespace TriggerLine
{
    const juce::String keyword ("#TRIG ");

    /** Writes the line, CR LF included, for a trigger number and its settings.
        The settings' lowTrack and highTrack are used only for range functions;
        there the range must be 1 to 999 with high not below low, otherwise the
        result is empty. */
    juce::String build (int triggerNumber, const TRIGGER_SETTINGS& settings);

    /** Reads a line into its fields; nothing when the line does not begin with
        the keyword, holds nothing after it, or its number is outside 0 to 16.
        The fields are read by position between white space. */
    std::optional<TriggerLineFields> parse (const juce::String& line);

    /** The trigger number of a trigger line (1 to 16), or -1. */
    int getTriggerNum (const juce::String& line);

    /** The settings a trigger panel shows for a line that parse() reads: the
        defaults (triggercodes::defaultSettings), with each field the line
        holds in its place. */
    TRIGGER_SETTINGS settingsOf (const TriggerLineFields& fields);

    /** True when the line reads back as it is written: a trigger number of 1
        to 16, every field in range, and the same values whichever way the line
        is read. A line with a field out of range, or with blanks that make
        parse() take each field one place later, is not. */
    bool readsAsWritten (const juce::String& line);

    /** True when a field of a trigger line holds a value outside its range (an
        interface 3, a volume 40, no valid track range for a function that needs
        one), whatever blanks stand between the fields. */
    bool hasValueOutOfRange (const juce::String& line);
}

} // namespace initfile
