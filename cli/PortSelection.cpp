#include "PortSelection.h"

namespace cli
{

namespace
{
    /** The name tavolinctl keeps its last port under, beside the windows'. */
    const char* const programName = "tavolinctl";

    juce::String listed (const juce::StringArray& paths)
    {
        return paths.isEmpty() ? juce::String ("none") : paths.joinIntoString (", ");
    }
}

PortChoice choosePorts (const juce::StringArray& named, bool all, const Environment& environment)
{
    const auto ports = environment.listPorts();
    const auto present = adapters::adapterPaths (ports);
    PortChoice choice;

    if (! named.isEmpty())
    {
        for (const auto& word : named)
            choice.paths.addIfNotAlreadyThere (resolvePort (word, ports));

        return choice;
    }

    if (all)
    {
        choice.paths = present;

        if (present.isEmpty())
            choice.error = "no USB serial adapter found (serial ports present: " + listed (ports.getAllValues()) + ")";

        return choice;
    }

    for (const auto& last : adapters::lastPortsNewestFirst (environment.settingsFolder))
    {
        if (present.contains (last))
        {
            choice.paths.add (last);
            return choice;
        }
    }

    if (present.size() == 1)
        choice.paths = present;
    else if (present.isEmpty())
        choice.error = "no USB serial adapter found (serial ports present: " + listed (ports.getAllValues())
                     + "); name the port with --port";
    else
        choice.error = "several USB serial adapters and none used last: " + listed (present)
                     + "; choose one with --port";

    return choice;
}

juce::String resolvePort (const juce::String& word, const juce::StringPairArray& ports)
{
    const auto names = ports.getAllKeys();
    const auto paths = ports.getAllValues();

    if (paths.contains (word))
        return word;

    for (int i = 0; i < ports.size(); ++i)
    {
        const auto fileName = paths[i].fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);

        if (names[i].equalsIgnoreCase (word) || paths[i].equalsIgnoreCase (word) || fileName.equalsIgnoreCase (word))
            return paths[i];
    }

    return word;
}

juce::String openPort (SerialLink& link, const juce::String& path)
{
    if (link.openPort (path))
        return {};

    switch (link.getOpenError())
    {
        case SerialPort::OpenError::notFound:
            return "there is no port " + path + " (see 'tavolinctl ports')";
        case SerialPort::OpenError::busy:
            return path + " is held by another program; quit it, or choose another port";
        case SerialPort::OpenError::accessDenied:
            return "you may not use " + path + "; join the group that owns it (usually dialout) and log in again";
        case SerialPort::OpenError::settingsRefused:
            return path + " does not take the line settings 57600 baud, 8 data bits, even parity";
        case SerialPort::OpenError::none:
        case SerialPort::OpenError::failed:
        default:
            return path + " could not be opened";
    }
}

void rememberPort (const juce::String& path, const Environment& environment)
{
    adapters::saveLastPort (adapters::lastPortFileFor (programName, environment.settingsFolder), path);
}

} // namespace cli
