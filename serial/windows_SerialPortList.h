/*
    Port listing on Windows: the COM ports that a registry key maps device names
    to, each told apart by the device information the system keeps about it:
    a port whose device, or a parent of it, is on the USB bus is a USB serial
    adapter, listed as "usbserial-COM5"; any other (built-in, Bluetooth, a
    modem's, one Wine makes of a Linux device) as its COM name alone.

    What decides is written here, on plain data, so that it is tested where no
    USB device exists (under Wine, and on Linux).
*/

#pragma once

#include "Serial.h"

#include <vector>

namespace windowsSerial
{
    /** The key that Windows lists its serial ports under. */
    inline const char* const serialCommKey = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

    /** A serial port's device as the system's device information tells it. */
    struct ComDevice
    {
        juce::String portName;          // "COM5"
        juce::StringArray instanceIds;  // its device instance ID, then each parent's, up to the root
        juce::String busDescription;    // the product name the device gave on its bus, if any
        juce::String manufacturer;
        juce::String friendlyName;      // as Device Manager shows it: "USB-SERIAL CH340 (COM5)"
    };

    /** The devices of the Ports class present (SetupAPI), with their port names;
        empty where the system keeps none (Wine). */
    std::vector<ComDevice> listComDevices();

    //==============================================================================
    /** The instance ID of the USB device in the chain: the first that begins
        with "USB\", passing over the interface of a composite device
        ("USB\VID_0403&PID_6010&MI_00\..."), which comes before the device;
        empty when the port is not on USB. */
    inline juce::String usbInstanceId (const ComDevice& device)
    {
        juce::String interfaceId;

        for (const auto& id : device.instanceIds)
        {
            if (! id.startsWithIgnoreCase ("USB\\"))
                continue;

            if (! id.upToLastOccurrenceOf ("\\", false, false).containsIgnoreCase ("&MI_"))
                return id;

            if (interfaceId.isEmpty())
                interfaceId = id;
        }

        return interfaceId;
    }

    inline bool isOnUsb (const ComDevice& device)
    {
        return usbInstanceId (device).isNotEmpty();
    }

    /** "USB\VID_0403&PID_6001\A50285BI": the vendor and product ids, and the
        serial number when the last part is one (Windows makes up a part with
        "&" in it for a device that has none). */
    inline UsbDeviceDetails usbDetailsOf (const ComDevice& device)
    {
        UsbDeviceDetails details;
        const auto id = usbInstanceId (device);

        if (id.isEmpty())
            return details;

        const auto hardware = id.fromFirstOccurrenceOf ("\\", false, false).upToFirstOccurrenceOf ("\\", false, false);
        const auto field = [&hardware] (const char* name)
        {
            const auto value = hardware.fromFirstOccurrenceOf (name, false, true).upToFirstOccurrenceOf ("&", false, false);
            return value.length() == 4 && value.containsOnly ("0123456789abcdefABCDEF") ? value.toLowerCase() : juce::String();
        };

        details.vendorId = field ("VID_");
        details.productId = field ("PID_");

        const auto last = id.fromLastOccurrenceOf ("\\", false, false);

        if (last != id && ! last.containsChar ('&'))
            details.serialNumber = last;

        details.manufacturer = device.manufacturer;
        details.product = device.busDescription.isNotEmpty() ? device.busDescription
                                                             : device.friendlyName.upToLastOccurrenceOf (" (COM", false, false);
        return details;
    }

    /** The base name a COM port is listed under: "usbserial-COM5" when its
        device is on USB, else its name alone. */
    inline juce::String baseNameFor (const juce::String& portName, const std::vector<ComDevice>& devices)
    {
        for (const auto& device : devices)
            if (device.portName.equalsIgnoreCase (portName) && isOnUsb (device))
                return "usbserial-" + portName;

        return portName;
    }

    //==============================================================================
    /** The COM names held by the string values of the given key ("HKEY_LOCAL_MACHINE\\..."
        or "HKEY_CURRENT_USER\\..."), in natural order (COM2 before COM10), as
        (base name, COM name) pairs, the base name as baseNameFor() gives it
        for the devices: the COM name is what SerialPort::open takes. Empty
        when the key does not exist. */
    juce::StringPairArray listComPorts (const juce::String& keyPath, const std::vector<ComDevice>& devices);

    /** The device path that CreateFileW opens for a port name: "COM12" becomes
        "\\\\.\\COM12"; a path that already has that form stays as it is. */
    juce::String devicePathFor (const juce::String& portName);
}
