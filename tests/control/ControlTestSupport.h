/*
    Helpers shared by the control link's tests.
*/

#pragma once

#include "control/Communicator.h"

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** The message waiting in the link, as getMessage copies it. */
inline Bytes takeMessage (Communicator& link)
{
    uint8_t copy[controlmsg::maxMessageCount] {};
    const int n = link.getMessage (copy);
    return Bytes (copy, copy + n);
}

/** Records, on the message thread, what the link reported at each change message. */
struct ChangeRecorder : public juce::ChangeListener
{
    explicit ChangeRecorder (Communicator& l) : link (l)    { link.addChangeListener (this); }
    ~ChangeRecorder() override                              { link.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        states.push_back (link.getState());
        msgReadySeen.push_back (link.isMsgReady());
    }

    Communicator& link;
    std::vector<int> states;
    std::vector<bool> msgReadySeen;
};
