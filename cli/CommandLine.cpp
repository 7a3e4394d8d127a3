#include "CommandLine.h"

namespace cli
{

namespace
{
    const char* const portOption = "--port";
}

bool CommandLine::parse (const juce::ArgumentList& args, const juce::StringArray& allowedFlags, bool takesPort,
                         juce::String& error)
{
    bool onlyOperands = false;

    for (int i = 1; i < args.size(); ++i)
    {
        const auto word = args[i].text;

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

        if (takesPort && (word == portOption || word.startsWith (juce::String (portOption) + "=")))
        {
            const auto port = word == portOption ? (i + 1 < args.size() ? args[++i].text : juce::String())
                                                 : word.fromFirstOccurrenceOf ("=", false, false);

            if (port.isEmpty() || port.startsWith ("--"))
            {
                error = "--port needs a port: a device path, or a name as 'tavolinctl ports' shows it";
                return false;
            }

            ports.add (port);
            continue;
        }

        const auto flag = word == "-h" ? juce::String ("--help") : word;

        if (flag != "--help" && ! allowedFlags.contains (flag))
        {
            error = "unknown option " + word;
            return false;
        }

        flags.addIfNotAlreadyThere (flag);
    }

    return true;
}

} // namespace cli
