/*
 * Ties the lifetimes of a port and its two streams together: open() builds all three or leaves
 * none, and close() undoes them. The port pointer doubles as the open flag.
 */
#include "SerialConnection.h"

SerialConnection::~SerialConnection()
{
    close();
}

bool SerialConnection::open (const juce::String& path, const SerialPortConfig& config)
{
    close();

    // Held locally until the settings are accepted, so each early return destroys it, which closes
    // the device, and isOpen() stays false.
    auto newPort = std::make_unique<SerialPort>();

    if (! newPort->open (path))
    {
        openError = newPort->getOpenError();
        return false;
    }

    // A line that will not take the settings would talk to the board in some
    // other framing; such a port is not used.
    if (! newPort->setConfig (config))
    {
        juce::Logger::writeToLog ("SerialConnection::open : line settings refused, port not used: " + path);
        openError = SerialPort::OpenError::settingsRefused;
        return false;
    }

    openError = SerialPort::OpenError::none;
    port = std::move (newPort);
    outputStream = std::make_unique<SerialPortOutputStream> (port.get());
    inputStream = std::make_unique<SerialPortInputStream> (port.get());
    return true;
}

void SerialConnection::close()
{
    // The streams hold a plain pointer to the port and their threads use it, so both must be gone
    // before the port is closed and deleted.
    outputStream = nullptr;
    inputStream = nullptr;

    if (port != nullptr)
        port->close();

    port = nullptr;
}

juce::String SerialConnection::getPath() const
{
    return port != nullptr ? port->getPath() : juce::String();
}

bool SerialConnection::isDeviceLost() const noexcept
{
    return (inputStream != nullptr && inputStream->isDeviceLost())
        || (outputStream != nullptr && outputStream->isDeviceLost());
}
