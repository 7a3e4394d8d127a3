/*
 * Turns Intel HEX text into a sparse map of 256-byte pages and then into word-aligned blocks, and
 * writes bytes back out as such text. A file that loads and lines already split both end up in
 * fromHexText, which walks the text once: readRecord checks a line and fills a Record, add
 * interprets it against the Addressing carried from line to line, and put stores each byte with a
 * flag that the file gave it. The first fault goes through refuse, which empties the image and
 * ends the parse. Only when the whole text has passed does makeBlocks cut the pages into blocks.
 */
#include "FirmwareImage.h"

namespace bootloader
{

namespace
{
    /** Files larger than this cannot be a firmware image for 64 KB of flash in
        any sensible form; they are refused before they are read. */
    constexpr juce::int64 maxFileSize = 16 * 1024 * 1024;

    // Both letter cases are taken: 'f' and 'F' give 15. The result is 0 to 15, or -1 for any other
    // character.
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
        // A valid pair gives 0 to 255, so -1 cannot be mistaken for data: "3F" is 3 * 16 + 15 =
        // 63.
        return (high < 0 || low < 0) ? -1 : high * 16 + low;
    }

    /** Two digits of Intel HEX text, without a prefix. */
    juce::String hex8 (int value)
    {
        // toHex pads but does not cut, so the value must fit a byte: 10 gives "0A", while 256
        // would give three digits.
        return toHex ((juce::uint64) value, 2, "");
    }
}

//==============================================================================
/** One record of a line, its checksum checked. */
struct FirmwareImage::Record
{
    int type = 0;
    juce::uint32 offset = 0;
    // Only this many leading bytes of data are meaningful. The array is not initialised, and one
    // Record serves all lines of a text, so what lies beyond may stem from an earlier line.
    int count = 0;
    std::array<juce::uint8, 255> data;
};

/** Where a record's data goes: the upper part of every data address, from the
    last address record, and whether that was a segment (type 02) rather than a
    linear (type 04) one; and whether the end-of-file record has come. */
struct FirmwareImage::Addressing
{
    juce::uint64 base = 0;
    bool segmented = false;
    bool sawEndRecord = false;

    // The page that the last byte went to: the next bytes mostly go there too,
    // and find it without a look-up (the map's pages stay where they are).
    Page* page = nullptr;
    // Meaningful only while page is set; put therefore tests the pointer before it compares this
    // number.
    juce::uint32 pageNumber = 0;
};

