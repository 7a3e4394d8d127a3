/*
 * Turns a trigger's settings into one line of text and such a line back into settings. Reading
 * goes in steps: the keyword's characters are skipped, the rest is cut at blanks, and each value
 * is taken by its place and dropped when out of range; settingsOf() then fills the gaps from the
 * defaults. The two checks on a whole line reuse these steps, reading it, filling the gaps and
 * writing it again. No state is kept between calls, so the functions need no order.
 */
#include "TriggerLine.h"

#include "common/Numbers.h"

namespace initfile
{

int readInteger (const juce::String& text)
{
    // Reading ends at the first character that is no digit, so a token may keep its comma: "05,"
    // gives 5 and a lone "," gives 0.
    return (int) text::readNumber (text, text::integerAtStart).value_or (0);
}

//==============================================================================
namespace
{
    // The characters that make up the keyword, skipped in any order and number.
    // The line is walked once: a file may hold a line of a megabyte.
    juce::String skipKeyword (const juce::String& line)
    {
        const juce::String keywordCharacters ("#TRIG ");
        auto p = line.getCharPointer();

        // The blank belongs to the set, so extra blanks before the number go too: "#TRIG   05, 1"
        // leaves "05, 1". A tab does not belong to it and stops the walk.
        while (! p.isEmpty() && keywordCharacters.containsChar (*p))
            ++p;

        return juce::String (p);
    }

    // Every space, tab, CR or LF ends one token, so separators in a row give
    // empty tokens; what follows the last separator is the last token. Each
    // token is copied once, whatever its length.
    juce::StringArray splitTokens (const juce::String& text)
    {
        juce::StringArray tokens;

        if (text.isEmpty())
            return tokens;

        auto start = text.getCharPointer();

        for (auto p = start; ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            {
                // CR and LF each cut, so a line that ends in 16 and CR LF gives the token "16" and
                // then two empty ones.
                tokens.add (juce::String (start, p));
                start = p + 1;
            }
        }

        tokens.add (juce::String (start));
        return tokens;
    }

    std::optional<int> inRange (int value, int low, int high)
    {
        if (value >= low && value <= high)
            return value;

        return std::nullopt;
    }

