/*
    A firmware file read as a whole into the bytes it gives for the board's
    flash, and cut into the blocks that the bootloader writes.

    The file is Intel HEX text. Record types 00 (data), 01 (end of file),
    02 (extended segment address), 03 (start segment address), 04 (extended
    linear address) and 05 (start linear address) are understood; 01, 03 and 05
    carry nothing for the flash. Addresses below 0x00010000 (a file without
    address records, or with an upper address of 0x0000) are the flash's alias
    at 0 and are mapped to 0x08000000 and up.

    The file is refused, with the reason and the line it concerns, when a record
    is malformed or anything but blanks follows its checksum on the line, when
    any data lies outside the 64 KB of flash that a run erases (0x08000000 to
    0x0800FFFF), when two records give different bytes for one address, when it
    holds no data at all, or when it has no end-of-file record (a file cut off
    at a line end). Lines after the end-of-file record are read all the same.
*/

#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace bootloader
{

//==============================================================================
/** One Write Memory block: it starts on a word-aligned address, is a whole
    number of words long (4 to 256 bytes) and lies within one 256-byte page.
    Bytes that the file does not give are 0xFF, the erased value. */
struct FlashBlock
{
    juce::uint32 address = 0;
    std::vector<juce::uint8> data;

    /** Every byte is 0xFF: once the flash is erased, the block is there already. */
    bool isErased() const noexcept
    {
        return std::all_of (data.begin(), data.end(), [] (juce::uint8 b) { return b == 0xff; });
    }
};

//==============================================================================
class FirmwareImage
{
public:
    /** The flash that a run erases and that a file may fill. */
    static constexpr juce::uint32 flashStart = 0x08000000;
    static constexpr juce::uint32 flashSize = 0x10000;

    /** The largest block that one Write Memory or Read Memory command carries. */
    static constexpr int maxBlockSize = 256;

    FirmwareImage() = default;

    /** Reads Intel HEX text (lines end at LF, CR or CR LF). */
    static FirmwareImage fromHexText (const char* text, size_t size);

    /** Reads a file as a whole; a file that cannot be read is refused. */
    static FirmwareImage fromFile (const juce::File& file);

    //==============================================================================
    /** True when the file was read and may be written. */
    bool ok = false;

    /** Why the file was refused, as the log shows it: "Line 12: data for
        0x08020000 lies outside the board's flash". Empty when ok is true. */
    juce::String error;

    /** The line (counting from 1) that error speaks of; 0 for the file as a whole. */
    int errorLine = 0;

    int numDataRecords = 0;

    //==============================================================================
    /** The blocks to write, in rising address order. Empty unless ok is true. */
    const std::vector<FlashBlock>& getBlocks() const noexcept    { return blocks; }

    /** The bytes of all blocks together, the padding included. */
    size_t getNumBlockBytes() const noexcept                     { return numBlockBytes; }

    /** The byte the file gives for an address, or -1 when it gives none. */
    int getByte (juce::uint32 address) const;

    /** The lowest and the highest address the file gives a byte for (0 unless ok). */
    juce::uint32 getFirstAddress() const;
    juce::uint32 getLastAddress() const;

    /** The bytes from the first to the last address, those the file does not
        give as 0xFF, the erased value: what the flash holds there once the
        image is written. Empty unless ok is true. */
    std::vector<juce::uint8> getSpanBytes() const;

private:
    struct Record;
    struct Addressing;

    /** Reads the record that makes up a line (not empty, without its line end);
        returns why it is malformed, or null. */
    static const char* readRecord (const char* line, size_t length, Record& record);

    struct Page
    {
        std::array<juce::uint8, maxBlockSize> value;
        std::array<bool, maxBlockSize> given;
    };

    /** Takes one record of the line into the image; false when it refused the file. */
    bool add (const Record& record, int line, Addressing& addressing);

    static juce::uint32 firstGiven (const Page& page);
    static juce::uint32 lastGiven (const Page& page);

    void refuse (int line, const juce::String& reason);
    bool put (juce::uint32 address, juce::uint8 value, int line, Addressing& addressing);
    void makeBlocks();

    std::map<juce::uint32, Page> pages;     // by address / 256
    std::vector<FlashBlock> blocks;
    size_t numBlockBytes = 0;
};

//==============================================================================
/** Reads lines of text already split, as a file of these lines would be read. */
FirmwareImage parseHexLines (const juce::StringArray& lines);

/** Intel HEX text for bytes that start at an address: an extended linear
    address record (type 04) wherever the upper 16 address bits change, data
    records of 16 bytes, and the end-of-file record; lines end in CR LF. */
juce::String intelHexText (juce::uint32 address, const std::vector<juce::uint8>& bytes);

/** A number in upper-case hexadecimal digits, at least numDigits of them,
    after the prefix: toHex (0x8000000, 8) is "0x08000000". */
juce::String toHex (juce::uint64 value, int numDigits, const char* prefix = "0x");

/** The CRC-32 of bytes (the one of zlib, PNG and Ethernet: polynomial
    0xEDB88320 reflected, starting from and finishing with all bits inverted). */
juce::uint32 crc32 (const juce::uint8* data, size_t size);

} // namespace bootloader
