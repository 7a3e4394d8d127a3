/*
    The peer tool that flashing is measured against: Debian's stm32flash, run as
    a program (writing and verifying) on a bootloader simulator paced at the real
    line speed. The flashing benchmarks share it.
*/

#pragma once

#include "FlasherTestSupport.h"

#include <cstdio>

namespace flashertest
{

inline BootloaderSimulator::Options pacedAtLineSpeed()
{
    BootloaderSimulator::Options options;
    options.pacedAtLineSpeed = true;
    return options;
}

/** One run of the peer tool. */
struct PeerRun
{
    double ms = -1;             // from its start to its end; negative when it was not run or failed
    bool flashMatches = false;
    double reactionUs = 0;      // its average time from a reply to its next bytes
};

/** Writes and verifies the image at the start of flash with stm32flash -w -v on
    a paced simulator of its own. */
inline PeerRun runPeerFlasher (const std::vector<uint8_t>& image)
{
    PeerRun run;

    if (! juce::File ("/usr/bin/stm32flash").existsAsFile())
        return run;

    juce::TemporaryFile binary (".bin");
    binary.getFile().replaceWithData (image.data(), image.size());

    BootloaderSimulator simulator (pacedAtLineSpeed());

    // A pty keeps no parity, so the line mode is 8n1 for stm32flash's check of its settings.
    juce::ChildProcess process;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    if (! process.start (juce::StringArray { "stm32flash", "-m", "8n1", "-b", "57600", "-w",
                                             binary.getFile().getFullPathName(), "-v", "-S", "0x08000000",
                                             simulator.getSlavePath() },
                         juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    const auto output = process.readAllProcessOutput();
    const auto finished = process.waitForProcessToFinish (120000);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

    if (! finished || process.getExitCode() != 0)
    {
        std::printf ("stm32flash failed:\n%s\n", output.toRawUTF8());
        return run;
    }

    run.ms = elapsed;
    run.flashMatches = simulator.readFlash (BootloaderSimulator::flashBase, image.size()) == image;
    const auto responses = simulator.getClientResponses();
    run.reactionUs = 1000.0 * responses.totalMs / juce::jmax (1, responses.count);
    return run;
}

} // namespace flashertest
