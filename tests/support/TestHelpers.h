/*
    Waiting in tests: for a condition, with a bounded time-out, while JUCE's
    message loop keeps delivering (change messages, async notifications).
*/

#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <map>

/** Runs the message loop until the condition holds or timeoutMs has passed;
    returns the condition's last value. Call it on the message thread. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Runs the message loop for about the given time, delivering what is pending. */
void pumpMessages (int milliseconds = 50);

/** Skips the rest of a test under Wine, where the Windows tests run, saying
    why; does nothing on Linux. */
#if JUCE_WINDOWS
 #define SKIP_UNDER_WINE(why) GTEST_SKIP() << why
#else
 #define SKIP_UNDER_WINE(why) static_cast<void> (0)
#endif

/** Waits for the condition without running the message loop, as a window whose
    message thread is busy elsewhere; returns the condition's last value. */
bool waitUntilWithoutMessages (const std::function<bool()>& condition, int timeoutMs = 5000);

/** JUCE's debug output while this object lives: what is written to standard
    error on Linux (it is kept from the terminal meanwhile), the debug strings
    on Windows (they still reach the debugger channel too). */
class DebugOutputCapture
{
public:
    DebugOutputCapture();
    ~DebugOutputCapture();

    /** The lines written so far. */
    juce::StringArray getLines() const;

private:
   #if JUCE_WINDOWS
    void* handler = nullptr;
   #else
    juce::File file;
    int savedStderr = -1;
   #endif
};

/** What one of the process's threads has done so far: its name, and how many
    times it has gone to sleep (its voluntary context switches). A thread that
    waits with no time-out and is not woken adds nothing. */
struct ThreadSleeps
{
    juce::String name;
    juce::int64 count = 0;
};

/** Every thread of the process, by its thread id; Linux only (from /proc),
    empty elsewhere. */
std::map<int, ThreadSleeps> threadSleeps();