// The order of the checks matters: the count must be readable before the full length is known, the
// length must suffice before the digits are converted, and the checksum must hold before any field
// of record is set. On failure record keeps its former content. The reasons are string literals,
// so the returned pointer stays valid.
const char* FirmwareImage::readRecord (const char* line, size_t length, Record& record)
{
    if (line[0] != ':')
        return "the line does not start with ':'";

    const auto* const notHex = "the record holds a character that is not a hexadecimal digit";
    const auto* const tooShort = "the record is shorter than its byte count says";

    if (length < 3)
        return tooShort;

    const auto count = byteAt (line, length, 1);

    if (count < 0)
        return notHex;

    // ':' + count + address + type + data + checksum; only blanks may follow.
    const auto recordLength = (size_t) (11 + 2 * count);

    // The end-of-file record :00000001FF has count 0 and needs exactly 11 characters; a record of
    // 16 data bytes needs 11 + 32 = 43.
    if (length < recordLength)
        return tooShort;

    // The count is itself one byte, so the largest record is 255 data bytes plus four header bytes
    // and the checksum.
    std::array<juce::uint8, 255 + 5> bytes;
    int sum = 0;

    for (size_t i = 0; 1 + 2 * i < recordLength; ++i)
    {
        const auto value = byteAt (line, length, 1 + 2 * i);

        if (value < 0)
            return notHex;

        bytes[i] = (juce::uint8) value;
        sum += value;
    }

    // The checksum byte is part of the sum, so an intact record adds up to a multiple of 256: for
    // :00000001FF that is 0x01 + 0xFF = 0x100, whose low byte is 0.
    if ((sum & 0xff) != 0)
        return "the record checksum is wrong";

    // A second record or anything else behind the checksum would never be
    // written, and the read-back would not miss it.
    auto rest = recordLength;

    while (rest < length && (line[rest] == ' ' || line[rest] == '\t'))
        ++rest;

    if (rest < length)
        return line[rest] == ':' ? "the line holds a second record" : "text follows the record's checksum";

    record.count = count;
    // The offset comes high byte first: the digits 1234 give (0x12 << 8) | 0x34 = 0x1234.
    record.offset = (juce::uint32) ((bytes[1] << 8) | bytes[2]);
    record.type = (int) bytes[3];
    std::copy (bytes.begin() + 4, bytes.begin() + 4 + count, record.data.begin());
    return nullptr;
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

    // Kept outside the loop because an address record governs all data lines up to the next one.
    Addressing addressing;
    Record record;
    size_t pos = 0;
    int lineNumber = 0;

    while (pos < size)
    {
        const auto* line = text + pos;
        size_t length = 0;

        while (pos + length < size && line[length] != '\n' && line[length] != '\r')
            ++length;

        pos += length;

        // CR LF is stepped over as one line end; taken as two, it would add a blank line each time
        // and throw off the line numbers in errors. A last line without a line end leaves pos at
        // size already.
        if (pos < size)
            pos += (text[pos] == '\r' && pos + 1 < size && text[pos + 1] == '\n') ? 2 : 1;

        ++lineNumber;

        // Blank lines are skipped only after they have been counted, so reported numbers match the
        // text. The skip also lets readRecord look at line[0] without a length check.
        if (length == 0)
            continue;

        const auto malformed = readRecord (line, length, record);

        if (malformed != nullptr)
        {
            image.refuse (lineNumber, malformed);
            return image;
        }

        if (! image.add (record, lineNumber, addressing))
            return image;
    }

    // Tested before the end-of-file record, so that an empty text is reported as holding no data
    // rather than as cut off.
    if (image.numDataRecords == 0)
    {
        image.refuse (0, "The file holds no data");
        return image;
    }

    // A file cut off at a line end (an interrupted download) would otherwise be
    // flashed without its tail.
    if (! addressing.sawEndRecord)
    {
        image.refuse (0, "The file ends without an end-of-file record");
        return image;
    }

    image.makeBlocks();
    image.ok = true;
    return image;
}

bool FirmwareImage::add (const Record& record, int line, Addressing& addressing)
{
    switch (record.type)
    {
        case 0x00:
        {
            // A data record without data has nothing to write.
            if (record.count == 0)
                return true;

            // Counts only records that hold bytes; fromHexText takes a zero here to mean a file
            // without data.
            ++numDataRecords;

            for (int i = 0; i < record.count; ++i)
            {
                // A segment address wraps within its 64 KB; a linear one does not.
                const auto address = addressing.segmented ? addressing.base + ((record.offset + (juce::uint32) i) & 0xffff)
                                                          : addressing.base + record.offset + (juce::uint32) i;

                // Below 64 KB is the flash's alias at 0.
                const auto target = address < flashSize ? address + flashStart : address;

                // Each byte is tested on its own, so a record that straddles the end of the flash
                // is refused at the first byte outside: 16 bytes from 0x0800FFF8 fail at
                // 0x08010000. A mapped alias address cannot fail here, so the message shows the
                // address as the file gives it.
                if (target < flashStart || target >= (juce::uint64) flashStart + flashSize)
                {
                    refuse (line, "data for " + toHex (address, 8) + " lies outside the board's flash");
                    return false;
                }

                if (! put ((juce::uint32) target, record.data[(size_t) i], line, addressing))
                    return false;
            }

            return true;
        }

        case 0x02:
        case 0x04:
        {
            // With fewer bytes, data[0] and data[1] below could be leftovers of an earlier record.
            if (record.count != 2)
            {
                refuse (line, "the address record (type " + hex8 (record.type) + ") does not hold two bytes");
                return false;
            }

            const auto value = (juce::uint64) ((record.data[0] << 8) | record.data[1]);
            // A new address record replaces the whole base, whichever type came before. The value
            // 0x0800 means 0x08000000 as type 04, but 0x8000 as type 02, which is in the alias
            // range and so lands at 0x08008000.
            addressing.segmented = record.type == 0x02;
            addressing.base = addressing.segmented ? value << 4 : value << 16;
            return true;
        }

        case 0x01:  // end of file: the lines after it are read all the same
            addressing.sawEndRecord = true;
            return true;

        case 0x03:  // start addresses: nothing for the flash
        case 0x05:
            return true;

        default:
            refuse (line, "record type " + hex8 (record.type) + " is not an Intel HEX record type");
            return false;
    }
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
    // Address 0x08000123 is index 0x23 of page 0x80001. The given flag tells a 0xFF from the file
    // apart from a gap. Alias addresses are not mapped here, so asking for address 0 gives -1 even
    // if the file used it.
    const auto page = pages.find (address / maxBlockSize);

    if (page == pages.end() || ! page->second.given[address % maxBlockSize])
        return -1;

    return page->second.value[address % maxBlockSize];
}

