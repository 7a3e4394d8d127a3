/*
    What a serial port is on every platform: opened and set up on construction,
    closed on destruction. Each platform's file (linux_Serial.cpp,
    windows_Serial.cpp) finds, opens and drives the device.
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
