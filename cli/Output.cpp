/*
 * Splits a command's output between the two streams and collects the JSON fields until the end.
 * Errors are printed at once in every mode, while set() only stores a field. finish() is the one
 * place that prints the object, so each way out of a command has to pass through it, or through
 * fail(), exactly once.
 */
#include "Output.h"

namespace cli
{

namespace
{
    /** JSON text as JUCE writes it, with the one escape it writes that JSON
        lacks (BEL as "\\a") written as JSON writes it. Every backslash in the
        text begins an escape of two characters. */
    juce::String validJson (const juce::String& text)
    {
        juce::String fixed;
        fixed.preallocateBytes (text.getNumBytesAsUTF8());

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c != '\\' || p.isEmpty())
            {
                fixed += juce::String::charToString (c);
                continue;
            }

            // Both characters of the pair are taken together. In the JSON for a backslash followed
            // by the letter a, the second backslash is thus used up and the a is not mistaken for
            // BEL.
            const auto escaped = p.getAndAdvance();
            fixed += escaped == 'a' ? juce::String ("\\u0007") : "\\" + juce::String::charToString (escaped);
        }

        return fixed;
    }
}

Output::Output (const Environment& environment, bool jsonWanted, bool quietWanted)
    : out (*environment.out), err (*environment.err), json (jsonWanted), quiet (quietWanted)
{
}

void Output::line (const juce::String& text)
{
    if (! json && ! quiet)
        out << text << std::endl;
}

void Output::note (const juce::String& text)
{
    if (! quiet)
        err << "tavolinctl: " << text << std::endl;
}

void Output::set (const juce::Identifier& name, const juce::var& value)
{
    object->setProperty (name, value);
}

void Output::error (const juce::String& text)
{
    // Later errors are still printed below, but only the first goes into the JSON object.
    if (firstError.isEmpty())
        firstError = text;

    err << "tavolinctl: " << text << std::endl;
}

int Output::finish (int exitCode)
{
    if (json)
    {
        object->setProperty ("exitCode", exitCode);

        if (firstError.isNotEmpty())
            object->setProperty ("error", firstError);

        // The true asks JUCE for the whole object on one line.
        out << validJson (juce::JSON::toString (juce::var (object.get()), true)) << std::endl;
    }

    return exitCode;
}

int Output::fail (int exitCode, const juce::String& text)
{
    error (text);
    return finish (exitCode);
}

std::ostream* Output::progressStream()
{
    return quiet || ! err.good() ? nullptr : &err;
}

juce::String Output::printable (const juce::String& text)
{
    juce::String shown;

    // The loop goes by whole characters, not UTF-8 bytes, so an accented letter becomes a single
    // '?'.
    for (auto c : text)
        shown += (c >= 0x20 && c < 0x7f) ? c : (juce::juce_wchar) '?';

    return shown;
}

} // namespace cli
