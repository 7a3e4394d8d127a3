/*
    bench_start_to_window PROGRAM [ARGS...]: starts a window program and prints
    how many milliseconds after its start the X server mapped its first
    top-level window, then ends it. The map is seen as it happens (this tool
    listens for the root window's MapNotify events), so the figure does not
    depend on how quickly a polling tool gets the processor on a loaded
    machine. Exits with 1 when the program ends or maps no window within 20 s.
    Run by the benchmarks; not a test.
*/

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: bench_start_to_window PROGRAM [ARGS...]\n");
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "bench_start_to_window: no X display\n");
        return 1;
    }

    XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
    XSync (display, False);

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto child = ::fork();

    if (child == 0)
    {
        ::close (ConnectionNumber (display));
        ::execv (argv[1], argv + 1);
        ::_exit (127);
    }

    const auto elapsedMs = [&] { return std::chrono::duration<double, std::milli> (Clock::now() - started).count(); };
    double mappedAfterMs = -1.0;

    while (mappedAfterMs < 0.0 && elapsedMs() < 20000.0)
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);

            // Menus and tooltips bypass the window manager; the program's window does not.
            if (event.type == MapNotify && ! event.xmap.override_redirect)
            {
                mappedAfterMs = elapsedMs();
                break;
            }
        }

        int status = 0;

        if (mappedAfterMs < 0.0 && ::waitpid (child, &status, WNOHANG) == child)
        {
            std::fprintf (stderr, "bench_start_to_window: %s ended before it showed a window\n", argv[1]);
            return 1;
        }

        // Woken by the server's next event; the child's end is looked at every 100 ms.
        pollfd wait { ConnectionNumber (display), POLLIN, 0 };
        ::poll (&wait, 1, 100);
    }

    ::kill (child, SIGTERM);
    ::waitpid (child, nullptr, 0);
    XCloseDisplay (display);

    if (mappedAfterMs < 0.0)
    {
        std::fprintf (stderr, "bench_start_to_window: %s showed no window within 20 s\n", argv[1]);
        return 1;
    }

    std::printf ("%.0f\n", mappedAfterMs);
    return 0;
}
