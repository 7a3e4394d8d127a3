/*
    Reply latency of the control link: from the moment the simulated board has
    written the last byte of a reply to the delivery of the link's change message
    on the message thread. Also the cost of an idle open link, and how long
    closing the link takes. Prints the figures; not a test.
*/

#include "control/Communicator.h"
#include "support/BoardSimulator.h"
#include "support/TestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{
    constexpr int numReplies = 400;

    struct DeliveryClock : public juce::ChangeListener
    {
        explicit DeliveryClock (Communicator& l) : link (l)     { link.addChangeListener (this); }
        ~DeliveryClock() override                               { link.removeChangeListener (this); }

        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            if (link.isMsgReady() && deliveredAt == 0.0)
                deliveredAt = juce::Time::getMillisecondCounterHiRes();
        }

        Communicator& link;
        double deliveredAt = 0.0;
    };

    double processCpuSeconds()
    {
        timespec t {};
        ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    double percentile (std::vector<double> values, double fraction)
    {
        std::sort (values.begin(), values.end());
        const auto index = (size_t) std::min ((double) values.size() - 1.0, fraction * (double) (values.size() - 1) + 0.5);
        return values[index];
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    BoardSimulator board;
    board.setPlayingVoices (2);

    Communicator link;
    DeliveryClock clock (link);

    if (! link.openPort (board.getSlavePath()))
    {
        std::printf ("cannot open %s\n", board.getSlavePath().c_str());
        return 1;
    }

    waitUntil ([&] { return link.getState() == 1; });

    std::vector<double> latencies;

    for (int i = 0; i < numReplies; ++i)
    {
        clock.deliveredAt = 0.0;
        const auto repliesBefore = board.getNumRepliesSent();
        link.getDeviceStatus();

        if (! waitUntil ([&] { return clock.deliveredAt != 0.0 && board.getNumRepliesSent() > repliesBefore; }, 2000))
        {
            std::printf ("reply %d did not arrive\n", i);
            return 1;
        }

        latencies.push_back (clock.deliveredAt - board.getLastReplyTime());
        link.clearMsgReady();
    }

    std::printf ("reply latency over %d replies: median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n",
                 numReplies, percentile (latencies, 0.5), percentile (latencies, 0.99),
                 *std::max_element (latencies.begin(), latencies.end()));

    // An idle open link: the process's CPU time over a few seconds (the simulator's
    // own thread polls the master side every 20 ms and is counted too).
    const auto cpuBefore = processCpuSeconds();
    const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
    juce::Thread::sleep (3000);
    const auto idleCpu = (processCpuSeconds() - cpuBefore) / ((juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0);
    std::printf ("idle open link: %.3f %% of one core for the whole process\n", idleCpu * 100.0);

    const auto closeStarted = juce::Time::getMillisecondCounterHiRes();
    link.closePort();
    std::printf ("closePort took %.1f ms\n", juce::Time::getMillisecondCounterHiRes() - closeStarted);

    return 0;
}
