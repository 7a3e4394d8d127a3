/*
 * Filters the system's serial ports down to those offered, and keeps small per-program settings in
 * XML files. loadSetting and writeSetting do the file work; the last-port functions are the same
 * store under one fixed key. Every save reads the file first and writes only when the value
 * differs. A file's modification time carries meaning: saveSetting puts it back, saveLastPort lets
 * it move, and lastPortsNewestFirst sorts by it.
 */
#include "Adapters.h"

#include "Serial.h"

namespace adapters
{

namespace
{
    // The files are the XML that juce::PropertiesFile writes: a PROPERTIES
    // element with one VALUE element (name, val) for each setting.
    const char* const fileTag = "PROPERTIES";
    const char* const lastPortKey = "lastPort";
    // lastPortFileFor builds names with this suffix and lastPortsNewestFirst searches by it, so
    // both must keep using the same one.
    const char* const fileSuffix = ".settings";
}

PortLister systemPortLister()
{
    return [] { return SerialPort::getSerialPortPaths(); };
}

bool isAdapterName (const juce::String& baseName)
{
   #if JUCE_WINDOWS
    // Windows names its ports COM1, COM2...: every one is offered, as Windows
    // serial tools do.
    juce::ignoreUnused (baseName);
    return true;
   #else
    return baseName.contains ("usbserial") || baseName.contains ("usbmodem");
   #endif
}

juce::StringArray adapterPaths (const juce::StringPairArray& ports)
{
    juce::StringArray paths;

    for (int i = 0; i < ports.size(); ++i)
        if (isAdapterName (ports.getAllKeys()[i]))
            paths.addIfNotAlreadyThere (ports.getAllValues()[i]);

    return paths;
}

//==============================================================================
juce::File settingsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tavolin");
}

juce::File lastPortFileFor (const juce::String& programName, const juce::File& folder)
{
    return folder.getChildFile (programName + fileSuffix);
}

juce::String loadSetting (const juce::File& settingsFile, const juce::String& key)
{
    // A default-constructed File stands for "keep nothing": loading gives an empty string, and
    // both save functions return without writing.
    if (settingsFile == juce::File() || ! settingsFile.existsAsFile())
        return {};

    const auto xml = juce::parseXMLIfTagMatches (settingsFile, fileTag);

    if (xml == nullptr)
        return {};

    juce::PropertySet settings;
    settings.restoreFromXml (*xml);
    return settings.getValue (key);
}

namespace
{
    /** Writes one setting into the file, keeping the others. */
    void writeSetting (const juce::File& settingsFile, const juce::String& key, const juce::String& value)
    {
        // The whole file is rewritten, so the old settings are loaded first. If it is missing or
        // does not parse, the set starts empty and the new file holds this one setting.
        juce::PropertySet settings;

        if (const auto xml = juce::parseXMLIfTagMatches (settingsFile, fileTag))
            settings.restoreFromXml (*xml);

        settings.setValue (key, value);
        settingsFile.getParentDirectory().createDirectory();

        if (const auto xml = settings.createXml (fileTag))
            xml->writeTo (settingsFile);
    }
}

void saveSetting (const juce::File& settingsFile, const juce::String& key, const juce::String& value)
{
    // A missing key loads as an empty string, so saving an empty value for a key that was never
    // stored creates no file.
    if (settingsFile == juce::File() || loadSetting (settingsFile, key) == value)
        return;

    // The file's time says when its port was used last; another setting leaves it.
    const bool existed = settingsFile.existsAsFile();
    // Must be read before writeSetting, which changes it.
    const auto modified = settingsFile.getLastModificationTime();
    writeSetting (settingsFile, key, value);

    if (existed)
        settingsFile.setLastModificationTime (modified);
}

juce::String loadLastPort (const juce::File& lastPortFile)
{
    return loadSetting (lastPortFile, lastPortKey);
}

void saveLastPort (const juce::File& lastPortFile, const juce::String& path)
{
    if (lastPortFile == juce::File() || loadLastPort (lastPortFile) == path)
        return;

    writeSetting (lastPortFile, lastPortKey, path);
}

juce::StringArray lastPortsNewestFirst (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + fileSuffix);

    // Files with equal times keep the order in which the search returned them.
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getLastModificationTime() > b.getLastModificationTime();
    });

    juce::StringArray ports;

    for (const auto& file : files)
    {
        // Newest first, a port kept by several programs takes its most recent place: files holding
        // A, B, A give A, B. Files without a port, holding only other settings, are skipped.
        const auto port = loadLastPort (file);

        if (port.isNotEmpty())
            ports.addIfNotAlreadyThere (port);
    }

    return ports;
}

} // namespace adapters
