/*
    Which serial ports the programs offer, and which port each program used
    last: what the windows' port chooser and tavolinctl share.
*/

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace adapters
{
    /** Lists the machine's serial ports as (base name, device path) pairs. */
    using PortLister = std::function<juce::StringPairArray()>;

    /** The lister that reads the real system (SerialPort::getSerialPortPaths). */
    PortLister systemPortLister();

    /** True for the base names the programs offer: USB serial adapters
        ("usbserial") and CDC-ACM devices ("usbmodem"); on Windows every port. */
    bool isAdapterName (const juce::String& baseName);

    /** The device paths of the adapters among the ports, in list order, each once. */
    juce::StringArray adapterPaths (const juce::StringPairArray& ports);

    //==============================================================================
    /** The folder where the programs keep what they remember: "Tavolin" in the
        user's application data folder. */
    juce::File settingsFolder();

    /** Where a program keeps the port it used last: a file named after the
        program in the settings folder. */
    juce::File lastPortFileFor (const juce::String& programName, const juce::File& folder = settingsFolder());

    /** The port kept in the file; empty when there is none, or the file cannot
        be read or parsed. */
    juce::String loadLastPort (const juce::File& lastPortFile);

    /** Keeps the port in the file. Best effort: a folder that cannot be written
        only loses the memory. */
    void saveLastPort (const juce::File& lastPortFile, const juce::String& path);

    /** Another setting a program keeps in the same file (the folder its file
        dialogs start in, say); empty when there is none or the file cannot be
        read. */
    juce::String loadSetting (const juce::File& settingsFile, const juce::String& key);

    /** Keeps another setting in the file, with the rest of it. Best effort, as
        saveLastPort. The file's modification time stays as it was: it says when
        the program last used its port (lastPortsNewestFirst). */
    void saveSetting (const juce::File& settingsFile, const juce::String& key, const juce::String& value);

    /** The ports that the programs keep in the folder, the one kept most
        recently first, each once. */
    juce::StringArray lastPortsNewestFirst (const juce::File& folder = settingsFolder());
}
