/*
    What a serial port is on every platform: opened and set up on construction,
    closed on destruction, and the line settings that no platform takes. Each
    platform's file (linux_Serial.cpp, windows_Serial.cpp) finds, opens and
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
bool SerialPort::isSupported (const SerialPortConfig& config)
{
    // Refused on every platform alike, so that the programs behave the same everywhere.
    if (config.parity != SerialPortConfig::SERIALPORT_PARITY_NONE
         && config.parity != SerialPortConfig::SERIALPORT_PARITY_ODD
         && config.parity != SerialPortConfig::SERIALPORT_PARITY_EVEN)
    {
        juce::Logger::outputDebugString ("SerialPort::setConfig : SERIALPORT_PARITY_MARK and SERIALPORT_PARITY_SPACE not supported on Mac");
        return false;
    }

    if (config.stopbits != SerialPortConfig::STOPBITS_1 && config.stopbits != SerialPortConfig::STOPBITS_2)
    {
        juce::Logger::outputDebugString ("SerialPort::setConfig : STOPBITS_1ANDHALF not supported on Mac");
        return false;
    }

    return true;
}
