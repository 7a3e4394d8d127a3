/*
 * Decides which serial ports a command works on, and turns a failed opening into a message for the
 * user. choosePorts() tries its sources in a fixed order: the named ports, every adapter if asked,
 * the newest remembered port still present, and last a single adapter. A named port need not
 * exist, so a mistyped one comes to light only in openPort().
 */
#include "PortSelection.h"

#include <optional>

#if ! JUCE_WINDOWS
 #include <climits>
 #include <cstdlib>
#endif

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
    PortChoice choice;

    if (! named.isEmpty())
    {
        // The ports are listed (once) only to find one by its name: on Linux,
        // the path of a device that is there is taken as it is.
        std::optional<juce::StringPairArray> ports;

        const auto resolve = [&] (const juce::String& word)
        {
           #if ! JUCE_WINDOWS
            // juce::File expects an absolute path, so that is tested first. A bare name such as
            // ttyUSB0 goes on to the list below.
            if (juce::File::isAbsolutePath (word) && juce::File (word).exists())
                return word;
           #endif

            if (! ports.has_value())
                ports = environment.listPorts();

            return resolvePort (word, *ports);
        };

        // A device named twice (by its path and by a link to it, say) is one board.
        juce::StringArray devices;

        for (const auto& word : named)
        {
            const auto path = resolve (word);

            // Devices are compared with their links resolved, but the path itself is kept as it
            // was found, so later messages show the spelling the user knows.
            if (! devices.contains (deviceOf (path)))
            {
                devices.add (deviceOf (path));
                choice.paths.add (path);
            }
        }

        return choice;
    }

    const auto ports = environment.listPorts();
    const auto present = adapters::adapterPaths (ports);

    if (all)
    {
        choice.paths = present;

        if (present.isEmpty())
            choice.error = "no USB serial adapter found (serial ports present: " + listed (ports.getAllValues()) + ")";

        return choice;
    }

    // A remembered port that is no longer plugged in is passed over for the next older one.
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

    // An exact path is looked for in the whole list first, so that it wins over an earlier port
    // whose name happens to match the word.
    if (paths.contains (word))
        return word;

    for (int i = 0; i < ports.size(); ++i)
    {
        // The last part of the path counts as a name as well: ttyUSB0 finds /dev/ttyUSB0. A path
        // without any slash is left whole.
        const auto fileName = paths[i].fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);

        if (names[i].equalsIgnoreCase (word) || paths[i].equalsIgnoreCase (word) || fileName.equalsIgnoreCase (word))
            return paths[i];
    }

    return word;
}

juce::String deviceOf (const juce::String& path)
{
   #if JUCE_WINDOWS
    // COM3, com3 and \\.\COM3 are one port.
    return (path.startsWith ("\\\\.\\") ? path.substring (4) : path).toUpperCase();
   #else
    // realpath() needs room for PATH_MAX bytes when the caller supplies the buffer.
    char resolved[PATH_MAX];
    // realpath() fails for a path that does not exist. Two spellings of a missing device therefore
    // count as two.
    return ::realpath (path.toRawUTF8(), resolved) != nullptr ? juce::String::fromUTF8 (resolved) : path;
   #endif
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
        // These share the general text, so that a failed opening never returns the empty string,
        // which means success to the caller.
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
