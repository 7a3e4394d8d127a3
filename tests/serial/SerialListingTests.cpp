#include "serial/Serial.h"

#include <gtest/gtest.h>

namespace
{
    /** A small copy of /sys/class/tty's shape: each tty a folder, with a
        device link for the ones that have hardware behind them. */
    class TtyTree
    {
    public:
        TtyTree()
        {
            root.createDirectory();
            buses.getChildFile ("usb-serial").createDirectory();
            buses.getChildFile ("platform").createDirectory();
            buses.getChildFile ("usb").createDirectory();
            drivers.getChildFile ("cdc_acm").createDirectory();
            drivers.getChildFile ("ftdi_sio").createDirectory();
        }

        ~TtyTree()    { root.deleteRecursively(); }

        /** A tty on the given bus (none: no device behind it), served by the
            given driver (none: no driver link). */
        void addTty (const juce::String& name, const juce::String& bus, const juce::String& driver = {})
        {
            auto tty = classFolder.getChildFile (name);
            tty.createDirectory();

            if (bus.isEmpty())
                return;

            auto device = devices.getChildFile (name);
            device.createDirectory();
            buses.getChildFile (bus).createSymbolicLink (device.getChildFile ("subsystem"), true);

            if (driver.isNotEmpty())
                drivers.getChildFile (driver).createSymbolicLink (device.getChildFile ("driver"), true);

            device.createSymbolicLink (tty.getChildFile ("device"), true);
        }

        juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("ttytree", {}) };
        juce::File classFolder { root.getChildFile ("class/tty") };
        juce::File devices { root.getChildFile ("devices") };
        juce::File buses { root.getChildFile ("bus") };
        juce::File drivers { root.getChildFile ("drivers") };
    };
}

TEST (SerialListing, UsbSerialAdaptersAreNamedSoTheChooserFindsThem)
{
    TtyTree tree;
    tree.addTty ("ttyUSB10", "usb-serial");
    tree.addTty ("ttyUSB2", "usb-serial");
    tree.addTty ("ttyS0", "platform");
    tree.addTty ("ttyACM0", "usb", "cdc_acm");
    tree.addTty ("ttyACM1", "usb");  // a USB tty of some other driver
    tree.addTty ("tty1", {});        // virtual console: no device
    tree.addTty ("ptmx", {});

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
    TtyTree tree;
    tree.addTty ("ttyUSB0", "usb-serial", "ftdi_sio");
    tree.addTty ("ttyUSB1", "usb-serial", "cdc_acm");

    const auto ports = SerialPort::getSerialPortPaths (tree.classFolder, "/dev");
    EXPECT_EQ (ports.getAllKeys(), juce::StringArray ({ "usbserial-ttyUSB0", "usbserial-ttyUSB1" }));
}

TEST (SerialListing, NaturalOrderOfAdapters)
{
    TtyTree tree;

    for (auto name : { "ttyUSB11", "ttyUSB1", "ttyUSB0", "ttyUSB3" })
        tree.addTty (name, "usb-serial");

    const auto ports = SerialPort::getSerialPortPaths (tree.classFolder, "/dev");
    EXPECT_EQ (ports.getAllValues(), juce::StringArray ({ "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB3", "/dev/ttyUSB11" }));
}

TEST (SerialListing, NothingPresentGivesAnEmptyList)
{
    TtyTree tree;
    tree.classFolder.createDirectory();
    EXPECT_EQ (SerialPort::getSerialPortPaths (tree.classFolder, "/dev").size(), 0);
    EXPECT_EQ (SerialPort::getSerialPortPaths (tree.root.getChildFile ("missing"), "/dev").size(), 0);
}
