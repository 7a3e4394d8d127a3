/*
 * Scans the text once, over an optional sign, digits and at most one point, then checks the rules
 * before converting.
 */
#include "Numbers.h"

#include <limits>

namespace text
{

std::optional<double> readNumber (const juce::String& text, const NumberRules& rules)
{
    auto p = text.getCharPointer();

    if (rules.atStart)
        p = p.findEndOfWhitespace();

    const auto start = p;
    const bool negative = *p == '-';

    if (negative || (rules.plusSign && *p == '+'))
        ++p;

    // Saturate rather than overflow on absurdly long digit runs.
    juce::int64 value = 0;
    int digits = 0;
    bool point = false;

    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
        {
            // Clamping at every digit keeps the next product within 64 bits: 99999999999 ends as
            // 2147483647.
            value = juce::jmin ((juce::int64) std::numeric_limits<int>::max(), value * 10 + (c - '0'));
            ++digits;
        }
        else if (c == '.' && rules.decimalPoint && ! point)
        {
            point = true;
        }
        else
        {
            break;
        }
    }

    // Leading zeros count as digits, so "0000001" is refused under a limit of six.
    if (digits == 0 || (rules.maxDigits > 0 && digits > rules.maxDigits) || (! rules.atStart && ! p.isEmpty()))
        return std::nullopt;

    // Converted from the characters themselves, sign included, so the clamp on value does not
    // apply here.
    if (rules.decimalPoint)
        return juce::String (start, p).getDoubleValue();

    return (double) (negative ? -value : value);
}

} // namespace text
