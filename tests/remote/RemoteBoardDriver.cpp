/*
    A board for the end-to-end run of SerialControl: starts the board simulator,
    prints its pseudo-terminal's slave path on the first line, then prints every
    frame the board receives, one line of hex bytes each ("F0 AA 05 04 55"),
    until it is sent SIGTERM or SIGINT.

    The board answers as version "v9.87", 14 stereo voices, 528 tracks and
    3 playing voices.
*/

#include "support/BoardSimulator.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace
{
    volatile std::sig_atomic_t stopRequested = 0;

    void requestStop (int)
    {
        stopRequested = 1;
    }

    void printFrame (const BoardSimulator::Bytes& frame)
    {
        for (size_t i = 0; i < frame.size(); ++i)
            std::printf (i == 0 ? "%02X" : " %02X", (unsigned int) frame[i]);

        std::printf ("\n");
        std::fflush (stdout);
    }
}

int main()
{
    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);

    BoardSimulator board;
    board.setVersionText ("v9.87");
    board.setSystemInfo (14, 528);
    board.setPlayingVoices (3);

    std::printf ("%s\n", board.getSlavePath().c_str());
    std::fflush (stdout);

    size_t printed = 0;

    while (stopRequested == 0)
    {
        // Wakes for each new frame, and now and then to notice a stop request.
        if (! board.waitForFrames (printed + 1, 200))
            continue;

        const auto frames = board.getReceivedFrames();

        for (; printed < frames.size(); ++printed)
            printFrame (frames[printed]);
    }

    return 0;
}
