#include "PortChooser.h"

#include <sys/stat.h>

namespace app
{

namespace
{
    const char* const noDevicesText = "No USB Serial Devices!";
    const char* const lastFolderSetting = "lastFolder";

    /** Names the device node a path leads to; a node made anew for a device
        plugged in again gets another name. Empty when there is none. */
    juce::String deviceNodeOf (const juce::String& path)
    {
        struct stat info {};

        if (::stat (path.toRawUTF8(), &info) != 0)
            return {};

        return juce::String ((juce::int64) info.st_dev) + ":" + juce::String ((juce::int64) info.st_ino)
             + ":" + juce::String ((juce::int64) info.st_rdev);
    }
}

//==============================================================================
juce::File loadLastFolder (const juce::File& settingsFile)
{
    const auto path = adapters::loadSetting (settingsFile, lastFolderSetting);

    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).isDirectory())
        return {};

    return juce::File (path);
}

void saveLastFolder (const juce::File& settingsFile, const juce::File& file)
{
    adapters::saveSetting (settingsFile, lastFolderSetting, file.getParentDirectory().getFullPathName());
}

//==============================================================================
PortChooser::PortChooser (juce::ComboBox& portCombo, LogPanel& logPanel, SerialLink& serialLink, Listener* l,
                          PortLister lister, juce::File lastPortFileToUse)
    : combo (portCombo),
      log (logPanel),
      link (serialLink),
      listener (l),
      portLister (lister ? std::move (lister) : systemPortLister()),
      lastPortFile (std::move (lastPortFileToUse))
{
    combo.setEditableText (false);
    combo.setJustificationType (juce::Justification::centredLeft);
    combo.setTextWhenNothingSelected ({});
    combo.setTextWhenNoChoicesAvailable ("(no choices)");
}

PortChooser::~PortChooser()
{
    stopTimer();
}

//==============================================================================
void PortChooser::fillAndOpenFirst()
{
    const auto ports = portLister();
    const auto paths = adapters::windowPortPaths (ports);
    showAdapters (paths);

    if (paths.isEmpty())
    {
        // The notification arrives later, finds the current id selected, and does nothing.
        currentPortId = noDevicesId;
        combo.setSelectedId (currentPortId, juce::sendNotificationAsync);
        log.log ("  >No compatible COM ports found");

        if (listener != nullptr)
            listener->portNotOpened (true);
    }
    else
    {
        // The adapter used last, where it is present; else the first one.
        currentPortId = idForPath (adapters::portToOpenAtStart (ports, adapters::loadLastPort (lastPortFile)));
        combo.setSelectedId (currentPortId, juce::sendNotificationAsync);
        openEntry (currentPortId, true);
    }

    startTimer (rescanIntervalMs);
}

void PortChooser::portChosen()
{
    const auto itemId = combo.getSelectedId();

    // Nothing selected (the entry tried last is only named), or the notice.
    if (itemId <= 0 || itemId == noDevicesId)
        return;

    // The open port's own entry again changes nothing.
    if (itemId == currentPortId && link.isPortOpen())
        return;

    openEntry (itemId, false);
}

void PortChooser::rescan()
{
    // The list does not change under an open popup; the next look catches up.
    if (combo.isPopupActive())
        return;

    const auto ports = portLister();
    const auto paths = adapters::windowPortPaths (ports);

    const auto deviceLost = link.isPortLost();

    if (link.isPortOpen() && (! paths.contains (openPath) || deviceLost))
    {
        // Which of the two it was, and what the list held, for whoever reads the debug output.
        juce::Logger::writeToLog ("PortChooser::rescan : " + openPath
                                  + (deviceLost ? " failed" : " is no longer listed")
                                  + "; listed: " + paths.joinIntoString (", "));
        link.closePort();
        lostPath = openPath;
        lostNode = openNode;
        openPath = {};
        log.log ("  >COM port lost!");

        if (listener != nullptr)
            listener->portLost();
    }

    auto shownBefore = shownPaths;

    if (! paths.contains (lostPath))
        lostPath = {};

    // The lost port's path still listed, but now leading to another device node:
    // the adapter came back between two looks.
    if (lostPath.isNotEmpty())
    {
        const auto node = deviceNodeOf (lostPath);

        if (node.isNotEmpty() && node != lostNode)
        {
            shownBefore.removeString (lostPath);
            lostPath = {};
        }
    }

    if (paths != shownPaths)
        showAdapters (paths);

    // With no port open, an adapter that has just come is opened as at start
    // (another kind of port that comes, as a Bluetooth one, only listed).
    if (! link.isPortOpen())
    {
        for (const auto& path : adapters::adapterPaths (ports))
        {
            if (! shownBefore.contains (path))
            {
                openEntry (idForPath (path), false);
                return;
            }
        }
    }

    showSelection();
}

void PortChooser::timerCallback()
{
    rescan();
}

//==============================================================================
void PortChooser::showAdapters (const juce::StringArray& paths)
{
    juce::Array<int> ids;

    for (const auto& path : paths)
    {
        const auto known = idForPath (path);
        ids.add (known > 0 ? known : nextId++);
    }

    if (paths.isEmpty())
    {
        if (noDevicesId == 0)
            noDevicesId = nextId++;
    }
    else
    {
        noDevicesId = 0;
    }

    shownPaths = paths;
    shownIds = ids;

    combo.clear (juce::dontSendNotification);

    if (paths.isEmpty())
        combo.addItem (noDevicesText, noDevicesId);

    for (int i = 0; i < paths.size(); ++i)
        combo.addItem (paths[i], ids[i]);

    showSelection();
}

void PortChooser::openEntry (int itemId, bool atStart)
{
    // A port that failed still counts as chosen; it is shown greyed, so that
    // picking it again tries again.
    currentPortId = itemId;
    const auto path = pathForId (itemId);
    triedPath = path;

    if (link.isPortOpen())
        link.closePort();

    const auto ok = link.openPort (path);
    openPath = ok ? path : juce::String();
    openNode = ok ? deviceNodeOf (path) : juce::String();
    log.log (ok ? "  >COM port opened successfully" : "  >COM port could not be opened!");

    if (ok)
        adapters::saveLastPort (lastPortFile, path);

    showSelection();

    if (listener != nullptr)
    {
        if (ok)
            listener->portOpened (atStart);
        else
            listener->portNotOpened (atStart);
    }
}

void PortChooser::showSelection()
{
    if (noDevicesId != 0)
    {
        combo.setTextWhenNothingSelected ({});
        combo.setSelectedId (noDevicesId, juce::dontSendNotification);
        return;
    }

    if (openPath.isNotEmpty())
    {
        combo.setTextWhenNothingSelected ({});
        combo.setSelectedId (idForPath (openPath), juce::dontSendNotification);
        return;
    }

    combo.setSelectedId (0, juce::dontSendNotification);
    combo.setTextWhenNothingSelected (shownPaths.contains (triedPath) ? triedPath : juce::String());
}

int PortChooser::idForPath (const juce::String& path) const
{
    const auto index = shownPaths.indexOf (path);
    return index >= 0 ? shownIds[index] : 0;
}

juce::String PortChooser::pathForId (int itemId) const
{
    const auto index = shownIds.indexOf (itemId);
    return index >= 0 ? shownPaths[index] : juce::String();
}

} // namespace app
