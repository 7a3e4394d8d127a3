/*
    What one tavolinctl command prints. Results go to standard output, errors to
    standard error as "tavolinctl: ..." lines. With --json, standard output gets
    one JSON object at the end in place of the result lines: the result's
    fields, "exitCode", and "error" (the first error) when the command failed.
    With --quiet only the errors are printed (and the JSON object, if asked for).
*/

#pragma once

#include "Tavolinctl.h"

namespace cli
{
    class Output
    {
    public:
        Output (const Environment& environment, bool json, bool quiet);

        bool isJson() const noexcept                   { return json; }
        bool isQuiet() const noexcept                  { return quiet; }

        /** A result line on standard output; nothing with --json or --quiet. */
        void line (const juce::String& text);

        /** A line on standard error that is no error (what a listing found
            missing); nothing with --quiet. */
        void note (const juce::String& text);

        /** A field of the JSON object. */
        void set (const juce::Identifier& name, const juce::var& value);

        /** An error line on standard error. */
        void error (const juce::String& text);

        /** Prints the JSON object in JSON mode; returns the exit code. */
        int finish (int exitCode);

        /** error (text), then finish (exitCode). */
        int fail (int exitCode, const juce::String& text);

        /** Where progress is drawn (standard error); null with --quiet, or once
            writing there has failed (a closed pipe): progress then stops. */
        std::ostream* progressStream();

        /** Text from outside (a board, a USB device) as it may be shown: every
            character that is not printable ASCII becomes '?'. */
        static juce::String printable (const juce::String& text);

    private:
        std::ostream& out;
        std::ostream& err;
        const bool json, quiet;
        juce::DynamicObject::Ptr object { new juce::DynamicObject() };
        juce::String firstError;

        JUCE_DECLARE_NON_COPYABLE (Output)
    };
}
