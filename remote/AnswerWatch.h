/*
    Waits for the board's replies to a request the user made, so that a board
    that does not answer is reported instead of leaving the window as it was.
*/

#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <initializer_list>

namespace remote
{

class AnswerWatch : private juce::Timer
{
public:
    AnswerWatch() = default;
    ~AnswerWatch() override;

    /** Called once, on the message thread, when replies awaited have not all
        come within timeoutMs of the latest request. */
    std::function<void()> onNoAnswer;

    /** Awaits replies with these codes, besides those still awaited; the time
        allowed starts anew. */
    void await (std::initializer_list<int> replyCodes);

    /** A reply came; once every reply awaited has come, the watch ends.
        Returns true when it answers a request whose board was reported
        silent (onNoAnswer) and not asked anything since: a late answer. */
    bool replyCame (int replyCode);

    /** Stops waiting without a word (the port has gone, say); a reply that
        comes afterwards is no late answer. */
    void cancel();

    bool isWaiting() const noexcept     { return ! awaited.isEmpty(); }

    static constexpr int timeoutMs = 1000;

private:
    void timerCallback() override;

    juce::Array<int> awaited;
    juce::Array<int> overdue;       // reported silent, and not come yet

    JUCE_DECLARE_NON_COPYABLE (AnswerWatch)
};

} // namespace remote