juce::uint32 FirmwareImage::getFirstAddress() const
{
    return blocks.empty() ? 0 : (juce::uint32) (pages.begin()->first * maxBlockSize) + firstGiven (pages.begin()->second);
}

juce::uint32 FirmwareImage::getLastAddress() const
{
    return blocks.empty() ? 0 : (juce::uint32) (pages.rbegin()->first * maxBlockSize) + lastGiven (pages.rbegin()->second);
}

std::vector<juce::uint8> FirmwareImage::getSpanBytes() const
{
    if (blocks.empty())
        return {};

    const auto first = getFirstAddress();
    // Both ends count, hence the + 1, and nothing is rounded to words: bytes given at 0x08000002
    // and 0x08000005 make a span of 4, whereas their block has 8.
    std::vector<juce::uint8> bytes ((size_t) (getLastAddress() - first) + 1, 0xff);

    for (const auto& entry : pages)
        for (juce::uint32 i = 0; i < (juce::uint32) maxBlockSize; ++i)
            if (entry.second.given[i])
                bytes[(size_t) (entry.first * maxBlockSize + i - first)] = entry.second.value[i];

    return bytes;
}

juce::uint32 FirmwareImage::firstGiven (const Page& page)
{
    for (juce::uint32 i = 0; i < (juce::uint32) maxBlockSize; ++i)
        if (page.given[i])
            return i;

    return 0;
}

juce::uint32 FirmwareImage::lastGiven (const Page& page)
{
    // The index is unsigned, so the loop runs from 256 down to 1 and looks at i - 1; a test for i
    // >= 0 would never end it.
    for (auto i = (juce::uint32) maxBlockSize; i > 0; --i)
        if (page.given[i - 1])
            return i - 1;

    return 0;
}

// Drops all that was gathered, so a file refused midway leaves no part to write. An Addressing may
// still point to a page erased here, so no put may follow with the same one.
void FirmwareImage::refuse (int line, const juce::String& reason)
{
    ok = false;
    errorLine = line;
    error = line > 0 ? "Line " + juce::String (line) + ": " + reason : reason;
    pages.clear();
    blocks.clear();
    numBlockBytes = 0;
}

bool FirmwareImage::put (juce::uint32 address, juce::uint8 value, int line, Addressing& addressing)
{
    const auto pageNumber = address / maxBlockSize;

    if (addressing.page == nullptr || addressing.pageNumber != pageNumber)
    {
        auto found = pages.find (pageNumber);

        // A page is made only for a byte about to be stored, so each page holds at least one given
        // byte, which firstGiven and lastGiven rely on. The 0xFF fill makes gaps read as erased
        // flash.
        if (found == pages.end())
        {
            Page newPage;
            newPage.value.fill (0xff);
            newPage.given.fill (false);
            found = pages.emplace (pageNumber, newPage).first;
        }

        addressing.page = &found->second;
        addressing.pageNumber = pageNumber;
    }

    auto& page = *addressing.page;
    const auto index = address % maxBlockSize;

    // Without the given test, the 0xFF fill would pass for earlier data. Repeating the same value
    // is accepted. The message shows the mapped address: a clash at 0x00000010 in the file reads
    // 0x08000010.
    if (page.given[index] && page.value[index] != value)
    {
        refuse (line, "data for " + toHex (address, 8) + " differs from an earlier record");
        return false;
    }

    page.value[index] = value;
    page.given[index] = true;
    return true;
}

