/*
    What the line fault tests share: the share of a core the process uses while
    the message loop runs, and another process that holds a port. Fake adapter
    lists come from support/FakePortList.h.
*/

#pragma once

#include "support/FakePortList.h"
#include "support/TestHelpers.h"

#include <time.h>

#if JUCE_WINDOWS
 #include "serial/windows_SerialHandle.h"
 #include "serial/windows_SerialPortList.h"
#else
 #include <fcntl.h>
 #include <poll.h>
 #include <signal.h>
 #include <sys/file.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

#include <string>
#include <utility>
#include <vector>

namespace faulttest
{

/** The CPU time this process used, in milliseconds, on all its threads. */
inline double processCpuMs()
{
    timespec t {};
    ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

/** Runs the message loop for 0.4 s and returns the share of one core
    (0 to 1, or more with several busy threads) that the whole process used. */
inline double cpuShareOfOneWait()
{
    const auto cpuBefore = processCpuMs();
    const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
    pumpMessages (400);
    const auto wall = juce::Time::getMillisecondCounterHiRes() - wallBefore;
    return (processCpuMs() - cpuBefore) / juce::jmax (1.0, wall);
}

/** The share of one core that the process keeps using while it only waits:
    the lower of two waits of 0.4 s in a row. What the program does once in
    answer to a fault (ending a run, drawing the window anew, opening another
    port) may fill much of the first on a loaded machine; a thread that spins
    fills both. */
inline double cpuShareWhileWaiting()
{
    const auto first = cpuShareOfOneWait();
    return juce::jmin (first, cpuShareOfOneWait());
}

/** The bound for a process that only waits. Under Wine an idle process already
    takes 5 to 20% of a core (Wine's own threads, and a CPU clock that counts
    in steps of 10 ms); a spinning thread takes all of one. */
#if JUCE_WINDOWS
constexpr double idleCpuShare = 0.35;
#else
constexpr double idleCpuShare = 0.10;
#endif

//==============================================================================
#if JUCE_WINDOWS
/** Holds a COM port open until release() or the end of this object. A Windows
    port is held by whoever opened it, this process as well as another one. */
class PortHolderProcess
{
public:
    explicit PortHolderProcess (const std::string& path)
        : handle (::CreateFileW (windowsSerial::devicePathFor (path).toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                                 0, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }

    ~PortHolderProcess()
    {
        release();
    }

    bool isHolding() const noexcept    { return handle != INVALID_HANDLE_VALUE; }

    void release()
    {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle (handle);

        handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle;
};
#else
/** Another process that opens a device and takes the same exclusive lock that
    an open port holds, until release() or the end of this object. */
class PortHolderProcess
{
public:
    explicit PortHolderProcess (const std::string& path)
    {
        int toChild[2] = { -1, -1 }, fromChild[2] = { -1, -1 };

        if (::pipe (toChild) != 0 || ::pipe (fromChild) != 0)
            return;

        child = ::fork();

        if (child == 0)
        {
            // Only async-signal-safe calls from here on: the parent has threads.
            ::close (toChild[1]);
            ::close (fromChild[0]);

            const int fd = ::open (path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char held = (fd != -1 && ::flock (fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
            (void) ::write (fromChild[1], &held, 1);

            // Holds on until the parent closes its end of the pipe (or dies).
            char c;
            while (::read (toChild[0], &c, 1) > 0) {}

            ::_exit (0);
        }

        ::close (toChild[0]);
        ::close (fromChild[1]);
        releasePipe = toChild[1];

        char held = 'n';

        if (child > 0)
        {
            // The child answers at once; this read is bounded by the child's life.
            pollfd p { fromChild[0], POLLIN, 0 };

            if (::poll (&p, 1, 5000) == 1 && ::read (fromChild[0], &held, 1) == 1)
                holding = (held == 'y');
        }

        ::close (fromChild[0]);
    }

    ~PortHolderProcess()
    {
        release();
    }

    /** True once the other process holds the device. */
    bool isHolding() const noexcept    { return holding; }

    /** Lets the other process end, and waits until it has (its lock goes with it). */
    void release()
    {
        if (releasePipe != -1)
        {
            ::close (releasePipe);
            releasePipe = -1;
        }

        if (child > 0)
        {
            int status = 0;
            ::waitpid (child, &status, 0);
            child = -1;
        }

        holding = false;
    }

private:
    pid_t child = -1;
    int releasePipe = -1;
    bool holding = false;
};
#endif

} // namespace faulttest
