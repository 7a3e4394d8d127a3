#include "FirmwareImage.h"

namespace flasher
{

namespace
{
    /** Files larger than this cannot be a firmware image for 64 KB of flash in
        any sensible form; they are refused before they are read. */
    constexpr juce::int64 maxFileSize = 16 * 1024 * 1024;

    int digitValue (char c) noexcept
    {
        if (c >= '0' && c <= '9')
            return c - '0';

        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;

        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;

        return -1;
    }

    /** The byte written as two hexadecimal digits at pos, or -1. */
    int byteAt (const char* line, size_t length, size_t pos) noexcept
    {
        if (pos + 2 > length)
            return -1;

        const auto high = digitValue (line[pos]);
        const auto low = digitValue (line[pos + 1]);
        return (high < 0 || low < 0) ? -1 : high * 16 + low;
    }

    juce::String hex32 (juce::uint64 address)
    {
        return "0x" + juce::String::toHexString ((juce::int64) address).toUpperCase().paddedLeft ('0', 8);
    }

    juce::String hex8 (int value)
    {
        return juce::String::toHexString (value).toUpperCase().paddedLeft ('0', 2);
    }
}

//==============================================================================
FirmwareImage FirmwareImage::fromHexText (const char* text, size_t size)
{
    FirmwareImage image;

    // A byte order mark in front of UTF-8 text is not part of the first line.
    if (size >= 3 && (juce::uint8) text[0] == 0xef && (juce::uint8) text[1] == 0xbb && (juce::uint8) text[2] == 0xbf)
    {
        text += 3;
        size -= 3;
    }

    // The upper part of every data address, from the last address record, and
    // whether that was a segment (type 02) rather than a linear (type 04) one.
    juce::uint64 base = 0;
    bool segmented = false;
    bool sawEndRecord = false;

    size_t pos = 0;
    int lineNumber = 0;

    while (pos < size)
    {
        const auto* line = text + pos;
        size_t length = 0;

        while (pos + length < size && line[length] != '\n' && line[length] != '\r')
            ++length;

        pos += length;

        if (pos < size)
            pos += (text[pos] == '\r' && pos + 1 < size && text[pos + 1] == '\n') ? 2 : 1;

        ++lineNumber;

        if (length == 0)
            continue;

        if (line[0] != ':')
        {
            image.refuse (lineNumber, "the line does not start with ':'");
            return image;
        }

        if (length < 3)
        {
            image.refuse (lineNumber, "the record is shorter than its byte count says");
            return image;
        }

        const auto count = byteAt (line, length, 1);

        if (count < 0)
        {
            image.refuse (lineNumber, "the record holds a character that is not a hexadecimal digit");
            return image;
        }

        // ':' + count + address + type + data + checksum; only blanks may follow.
        const auto recordLength = (size_t) (11 + 2 * count);

        if (length < recordLength)
        {
            image.refuse (lineNumber, "the record is shorter than its byte count says");
            return image;
        }

        std::array<juce::uint8, 255 + 5> bytes;
        int sum = 0;

        for (size_t i = 0; 1 + 2 * i < recordLength; ++i)
        {
            const auto value = byteAt (line, length, 1 + 2 * i);

            if (value < 0)
            {
                image.refuse (lineNumber, "the record holds a character that is not a hexadecimal digit");
                return image;
            }

            bytes[i] = (juce::uint8) value;
            sum += value;
        }

        if ((sum & 0xff) != 0)
        {
            image.refuse (lineNumber, "the record checksum is wrong");
            return image;
        }

        // A second record or anything else behind the checksum would never be
        // written, and the read-back would not miss it.
        auto rest = recordLength;

        while (rest < length && (line[rest] == ' ' || line[rest] == '\t'))
            ++rest;

        if (rest < length)
        {
            image.refuse (lineNumber, line[rest] == ':' ? "the line holds a second record"
                                                        : "text follows the record's checksum");
            return image;
        }

        const auto offset = (juce::uint32) ((bytes[1] << 8) | bytes[2]);
        const auto type = (int) bytes[3];
        const auto* data = bytes.data() + 4;

        switch (type)
        {
            case 0x00:
            {
                // A data record without data has nothing to write.
                if (count == 0)
                    break;

                ++image.numDataRecords;

                for (int i = 0; i < count; ++i)
                {
                    // A segment address wraps within its 64 KB; a linear one does not.
                    const auto address = segmented ? base + ((offset + (juce::uint32) i) & 0xffff)
                                                   : base + offset + (juce::uint32) i;

                    // Below 64 KB is the flash's alias at 0.
                    const auto target = address < flashSize ? address + flashStart : address;

                    if (target < flashStart || target >= (juce::uint64) flashStart + flashSize)
                    {
                        image.refuse (lineNumber, "data for " + hex32 (address) + " lies outside the board's flash");
                        return image;
                    }

                    if (! image.put ((juce::uint32) target, data[i], lineNumber))
                        return image;
                }

                break;
            }

            case 0x02:
            case 0x04:
            {
                if (count != 2)
                {
                    image.refuse (lineNumber, "the address record (type " + hex8 (type) + ") does not hold two bytes");
                    return image;
                }

                const auto value = (juce::uint64) ((data[0] << 8) | data[1]);
                segmented = type == 0x02;
                base = segmented ? value << 4 : value << 16;
                break;
            }

            case 0x01:  // end of file: the lines after it are read all the same
                sawEndRecord = true;
                break;

            case 0x03:  // start addresses: nothing for the flash
            case 0x05:
                break;

            default:
                image.refuse (lineNumber, "record type " + hex8 (type) + " is not an Intel HEX record type");
                return image;
        }
    }

    if (image.numDataRecords == 0)
    {
        image.refuse (0, "The file holds no data");
        return image;
    }

    // A file cut off at a line end (an interrupted download) would otherwise be
    // flashed without its tail.
    if (! sawEndRecord)
    {
        image.refuse (0, "The file ends without an end-of-file record");
        return image;
    }

    image.makeBlocks();
    image.ok = true;
    return image;
}

FirmwareImage FirmwareImage::fromFile (const juce::File& file)
{
    FirmwareImage image;

    if (! file.existsAsFile())
    {
        image.refuse (0, "The file cannot be read");
        return image;
    }

    if (file.getSize() > maxFileSize)
    {
        image.refuse (0, "The file is too large to be a firmware image");
        return image;
    }

    juce::MemoryBlock contents;

    if (! file.loadFileAsData (contents))
    {
        image.refuse (0, "The file cannot be read");
        return image;
    }

    return fromHexText (static_cast<const char*> (contents.getData()), contents.getSize());
}

FirmwareImage parseHexLines (const juce::StringArray& lines)
{
    const auto text = lines.joinIntoString ("\n");
    return FirmwareImage::fromHexText (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

//==============================================================================
int FirmwareImage::getByte (juce::uint32 address) const
{
    const auto page = pages.find (address / maxBlockSize);

    if (page == pages.end() || ! page->second.given[address % maxBlockSize])
        return -1;

    return page->second.value[address % maxBlockSize];
}

void FirmwareImage::refuse (int line, const juce::String& reason)
{
    ok = false;
    errorLine = line;
    error = line > 0 ? "Line " + juce::String (line) + ": " + reason : reason;
    pages.clear();
    blocks.clear();
    numBlockBytes = 0;
}

bool FirmwareImage::put (juce::uint32 address, juce::uint8 value, int line)
{
    auto found = pages.find (address / maxBlockSize);

    if (found == pages.end())
    {
        Page page;
        page.value.fill (0xff);
        page.given.fill (false);
        found = pages.emplace (address / maxBlockSize, page).first;
    }

    auto& page = found->second;
    const auto index = address % maxBlockSize;

    if (page.given[index] && page.value[index] != value)
    {
        refuse (line, "data for " + hex32 (address) + " differs from an earlier record");
        return false;
    }

    page.value[index] = value;
    page.given[index] = true;
    return true;
}

void FirmwareImage::makeBlocks()
{
    blocks.clear();
    numBlockBytes = 0;

    for (const auto& entry : pages)
    {
        const auto& page = entry.second;
        int first = maxBlockSize, last = -1;

        for (int i = 0; i < maxBlockSize; ++i)
        {
            if (page.given[(size_t) i])
            {
                first = juce::jmin (first, i);
                last = i;
            }
        }

        if (last < 0)
            continue;

        // Whole words: flash is written a 32-bit word at a time.
        const auto start = first & ~3;
        const auto end = (last & ~3) + 4;

        FlashBlock block;
        block.address = entry.first * maxBlockSize + (juce::uint32) start;
        block.data.assign (page.value.begin() + start, page.value.begin() + end);
        numBlockBytes += block.data.size();
        blocks.push_back (std::move (block));
    }
}

} // namespace flasher
