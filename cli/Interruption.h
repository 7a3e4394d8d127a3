/*
    A request to stop: Ctrl-C, SIGTERM or a hang-up (on Windows Ctrl-C, Ctrl-Break
    and the console's close) while tavolinctl works. The command under way stops
    its boards' runs cleanly, says what became of each, and ends with the exit
    code for an interruption.
*/

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace cli
{
    class Interruption
    {
    public:
        /** Asks the command to stop. Any thread may call it, but not a signal
            handler (watchForInterruptions() calls it from a thread of its own). */
        void request();

        bool isRequested() const noexcept       { return requested; }

        /** Called (on the requesting thread) when a request comes, and at once
            when one has come already: the command's waits end with it. Empty
            to stop being called. */
        void setWaker (std::function<void()> wakeUp);

    private:
        std::atomic<bool> requested { false };
        std::mutex lock;                        // guards waker
        std::function<void()> waker;
    };

    /** The program's own: from now on the system's requests to stop (see the
        top of this file) reach the interruption. The first of them asks the
        command to stop; a second one ends the program at once. Call it before
        any other thread starts. Signals that were ignored when the program
        started (nohup) stay ignored; a closed pipe never ends the program. */
    void watchForInterruptions (Interruption& interruption);

    /** The program's own, when the command has ended: on Windows a console that
        is being closed waits for this before it ends the program. */
    void commandEnded();
}
