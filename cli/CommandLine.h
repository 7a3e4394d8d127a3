/*
    The words of one tavolinctl command line after the command's name: its
    operands, the ports named with --port, and its flags.
*/

#pragma once

#include <juce_core/juce_core.h>

namespace cli
{
    struct CommandLine
    {
        juce::StringArray operands;
        juce::StringArray ports;    // each --port P (or --port=P), in the order given
        juce::StringArray flags;    // the flags given, as "--json"

        bool has (const juce::String& flag) const      { return flags.contains (flag); }

        /** Takes the words after the command's name (args[0]). Flags must be
            among allowedFlags (--help always is), --port is taken only where
            takesPort; a word that begins with a minus sign and a digit is an
            operand (a negative number), and every word after "--" is one.
            False, with the reason, for anything else. */
        bool parse (const juce::ArgumentList& args, const juce::StringArray& allowedFlags, bool takesPort,
                    juce::String& error);
    };
}
