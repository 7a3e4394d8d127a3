/*
    Shows that the bootloader simulator speaks the real protocol: Debian's
    stm32flash, an independent client, writes, verifies and reads back an image.
*/

#include "support/BootloaderSimulator.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
    /** Runs stm32flash on the simulator's pty; a pty keeps no parity, so the
        line mode is 8n1 for stm32flash's check of its settings. */
    int runStm32flash (const BootloaderSimulator& simulator, juce::StringArray arguments, juce::String& output)
    {
        juce::StringArray command { "stm32flash", "-m", "8n1", "-b", "57600" };
        command.addArray (arguments);
        command.add (simulator.getSlavePath());

        juce::ChildProcess process;

        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return -1;

        output = process.readAllProcessOutput();

        if (! process.waitForProcessToFinish (120000))
        {
            process.kill();
            return -2;
        }

        return (int) process.getExitCode();
    }
}

TEST (BootloaderSimulator, Stm32flashWritesVerifiesAndReadsBack)
{
    if (! juce::File ("/usr/bin/stm32flash").existsAsFile())
        GTEST_SKIP() << "stm32flash is not installed";

    std::mt19937 random (11);
    juce::MemoryBlock image (10 * 1024 + 6);    // not a multiple of 4: the tail is padded

    for (size_t i = 0; i < image.getSize(); ++i)
        image[i] = (char) random();

    juce::TemporaryFile imageFile (".bin"), readBack (".bin");
    ASSERT_TRUE (imageFile.getFile().replaceWithData (image.getData(), image.getSize()));

    BootloaderSimulator simulator;
    simulator.fillFlash (0x08000000, std::vector<uint8_t> (20 * 1024, 0x00));

    juce::String output;
    EXPECT_EQ (runStm32flash (simulator, { "-w", imageFile.getFile().getFullPathName(), "-v", "-S", "0x08000000" }, output), 0)
        << output;

    const auto flash = simulator.readFlash (0x08000000, image.getSize());
    EXPECT_EQ (0, std::memcmp (flash.data(), image.getData(), image.getSize()));
    EXPECT_FALSE (simulator.getErasedPages().empty());

    simulator.powerCycle();
    const auto range = "0x08000000:" + juce::String ((int) image.getSize());
    EXPECT_EQ (runStm32flash (simulator, { "-r", readBack.getFile().getFullPathName(), "-S", range }, output), 0) << output;

    juce::MemoryBlock read;
    ASSERT_TRUE (readBack.getFile().loadFileAsData (read));
    EXPECT_TRUE (read == image);
}
