/*
    What one tavolinctl command prints. Results go to standard output, errors to
    standard error as "tavolinctl: ..." lines. With --json, standard output gets
    one JSON object at the end in place of the result lines: the result's
    fields, "exitCode", and "error" (the first error) when the command failed.
*/

#pragma once

#include <juce_core/juce_core.h>

namespace cli
{
    class Output
    {
    public:
        explicit Output (bool json);

        bool isJson() const noexcept                   { return json; }

        /** A result line on standard output; in JSON mode nothing. */
        void line (const juce::String& text);

        /** A field of the JSON object. */
        void set (const juce::Identifier& name, const juce::var& value);

        /** An error line on standard error. */
        void error (const juce::String& text);

        /** Prints the JSON object in JSON mode; returns the exit code. */
        int finish (int exitCode);

        /** error (text), then finish (exitCode). */
        int fail (int exitCode, const juce::String& text);

    private:
        const bool json;
        juce::DynamicObject::Ptr object { new juce::DynamicObject() };
        juce::String firstError;

        JUCE_DECLARE_NON_COPYABLE (Output)
    };
}
