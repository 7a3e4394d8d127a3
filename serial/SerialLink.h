/*
    What a program's link object offers for choosing its serial port: the
    control link and the bootloader client both open, close and report their port.
*/

#pragma once

#include "Serial.h"

class SerialLink
{
public:
    virtual ~SerialLink() = default;

    /** Opens the port at the given device path; true on success. Called only
        while no port is open. */
    virtual bool openPort (const juce::String& path) = 0;

    /** Closes the open port; harmless when none is open. */
    virtual void closePort() = 0;

    virtual bool isPortOpen() = 0;

    /** Why the last openPort() failed (the port's own reason); none after a
        successful one. */
    virtual SerialPort::OpenError getOpenError() = 0;

    /** True when the open port's device has gone away (the adapter was pulled
        out); the link then waits for closePort(). */
    virtual bool isPortLost() = 0;
};
