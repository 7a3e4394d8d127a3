#include "Output.h"

#include <iostream>

namespace cli
{

Output::Output (bool jsonWanted)
    : json (jsonWanted)
{
}

void Output::line (const juce::String& text)
{
    if (! json)
        std::cout << text << std::endl;
}

void Output::set (const juce::Identifier& name, const juce::var& value)
{
    object->setProperty (name, value);
}

void Output::error (const juce::String& text)
{
    if (firstError.isEmpty())
        firstError = text;

    std::cerr << "tavolinctl: " << text << std::endl;
}

int Output::finish (int exitCode)
{
    if (json)
    {
        object->setProperty ("exitCode", exitCode);

        if (firstError.isNotEmpty())
            object->setProperty ("error", firstError);

        std::cout << juce::JSON::toString (juce::var (object.get()), true) << std::endl;
    }

    return exitCode;
}

int Output::fail (int exitCode, const juce::String& text)
{
    error (text);
    return finish (exitCode);
}

} // namespace cli
