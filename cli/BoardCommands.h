/*
    The commands that talk to the board's player over its control link: asking
    for its version, capacities and playing voices, and sending the track, stop
    and gain commands.
*/

#pragma once

#include "CommandLine.h"
#include "Output.h"
#include "Tavolinctl.h"

namespace cli
{
    /** info: the firmware version, the stereo voices and the WAV tracks. */
    int runInfo (const CommandLine& line, const Environment& environment, Output& output);

    /** status: the number of voices playing. */
    int runStatus (const CommandLine& line, const Environment& environment, Output& output);

    /** play, pause, resume, stop, stop-all and volume, by the command's name. */
    int runControl (const juce::String& command, const CommandLine& line, const Environment& environment, Output& output);
}
