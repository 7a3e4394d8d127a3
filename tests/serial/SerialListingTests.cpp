#include "serial/Serial.h"
#include "support/FakeTtyTree.h"

#include <gtest/gtest.h>

TEST (SerialListing, UsbSerialAdaptersAreNamedSoTheChooserFindsThem)
{
    FakeTtyTree tree;
    tree.plugIn ("ttyUSB10", "usb-serial");
    tree.plugIn ("ttyUSB2", "usb-serial");
    tree.plugIn ("ttyS0", "platform");
    tree.plugIn ("ttyACM0", "usb", "cdc_acm");
    tree.plugIn ("ttyACM1", "usb");  // a USB tty of some other driver
    tree.plugIn ("tty1", "none");    // virtual console: no device
    tree.plugIn ("ptmx", "none");

    const auto ports = SerialPort::getSerialPortPaths (tree.classFolder, "/dev");

    EXPECT_EQ (ports.getAllKeys(), juce::StringArray ({ "usbmodem-ttyACM0", "ttyACM1", "ttyS0",
                                                        "usbserial-ttyUSB2", "usbserial-ttyUSB10" }));
    EXPECT_EQ (ports.getAllValues(), juce::StringArray ({ "/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyS0",
                                                          "/dev/ttyUSB2", "/dev/ttyUSB10" }));
}

TEST (SerialListing, TheBusDecidesTheKindBeforeTheDriver)
{
    // A usb-serial adapter's driver is its chip's (ftdi_sio), never cdc_acm; a
    // tty on the usb-serial bus is a usbserial one whatever its driver link says.
    FakeTtyTree tree;
    tree.plugIn ("ttyUSB0", "usb-serial", "ftdi_sio");
    tree.plugIn ("ttyUSB1", "usb-serial", "cdc_acm");

    const auto ports = SerialPort::getSerialPortPaths (tree.classFolder, "/dev");
    EXPECT_EQ (ports.getAllKeys(), juce::StringArray ({ "usbserial-ttyUSB0", "usbserial-ttyUSB1" }));
}

TEST (SerialListing, NaturalOrderOfAdapters)
{
    FakeTtyTree tree;

    for (auto name : { "ttyUSB11", "ttyUSB1", "ttyUSB0", "ttyUSB3" })
        tree.plugIn (name, "usb-serial");

    const auto ports = SerialPort::getSerialPortPaths (tree.classFolder, "/dev");
    EXPECT_EQ (ports.getAllValues(), juce::StringArray ({ "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB3", "/dev/ttyUSB11" }));
}

TEST (SerialListing, TheKernelsVirtualTtysAreLeftOutAndEveryOtherIsListed)
{
    // As sysfs has it: the ttys with no device behind them are also in
    // devices/virtual/tty, which the listing reads instead of asking each.
    FakeTtyTree tree;
    tree.plugIn ("ttyUSB0", "usb-serial");
    tree.plugIn ("ttyS0", "platform");
    tree.plugIn ("ttyACM0", "usb", "cdc_acm");

    for (auto name : { "tty1", "ptmx", "console" })
    {
        tree.plugIn (name, "none");
        ASSERT_TRUE (tree.root.getChildFile ("devices/virtual/tty").getChildFile (name).createDirectory());
    }

    const auto ports = SerialPort::getSerialPortPaths (tree.classFolder, "/dev");
    EXPECT_EQ (ports.getAllKeys(), juce::StringArray ({ "usbmodem-ttyACM0", "ttyS0", "usbserial-ttyUSB0" }));
}

TEST (SerialListing, NothingPresentGivesAnEmptyList)
{
    FakeTtyTree tree;
    EXPECT_EQ (SerialPort::getSerialPortPaths (tree.classFolder, "/dev").size(), 0);
    EXPECT_EQ (SerialPort::getSerialPortPaths (tree.root.getChildFile ("missing"), "/dev").size(), 0);
}

//==============================================================================
// What a port's USB device tells: sysfs on Linux; Windows' device information,
// which decides on data here as it does under Wine, where no port is on USB.

#include "serial/Adapters.h"
#include "serial/windows_SerialPortList.h"

TEST (SerialListing, AnAdaptersUsbDeviceTellsItsIdsSerialNumberAndNames)
{
    FakeTtyTree tree;
    tree.plugIn ("ttyUSB0", "usb-serial");
    tree.plugIn ("ttyS0", "platform");

    const auto device = tree.root.getChildFile ("devices/ttyUSB0");
    device.getChildFile ("idVendor").replaceWithText ("0403\n");
    device.getChildFile ("idProduct").replaceWithText ("6001\n");
    device.getChildFile ("serial").replaceWithText ("A50285BI\n");
    device.getChildFile ("manufacturer").replaceWithText ("FTDI\n");
    device.getChildFile ("product").replaceWithText ("FT232R USB UART\n");

    const auto usb = SerialPort::getUsbDetails ("/dev/ttyUSB0", tree.classFolder);
    EXPECT_EQ (usb.vendorId, "0403");
    EXPECT_EQ (usb.productId, "6001");
    EXPECT_EQ (usb.serialNumber, "A50285BI");
    EXPECT_EQ (usb.manufacturer, "FTDI");
    EXPECT_EQ (usb.product, "FT232R USB UART");

    // A built-in port, or one that is not there, tells nothing.
    for (const auto* path : { "/dev/ttyS0", "/dev/ttyUSB9" })
    {
        const auto none = SerialPort::getUsbDetails (path, tree.classFolder);
        EXPECT_TRUE (none.vendorId.isEmpty() && none.productId.isEmpty() && none.product.isEmpty()) << path;
    }
}

