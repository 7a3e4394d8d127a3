/*
    The serial port chooser that all three windows share: the port combo filled
    with the USB serial adapters, the first one opened at start, another one
    opened when the user picks it, and the outcome shown in the log panel.
*/

#pragma once

#include "LogPanel.h"
#include "serial/SerialLink.h"

#include <functional>

namespace app
{

class PortChooser
{
public:
    /** What a window does besides on the chooser's paths. */
    struct Listener
    {
        virtual ~Listener() = default;

        /** A port was opened, at start or on a choice. */
        virtual void portOpened (bool atStart) = 0;

        /** Opening failed, or at start there was no USB serial device. */
        virtual void portNotOpened (bool atStart) = 0;
    };

    /** The combo, log panel and link belong to the window and must outlive the chooser. */
    PortChooser (juce::ComboBox& portCombo, LogPanel& logPanel, SerialLink& link, Listener* listener = nullptr);

    //==============================================================================
    /** Fills the combo once and opens the first USB serial port; the end of the
        window's constructor. */
    void fillAndOpenFirst();

    /** The window's comboBoxChanged() for the port combo. */
    void portChosen();

    /** The item id of the port opened (or tried) last. */
    int getCurrentPortId() const noexcept   { return currentPortId; }

    //==============================================================================
    using PortLister = std::function<juce::StringPairArray()>;

    /** Lets tests show the chooser a list of ports of their own; an empty
        function goes back to the machine's real ports. */
    static void setPortListerForTesting (PortLister lister);

private:
    void logOpenResult (bool ok);

    juce::ComboBox& combo;
    LogPanel& log;
    SerialLink& link;
    Listener* listener;
    int currentPortId = 1;

    JUCE_DECLARE_NON_COPYABLE (PortChooser)
};

} // namespace app
