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
        }

        ~TtyTree()    { root.deleteRecursively(); }

        void addTty (const juce::String& name, const juce::String& bus)
        {
            auto tty = classFolder.getChildFile (name);
            tty.createDirectory();

            if (bus.isEmpty())
                return;

            auto device = devices.getChildFile (name);
            device.createDirectory();
            buses.getChildFile (bus).createSymbolicLink (device.getChildFile ("subsystem"), true);
            device.createSymbolicLink (tty.getChildFile ("device"), true);
        }

        juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("ttytree", {}) };
        juce::File classFolder { root.getChildFile ("class/tty") };
        juce::File devices { root.getChildFile ("devices") };
        juce::File buses { root.getChildFile ("bus") };
    };
}

TEST (SerialListing, UsbSerialAdaptersAreNamedSoTheChooserFindsThem)
{
    TtyTree tree;
    tree.addTty ("ttyUSB10", "usb-serial");
    tree.addTty ("ttyUSB2", "usb-serial");
    tree.addTty ("ttyS0", "platform");
    tree.addTty ("ttyACM0", "usb");
    tree.addTty ("tty1", {});        // virtual console: no device
    tree.addTty ("ptmx", {});

    const auto ports = SerialPort::getSerialPortPaths (tree.classFolder, "/dev");

    EXPECT_EQ (ports.getAllKeys(), juce::StringArray ({ "ttyACM0", "ttyS0", "usbserial-ttyUSB2", "usbserial-ttyUSB10" }));
    EXPECT_EQ (ports.getAllValues(), juce::StringArray ({ "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB10" }));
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

TEST (SerialListing, TheMachinesOwnListHasNoPseudoTerminals)
{
    const auto ports = SerialPort::getSerialPortPaths();

    for (auto& path : ports.getAllValues())
        EXPECT_FALSE (path.startsWith ("/dev/pts/")) << path;
}
