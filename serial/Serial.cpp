/*
    What a serial port is on every platform: opened and set up on construction,
    closed on destruction, the line settings that no platform takes, and how a
    refused setting is reported; and the helpers the platforms' files share.
    Each platform's file (linux_Serial.cpp, windows_Serial.cpp) finds, opens and
    drives the device.
*/

#include "Serial.h"

//==============================================================================
SerialPort::SerialPort() = default;

SerialPort::SerialPort (const juce::String& newPath, const SerialPortConfig& config)
{
    open (newPath);
    setConfig (config);
}

SerialPort::~SerialPort()
{
    close();
}

//==============================================================================
bool SerialPort::setConfig (const SerialPortConfig& config)
{
    if (! exists() || ! isSupported (config))
        return false;

    if (! applyConfig (config))
    {
        serialPlatform::report ("SerialPort::setConfig : can't set port settings");
        return false;
    }

    return true;
}

bool SerialPort::getConfig (SerialPortConfig& config)
{
    if (! exists())
        return false;

    if (! readConfig (config))
    {
        serialPlatform::report ("SerialPort::getConfig : cannot get port settings");
        return false;
    }

    return true;
}

bool SerialPort::isSupported (const SerialPortConfig& config)
{
    // Refused on every platform alike, so that the programs behave the same everywhere.
    if (config.parity != SerialPortConfig::SERIALPORT_PARITY_NONE
         && config.parity != SerialPortConfig::SERIALPORT_PARITY_ODD
         && config.parity != SerialPortConfig::SERIALPORT_PARITY_EVEN)
    {
        juce::Logger::writeToLog ("SerialPort::setConfig : SERIALPORT_PARITY_MARK and SERIALPORT_PARITY_SPACE not supported on Mac");
        return false;
    }

    if (config.stopbits != SerialPortConfig::STOPBITS_1 && config.stopbits != SerialPortConfig::STOPBITS_2)
    {
        juce::Logger::writeToLog ("SerialPort::setConfig : STOPBITS_1ANDHALF not supported on Mac");
        return false;
    }

    return true;
}

//==============================================================================
void serialPlatform::report (const char* message)
{
    juce::Logger::writeToLog (message);
}

bool serialPlatform::isAscii (const juce::String& s)
{
    for (auto c : s)
        if (c <= 0 || c > 127)
            return false;

    return true;
}
