/*
    The serial port chooser that all three windows share: the port combo filled
    with the USB serial adapters, one of them opened at start, another one opened
    when the user picks it, and the outcome shown in the log panel. While the
    program runs the list follows the adapters as they are plugged in and pulled
    out.
*/

#pragma once

#include "LogPanel.h"
#include "serial/Adapters.h"
#include "serial/SerialLink.h"

#include <memory>

namespace app
{

// Which ports are offered, and where a program keeps the port it used last,
// are the core's (serial/Adapters.h): tavolinctl follows the same rules.
using adapters::PortLister;
using adapters::systemPortLister;
using adapters::lastPortFileFor;

/** The folder a window's file dialogs start in, kept in its settings file (the
    one that keeps its port) so that it outlasts a restart: the folder of the
    file opened, saved or chosen last. Empty while none is kept, or the folder
    kept is gone. */
juce::File loadLastFolder (const juce::File& settingsFile);

/** Keeps the folder of a file opened, saved or chosen. */
void saveLastFolder (const juce::File& settingsFile, const juce::File& file);

//==============================================================================
class PortChooser : private juce::Timer
{
public:
    /** What a window does besides on the chooser's paths. */
    struct Listener
    {
        virtual ~Listener() = default;

        /** A port was opened: at start, on a choice, or an adapter plugged in
            while no port was open (atStart false for the last two). */
        virtual void portOpened (bool atStart) = 0;

        /** Opening failed, at start there was no USB serial device, or the open
            port's adapter was pulled out (atStart false). */
        virtual void portNotOpened (bool atStart) = 0;

        /** The open port's adapter was pulled out (or its line hung up) and the
            port was closed; unless a window says more, a failed opening. */
        virtual void portLost()     { portNotOpened (false); }
    };

    /** The combo, log panel and link belong to the window and must outlive the
        chooser. An empty lister reads the real system. The port opened last is
        kept in lastPortFile; with no file given, nothing is kept. */
    PortChooser (juce::ComboBox& portCombo, LogPanel& logPanel, SerialLink& link, Listener* listener = nullptr,
                 PortLister lister = {}, juce::File lastPortFile = {});

    ~PortChooser() override;

    //==============================================================================
    /** Fills the combo and opens the adapter used last, or else the first; the
        end of the window's constructor. From then on the list is looked at
        again about once a second. */
    void fillAndOpenFirst();

    /** The window's comboBoxChanged() for the port combo. */
    void portChosen();

    /** Looks at the ports once, as the chooser does about once a second: the
        entries follow the adapters present, the open port's adapter that has
        gone away is closed and reported, and with no port open a newly listed
        adapter is opened. */
    void rescan();

    /** The item id of the port opened (or tried) last. */
    int getCurrentPortId() const noexcept   { return currentPortId; }

    static constexpr int rescanIntervalMs = 1000;

private:
    //==============================================================================
    void timerCallback() override;

    /** Puts the paths into the combo; paths shown before keep their item ids. */
    void showAdapters (const juce::StringArray& paths);

    /** Opens the port of the given entry and reports the outcome. */
    void openEntry (int itemId, bool atStart);

    /** Shows the open port's entry as selected; with no port open, nothing is
        selected and the entry tried last is only named (greyed), so that
        picking it again is a new choice. */
    void showSelection();

    int idForPath (const juce::String& path) const;
    juce::String pathForId (int itemId) const;

    //==============================================================================
    juce::ComboBox& combo;
    LogPanel& log;
    SerialLink& link;
    Listener* listener;
    PortLister portLister;
    juce::File lastPortFile;

    juce::StringArray shownPaths;       // the adapters in the combo, in list order
    juce::Array<int> shownIds;          // their item ids
    int noDevicesId = 0;                // the id of "No USB Serial Devices!" while shown
    int nextId = 1;

    int currentPortId = 1;
    juce::String openPath;              // the open port's device path; empty while none is open
    juce::String openNode;              // which device node that path led to when it was opened
    juce::String triedPath;             // the path tried last, open or not

    // The port lost last, while it is still listed: if its path comes to lead to
    // another device node (the adapter was pulled out and plugged back between
    // two looks), it counts as newly come.
    juce::String lostPath;
    juce::String lostNode;

    JUCE_DECLARE_NON_COPYABLE (PortChooser)
};

//==============================================================================
/** How every window lets go of its link object and its chooser when it goes:
    the port is closed first (a reader or a flashing run under way ends before
    anything is deleted), the window stops listening, then the chooser goes,
    which uses the link, and the link last. */
template <typename Link>
void releaseLink (std::unique_ptr<PortChooser>& chooser, std::unique_ptr<Link>& link, juce::ChangeListener& window)
{
    if (link != nullptr)
    {
        link->closePort();
        link->removeChangeListener (&window);
    }

    chooser = nullptr;
    link = nullptr;
}

} // namespace app
