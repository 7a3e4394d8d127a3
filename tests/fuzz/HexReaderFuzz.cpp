/*
    Fuzz target: the firmware file reader fed arbitrary text, in memory.

    The input is read with bootloader::FirmwareImage::fromHexText, the reading and
    checking that a flashing run does before it sends anything. The same text is
    read here again, independently and plainly, into the bytes it gives for each
    flash address, and the two must agree:

    - the reader accepts the file exactly when every non-empty line is a
      well-formed record of type 00 to 05 (':', hexadecimal digits up to and
      including a right checksum, only blanks after it, two bytes in address
      records), every data byte lands in the 64 KB from 0x08000000 (addresses
      below 64 KB are the flash's alias at 0), no two records disagree about a
      byte, there is at least one data byte, and there is an end-of-file
      record; a refused file has a reason;
    - the blocks of an accepted file start on word boundaries, are whole words
      of at most 256 bytes within one 256-byte page, come in rising order, hold
      every byte the file gives, and hold 0xFF wherever the file gives nothing.
*/

#include "bootloader/FirmwareImage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstring>
#include <vector>

namespace
{
    void check (bool condition, const char* what)
    {
        if (condition)
            return;

        std::fprintf (stderr, "hex reader: %s\n", what);
        std::abort();
    }

    int digitValue (char c)
    {
        if (c >= '0' && c <= '9')  return c - '0';
        if (c >= 'a' && c <= 'f')  return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')  return c - 'A' + 10;
        return -1;
    }

    /** Calls lineFound (start, length) for each line of the text, in order;
        lines end at LF, CR or CR LF. */
    template <typename Callback>
    bool forEachLine (const char* text, size_t size, Callback&& lineFound)
    {
        if (size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
        {
            text += 3;
            size -= 3;
        }

        size_t start = 0;

        for (size_t i = 0; i < size; ++i)
        {
            const auto c = text[i];

            if (c != '\r' && c != '\n')
                continue;

            if (! lineFound (text + start, i - start))
                return false;

            if (c == '\r' && i + 1 < size && text[i + 1] == '\n')
                ++i;

            start = i + 1;
        }

        return lineFound (text + start, size - start);
    }

    /** The bytes a text gives for the 64 KB of flash, by offset from 0x08000000:
        -1 where it gives none. Kept between inputs; only the offsets an input
        touched are cleared again, so each input costs what it holds. */
    struct FlashMap
    {
        FlashMap()      { values.fill (-1); }

        void clear()
        {
            for (auto offset : touched)
                values[offset] = -1;

            touched.clear();
        }

        int get (uint32_t offset) const     { return values[offset]; }

        void set (uint32_t offset, uint8_t value)
        {
            if (values[offset] < 0)
                touched.push_back (offset);

            values[offset] = value;
        }

        size_t size() const                 { return touched.size(); }
        bool empty() const                  { return touched.empty(); }

        std::array<int16_t, 65536> values;
        std::vector<uint32_t> touched;
    };

    /** The bytes a text gives for each flash address; false when it must be refused. */
    bool readIndependently (const char* text, size_t size, FlashMap& flash)
    {
        uint64_t base = 0;
        bool segmented = false;
        bool sawEnd = false;

        const auto readLine = [&] (const char* line, size_t length)
        {
            if (length == 0)
                return true;

            if (line[0] != ':' || length < 11)
                return false;

            // The record's bytes: its count, address, type, data and checksum.
            std::array<int, 255 + 5> bytes;
            size_t numBytes = 0;

            for (size_t pos = 1; pos + 1 < length; pos += 2)
            {
                const auto high = digitValue (line[pos]), low = digitValue (line[pos + 1]);

                // What follows the checksum is not part of the record: blanks alone may.
                if (numBytes > 0 && numBytes == (size_t) bytes[0] + 5)
                    break;

                if (high < 0 || low < 0)
                    return false;

                bytes[numBytes++] = high * 16 + low;
            }

            if (numBytes < 5 || numBytes != (size_t) bytes[0] + 5)
                return false;

            for (auto pos = 1 + 2 * numBytes; pos < length; ++pos)
                if (line[pos] != ' ' && line[pos] != '\t')
                    return false;

            int sum = 0;

            for (size_t i = 0; i < numBytes; ++i)
                sum += bytes[i];

            if ((sum & 0xff) != 0)
                return false;

            const int count = bytes[0], type = bytes[3];
            const uint32_t offset = (uint32_t) (bytes[1] * 256 + bytes[2]);

            if (type > 5)
                return false;

            if (type == 1)
                sawEnd = true;

            if (type == 2 || type == 4)
            {
                if (count != 2)
                    return false;

                const uint64_t value = (uint64_t) (bytes[4] * 256 + bytes[5]);
                segmented = type == 2;
                base = segmented ? value * 16 : value * 65536;
            }

            if (type != 0)
                return true;

            for (int i = 0; i < count; ++i)
            {
                uint64_t address = segmented ? base + ((offset + (uint32_t) i) % 65536) : base + offset + (uint32_t) i;

                if (address < 0x10000)
                    address += 0x08000000;

                if (address < 0x08000000 || address >= 0x08010000)
                    return false;

                const auto value = (uint8_t) bytes[(size_t) i + 4];
                const auto flashOffset = (uint32_t) (address - 0x08000000);

                if (flash.get (flashOffset) >= 0 && flash.get (flashOffset) != value)
                    return false;

                flash.set (flashOffset, value);
            }

            return true;
        };

        return forEachLine (text, size, readLine) && ! flash.empty() && sawEnd;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto image = bootloader::FirmwareImage::fromHexText (reinterpret_cast<const char*> (data), size);

    static FlashMap flash;
    flash.clear();
    const bool acceptable = readIndependently (reinterpret_cast<const char*> (data), size, flash);

    check (image.ok == acceptable, image.ok ? "a file was accepted that must be refused"
                                            : "a file was refused that must be accepted");

    if (! image.ok)
    {
        check (image.error.isNotEmpty(), "a refused file has no reason");
        check (image.getBlocks().empty(), "a refused file has blocks");
        return 0;
    }

    size_t given = 0, total = 0;
    uint32_t nextFree = 0;

    for (const auto& block : image.getBlocks())
    {
        const auto length = block.data.size();
        check (block.address % 4 == 0 && length % 4 == 0, "a block is not whole words");
        check (length >= 4 && length <= 256, "a block's length is out of range");
        check (block.address / 256 == (block.address + (uint32_t) length - 1) / 256, "a block crosses a page");
        check (block.address >= nextFree, "blocks overlap or are out of order");
        check (block.address >= 0x08000000 && block.address + length <= 0x08010000, "a block lies outside the flash");
        nextFree = block.address + (uint32_t) length;
        total += length;

        for (size_t i = 0; i < length; ++i)
        {
            const auto address = block.address + (uint32_t) i;
            const auto known = flash.get (address - 0x08000000);

            if (known >= 0)
            {
                check (block.data[i] == known, "a block byte differs from the file");
                check (image.getByte (address) == known, "the image's byte differs from the file");
                ++given;
            }
            else
            {
                check (block.data[i] == 0xff, "a byte the file does not give is not 0xFF");
                check (image.getByte (address) == -1, "the image gives a byte the file does not");
            }
        }
    }

    check (given == flash.size(), "a byte of the file is in no block");
    check (total == image.getNumBlockBytes(), "the block byte count is wrong");
    return 0;
}
