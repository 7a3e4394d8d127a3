/*
    What the flasher tests share: hex files written to temporary files, the bytes
    a data record must produce on the line, and a run driven to its end.
*/

#pragma once

#include "flasher/Downloader.h"
#include "support/BootloaderSimulator.h"
#include "support/TestHelpers.h"

#include <mutex>

namespace flashertest
{

/** One Intel HEX record with a correct checksum. */
inline juce::String hexRecord (int type, int address, const std::vector<uint8_t>& data)
{
    int sum = (int) data.size() + (address >> 8) + (address & 0xff) + type;
    juce::String line = ":" + juce::String::toHexString ((int) data.size()).paddedLeft ('0', 2)
                            + juce::String::toHexString (address & 0xffff).paddedLeft ('0', 4)
                            + juce::String::toHexString (type).paddedLeft ('0', 2);

    for (auto b : data)
    {
        line += juce::String::toHexString ((int) b).paddedLeft ('0', 2);
        sum += b;
    }

    return (line + juce::String::toHexString ((0x100 - (sum & 0xff)) & 0xff).paddedLeft ('0', 2)).toUpperCase();
}

/** The line bytes of the bootloader's sync, Get and erase of pages 0 to 3. */
inline std::vector<uint8_t> connectAndEraseBytes()
{
    return { 0x7f, 0x00, 0xff, 0x44, 0xbb, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x03 };
}

/** The line bytes of one Write Memory of data to 0x08000000 + address. */
inline std::vector<uint8_t> writeBytes (int address, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> bytes { 0x31, 0xce, 0x08, 0x00, (uint8_t) (address >> 8), (uint8_t) address };
    bytes.push_back ((uint8_t) (0x08 ^ (address >> 8) ^ (address & 0xff)));
    bytes.push_back ((uint8_t) (data.size() - 1));
    uint8_t checksum = (uint8_t) (data.size() - 1);

    for (auto b : data)
    {
        bytes.push_back (b);
        checksum ^= b;
    }

    bytes.push_back (checksum);
    return bytes;
}

//==============================================================================
/** A temporary file that is deleted at the end of the test. */
struct TempHexFile
{
    explicit TempHexFile (const juce::String& text)
    {
        file.replaceWithText (text, false, false, nullptr);
    }

    juce::TemporaryFile temp { ".hex" };
    juce::File file { temp.getFile() };
};

//==============================================================================
/** A Downloader on a simulator's port, with the state codes of its runs recorded. */
struct Rig
{
    explicit Rig (BootloaderSimulator::Options options = {})
        : simulator (options)
    {
        downloader.stateObserver = [this] (int code)
        {
            const std::lock_guard<std::mutex> sl (lock);
            states.push_back (code);
        };
    }

    ~Rig()
    {
        downloader.closePort();
    }

    bool open()     { return downloader.openPort (simulator.getSlavePath()); }

    /** Runs once with the given file and returns the final code (-1 if none came). */
    int runWith (const juce::File& file, int timeoutMs = 30000)
    {
        downloader.setFile (file);
        clearStates();

        if (! downloader.startRun())
            return -1;

        waitUntil ([this] { return ! downloader.isRunInProgress(); }, timeoutMs);
        return flasher::Downloader::isFinalState (downloader.getState()) ? downloader.getState() : -1;
    }

    std::vector<int> getStates()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return states;
    }

    void clearStates()
    {
        const std::lock_guard<std::mutex> sl (lock);
        states.clear();
    }

    BootloaderSimulator simulator;
    flasher::Downloader downloader;
    std::mutex lock;
    std::vector<int> states;
};

} // namespace flashertest
