/*
 * Each change to the tree is one run of a bash script, told the action, the tree's root and the
 * tty.
 */
#include "FakeTtyTree.h"

#include <gtest/gtest.h>

FakeTtyTree::FakeTtyTree()
{
    classFolder.createDirectory();
}

FakeTtyTree::~FakeTtyTree()
{
    root.deleteRecursively();
}

void FakeTtyTree::plugIn (const juce::String& name)
{
    run ({ "plug", root.getFullPathName(), name });
}

void FakeTtyTree::plugIn (const juce::String& name, const juce::String& bus, const juce::String& driver)
{
    run ({ "plug", root.getFullPathName(), name, bus, driver });
}

void FakeTtyTree::pullOut (const juce::String& name)
{
    run ({ "pull", root.getFullPathName(), name });
}

void FakeTtyTree::run (juce::StringArray arguments)
{
    // Both inserts go to the front, so the later one leads: bash, script, plug, root, name.
    arguments.insert (0, TAVOLIN_FAKE_TTY_SCRIPT);
    arguments.insert (0, "bash");

    juce::ChildProcess script;
    // A failed ASSERT leaves only run(); the calling test goes on with the failure recorded.
    ASSERT_TRUE (script.start (arguments, juce::ChildProcess::wantStdErr)) << arguments.joinIntoString (" ");

    const auto errors = script.readAllProcessOutput();
    ASSERT_TRUE (script.waitForProcessToFinish (10000)) << arguments.joinIntoString (" ");
    EXPECT_EQ (script.getExitCode(), 0u) << arguments.joinIntoString (" ") << ": " << errors;
}
