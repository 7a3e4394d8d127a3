/*
    Numbers read from text: the one reader that the command line, the init
    file and the windows' value boxes share, each with the few rules of its own
    text.
*/

#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace text
{

/** How a number may be written. Every number is decimal digits (at least one)
    after an optional minus sign. */
struct NumberRules
{
    /** False: the number is the whole text, with nothing before or after it.
        True: the number at the start of the text: blanks before it are
        skipped, and it ends at the first character that is not a digit. */
    bool atStart;

    /** A plus sign may stand in place of the minus sign. */
    bool plusSign;

    /** One decimal point may stand among the digits ("2.5", ".5", "2."). */
    bool decimalPoint;

    /** The most digits it may have; 0 for any number of them. */
    int maxDigits;
};

/** An integer that is the whole text, of at most six digits: a word of the
    command line, a directive's value. */
inline constexpr NumberRules plainInteger { false, false, false, 6 };

/** The integer at the start of a text, of any length: the fields of a trigger line. */
inline constexpr NumberRules integerAtStart { true, false, false, 0 };

/** A number a user types into a value box: either sign, and a decimal point. */
inline constexpr NumberRules typedNumber { false, true, true, 0 };

/** The number a text holds by the rules, or nothing when it holds none. An
    integer of more digits than an int holds reads as the largest int (or its
    negative). */
std::optional<double> readNumber (const juce::String& text, const NumberRules& rules);

} // namespace text
