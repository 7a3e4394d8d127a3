#include "Interruption.h"

#include "Tavolinctl.h"

#include <thread>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <csignal>
 #include <pthread.h>
 #include <unistd.h>
#endif

namespace cli
{

void Interruption::request()
{
    requested = true;

    const std::lock_guard<std::mutex> sl (lock);

    if (waker)
        waker();
}

void Interruption::setWaker (std::function<void()> wakeUp)
{
    const std::lock_guard<std::mutex> sl (lock);
    waker = std::move (wakeUp);

    if (waker && requested)
        waker();
}

//==============================================================================
namespace
{
    /** Written when a second request ends the program at once. */
    const char endingAtOnce[] = "tavolinctl: interrupted again: ending at once\n";
}

#if JUCE_WINDOWS

namespace
{
    Interruption* watched = nullptr;
    HANDLE ended = nullptr;     // set once the command has ended
    std::atomic<bool> requestedBefore { false };

    BOOL WINAPI onConsoleEvent (DWORD event)
    {
        const auto closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;

        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && ! closing)
            return FALSE;

        if (requestedBefore.exchange (true) && ! closing)
        {
            DWORD written = 0;
            ::WriteFile (::GetStdHandle (STD_ERROR_HANDLE), endingAtOnce, (DWORD) sizeof (endingAtOnce) - 1, &written, nullptr);
            ::ExitProcess (exitInterrupted);
        }

        // This runs on a thread of its own, which the system starts for it.
        watched->request();

        // A console that closes ends the program as soon as this returns: the
        // runs are given the few seconds that Windows allows to stop cleanly.
        if (closing)
            ::WaitForSingleObject (ended, 4500);

        return TRUE;
    }
}

void watchForInterruptions (Interruption& interruption)
{
    watched = &interruption;
    ended = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler (onConsoleEvent, TRUE);
}

void commandEnded()
{
    if (ended != nullptr)
        ::SetEvent (ended);
}

#else

void watchForInterruptions (Interruption& interruption)
{
    // Writing to a closed pipe fails (EPIPE) instead of ending the program.
    ::signal (SIGPIPE, SIG_IGN);

    // The requests are taken by a thread of their own, with sigwait, so that
    // they are handled as ordinary calls and not inside a signal handler.
    sigset_t watchedSignals;
    sigemptyset (&watchedSignals);

    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        struct sigaction current {};

        if (::sigaction (signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset (&watchedSignals, signalNumber);
    }

    // Every thread started later inherits the mask: only the watcher takes them.
    ::pthread_sigmask (SIG_BLOCK, &watchedSignals, nullptr);

    std::thread ([watchedSignals, &interruption]
    {
        for (int received = 0;;)
        {
            int signalNumber = 0;

            if (::sigwait (&watchedSignals, &signalNumber) != 0)
                continue;

            if (received++ == 0)
            {
                interruption.request();
                continue;
            }

            [[maybe_unused]] const auto written = ::write (STDERR_FILENO, endingAtOnce, sizeof (endingAtOnce) - 1);
            ::_exit (exitInterrupted);
        }
    }).detach();
}

void commandEnded()
{
}

#endif

} // namespace cli
