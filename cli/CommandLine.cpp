/*
 * Sorts the words that follow a command's name into operands, flags and options with values, in
 * one pass from left to right. parse() fills the object's own lists as it goes and stops at the
 * first wrong word, so after a false return they still hold what came before it. valuesOf() reads
 * the same map, where an option that was not given has no values.
 */
#include "CommandLine.h"

namespace cli
{

const juce::StringArray CommandLine::globalFlags { "--json", "--quiet", "--verbose", "--help" };

juce::StringArray CommandLine::valuesOf (const juce::String& option) const
{
    const auto found = values.find (option);
    return found != values.end() ? found->second : juce::StringArray();
}

bool CommandLine::parse (const juce::StringArray& words, const std::vector<Option>& allowed, juce::String& error)
{
    bool onlyOperands = false;

    for (int i = 0; i < words.size(); ++i)
    {
        const auto word = words[i];

        if (onlyOperands || ! word.startsWith ("-") || word == "-"
             || (word.length() > 1 && juce::CharacterFunctions::isDigit (word[1])))
        {
            operands.add (word);
            continue;
        }

        if (word == "--")
        {
            onlyOperands = true;
            continue;
        }

        const auto name = word == "-h" ? juce::String ("--help") : word.upToFirstOccurrenceOf ("=", false, false);
        const auto option = std::find_if (allowed.begin(), allowed.end(), [&name] (const Option& o) { return o.name == name; });

        if (option != allowed.end() && option->value.isNotEmpty())
        {
            const auto joined = word.containsChar ('=');
            // ++i consumes the next word, so the loop does not meet the value again as an operand.
            // At the end of the line the value is empty and is refused below.
            const auto value = joined ? word.fromFirstOccurrenceOf ("=", false, false)
                                      : (i + 1 < words.size() ? words[++i] : juce::String());

            // After "--out", a next word such as "--quiet" means the value was forgotten. Only the
            // "=" form can give a value that begins with "--".
            if (value.isEmpty() || (! joined && value.startsWith ("--")))
            {
                error = name + (name == "--port" ? juce::String (" needs a port: a device path, or a name as 'tavolinctl ports' shows it")
                                                 : " needs a value: " + name + " " + option->value);
                return false;
            }

            auto& given = values[name];

            if (! option->repeats && ! given.isEmpty())
            {
                error = name + " is given twice";
                return false;
            }

            given.add (value);
            continue;
        }

        // A known flag is refused too when it carries a value, as in "--json=1".
        if (word.containsChar ('=') || (option == allowed.end() && ! globalFlags.contains (name)))
        {
            error = "unknown option " + word;
            return false;
        }

        flags.addIfNotAlreadyThere (name);
    }

    return true;
}

} // namespace cli
