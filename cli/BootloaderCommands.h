/*
    The commands that concern the board's firmware: check reads and checks a
    firmware file; flash checks it as FirmwareFlasher does, then writes and
    verifies it by one Downloader run per board, every board at once; read
    saves a board's firmware flash to a file.
*/

#pragma once

#include "CommandLine.h"
#include "Output.h"
#include "Tavolinctl.h"

namespace cli
{
    int runCheck (const CommandLine& line, const Environment& environment, Output& output);
    int runFlash (const CommandLine& line, const Environment& environment, Output& output);
    int runRead (const CommandLine& line, const Environment& environment, Output& output);

    /** One board's progress bar line fitted to a terminal of the given width:
        the port (shortened from the left when it must be), the bar, and the
        state with its percentage; never longer than width - 1 characters, so
        that no terminal wraps it. */
    juce::String progressBarLine (const juce::String& port, int portWidth, int percent, const juce::String& text, int width);
}
