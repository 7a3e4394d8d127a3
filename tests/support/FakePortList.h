/*
    A list of serial ports that tests show a port chooser in place of the
    machine's own: (base name, device path) pairs that the test can change while
    the chooser runs, as adapters are plugged in and pulled out.
*/

#pragma once

#include "app/PortChooser.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class FakePortList
{
public:
    using Ports = std::vector<std::pair<juce::String, juce::String>>;   // (base name, device path)

    explicit FakePortList (Ports initialPorts = {})
        : state (std::make_shared<State>())
    {
        state->ports = std::move (initialPorts);
    }

    /** A lister for a window or chooser; it keeps reading this list's current
        ports, even after this object is gone. */
    app::PortLister lister() const
    {
        auto shared = state;

        return [shared]
        {
            const std::lock_guard<std::mutex> lock (shared->mutex);
            juce::StringPairArray list (true);

            for (const auto& port : shared->ports)
                list.set (port.first, port.second);

            return list;
        };
    }

    /** An adapter is plugged in: it joins the end of the list. */
    void plugIn (const juce::String& baseName, const juce::String& path)
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->ports.emplace_back (baseName, path);
    }

    /** An adapter is pulled out: its entry leaves the list. */
    void pullOut (const juce::String& path)
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        auto& ports = state->ports;
        ports.erase (std::remove_if (ports.begin(), ports.end(), [&] (const auto& p) { return p.second == path; }),
                     ports.end());
    }

private:
    struct State
    {
        std::mutex mutex;
        Ports ports;
    };

    std::shared_ptr<State> state;
};
