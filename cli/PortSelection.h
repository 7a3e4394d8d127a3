/*
    Which port a tavolinctl command uses, and opening it with a reason that names
    the port when that fails.
*/

#pragma once

#include "Tavolinctl.h"

#include "serial/SerialLink.h"

namespace cli
{
    /** The ports chosen, or why none could be. */
    struct PortChoice
    {
        juce::StringArray paths;
        juce::String error;
    };

    /** The ports named with --port (a device path, or a name as the windows
        and 'tavolinctl ports' show it), each device once (a path and a link
        to it are one); with all, every USB serial adapter. With neither: the port the programs used last, if it is
        present, else the one adapter there is; with none or several, an error
        that lists what there is. */
    PortChoice choosePorts (const juce::StringArray& named, bool all, const Environment& environment);

    /** The device path for a word given with --port: a listed port whose path
        or name it is, or else the word itself (a path not listed, such as a
        built-in port). Names are compared without regard to case. */
    juce::String resolvePort (const juce::String& word, const juce::StringPairArray& ports);

    /** What tells devices apart: the path with its links resolved (Linux), or
        the COM name in capitals (Windows); the path itself for a path that
        leads nowhere. */
    juce::String deviceOf (const juce::String& path);

    /** Opens the link's port; empty when it opened, else why not, naming the port. */
    juce::String openPort (SerialLink& link, const juce::String& path);

    /** Keeps the port as the one tavolinctl used last. */
    void rememberPort (const juce::String& path, const Environment& environment);
}
