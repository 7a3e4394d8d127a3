/*
    Waiting in tests: for a condition, with a bounded time-out, while JUCE's
    message loop keeps delivering (change messages, async notifications).
*/

#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Runs the message loop until the condition holds or timeoutMs has passed;
    returns the condition's last value. Call it on the message thread. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Runs the message loop for about the given time, delivering what is pending. */
void pumpMessages (int milliseconds = 50);

/** Waits for the condition without running the message loop, as a window whose
    message thread is busy elsewhere; returns the condition's last value. */
bool waitUntilWithoutMessages (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Everything written to standard error (where JUCE's debug output goes)
    while this object lives; it is kept from the terminal meanwhile. */
class DebugOutputCapture
{
public:
    DebugOutputCapture();
    ~DebugOutputCapture();

    /** The lines written so far. */
    juce::StringArray getLines() const;

private:
    juce::File file;
    int savedStderr = -1;
};
