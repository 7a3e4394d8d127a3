/*
    Builds the SerialControl window in-process with a list of fake serial ports,
    and finds its controls by their component IDs.
*/

#pragma once

#include "remote/MainComponent.h"
#include "support/Controls.h"
#include "support/FakePortList.h"
#include "support/TestHelpers.h"

#include <utility>
#include <vector>

namespace remote_test
{

using PortList = FakePortList::Ports;

/** The window, with a port chooser that sees only the given ports and keeps no
    memory of the port used last. */
inline std::unique_ptr<remote::MainComponent> makeWindow (const PortList& ports)
{
    return std::make_unique<remote::MainComponent> (FakePortList (ports).lister(), juce::File());
}

/** The window, with a port chooser that sees what the list shows as it changes. */
inline std::unique_ptr<remote::MainComponent> makeWindowOn (const FakePortList& ports,
                                                            const juce::File& lastPortFile = {})
{
    return std::make_unique<remote::MainComponent> (ports.lister(), lastPortFile);
}

using testui::click;
using testui::find;
using testui::logText;

} // namespace remote_test