    juce::String trackText (int value)
    {
        return (value >= 1 && value <= 999) ? juce::String (value) : juce::String();
    }
}

//==============================================================================
juce::String TriggerLine::build (int triggerNumber, const TRIGGER_SETTINGS& s)
{
    juce::String line (keyword);

    // Trigger 5 is written "05". readsAsWritten() compares with this form, so a line typed with a
    // bare 5 does not pass it.
    if (triggerNumber < 10)
        line << "0";

    line << triggerNumber
         << ", " << s.interfaceType
         << ", " << (s.invert ? 1 : 0)
         << ", " << s.triggerType
         << ", " << (s.retrigger ? 1 : 0)
         << ", " << (s.polyphonic ? 1 : 0)
         << ", " << s.function
         << ", " << s.volume
         << ", ";

    if (triggercodes::isRangeFunction (s.function))
    {
        // A range of 5 to 3 is refused, and so are two empty boxes, which read as 0.
        if (s.lowTrack < 1 || s.lowTrack > 999 || s.highTrack < s.lowTrack)
            return {};

        line << s.lowTrack << ", " << s.highTrack;
    }
    else
    {
        // Both track places stay in the line without digits, so parse() reads them back as empty
        // texts.
        line << ",";
    }

    return line + "\r\n";
}

std::optional<TriggerLineFields> TriggerLine::parse (const juce::String& line)
{
    if (! line.startsWith (keyword))
        return std::nullopt;

    const auto tokens = splitTokens (skipKeyword (line));

    if (tokens.isEmpty())
        return std::nullopt;

    TriggerLineFields fields;
    fields.triggerNumber = readInteger (tokens[0]);

    // 0 passes here but not in getTriggerNum(), so readsAsWritten() turns such a line down.
    if (fields.triggerNumber < 0 || fields.triggerNumber > 16)
        return std::nullopt;

    const auto has = [&tokens] (int index) { return index < tokens.size(); };
    const auto value = [&tokens] (int index) { return readInteger (tokens[index]); };

    // An out-of-range value is dropped, not clamped: a volume of 40 leaves the field empty. The
    // on/off fields take any number but 0 as on.
    if (has (1))  fields.interfaceType = inRange (value (1), 1, 2);
    if (has (2))  fields.invert        = value (2) != 0;
    if (has (3))  fields.triggerType   = inRange (value (3), 1, 2);
    if (has (4))  fields.retrigger     = value (4) != 0;
    if (has (5))  fields.polyphonic    = value (5) != 0;
    if (has (6))  fields.function      = inRange (value (6), 1, 9);
    if (has (7))  fields.volume        = inRange (value (7), -20, 10);
    if (has (8))  fields.lowText       = trackText (value (8));
    if (has (9))  fields.highText      = trackText (value (9));

    return fields;
}

TRIGGER_SETTINGS TriggerLine::settingsOf (const TriggerLineFields& fields)
{
    auto s = triggercodes::defaultSettings();
    s.interfaceType = fields.interfaceType.value_or (s.interfaceType);
    s.invert = fields.invert.value_or (s.invert);
    s.triggerType = fields.triggerType.value_or (s.triggerType);
    s.retrigger = fields.retrigger.value_or (s.retrigger);
    s.polyphonic = fields.polyphonic.value_or (s.polyphonic);
    s.function = fields.function.value_or (s.function);
    s.volume = fields.volume.value_or (s.volume);
    s.lowTrack = readInteger (fields.lowText.value_or (juce::String()));
    s.highTrack = readInteger (fields.highText.value_or (juce::String()));
    return s;
}

bool TriggerLine::readsAsWritten (const juce::String& line)
{
    const auto fields = parse (line);

    // parse() ends the number at a blank and getTriggerNum() at a comma; a line on which they
    // disagree would be found under one trigger and shown as another.
    if (! fields.has_value() || getTriggerNum (line) != fields->triggerNumber)
        return false;

    // Written back from what was read, the line must hold the same characters
    // apart from blanks; build() gives nothing for a range it refuses.
    const auto written = build (fields->triggerNumber, settingsOf (*fields));
    const auto withoutBlanks = [] (const juce::String& text) { return text.removeCharacters (" \t\r\n"); };

    return written.isNotEmpty() && withoutBlanks (written) == withoutBlanks (line);
}

bool TriggerLine::hasValueOutOfRange (const juce::String& line)
{
    if (! line.startsWith (keyword))
        return false;

    // The values, whatever blanks stand between them.
    juce::StringArray tokens;

    // Dropping the empty tokens undoes doubled blanks: "05,  3" gives "05," and "3", which puts
    // the 3 back in the interface's place.
    for (auto& token : splitTokens (skipKeyword (line)))
        if (token.isNotEmpty())
            tokens.add (token);

    const auto fields = parse (keyword + tokens.joinIntoString (" "));

    if (! fields.has_value())
        return false;

    // parse() leaves a field empty when the line holds it out of range.
    const auto count = tokens.size();
    const auto outOfRange = [count] (int index, bool read) { return index < count && ! read; };

    if (outOfRange (1, fields->interfaceType.has_value()) || outOfRange (3, fields->triggerType.has_value())
         || outOfRange (6, fields->function.has_value()) || outOfRange (7, fields->volume.has_value()))
        return true;

    const auto settings = settingsOf (*fields);
    // A track outside 1 to 999 has become 0 by now, so a range of 5 to 1000 arrives as 5 to 0 and
    // build() returns nothing.
    return triggercodes::isRangeFunction (settings.function) && build (fields->triggerNumber, settings).isEmpty();
}

int TriggerLine::getTriggerNum (const juce::String& line)
{
    if (! line.startsWith (keyword))
        return -1;

    const auto number = readInteger (skipKeyword (line).upToFirstOccurrenceOf (",", false, false));
    return (number >= 1 && number <= 16) ? number : -1;
}

} // namespace initfile