// A page yields at most one block, and gaps inside it travel as 0xFF instead of splitting it. The
// map is sorted by page number, which puts the blocks in rising address order.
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
        // For bytes given at 5 to 9, start is 4 and end is 8 + 4 = 12, so bytes 4, 10 and 11 go
        // along as padding. A last of 255 gives 256, so the block stays within its page.
        const auto end = (last & ~3) + 4;

        FlashBlock block;
        block.address = entry.first * maxBlockSize + (juce::uint32) start;
        block.data.assign (page.value.begin() + start, page.value.begin() + end);
        numBlockBytes += block.data.size();
        blocks.push_back (std::move (block));
    }
}

//==============================================================================
juce::String intelHexText (juce::uint32 address, const std::vector<juce::uint8>& bytes)
{
    constexpr size_t recordSize = 16;

    const auto record = [] (int type, juce::uint32 offset, const juce::uint8* data, size_t count)
    {
        auto sum = (int) count + (int) ((offset >> 8) & 0xff) + (int) (offset & 0xff) + type;
        auto line = ":" + hex8 ((int) count) + hex8 ((int) ((offset >> 8) & 0xff)) + hex8 ((int) (offset & 0xff)) + hex8 (type);

        for (size_t i = 0; i < count; ++i)
        {
            line << hex8 (data[i]);
            sum += data[i];
        }

        // The checksum brings the sum to a multiple of 256: an address record for 0x0800 sums to 2
        // + 4 + 8 = 0x0E and ends in F2. The outer mask turns 0x100 into 00 when the sum's low
        // byte is 0.
        return line + hex8 ((0x100 - (sum & 0xff)) & 0xff) + "\r\n";
    };

    juce::String text;
    // No upper half equals -1, so an address record precedes the first data even when that half is
    // 0.
    juce::int64 upper = -1;

    // Twenty bytes from 0x0800FFF8 become a record of 8, an address record for 0x0801 and a record
    // of 12.
    for (size_t done = 0; done < bytes.size();)
    {
        const auto at = address + (juce::uint32) done;

        if ((juce::int64) (at >> 16) != upper)
        {
            upper = at >> 16;
            const juce::uint8 base[] = { (juce::uint8) (upper >> 8), (juce::uint8) upper };
            text << record (0x04, 0, base, 2);
        }

        // A record never crosses a 64 KB boundary.
        const auto count = juce::jmin (recordSize, bytes.size() - done, (size_t) (0x10000 - (at & 0xffff)));
        text << record (0x00, at & 0xffff, bytes.data() + done, count);
        done += count;
    }

    return text + ":00000001FF\r\n";
}

juce::String toHex (juce::uint64 value, int numDigits, const char* prefix)
{
    return prefix + juce::String::toHexString ((juce::int64) value).toUpperCase().paddedLeft ('0', numDigits);
}

juce::uint32 crc32 (const juce::uint8* data, size_t size)
{
    // Built once, on the first call. Entry n is what eight single-bit steps make of n, so the loop
    // below needs one look-up per byte.
    static const auto table = []
    {
        std::array<juce::uint32, 256> t {};

        for (juce::uint32 n = 0; n < 256; ++n)
        {
            auto c = n;

            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;

            t[n] = c;
        }

        return t;
    }();

    juce::uint32 crc = 0xffffffffu;

    // The state's low byte, combined with the data byte, picks the entry. With no bytes the two
    // inversions cancel and the result is 0.
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);

    return crc ^ 0xffffffffu;
}

} // namespace bootloader
