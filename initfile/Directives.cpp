/*
 * Turns the values of the System controls into directive lines and back, and gives a reason for
 * each directive-like line that goes unread. readSystemSettings and findLinesKeptAsWritten both
 * rest on readDirective and both let the first readable line of a group win, so a directive
 * reported as a second line is one the settings passed over. directiveLine works the other way,
 * and its numbering has to match readDirective's. Nothing is kept between calls.
 */
#include "Directives.h"

#include "FileBytes.h"
#include "TriggerLine.h"

#include "common/Numbers.h"

#include <cstring>
#include <map>
#include <utility>

namespace initfile
{

namespace
{
    // The position gives the control's value, less one: "9600" at index 2 is value 3. Reordering
    // changes what both directions mean, and a sixth entry would collide with 6, the default that
    // has no line.
    const char* const baudRates[] = { "1200", "2400", "9600", "19200", "38400" };

    // The keywords of the directive groups, as the program writes them.
    struct Directive
    {
        const char* keyword;
        Group group;
    };

    const Directive directives[] = {
        { "#BAUD", Group::serialComm },
        { "#MIDI", Group::serialComm },
        { "#RATE", Group::sampleRate },
        { "#VOLM", Group::volume },
        { "#SPKR", Group::ampPower },
    };

    /** True for a line that begins with a directive's keyword as the program
        writes it, then a blank. */
    bool beginsWithKeyword (const juce::String& line, const Directive& d)
    {
        // A bare "#BAUD" fails: the index then lands on the terminating null, which is not a
        // blank.
        return line.startsWith (d.keyword) && juce::CharacterFunctions::isWhitespace (line[(int) std::strlen (d.keyword)]);
    }

    /** True for a line that begins with a keyword of a directive or of a trigger
        line, in any case. */
    bool looksLikeDirective (const juce::String& line)
    {
        // No blank is required after the keyword, so "#Volm3" also counts and is given a reason
        // later.
        for (auto& d : directives)
            if (line.startsWithIgnoreCase (d.keyword))
                return true;

        return line.startsWithIgnoreCase (TriggerLine::keyword.trimEnd());
    }

    /** The caption of the control that a group of directives sets. */
    juce::String nameOf (Group group)
    {
        switch (group)
        {
            case Group::serialComm:  return "Serial Comm.";
            case Group::sampleRate:  return "Audio Sample Rate";
            case Group::volume:      return "Output Volume";
            case Group::ampPower:    return "Audio Amp Power";
        }

        return {};
    }

