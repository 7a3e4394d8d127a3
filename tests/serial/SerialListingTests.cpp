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

TEST (SerialListing, NothingPresentGivesAnEmptyList)
{
    FakeTtyTree tree;
    EXPECT_EQ (SerialPort::getSerialPortPaths (tree.classFolder, "/dev").size(), 0);
    EXPECT_EQ (SerialPort::getSerialPortPaths (tree.root.getChildFile ("missing"), "/dev").size(), 0);
}
