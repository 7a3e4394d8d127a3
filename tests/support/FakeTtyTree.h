/*
    A fake /sys/class/tty in a temporary folder, made by tests/support/fake_tty.sh,
    the one description of that tree that the shell fixtures use too. Linux's
    port listing reads it in place of the machine's own (classFolder).
*/

#pragma once

#include <juce_core/juce_core.h>

class FakeTtyTree
{
public:
    FakeTtyTree();
    ~FakeTtyTree();

    /** A tty appears, complete, as the adapter its name says: "ttyACM..." a
        CDC-ACM device, any other a usb-serial adapter. */
    void plugIn (const juce::String& name);

    /** A tty on the given bus ("none": no device behind it, as a virtual
        console), served by the given driver (none when empty). */
    void plugIn (const juce::String& name, const juce::String& bus, const juce::String& driver = {});

    /** The tty goes, at once. */
    void pullOut (const juce::String& name);

    const juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("ttytree", {}) };

    /** Where the listing looks: the tree's /sys/class/tty. */
    const juce::File classFolder { root.getChildFile ("class/tty") };

private:
    void run (juce::StringArray arguments);

    JUCE_DECLARE_NON_COPYABLE (FakeTtyTree)
};