    /** Why a line that looks like a directive, but is not read as one, is not:
        its keyword (written as the program writes it, then a blank) with a
        value it does not take, or a keyword in other letters, or another form. */
    juce::String whyDirectiveNotRead (const juce::String& line)
    {
        // Called once readDirective has refused the line, so a well-formed keyword leaves only the
        // value to blame. "#BAUD 57600" ends here too, since the default rate is not in the table.
        for (auto& d : directives)
            if (beginsWithKeyword (line, d))
                return "value out of range";

        // "#TRIG" is listed because a trigger line in small letters misses the case-sensitive test
        // in findLinesKeptAsWritten and arrives here. "#Baud 9600" gets this reason, while
        // "#BAUD9600" falls through to the last one.
        for (const juce::String keyword : { "#BAUD", "#MIDI", "#RATE", "#VOLM", "#SPKR", "#TRIG" })
            if (line.startsWithIgnoreCase (keyword) && ! line.startsWith (keyword))
                return "keyword not in capitals";

        return "not as the program writes it";
    }
}

//==============================================================================
juce::StringArray keywordsOf (Group group)
{
    juce::StringArray keywords;

    for (auto& d : directives)
        if (d.group == group)
            keywords.add (d.keyword);

    return keywords;
}

juce::String directiveLine (Group group, int value)
{
    juce::String line;

    switch (group)
    {
        case Group::serialComm:
            // Value 6, the default, matches neither branch and leaves the line empty. The blank
            // that ends the "#MIDI 1 " line does no harm on reading, as readDirective trims the
            // value.
            if (value >= 1 && value <= 5)
                line << "#BAUD " << baudRates[value - 1] << lineEnd;
            else if (value == 7)
                line << "#MIDI 1 " << lineEnd;
            break;

        case Group::sampleRate:
            if (value == 1)
                line << "#RATE 11025" << lineEnd;
            else if (value == 2)
                line << "#RATE 22050" << lineEnd;
            break;

        case Group::volume:
            // The range is not checked here: callers must stay within -20 to 10, the values
            // readDirective accepts.
            if (value != 0)
                line << "#VOLM " << value << lineEnd;
            break;

        case Group::ampPower:
            if (value != 0)
                line << "#SPKR 1" << lineEnd;
            break;
    }

    return line;
}

std::optional<DirectiveValue> readDirective (const juce::String& line)
{
    for (auto& d : directives)
    {
        if (! beginsWithKeyword (line, d))
            continue;

        const juce::String keyword (d.keyword);
        const auto valueText = line.substring (keyword.length()).trim();

        // At most six characters, the sign included.
        const auto number = valueText.length() <= 6 ? text::readNumber (valueText, text::plainInteger) : std::nullopt;

        if (! number)
            return std::nullopt;

        const auto value = (int) *number;

        switch (d.group)
        {
            case Group::serialComm:
                // "#MIDI" shares its group with "#BAUD", so the keyword has to tell them apart.
                // Only 1 is taken, and gives 7.
                if (keyword == "#MIDI")
                {
                    if (value == 1)
                        return DirectiveValue { d.group, 7 };

                    return std::nullopt;
                }

                // The text is compared, not the number, so "09600" matches no rate.
                for (int i = 0; i < juce::numElementsInArray (baudRates); ++i)
                    if (valueText == baudRates[i])
                        return DirectiveValue { d.group, i + 1 };

                return std::nullopt;

            case Group::sampleRate:
                if (valueText == "11025")  return DirectiveValue { d.group, 1 };
                if (valueText == "22050")  return DirectiveValue { d.group, 2 };
                return std::nullopt;

            case Group::volume:
                // "#VOLM 0" is read although directiveLine never writes it, and so it counts as
                // its group's first line: a later "#VOLM 5" is then ignored.
                if (value >= -20 && value <= 10)
                    return DirectiveValue { d.group, value };

                return std::nullopt;

            case Group::ampPower:
                if (value == 0 || value == 1)
                    return DirectiveValue { d.group, value };

                return std::nullopt;
        }
    }

    return std::nullopt;
}

//==============================================================================
SystemSettings readSystemSettings (const juce::StringArray& lines)
{
    SystemSettings settings;
    std::map<Group, int> values;

    // emplace leaves an existing entry alone, which is what makes the first line win: "#VOLM 5"
    // followed by "#VOLM -3" gives 5.
    for (auto& line : lines)
        if (auto directive = readDirective (line))
            values.emplace (directive->group, directive->value);

    const auto valueOf = [&values] (Group group, int otherwise)
    {
        const auto found = values.find (group);
        return found != values.end() ? found->second : otherwise;
    };

    settings.serialComm = valueOf (Group::serialComm, settings.serialComm);
    settings.sampleRate = valueOf (Group::sampleRate, settings.sampleRate);
    settings.volume = valueOf (Group::volume, settings.volume);
    settings.ampPower = valueOf (Group::ampPower, 0) != 0;
    return settings;
}

juce::Array<KeptLine> findLinesKeptAsWritten (const juce::StringArray& lines)
{
    juce::Array<KeptLine> kept;
    std::map<Group, bool> groupsRead;
    std::map<int, bool> triggersFound;

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];

        if (! looksLikeDirective (line))
            continue;

        juce::String reason;

        if (line.startsWith (TriggerLine::keyword))
        {
            if (const auto number = TriggerLine::getTriggerNum (line); number > 0)
            {
                // A new entry starts as false, and exchange marks it while telling whether it was
                // marked before. The first line claims the trigger even if its own value is out of
                // range, so a correct line after it is still reported as the second.
                if (std::exchange (triggersFound[number], true))
                    reason = "second line for trigger " + juce::String (number);
                else if (TriggerLine::hasValueOutOfRange (line))
                    reason = "value out of range";
                else if (! TriggerLine::readsAsWritten (line))
                    reason = "not as the program writes it";
            }
            else
            {
                // No usable trigger number was found, so the text before the first comma is read
                // again just to choose the reason: 17 gives "above 16", 0 gives "below 1".
                const auto written = readInteger (line.substring (TriggerLine::keyword.length()).upToFirstOccurrenceOf (",", false, false));
                reason = written > 16 ? "trigger number above 16" : "trigger number below 1";
            }
        }
        else if (const auto directive = readDirective (line))
        {
            // Unlike triggers, a group is claimed only by a line that reads. After "#VOLM 99", a
            // "#VOLM 5" is not a second line, in step with readSystemSettings, which uses it.
            if (std::exchange (groupsRead[directive->group], true))
                reason = "second line for " + nameOf (directive->group);
        }
        else
        {
            reason = whyDirectiveNotRead (line);
        }

        // An empty reason means the line was read. The kept lines come out in file order, with at
        // most one reason each.
        if (reason.isNotEmpty())
            kept.add ({ i, reason });
    }

    return kept;
}

} // namespace initfile
