/*
    The words of one tavolinctl command line after the command's name: its
    operands, its options with their values (--port P, --out FILE), and its
    flags.
*/

#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace cli
{
    /** An option a command takes, as its help shows it. */
    struct Option
    {
        juce::String name;          // "--port"
        juce::String value;         // "P"; empty for a flag
        juce::String help;          // one line, or lines joined by "\n"
        bool repeats = false;       // may be given more than once ("--port P...")
        bool required = false;      // the command needs it (its usage shows it without brackets)
    };

    struct CommandLine
    {
        juce::StringArray operands;
        juce::StringArray flags;                        // the flags given, as "--json"
        std::map<juce::String, juce::StringArray> values; // each option's values, in the order given

        bool has (const juce::String& flag) const      { return flags.contains (flag); }

        /** Every value given with the option; empty when it was not given. */
        juce::StringArray valuesOf (const juce::String& option) const;

        /** The option's value; empty when it was not given. */
        juce::String valueOf (const juce::String& option) const   { return valuesOf (option)[0]; }

        /** Takes the words after the command's name. Options must be among
            allowed or be one that every command takes (globalFlags); an option
            with a value takes it from the next word or after "=" (--port=P).
            A word that begins with a minus sign and a digit is an operand (a
            negative number), and every word after "--" is one. False, with the
            reason, for anything else. */
        bool parse (const juce::StringArray& words, const std::vector<Option>& allowed, juce::String& error);

        /** The flags every command takes: --json, --quiet, --verbose, --help. */
        static const juce::StringArray globalFlags;
    };
}
