/*
    The port listing, and the commands that talk to the board's player over its
    control link: asking for its version, capacities and playing tracks, and
    sending the track, loop, stop and gain commands.
*/

#pragma once

#include "CommandLine.h"
#include "Output.h"
#include "Tavolinctl.h"

namespace cli
{
    /** ports: the USB serial adapters (--all: every port), with --long what
        their USB devices tell. */
    int runPorts (const CommandLine& line, const Environment& environment, Output& output);

    /** info: the firmware version, the stereo voices and the WAV tracks, of
        one board or (several --port, --all) of each at once. */
    int runInfo (const CommandLine& line, const Environment& environment, Output& output);

    /** status: the voices playing, and their tracks. */
    int runStatus (const CommandLine& line, const Environment& environment, Output& output);

    /** play, loop, pause, resume, stop, stop-all and volume, by the command's name. */
    int runControl (const juce::String& command, const CommandLine& line, const Environment& environment, Output& output);
}
