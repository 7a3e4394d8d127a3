/*
    Builds the SerialControl window in-process with a list of fake serial ports,
    and finds its controls by their component IDs.
*/

#pragma once

#include "remote/MainComponent.h"
#include "support/Controls.h"
#include "support/TestHelpers.h"

#include <poll.h>

#include <utility>
#include <vector>

namespace remote_test
{

using PortList = std::vector<std::pair<juce::String, juce::String>>;   // (base name, device path)

/** The window, made while the port chooser sees only the given ports. */
inline std::unique_ptr<remote::MainComponent> makeWindow (const PortList& ports)
{
    app::PortChooser::setPortListerForTesting ([ports]
    {
        juce::StringPairArray list (false);

        for (auto& port : ports)
            list.set (port.first, port.second);

        return list;
    });

    return std::make_unique<remote::MainComponent>();
}

using testui::click;
using testui::find;
using testui::logText;

/** True while the code under test holds the pseudo-terminal's slave side open:
    the master side reports a hang-up only while no one has the slave open. */
inline bool slaveIsOpen (int masterDescriptor)
{
    pollfd p { masterDescriptor, POLLIN, 0 };
    ::poll (&p, 1, 0);
    return (p.revents & POLLHUP) == 0;
}

} // namespace remote_test
