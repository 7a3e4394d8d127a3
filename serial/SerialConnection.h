/*
    One open serial device with its two byte streams, made and torn down in the
    one order that is safe: the port, then the output stream, then the input
    stream; the output stream, then the input stream, then the port.
*/

#pragma once

#include "Serial.h"

#include <memory>

class SerialConnection
{
public:
    SerialConnection() = default;

    /** Closes the connection if it is open. */
    ~SerialConnection();

    //==============================================================================
    /** Opens the device and applies the line settings, then starts the two
        streams. False, with nothing left open, when the device cannot be opened
        or refuses the settings (the reason goes to the debug output). An open
        connection is closed first. */
    bool open (const juce::String& path, const SerialPortConfig& config);

    /** Why the last open() failed; none after a successful one. */
    SerialPort::OpenError getOpenError() const noexcept      { return openError; }

    /** Stops both streams' threads and closes the device; harmless when closed. */
    void close();

    bool isOpen() const noexcept                            { return port != nullptr; }

    /** The device path given to the last successful open(); empty while closed. */
    juce::String getPath() const;

    //==============================================================================
    /** The streams of the open device; null while closed. */
    SerialPortInputStream* getInputStream() const noexcept  { return inputStream.get(); }
    SerialPortOutputStream* getOutputStream() const noexcept { return outputStream.get(); }
    SerialPort* getPort() const noexcept                    { return port.get(); }

    /** True once the open device has gone away (its line hung up, or a read or
        write found it gone); false while closed. Any thread may ask while the
        connection stays open. */
    bool isDeviceLost() const noexcept;

private:
    //==============================================================================
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<SerialPortOutputStream> outputStream;
    std::unique_ptr<SerialPortInputStream> inputStream;
    SerialPort::OpenError openError = SerialPort::OpenError::none;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SerialConnection)
};
