/*
    flash: the firmware file checked as FirmwareFlasher checks it, then written
    and verified by one Downloader run per port, every port at once.
*/

#pragma once

#include "CommandLine.h"
#include "Output.h"
#include "Tavolinctl.h"

namespace cli
{
    int runFlash (const CommandLine& line, const Environment& environment, Output& output);
}
