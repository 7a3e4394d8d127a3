/*
    Shows that the bootloader simulator speaks the real protocol: Debian's
    stm32flash, an independent client, writes, verifies and reads back an image
    whose length is not a multiple of four, and does so again without a reset;
    that the simulator, like the chip, takes flash writes only as whole words
    from word-aligned addresses; and that it stays synchronised until a reset,
    taking a 0x7F then as the first byte of a command.
*/

#include "support/BootloaderSimulator.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <random>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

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

    /** The client side of the line, raw, for sending commands byte by byte. */
    struct RawLine
    {
        explicit RawLine (const std::string& path)
            : fd (::open (path.c_str(), O_RDWR | O_NOCTTY))
        {
            termios t {};
            ::tcgetattr (fd, &t);
            ::cfmakeraw (&t);
            ::tcsetattr (fd, TCSANOW, &t);
        }

        ~RawLine()    { ::close (fd); }

        /** Sends bytes and returns the one-byte answer (0 when none came within waitMs). */
        uint8_t ask (std::vector<uint8_t> bytes, int waitMs = 2000)
        {
            if (::write (fd, bytes.data(), bytes.size()) != (ssize_t) bytes.size())
                return 0;

            pollfd p { fd, POLLIN, 0 };
            uint8_t answer = 0;

            if (::poll (&p, 1, waitMs) == 1 && ::read (fd, &answer, 1) == 1)
                return answer;

            return 0;
        }

        /** Reads what else has come, until the line has been quiet for 200 ms. */
        std::vector<uint8_t> rest()
        {
            std::vector<uint8_t> bytes;
            pollfd p { fd, POLLIN, 0 };
            uint8_t b = 0;

            while (::poll (&p, 1, 200) == 1 && ::read (fd, &b, 1) == 1)
                bytes.push_back (b);

            return bytes;
        }

        int fd;
    };
}

TEST (BootloaderSimulator, FlashTakesOnlyWholeWordsFromAlignedAddresses)
{
    BootloaderSimulator simulator;
    RawLine line (simulator.getSlavePath());
    ASSERT_EQ (line.ask ({ 0x7f }), 0x79);

    struct Case { uint32_t address; std::vector<uint8_t> data; uint8_t answer; };

    const Case cases[] =
    {
        { 0x08000002, { 1, 2, 3, 4 }, 0x1f },      // not word-aligned
        { 0x08000000, { 1, 2, 3 },    0x1f },      // not a whole word
        { 0x08000000, { 1 },          0x1f },
        { 0x08000000, { 1, 2, 3, 4, 5, 6, 7, 8 }, 0x79 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) c.address).toStdString() + " + " + std::to_string (c.data.size()));

        EXPECT_EQ (line.ask ({ 0x31, 0xce }), 0x79);

        std::vector<uint8_t> address { (uint8_t) (c.address >> 24), (uint8_t) (c.address >> 16), (uint8_t) (c.address >> 8), (uint8_t) c.address };
        address.push_back ((uint8_t) (address[0] ^ address[1] ^ address[2] ^ address[3]));
        EXPECT_EQ (line.ask (address), 0x79);

        std::vector<uint8_t> frame { (uint8_t) (c.data.size() - 1) };
        frame.insert (frame.end(), c.data.begin(), c.data.end());
        uint8_t checksum = 0;

        for (auto b : frame)
            checksum ^= b;

        frame.push_back (checksum);
        EXPECT_EQ (line.ask (frame), c.answer);
    }

    EXPECT_EQ (simulator.getNumRefusedWrites(), 3);
    EXPECT_EQ (simulator.readFlash (0x08000000, 8), (std::vector<uint8_t> { 1, 2, 3, 4, 5, 6, 7, 8 }));
}

TEST (BootloaderSimulator, StaysSynchronisedAndTakes0x7FAsTheFirstByteOfACommand)
{
    BootloaderSimulator simulator;
    RawLine line (simulator.getSlavePath());
    ASSERT_EQ (line.ask ({ 0x7f }), 0x79);

    // Synchronised: a 0x7F waits for its second byte, and 0x7F 0x7F is no command.
    // Without the Get here, a silence shorter than the one below would pass too.
    EXPECT_EQ (line.ask ({ 0x7f }, 300), 0);
    EXPECT_EQ (line.ask ({ 0x7f }), 0x1f);

    // Then the bootloader waits for a command, as after any refusal.
    EXPECT_EQ (line.ask ({ 0x00, 0xff }), 0x79);
    EXPECT_FALSE (line.rest().empty());
    EXPECT_EQ (simulator.getNumSyncs(), 1);

    // A reset, and the next 0x7F synchronises again.
    simulator.powerCycle();
    EXPECT_TRUE (waitUntil ([&] { return line.ask ({ 0x7f }, 100) == 0x79; }, 5000));
    EXPECT_EQ (simulator.getNumSyncs(), 2);
}

TEST (BootloaderSimulator, Stm32flashWritesVerifiesAndReadsBackAnUnalignedLength)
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
    EXPECT_EQ (simulator.getNumRefusedWrites(), 0);
    EXPECT_GT (simulator.getNumReads(), 0);      // -v reads every block back

    simulator.powerCycle();
    const auto range = "0x08000000:" + juce::String ((int) image.getSize());
    EXPECT_EQ (runStm32flash (simulator, { "-r", readBack.getFile().getFullPathName(), "-S", range }, output), 0) << output;

    juce::MemoryBlock read;
    ASSERT_TRUE (readBack.getFile().loadFileAsData (read));
    EXPECT_TRUE (read == image);

    // Once more without a reset: the peer tool finds the bootloader synchronised
    // already, as it would find the chip.
    ASSERT_TRUE (readBack.getFile().deleteFile());
    EXPECT_EQ (runStm32flash (simulator, { "-r", readBack.getFile().getFullPathName(), "-S", range }, output), 0) << output;

    juce::MemoryBlock readAgain;
    ASSERT_TRUE (readBack.getFile().loadFileAsData (readAgain));
    EXPECT_TRUE (readAgain == image);
    EXPECT_EQ (simulator.getNumSyncs(), 2);     // once for each reset
}