TEST (WindowsPortKinds, OnlyPortsWhoseDeviceIsOnUsbAreAdapters)
{
    using windowsSerial::ComDevice;

    const std::vector<ComDevice> devices {
        // An FTDI adapter: its driver's bus below the USB device.
        { "COM5", { "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "USB\\VID_0403&PID_6001\\A50285BI", "USB\\ROOT_HUB30\\4&1" },
          "FT232R USB UART", "FTDI", "USB Serial Port (COM5)" },
        // A CH340 without a serial number: Windows makes up the last part.
        { "COM7", { "USB\\VID_1A86&PID_7523\\5&2E8E6C2&0&3", "USB\\ROOT_HUB30\\4&1" }, {}, "wch.cn", "USB-SERIAL CH340 (COM7)" },
        // A CDC-ACM function of a composite device: its interface first.
        { "COM9", { "USB\\VID_0483&PID_5740&MI_00\\7&1A&0&0000", "USB\\VID_0483&PID_5740\\3677385C3433", "USB\\ROOT_HUB30\\4&1" },
          "STM32 Virtual ComPort", "STMicroelectronics", "USB Serial Device (COM9)" },
        // Built in, and Bluetooth.
        { "COM1", { "ACPI\\PNP0501\\0" }, {}, "(Standard port types)", "Communications Port (COM1)" },
        { "COM4", { "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&2&0&0", "BTH\\MS_BTHBRB\\6&1" },
          {}, "Microsoft", "Standard Serial over Bluetooth link (COM4)" },
    };

    struct Row { const char* port; const char* baseName; const char* vendor; const char* product; const char* serial; const char* name; };

    const Row rows[] = {
        { "COM5", "usbserial-COM5", "0403", "6001", "A50285BI", "FT232R USB UART" },
        { "COM7", "usbserial-COM7", "1a86", "7523", "", "USB-SERIAL CH340" },
        { "COM9", "usbserial-COM9", "0483", "5740", "3677385C3433", "STM32 Virtual ComPort" },
        { "COM1", "COM1", "", "", "", "" },
        { "COM4", "COM4", "", "", "", "" },
        { "COM3", "COM3", "", "", "", "" },     // no device information at all (Wine)
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.port);
        EXPECT_EQ (windowsSerial::baseNameFor (row.port, devices), row.baseName);

        for (const auto& device : devices)
        {
            if (device.portName != row.port)
                continue;

            const auto usb = windowsSerial::usbDetailsOf (device);
            EXPECT_EQ (usb.vendorId, row.vendor);
            EXPECT_EQ (usb.productId, row.product);
            EXPECT_EQ (usb.serialNumber, row.serial);
            EXPECT_EQ (usb.product, row.name);
        }
    }

    // What the programs offer of such a list: tavolinctl the adapters; the
    // windows on Windows every port, the adapters first, and at start an
    // adapter before any other port.
    juce::StringPairArray ports;

    for (const auto* name : { "COM1", "COM4", "COM5", "COM7" })
        ports.set (windowsSerial::baseNameFor (name, devices), name);

    EXPECT_EQ (adapters::adapterPaths (ports), juce::StringArray ({ "COM5", "COM7" }));
    EXPECT_EQ (adapters::portToOpenAtStart (ports, "COM1"), "COM5");
    EXPECT_EQ (adapters::portToOpenAtStart (ports, "COM7"), "COM7");
}

TEST (PortMemory, EveryUseOfAPortIsRecordedSoTheNewestUseWins)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("port-uses", {}, false);
    const auto flasher = adapters::lastPortFileFor ("FirmwareFlasher", folder);
    const auto remote = adapters::lastPortFileFor ("SerialControl", folder);

    adapters::saveLastPort (remote, "/dev/ttyUSB1");
    adapters::saveLastPort (flasher, "/dev/ttyUSB0");
    remote.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    flasher.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (30));
    EXPECT_EQ (adapters::lastPortsNewestFirst (folder)[0], "/dev/ttyUSB0");

    // SerialControl opens the port it had again: that use is the newest.
    adapters::saveLastPort (remote, "/dev/ttyUSB1");
    EXPECT_EQ (adapters::lastPortsNewestFirst (folder), juce::StringArray ({ "/dev/ttyUSB1", "/dev/ttyUSB0" }));

    folder.deleteRecursively();
}
