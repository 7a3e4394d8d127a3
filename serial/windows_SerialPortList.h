/*
    Port listing on Windows: the COM ports that a registry key maps device names
    to, as Windows serial tools offer them.
*/

#pragma once

#include <juce_core/juce_core.h>

namespace windowsSerial
{
    /** The key that Windows lists its serial ports under. */
    inline const char* const serialCommKey = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

    /** The COM names held by the string values of the given key ("HKEY_LOCAL_MACHINE\\..."
        or "HKEY_CURRENT_USER\\..."), in natural order (COM2 before COM10), as
        (COM name, COM name) pairs: the name is also what SerialPort::open takes.
        Empty when the key does not exist. */
    juce::StringPairArray listComPorts (const juce::String& keyPath);

    /** The device path that CreateFileW opens for a port name: "COM12" becomes
        "\\\\.\\COM12"; a path that already has that form stays as it is. */
    juce::String devicePathFor (const juce::String& portName);
}
