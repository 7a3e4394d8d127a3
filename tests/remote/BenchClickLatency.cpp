/*
    bench_click_latency COUNT: how long a click on SerialControl takes to reach
    the board. Starts the board simulator and prints its line (the
    pseudo-terminal's slave path) on the first line of standard output, then
    waits for a line "X Y" on standard input: meanwhile the caller starts
    SerialControl on that line and finds the screen position of a button that
    sends one frame per click (Stop All). Then it clicks there COUNT
    times through the X server's test extension, as a mouse does, with the
    pointer still: each click once the frame of the one before has come, the
    button held between 0 and 60 ms. For each click it measures the time from
    the moment the server has taken the button's release to the moment the
    frame reached the board, and prints the median, the slowest and how many
    took longer than 400 ms. Not a test.
*/

#include "support/BoardSimulator.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
    // The test extension's client library is opened at run time (it comes
    // with xdotool); its two calls used here have kept their form since X11R6.
    using FakeButton = int (*) (Display*, unsigned int button, Bool isPress, unsigned long delay);
    using FakeMotion = int (*) (Display*, int screen, int x, int y, unsigned long delay);

    constexpr int lateMs = 400;
    constexpr int frameTimeoutMs = 10000;
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: bench_click_latency COUNT\n");
        return 2;
    }

    const int count = std::atoi (argv[1]);

    auto* xtest = ::dlopen ("libXtst.so.6", RTLD_NOW);
    auto fakeButton = xtest != nullptr ? (FakeButton) ::dlsym (xtest, "XTestFakeButtonEvent") : nullptr;
    auto fakeMotion = xtest != nullptr ? (FakeMotion) ::dlsym (xtest, "XTestFakeMotionEvent") : nullptr;
    auto* display = XOpenDisplay (nullptr);

    if (fakeButton == nullptr || fakeMotion == nullptr || display == nullptr)
    {
        std::fprintf (stderr, "bench_click_latency: needs an X display and libXtst.so.6\n");
        return 1;
    }

    BoardSimulator board;
    std::printf ("%s\n", board.getSlavePath().c_str());
    std::fflush (stdout);

    int x = 0, y = 0;

    if (! (std::cin >> x >> y))
        return 1;

    fakeMotion (display, -1, x, y, 0);
    XSync (display, False);

    using Clock = std::chrono::steady_clock;
    std::vector<double> latenciesMs;
    int missing = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto framesBefore = board.getReceivedFrames().size();

        fakeButton (display, 1, True, 0);
        XFlush (display);
        std::this_thread::sleep_for (std::chrono::milliseconds ((i * 7) % 61));
        fakeButton (display, 1, False, 0);
        XSync (display, False);             // the server has taken the release
        const auto released = Clock::now();

        if (! board.waitForFrames (framesBefore + 1, frameTimeoutMs))
        {
            ++missing;
            continue;
        }

        latenciesMs.push_back (std::chrono::duration<double, std::milli> (Clock::now() - released).count());
        std::this_thread::sleep_for (std::chrono::milliseconds ((i * 13) % 41));
    }

    XCloseDisplay (display);

    std::sort (latenciesMs.begin(), latenciesMs.end());
    const auto late = std::count_if (latenciesMs.begin(), latenciesMs.end(), [] (double ms) { return ms > lateMs; });

    if (latenciesMs.empty())
    {
        std::printf ("no frame came for any of the %d clicks\n", count);
        return 1;
    }

    std::printf ("%d clicks: median %.0f ms, slowest %.0f ms; %d later than %d ms, %d without a frame within %d s\n",
                 count, latenciesMs[latenciesMs.size() / 2], latenciesMs.back(),
                 (int) late, lateMs, missing, frameTimeoutMs / 1000);
    return 0;
}
