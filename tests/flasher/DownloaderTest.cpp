/*
    The firmware image reader, and flashing runs of the bootloader client
    against the bootloader simulator on a pseudo-terminal, with short time-outs.
*/

#include "FlasherTestSupport.h"
#include "bootloader/RunState.h"

#include <gtest/gtest.h>

using namespace flashertest;
using bootloader::Downloader;
using bootloader::FirmwareImage;
using Step = BootloaderSimulator::Step;

namespace
{
    // The length passed on is the count of UTF-8 bytes, not of characters, because the reader
    // works on raw bytes. The byte order mark row depends on this: its one leading character takes
    // three bytes, and a character count would cut the end off the text.
    FirmwareImage imageOf (const juce::String& text)
    {
        return FirmwareImage::fromHexText (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    /** A test name from a row's name: letters and digits only. */
    std::string nameOf (const char* text)
    {
        // Googletest accepts only letters, digits and underscores in a parameterised test's name
        // and requires the names of one suite to be unique. A blank or a sign therefore becomes an
        // underscore, so "32-byte records" gives "32_byte_records". Two rows whose names differ
        // only in such characters would collide.
        std::string name;

        // The cast matters because std::isalnum is undefined for negative values other than EOF,
        // which a plain char can hold for non-ASCII text.
        for (const char* c = text; *c != 0; ++c)
            name += std::isalnum ((unsigned char) *c) ? *c : '_';

        return name;
    }

    /** The flash as it must be after a run: the image in the erased pages. */
    std::vector<uint8_t> expectedFlash (const Memory& memory, size_t length)
    {
        // Starting from 0xff makes the comparison cover the erase as well: an address that the
        // image leaves out must read as erased, whatever the flash held before.
        std::vector<uint8_t> flash (length, 0xff);

        // The base is compared first, so the unsigned subtraction in the second half cannot wrap
        // for an address below the flash. Bytes outside the window of length bytes are left out of
        // the expectation.
        for (const auto& byte : memory)
            if (byte.first >= BootloaderSimulator::flashBase && byte.first - BootloaderSimulator::flashBase < length)
                flash[byte.first - BootloaderSimulator::flashBase] = byte.second;

        return flash;
    }

    /** A firmware as a linker lays it out: a vector table and code from the
        start of flash, a gap, and constant data further up. */
    Memory firmware (uint32_t base, size_t codeSize, unsigned seed)
    {
        // The gap is 0x300 bytes. With 12 KB of code at 0x08000000 the code ends before 0x08003000
        // and the 700 bytes of data start at 0x08003300, so three whole 256-byte pages lie between
        // them without any record.
        Memory memory;
        place (memory, base, randomBytes (codeSize, seed));
        // The data gets the next seed so that it does not repeat the start of the code; a block
        // written to the wrong place would otherwise be harder to tell apart.
        place (memory, base + (uint32_t) codeSize + 0x300, randomBytes (700, seed + 1));
        return memory;
    }
}

//==============================================================================
// The reader on its own.

struct RecordCase
{
    // Goes through nameOf to become part of the test's name, so it must stay unique within the
    // table after that conversion.
    const char* name;
    juce::String text;
    // Compared with the reader's message as a whole, so any change of wording, line number or
    // address in the reader has to be made here too.
    juce::String error;     // empty when the file is read
};

class HexRecords : public testing::TestWithParam<RecordCase> {};

// Success and message are checked against the same field: an image is ok exactly when its error is
// empty. The test relies on the reader filling in one or the other.
TEST_P (HexRecords, AreCheckedAndRefusedWithTheirLine)
{
    const auto image = imageOf (GetParam().text);

    EXPECT_EQ (image.ok, GetParam().error.isEmpty());
    EXPECT_EQ (image.error, GetParam().error);

    // A refused image makes no promise about its blocks, so they are looked at only after success.
    // An accepted file must yield at least one block, since a file without data is refused.
    if (image.ok)
    {
        EXPECT_FALSE (image.getBlocks().empty());
    }
}

// A record's checksum brings the sum of its bytes to zero modulo 256. In the worked example
// 04+00+10+00+01+02+03+04 is 0x1E, hence E2. The rows also fix precedence: a fault in a line is
// told before a missing end record, and an empty file is said to hold no data rather than to lack
// its end. An end record may stand anywhere, as data after it is still read. In the last row 0x12
// agrees with the earlier record and 0x13 does not, so the message names 0x08000013.
INSTANTIATE_TEST_SUITE_P (Table, HexRecords, testing::Values (
    RecordCase { "worked example",        ":0400100001020304E2\n:00000001FF", {} },
    RecordCase { "lower case",            ":0400100001020304e2\n:00000001ff", {} },
    RecordCase { "blank lines",           "\n:0400100001020304E2\n\n:00000001FF\n\n", {} },
    RecordCase { "byte order mark",       juce::String (juce::CharPointer_UTF8 ("\xef\xbb\xbf:0400100001020304E2\n:00000001FF")), {} },
    RecordCase { "blanks after the checksum", ":0400100001020304E2 \t\n:00000001FF\t", {} },
    RecordCase { "text after the checksum", ":0400100001020304E2 ;x\n:00000001FF", "Line 1: text follows the record's checksum" },
    RecordCase { "a second record on the line", ":0400100001020304E2:0400200005060708BE\n:00000001FF",
                 "Line 1: the line holds a second record" },
    RecordCase { "a second record after a blank", ":020000040800F2\n:0400100001020304E2 :00000001FF",
                 "Line 2: the line holds a second record" },
    RecordCase { "a digit too many",     ":0400100001020304E2F\n:00000001FF", "Line 1: text follows the record's checksum" },
    RecordCase { "types 01 03 05 carry nothing", ":00000001FF\n:0400000300001000E9\n:0400000508000101ED\n:0400100001020304E2", {} },
    RecordCase { "data after the end record", ":00000001FF\n:0400100001020304E2", {} },
    RecordCase { "empty data record",     ":0000000000\n:0400100001020304E2\n:00000001FF", {} },
    RecordCase { "no data record",        ":020000040800F2\n:00000001FF", "The file holds no data" },
    RecordCase { "no end-of-file record", ":020000040800F2\n:0400100001020304E2\n", "The file ends without an end-of-file record" },
    RecordCase { "cut off before the end record", ":020000040800F2\r\n:0400100001020304E2\r\n:0400000508000101ED\r\n",
                 "The file ends without an end-of-file record" },
    RecordCase { "empty file",            "", "The file holds no data" },
    RecordCase { "leading blank",         "\n :0400100001020304E2", "Line 2: the line does not start with ':'" },
    RecordCase { "not a record",          "hello", "Line 1: the line does not start with ':'" },
    RecordCase { "short record",          ":0400100001020304", "Line 1: the record is shorter than its byte count says" },
    RecordCase { "only a colon",          ":", "Line 1: the record is shorter than its byte count says" },
    RecordCase { "stray character",       ":0400100001020G04E2", "Line 1: the record holds a character that is not a hexadecimal digit" },
    RecordCase { "wrong checksum",        ":0400100001020304E2\r\n:0400200005060709BE", "Line 2: the record checksum is wrong" },
    RecordCase { "unknown type",          ":0000000AF6\n:0400100001020304E2", "Line 1: record type 0A is not an Intel HEX record type" },
    RecordCase { "short address record",  ":0100000408F3\n:0400100001020304E2", "Line 1: the address record (type 04) does not hold two bytes" },
    RecordCase { "above the flash",       ":020000040802F0\n:0400000001020304F2", "Line 2: data for 0x08020000 lies outside the board's flash" },
    RecordCase { "past 64 KB",            ":04FFFE0001020304F5", "Line 1: data for 0x00010000 lies outside the board's flash" },
    RecordCase { "disagreeing overlap",   ":0400100001020304E2\n:0200120003FFEA", "Line 2: data for 0x08000013 differs from an earlier record" }
), [] (const testing::TestParamInfo<RecordCase>& info) { return nameOf (info.param.name); });

// A file may give the flash by its own address or from address zero; both must end at 0x08000000
// and up. A segment value counts in units of 16 bytes, so 0x0100 with offset 0x0010 gives 0x1000 +
// 0x10, which becomes 0x08001010.
TEST (FirmwareImage, AddressesAreMappedIntoTheFlash)
{
    struct Case { const char* name; juce::String text; uint32_t address; };

    const Case cases[] =
    {
        { "no address record",             ":0400100001020304E2",                  0x08000010 },
        { "upper 0x0800",                  ":020000040800F2\n:0400100001020304E2", 0x08000010 },
        { "upper 0x0000",                  ":020000040000FA\n:0400100001020304E2", 0x08000010 },
        { "segment 0x0100",                ":020000020100FB\n:0400100001020304E2", 0x08001010 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The end record is appended here, so the rows hold only what differs between them;
        // without it the reader would refuse all of them.
        const auto image = imageOf (c.text + "\n:00000001FF");
        EXPECT_TRUE (image.ok) << image.error;
        // The record holds 1 to 4, so the first and last byte show both the position and the
        // order. The address just past them must answer -1, the value for an address the image
        // does not fill, which no real byte can equal.
        EXPECT_EQ (image.getByte (c.address), 1);
        EXPECT_EQ (image.getByte (c.address + 3), 4);
        EXPECT_EQ (image.getByte (c.address + 4), -1);
    }
}

// Two things shape a block: it stays within one 256-byte page, and its start and end are widened
// to whole 4-byte words with 0xff. Two records in the same page share one block even with a gap
// between them, while a page without data gets no block.
TEST (FirmwareImage, BlocksAreWholeWordsWithinA256BytePage)
{
    // 5 bytes at 0x0102 (padded to 0x0100 ... 0x0107), 3 bytes at 0x01FF that
    // cross into the next page, and one byte alone at 0x0400.
    const auto image = imageOf (hexRecord (0, 0x0102, { 1, 2, 3, 4, 5 }) + "\n" + hexRecord (0, 0x01ff, { 6, 7, 8 }) + "\n"
                                + hexRecord (0, 0x0400, { 9 }) + "\n:00000001FF");
    ASSERT_TRUE (image.ok) << image.error;

    const auto& blocks = image.getBlocks();
    // This has to be an ASSERT, because the lines below index the three blocks and would read past
    // the end if there were fewer.
    ASSERT_EQ (blocks.size(), 3u);

    EXPECT_EQ (blocks[0].address, 0x08000100u);
    // The first page holds data from 0x0102 and also the byte at 0x01FF, its last address. The
    // block therefore runs from 0x0100 to the page's end, 256 bytes, although only six of them
    // come from the file.
    EXPECT_EQ (blocks[0].data.size(), 256u);
    EXPECT_EQ (std::vector<uint8_t> (blocks[0].data.begin(), blocks[0].data.begin() + 8),
               (std::vector<uint8_t> { 0xff, 0xff, 1, 2, 3, 4, 5, 0xff }));
    EXPECT_EQ (blocks[0].data[100], 0xff);      // the gap inside is sent as erased
    EXPECT_EQ (blocks[0].data[255], 6);

    // The 3-byte record at 0x01FF is split: 6 ends the first page and 7 and 8 begin the next,
    // padded from two bytes to four.
    EXPECT_EQ (blocks[1].address, 0x08000200u);
    EXPECT_EQ (blocks[1].data, (std::vector<uint8_t> { 7, 8, 0xff, 0xff }));

    EXPECT_EQ (blocks[2].address, 0x08000400u);
    EXPECT_EQ (blocks[2].data, (std::vector<uint8_t> { 9, 0xff, 0xff, 0xff }));

    // The sum counts padding and filled gaps, as these are the bytes that go over the line: 256 +
    // 4 + 4 = 264, against 9 bytes in the file.
    EXPECT_EQ (image.getNumBlockBytes(), 264u);
}

TEST (FirmwareImage, AFileThatCannotBeReadIsRefused)
{
    // The test relies on no file of this name in the temporary directory. The refusal comes back
    // as an ordinary image with ok false and an error, so callers handle it just like a malformed
    // file.
    const auto image = FirmwareImage::fromFile (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                                    .getChildFile ("no-such-firmware.hex"));
    EXPECT_FALSE (image.ok);
    EXPECT_EQ (image.error, "The file cannot be read");
}

TEST (FirmwareImage, ChecksumIsTheExclusiveOr)
{
    // The frame that erases four pages: a leading 16-bit 3, one less than the number of pages,
    // then the page numbers 0 to 3. Step by step the exclusive or is 3, then 3^1 = 2, 2^2 = 0 and
    // 0^3 = 3.
    const unsigned char pages[] = { 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03 };
    EXPECT_EQ (Downloader::calcChecksum (pages, 10), 0x03);

    // The address 0x08000010 with its high byte first, as it goes over the line; 0x08 ^ 0x10 is
    // 0x18. The same value follows this address in the byte sequences expected of the flashing
    // runs below.
    const unsigned char address[] = { 0x08, 0x00, 0x00, 0x10 };
    EXPECT_EQ (Downloader::calcChecksum (address, 4), 0x18);
}

//==============================================================================
// Files as toolchains write them, flashed exactly or refused before anything is sent.

namespace
{
    /** The firmware that most rows use: 12 KB of code, a gap and 700 bytes of data. */
    Memory elf()
    {
        // Built once and handed out as a copy, so each row that names elf gets the same bytes for
        // its file and for its expected flash, and may change its copy freely.
        static const auto memory = firmware (0x08000000, 12 * 1024, 1);
        return memory;
    }

    // One unbroken run of bytes. Rows call it twice with the same arguments, once for the file's
    // text and once for the expected flash, and so depend on the same seed giving the same bytes.
    Memory flat (uint32_t base, size_t size, unsigned seed)
    {
        Memory memory;
        place (memory, base, randomBytes (size, seed));
        return memory;
    }

    /** The elf() file with more records before its end record. */
    juce::String elfWith (const juce::String& extraLines)
    {
        // This finds the end record by its upper-case text, so it works on the default style of
        // objcopyHex. The extra lines come without a line end of their own; one is added to keep
        // the end record on a line by itself.
        return objcopyHex (elf()).replace (":00000001FF", extraLines + "\r\n:00000001FF");
    }

    // The first count bytes of the firmware, for a record that overlaps its start. With
    // flippedByte set, the lowest bit of that one byte is inverted, so that exactly one address
    // disagrees; -1 leaves all as they are.
    std::vector<uint8_t> elfStart (size_t count, int flippedByte = -1)
    {
        std::vector<uint8_t> bytes;
        const auto memory = elf();

        // The loop stops only on count, so count must not exceed the number of bytes in the
        // firmware. It also relies on the bytes coming in address order, starting at the base.
        for (auto it = memory.begin(); bytes.size() < count; ++it)
            bytes.push_back (it->second);

        // The index must lie below count, since the vector is not checked.
        if (flippedByte >= 0)
            bytes[(size_t) flippedByte] ^= 0x01;

        return bytes;
    }

    /** 600 bytes in 16-byte records under the segment address 0x0100 (0x1000 up). */
    juce::String segmentFile()
    {
        const auto bytes = flat (0x08001000, 600, 5);
        // The segment value 0x0100 stands for 0x1000, so the data records after it start again at
        // offset 0 although the bytes belong at 0x08001000.
        juce::StringArray lines { hexRecord (2, 0, { 0x01, 0x00 }) };
        std::vector<uint8_t> data;
        int offset = 0;

        for (const auto& byte : bytes)
        {
            data.push_back (byte.second);

            // The second half flushes the last, shorter record. 600 bytes make 37 records of 16,
            // or 592 bytes, and the final 8 are written when offset 592 plus 8 reaches 600.
            // Without it they would be lost.
            if (data.size() == 16 || offset + (int) data.size() == 600)
            {
                lines.add (hexRecord (0, offset, data));
                offset += (int) data.size();
                data.clear();
            }
        }

        lines.add (":00000001FF");
        return lines.joinIntoString ("\r\n") + "\r\n";
    }

    /** The text with line n (counting from 1) and what follows it joined into
        one line, or with the given text after line n's record. */
    juce::String joinedAt (const juce::String& text, int n, const juce::String& appended = {})
    {
        // The array counts from 0, so line n is lines[n - 1] and the line after it is lines[n].
        auto lines = juce::StringArray::fromLines (text);

        if (appended.isNotEmpty())
        {
            lines.set (n - 1, lines[n - 1] + appended);
        }
        else
        {
            // The next line is first copied to the end of line n and then removed, which leaves
            // both records complete on one line. The lines before n keep their numbers, and the
            // expected message can name n itself.
            lines.set (n - 1, lines[n - 1] + lines[n]);
            lines.remove (n);
        }

        return lines.joinIntoString ("\r\n");
    }

    /** The first count lines of a text, as a download cut off at a line end leaves it. */
    juce::String firstLines (const juce::String& text, int count)
    {
        // The second argument of removeRange is a number of lines, not an end index. Passing the
        // full size asks for more than is left, and JUCE clips it to the end.
        auto lines = juce::StringArray::fromLines (text);
        lines.removeRange (count, lines.size());
        // The closing line end keeps the last record whole, so nothing in the remaining lines is
        // wrong by itself. Only the missing end record can give such a file away.
        return lines.joinIntoString ("\r\n") + "\r\n";
    }

    HexStyle styled (juce::String lineEnd, bool lowerCase, int recordSize)
    {
        HexStyle s;
        s.lineEnd = lineEnd;
        s.lowerCase = lowerCase;
        s.recordSize = recordSize;
        return s;
    }
}

struct RealFile
{
    const char* name;
    // Kept as a function so that the text is built when the test runs, not along with the table;
    // the larger rows make thousands of records.
    std::function<juce::String()> text;
    std::function<Memory()> memory;     // what the flash must hold; unused for refusals
    // Decides which half of the test runs. A text here is compared with the note of the single
    // report that a refusal gives.
    juce::String refusal;               // empty: flashed exactly
};

class RealWorldFiles : public testing::TestWithParam<RealFile> {};

// Takes a file through the whole path, from text on disk to cells in the simulated flash. An
// accepted file must leave the 64 KB equal to the image over erased flash; a refused one must end
// the run before a single byte reaches the line.
TEST_P (RealWorldFiles, AreFlashedExactlyOrRefusedWithNothingSent)
{
    const auto& c = GetParam();

    TempHexFile hex (c.text());
    Rig rig;

    // Old firmware everywhere: the erase must clear the pages the image uses.
    rig.simulator.fillFlash (BootloaderSimulator::flashBase, std::vector<uint8_t> (128 * 1024, 0x00));
    // Opening comes after the fill and must succeed, or the later checks would only report a run
    // that could not start.
    ASSERT_TRUE (rig.open());

    if (c.refusal.isEmpty())
    {
        EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete);
        // All 64 KB are read back, not just the image's range, so a page that the erase missed
        // shows up as 0x00 where 0xff is expected.
        const auto flash = rig.simulator.readFlash (BootloaderSimulator::flashBase, 64 * 1024);
        EXPECT_TRUE (flash == expectedFlash (c.memory(), 64 * 1024)) << "the flash differs from the image";
        // The simulated chip was filled for 128 KB, twice what the flasher may use. The 16 bytes
        // right after the first 64 KB must still hold the old 0x00, which shows that the erase
        // stopped at the boundary.
        EXPECT_EQ (rig.simulator.readFlash (BootloaderSimulator::flashBase + 64 * 1024, 16), std::vector<uint8_t> (16, 0x00))
            << "flash beyond the erased pages was touched";
        EXPECT_EQ (rig.simulator.getNumRefusedWrites(), 0);
        // Equal counts mean that each block written was read back once. This holds because the
        // files here have no block made up entirely of 0xff; such a block is read without being
        // written, and reads would then outnumber writes.
        EXPECT_EQ (rig.simulator.getNumReads(), rig.simulator.getNumWrites());
    }
    else
    {
        EXPECT_EQ (rig.runWith (hex.file), Downloader::ProgramFailed);
        // The failure is the only state reported: the run did not even pass through connecting, so
        // the file is judged before the line is used.
        EXPECT_EQ (rig.getStates(), std::vector<int> { Downloader::ProgramFailed });

        const auto reports = rig.downloader.takeReports();
        // An ASSERT, because the next line indexes the first report.
        ASSERT_EQ (reports.size(), 1u);
        EXPECT_EQ (reports[0].note, c.refusal);

        EXPECT_EQ (rig.simulator.getNumReceivedBytes(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, RealWorldFiles, testing::Values (
    RealFile { "objcopy of an ELF with types 04 and 05 and a gap", [] { return objcopyHex (elf()); }, elf, {} },
    RealFile { "the same with LF", [] { return objcopyHex (elf(), styled ("\n", false, 16)); }, elf, {} },
    RealFile { "the same with CR LF in lower case", [] { return objcopyHex (elf(), styled ("\r\n", true, 16)); }, elf, {} },
    RealFile { "32-byte records", [] { return objcopyHex (elf(), styled ("\r\n", false, 32)); }, elf, {} },
    RealFile { "odd length with a last record of one byte", [] { return objcopyHex (flat (0x08000000, 20481, 9)); },
               [] { return flat (0x08000000, 20481, 9); }, {} },
    RealFile { "all of the 64 KB", [] { return objcopyHex (flat (0x08000000, 65536, 10)); },
               [] { return flat (0x08000000, 65536, 10); }, {} },
    RealFile { "linked at 0x08020000", [] { return objcopyHex (firmware (0x08020000, 4096, 2)); }, elf,
               "Line 2: data for 0x08020000 lies outside the board's flash" },
    RealFile { "over 64 KB", [] { return objcopyHex (flat (0x08000000, 65537, 3)); }, elf,
               "Line 4099: data for 0x08010000 lies outside the board's flash" },
    RealFile { "a RAM record after the firmware",
               [] { return elfWith (hexRecord (4, 0, { 0x20, 0x00 }) + "\r\n" + hexRecord (0, 0, { 0xde, 0xad, 0xbe, 0xef })); }, elf,
               "Line 816: data for 0x20000000 lies outside the board's flash" },
    RealFile { "an option byte record after the firmware",
               [] { return elfWith (hexRecord (4, 0, { 0x1f, 0xff }) + "\r\n" + hexRecord (0, 0xc000, { 0xec, 0xaa })); }, elf,
               "Line 816: data for 0x1FFFC000 lies outside the board's flash" },
    RealFile { "overlapping records that agree", [] { return elfWith (hexRecord (0, 0, elfStart (8))); }, elf, {} },
    RealFile { "overlapping records that disagree", [] { return elfWith (hexRecord (0, 0, elfStart (8, 3))); }, elf,
               "Line 815: data for 0x08000003 differs from an earlier record" },
    RealFile { "a type 02 file", segmentFile, [] { return flat (0x08001000, 600, 5); }, {} },
    RealFile { "two records on one line", [] { return joinedAt (objcopyHex (elf()), 10); }, elf,
               "Line 10: the line holds a second record" },
    RealFile { "a comment after a record", [] { return joinedAt (objcopyHex (elf()), 700, "  ; end of .text"); }, elf,
               "Line 700: text follows the record's checksum" },
    RealFile { "a download cut off at a line end", [] { return firstLines (objcopyHex (elf()), 500); }, elf,
               "The file ends without an end-of-file record" }
), [] (const testing::TestParamInfo<RealFile>& info) { return nameOf (info.param.name); });

//==============================================================================
// Runs on the line.

TEST (Downloader, PortIsOwnedAndClosedSafely)
{
    // Closing must be harmless at any point: before a port was opened, after an attempt that
    // failed, and twice in a row. A failed attempt must also leave the object able to open a real
    // port afterwards.
    BootloaderSimulator simulator;
    Downloader downloader;

    EXPECT_FALSE (downloader.isPortOpen());
    EXPECT_FALSE (downloader.openPort ("/dev/no-such-serial-port"));
    EXPECT_FALSE (downloader.isPortOpen());
    downloader.closePort();
    downloader.closePort();

    EXPECT_TRUE (downloader.openPort (simulator.getSlavePath()));
    EXPECT_TRUE (downloader.isPortOpen());
    downloader.closePort();
    EXPECT_FALSE (downloader.isPortOpen());
    downloader.closePort();

    // Opening and closing a port is not a run, so the state stays Idle. At this point there is
    // neither a port nor a file, and startRun says so by its return value instead of starting a
    // thread.
    EXPECT_EQ (downloader.getState(), Downloader::Idle);
    EXPECT_FALSE (downloader.isHexFileSelected());
    EXPECT_FALSE (downloader.startRun());   // no port
}

TEST (Downloader, WorkedExampleIsWrittenAndReadBackByteForByte)
{
    Rig rig;
    ASSERT_TRUE (rig.open());
    TempHexFile hex (":0400100001020304E2\r\n:00000001FF\r\n");

    EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete);
    // Writing and reading back share one progress scale. The single block is half of the work when
    // written, so the codes for 10 % to 50 % (4 to 8) come together, then 14 opens the
    // verification and the read brings 9 to 12.
    EXPECT_EQ (rig.getStates(), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 14, 9, 10, 11, 12, 13 }));

    // A command goes out with its complement (0x31 with 0xCE, 0x11 with 0xEE), an address with the
    // exclusive or of its bytes. The 0x03 is the number of bytes less one. The write ends with
    // 0x07, which is 03^01^02^03^04, and the read's count is followed by its complement 0xFC.
    const auto expected = concat ({ connectAndEraseBytes(),
                                    { 0x31, 0xce, 0x08, 0x00, 0x00, 0x10, 0x18, 0x03, 0x01, 0x02, 0x03, 0x04, 0x07 },
                                    { 0x11, 0xee, 0x08, 0x00, 0x00, 0x10, 0x18, 0x03, 0xfc } });
    EXPECT_EQ (rig.simulator.getReceivedBytes(), expected);
    EXPECT_EQ (rig.simulator.readFlash (0x08000010, 4), (std::vector<uint8_t> { 1, 2, 3, 4 }));
    // The four pages are erased although the image fills just four bytes of the first one. The
    // erase covers the whole firmware flash, not the pages that the file happens to touch.
    EXPECT_EQ (rig.simulator.getErasedPages(), (std::vector<int> { 0, 1, 2, 3 }));
    EXPECT_EQ (rig.downloader.getProgress(), 1.0);
}

// With verification off the writes alone make up the full scale, so the one block carries the
// progress through codes 4 to 12 without a break and code 14 does not appear. The bytes on the
// line end with the write.
TEST (Downloader, WithoutVerifyingNothingIsReadBack)
{
    Rig rig;
    ASSERT_TRUE (rig.open());
    TempHexFile hex (":0400100001020304E2\r\n:00000001FF\r\n");
    rig.downloader.setVerifying (false);

    EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete);
    EXPECT_EQ (rig.getStates(), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 }));
    EXPECT_EQ (rig.simulator.getReceivedBytes(),
               concat ({ connectAndEraseBytes(), { 0x31, 0xce, 0x08, 0x00, 0x00, 0x10, 0x18, 0x03, 0x01, 0x02, 0x03, 0x04, 0x07 } }));
    EXPECT_EQ (rig.downloader.getProgress(), 1.0);
}

// An image that was already checked can be handed over so that what was shown is what gets
// written, even if the file changes meanwhile. It serves one run and is then dropped; keeping it
// would make later runs ignore the file.
TEST (Downloader, ACheckedImageIsWrittenByTheNextRunOnly)
{
    // The file on disk says 1 2 3 4; the image handed over says 9 8 7 6.
    TempHexFile onDisk (":0400100001020304E2\r\n:00000001FF\r\n");
    const auto handedOver = imageOf (":0400100009080706CE\r\n:00000001FF\r\n");
    ASSERT_TRUE (handedOver.ok);

    Rig rig;
    ASSERT_TRUE (rig.open());
    rig.downloader.setCheckedImage (handedOver);

    EXPECT_EQ (rig.runWith (onDisk.file), Downloader::Complete);
    EXPECT_EQ (rig.simulator.readFlash (0x08000010, 4), (std::vector<uint8_t> { 9, 8, 7, 6 }));

    // The next run reads the file afresh.
    rig.simulator.powerCycle();
    EXPECT_EQ (rig.runWith (onDisk.file), Downloader::Complete);
    // The simulator counts across both runs, one write each. The bytes read below could not be
    // right without a fresh erase, since 9 8 7 6 stood in these cells before.
    EXPECT_EQ (rig.simulator.getNumWrites(), 2);
    EXPECT_EQ (rig.simulator.readFlash (0x08000010, 4), (std::vector<uint8_t> { 1, 2, 3, 4 }));
}

TEST (Downloader, BlocksOfUpTo256BytesGoOutPaddedToWholeWords)
{
    // 20,481 bytes: 80 full blocks and one of a single byte, padded with 0xFF.
    const auto image = randomBytes (20481, 21);
    Memory memory;
    place (memory, 0x08000000, image);
    TempHexFile hex (objcopyHex (memory));

    Rig rig;
    ASSERT_TRUE (rig.open());
    EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete);

    // The random last byte must differ from 0xff for this count to hold, because a block of
    // nothing but 0xff would be skipped when writing.
    EXPECT_EQ (rig.simulator.getNumWrites(), 81);
    EXPECT_EQ (rig.simulator.getNumReads(), 81);
    EXPECT_EQ (rig.simulator.getNumRefusedWrites(), 0);

    std::vector<uint8_t> lastBlock { image.back(), 0xff, 0xff, 0xff };
    const auto sent = rig.simulator.getReceivedBytes();
    const auto lastWrite = writeBytes (0x08005000, lastBlock);
    const auto lastRead = readBytes (0x08005000, 4);
    // The last write lies in the middle of the stream, with all the reads after it, so it has to
    // be searched for. The last read must be the very end and is compared with the tail. Its
    // address 0x08005000 is the base plus 80 * 256.
    EXPECT_TRUE (std::search (sent.begin(), sent.end(), lastWrite.begin(), lastWrite.end()) != sent.end());
    EXPECT_TRUE (std::equal (lastRead.begin(), lastRead.end(), sent.end() - (long) lastRead.size()));

    // 81 writes of 2 + 5 + 1 + N + 1 bytes, 81 reads of 2 + 5 + 2.
    EXPECT_EQ (sent.size(), connectAndEraseBytes().size() + 81 * 9 + 20484 + 81 * 9);
}

TEST (Downloader, ProgressFollowsTheBytesWrittenAndReadBack)
{
    // 40 blocks: each 10 % is four blocks, written or read.
    Memory memory;
    place (memory, 0x08000000, randomBytes (40 * 256, 8));
    TempHexFile hex (objcopyHex (memory));

    Rig rig;
    std::vector<std::pair<int, int>> codeAtWrite;   // (writes acknowledged, code) at each progress code
    // This replaces whatever observer was set, so it also has to fill rig.states, which getStates
    // reads further down. It is called from the run's thread, hence the lock, and the counters are
    // read inside the call, before the run goes on to its next block.
    rig.downloader.stateObserver = [&] (int code)
    {
        const std::lock_guard<std::mutex> sl (rig.lock);
        rig.states.push_back (code);
        // Writes and reads are added up, as progress counts both. The pair says how many blocks
        // had been handled at the moment the code was reported.
        codeAtWrite.emplace_back (rig.simulator.getNumWrites() + rig.simulator.getNumReads(), code);
    };

    ASSERT_TRUE (rig.open());
    EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete);
    EXPECT_EQ (rig.getStates(), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 14, 9, 10, 11, 12, 13 }));

    const std::lock_guard<std::mutex> sl (rig.lock);

    for (const auto& entry : codeAtWrite)
    {
        // Codes 4 to 12 stand for 10 % to 90 %; the others mark steps and have no fixed count.
        // There are 40 writes and 40 reads, so 10 % is 8 of them: code 4 is due after 8, code 8
        // after the 40 writes and code 12 after 72.
        if (entry.second >= 4 && entry.second <= 12)
        {
            EXPECT_EQ (entry.first, (entry.second - 3) * 8) << "code " << entry.second;
        }
    }
}

//==============================================================================
// Blocks that hold only 0xFF, the value the erase leaves, are not written; the
// read-back still checks them.

struct ErasedBlockCase
{
    const char* name;
    std::vector<uint8_t> image;     // from 0x08000000
    // Written and skipped blocks add up to all blocks of the image. The test expects that sum as
    // the number of reads and as numBlocks in the final report.
    int blocksWritten;
    int blocksSkipped;
};

namespace
{
    // 16 KB make 64 blocks of 256 bytes. The boundary between code and fill falls on a block's
    // edge, so exactly 32 are to be written and 32 skipped.
    std::vector<uint8_t> halfPadded()
    {
        // Code in the first half, the linker's 0xFF fill up to the end of the image.
        auto bytes = randomBytes (8 * 1024, 29);
        bytes.resize (16 * 1024, 0xff);
        return bytes;
    }

    std::vector<uint8_t> oneByteSet()
    {
        std::vector<uint8_t> bytes (1024, 0xff);
        // Byte 589 lies in the third of four blocks, away from its edges, and 0xfe differs from
        // 0xff in a single bit. The scan of a block must look at all of its bytes to notice it.
        bytes[2 * 256 + 77] = 0xfe;
        return bytes;
    }
}

class ErasedBlocks : public testing::TestWithParam<ErasedBlockCase> {};

// Skipping a block is right only if the erase really left 0xff there. That is why the flash is
// filled with other bytes beforehand and why the skipped blocks are still read back: an erase that
// failed would show in the verification instead of passing unnoticed.
TEST_P (ErasedBlocks, AreSkippedCountedAndStillReadBack)
{
    const auto& c = GetParam();
    Memory memory;
    place (memory, 0x08000000, c.image);
    TempHexFile hex (objcopyHex (memory));

    Rig rig;
    // The firmware flashed before: only the erase makes its cells 0xFF again.
    rig.simulator.fillFlash (0x08000000, randomBytes (c.image.size(), 31));
    ASSERT_TRUE (rig.open());

    EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete);
    EXPECT_EQ (rig.simulator.getNumWrites(), c.blocksWritten);
    EXPECT_EQ (rig.simulator.getNumReads(), c.blocksWritten + c.blocksSkipped);
    EXPECT_EQ (rig.simulator.readFlash (0x08000000, c.image.size()), c.image);
    // Skipped blocks count as done. In the row that is all fill nothing is written at all, and the
    // progress must still reach 1.0.
    EXPECT_EQ (rig.downloader.getProgress(), 1.0);

    const auto reports = rig.downloader.takeReports();
    ASSERT_FALSE (reports.empty());
    EXPECT_EQ (reports.back().blocksSkipped, c.blocksSkipped);
    EXPECT_EQ (reports.back().numBlocks, c.blocksWritten + c.blocksSkipped);

    // The reports are replayed through RunState in their order, because it builds its lines and
    // outcome from the sequence, not from the last report alone.
    bootloader::RunState state;
    juce::StringArray lines;

    for (const auto& report : reports)
        lines.addArray (state.take (report));

    const auto numBlocks = juce::String (c.blocksWritten + c.blocksSkipped);
    // The note on skipped blocks comes directly before the closing line, so both are addressed
    // from the end; how many progress lines precede them does not matter.
    EXPECT_EQ (lines[lines.size() - 2], juce::String (c.blocksSkipped) + " of " + numBlocks + " blocks skipped as already erased (all 0xFF)");
    EXPECT_EQ (lines[lines.size() - 1], "Programming complete");
    EXPECT_EQ (state.getOutcome(), "Programmed and verified");
    EXPECT_EQ (state.getBlocksSkipped(), c.blocksSkipped);
}

INSTANTIATE_TEST_SUITE_P (Table, ErasedBlocks, testing::Values (
    ErasedBlockCase { "half_of_the_image_is_fill", halfPadded(), 32, 32 },
    ErasedBlockCase { "all_of_the_image_is_fill", std::vector<uint8_t> (4096, 0xff), 0, 16 },
    ErasedBlockCase { "one_byte_that_is_not_0xFF_is_written", oneByteSet(), 1, 3 }),
    [] (const testing::TestParamInfo<ErasedBlockCase>& info) { return nameOf (info.param.name); });

//==============================================================================
struct FailureCase
{
    const char* name;
    BootloaderSimulator::Options options;
    // Only the end of the sequence is compared, so a row can leave out the codes leading up to its
    // failure.
    std::vector<int> lastStates;    // the run's last codes
    // Counts the writes that the bootloader accepted, not the attempts: a refused second block
    // leaves 1.
    int writesAcknowledged;
    Downloader::Cause cause;        // told with the final code
    const char* note;               // the final report's note, which names the step and the cause
};

namespace
{
    // Options for a bootloader that refuses one step. acceptFirst lets that many through before it
    // starts, so 1 spares the first block and hits the second. A count of 1 refuses once and then
    // answers again, which a later attempt or a second run needs to succeed.
    BootloaderSimulator::Options refusing (Step step, int count = -1, int acceptFirst = 0)
    {
        BootloaderSimulator::Options o;
        o.refuse = step;
        o.refuseCount = count;
        o.acceptFirst = acceptFirst;
        return o;
    }

    // A template because the rows pass lambdas with an auto parameter. Each row sets just the
    // option it is about and leaves the rest at their defaults.
    template <typename Setter>
    BootloaderSimulator::Options with (Setter set)
    {
        BootloaderSimulator::Options o;
        set (o);
        return o;
    }
}

class RunFailures : public testing::TestWithParam<FailureCase> {};

// The two blocks lie in different pages, giving four units of work: two writes and two reads. One
// write is 25 %, so a failure at the second write follows codes 4 and 5. Two writes and one read
// are 75 %, so a failure at the second read follows 14, 9 and 10.
TEST_P (RunFailures, EndWithTheirOwnCodeAndNothingFurtherIsSent)
{
    // Two blocks: 0x08000010 and 0x08000200.
    TempHexFile hex (hexRecord (0, 0x0010, { 1, 2, 3, 4 }) + "\n" + hexRecord (0, 0x0200, { 5, 6, 7, 8 }) + "\n:00000001FF\n");
    const auto& c = GetParam();

    Rig rig (c.options);
    ASSERT_TRUE (rig.open());
    rig.runWith (hex.file);

    const auto states = rig.getStates();
    // Must hold before the next line steps back from the end by that many entries.
    ASSERT_GE (states.size(), c.lastStates.size());
    EXPECT_EQ (std::vector<int> (states.end() - (long) c.lastStates.size(), states.end()), c.lastStates);
    EXPECT_EQ (rig.simulator.getNumWrites(), c.writesAcknowledged);

    const auto reports = rig.downloader.takeReports();
    ASSERT_FALSE (reports.empty());
    // The enumeration is cast to int so that a failed comparison prints a number.
    EXPECT_EQ ((int) reports.back().cause, (int) c.cause);
    EXPECT_EQ (reports.back().note, juce::String (c.note));

    // Nothing further is sent after the run's end.
    const auto sent = rig.simulator.getNumReceivedBytes();
    // Waits up to 200 ms for one more byte and expects the wait to fail. The count is taken after
    // the run's end, so a late command, such as a further write after a refusal, would be caught.
    EXPECT_FALSE (rig.simulator.waitForReceivedBytes (sent + 1, 200));
}

namespace
{
    using Cause = Downloader::Cause;
    // Shared by the rows that refuse the command and those that refuse the address: the note names
    // the block concerned, not the part of the exchange that failed.
    const char* const refusedWrite = "The bootloader refused to write 0x08000010 (a read- or write-protected chip refuses it)";
}

// 64 and 65 stand on either side of the longest command list the flasher accepts. A chip that
// cannot be read still completes: a read-protected one reports 14 and then 15, while one without
// the read command reports 16 and has its progress run to 12 on the writes alone. The weak cell
// 0x08000202 is the third byte of the second block, where 7 was written.
INSTANTIATE_TEST_SUITE_P (Table, RunFailures, testing::Values (
    FailureCase { "sync refused once then answered", refusing (Step::sync, 1), { 12, 13 }, 2, Cause::none, "" },
    FailureCase { "Get count 65", with ([] (auto& o) { o.getCountOverride = 65; }), { 1, 20 }, 0,
                  Cause::refused, "The bootloader did not list its commands" },
    FailureCase { "Get count 64", with ([] (auto& o) { o.getCountOverride = 64; }), { 12, 13 }, 2, Cause::none, "" },
    FailureCase { "erase refused", refusing (Step::erase), { 2, 21 }, 0,
                  Cause::refused, "The bootloader refused to erase the flash (a read- or write-protected chip refuses it)" },
    FailureCase { "write command refused", refusing (Step::writeCommand), { 3, 22 }, 0, Cause::refused, refusedWrite },
    FailureCase { "write address refused", refusing (Step::writeAddress), { 3, 22 }, 0, Cause::refused, refusedWrite },
    FailureCase { "second write data refused", refusing (Step::writeData, -1, 1), { 3, 4, 5, 22 }, 1, Cause::refused,
                  "The bootloader refused to write 0x08000200 (a read- or write-protected chip refuses it)" },
    FailureCase { "board stops answering mid-write", with ([] (auto& o) { o.silentAfterWrites = 1; }), { 3, 4, 5, 22 }, 1,
                  Cause::noAnswer, "The board stopped answering while 0x08000200 was written" },
    FailureCase { "weak cell", with ([] (auto& o) { o.weakCells[0x08000202] = 0x00; }), { 14, 9, 10, 23 }, 2,
                  Cause::mismatch, "Flash at 0x08000202 reads 0x00 where 0x07 was written" },
    FailureCase { "read refused after the first", refusing (Step::read, -1, 1), { 14, 9, 10, 23 }, 2,
                  Cause::refused, "The bootloader did not read 0x08000200 back" },
    FailureCase { "read-protected", with ([] (auto& o) { o.readProtected = true; }), { 8, 14, 15, 13 }, 2, Cause::none, "" },
    FailureCase { "no Read Memory command", with ([] (auto& o) { o.offersReadMemory = false; }), { 12, 16, 13 }, 2, Cause::none, "" }
), [] (const testing::TestParamInfo<FailureCase>& info) { return nameOf (info.param.name); });

TEST (Downloader, SynchronisationIsTriedFiftyOneTimes)
{
    BootloaderSimulator::Options silent;
    silent.silent = true;
    // A timing of its own keeps the test short, since the flasher waits out every attempt when
    // nothing answers.
    Rig rig (silent, silentBoardTiming());
    ASSERT_TRUE (rig.open());
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");

    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (rig.runWith (hex.file), Downloader::ConnectFailed);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

    EXPECT_EQ (rig.getStates(), (std::vector<int> { 1, 20 }));

    // The last 0x7F left a wait of its own before the run ended, but on a busy
    // machine the line may not have brought it to the bootloader yet.
    EXPECT_TRUE (rig.simulator.waitForReceivedBytes (51, 10000));
    EXPECT_TRUE (rig.simulator.waitUntilLineIsQuiet (10000));
    EXPECT_EQ (rig.simulator.getReceivedBytes(), std::vector<uint8_t> (51, 0x7f));
    // Just a lower bound: 51 attempts must each have waited their full time, while a busy machine
    // may take any amount longer.
    EXPECT_GE (elapsed, 51.0 * silentBoardTiming().syncWaitMs);
}

// A synchronisation answer that comes late, after the flasher has sent 0x7F once
// or more again: the bootloader takes those as commands (a pair is refused, an
// odd one waits for a second byte), and the run must still get through.
class LateSyncAnswers : public testing::TestWithParam<int> {};

TEST_P (LateSyncAnswers, StillLeadToAFlashedAndVerifiedImage)
{
    BootloaderSimulator::Options options;
    options.syncAnswerHeldForBytes = GetParam();
    auto timing = shortTiming();
    // The wait between two attempts is set here, because the simulator holds back its answer until
    // further attempts have arrived. This wait decides how soon they come.
    timing.syncWaitMs = 100;

    Rig rig (options, timing);
    ASSERT_TRUE (rig.open());
    TempHexFile hex (":0400100001020304E2\r\n:00000001FF\r\n");

    EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete);
    EXPECT_EQ (rig.simulator.readFlash (0x08000010, 4), (std::vector<uint8_t> { 1, 2, 3, 4 }));
    // However many 0x7F were sent, the bootloader synchronised once; the rest reached it as
    // commands and had to be dealt with as such.
    EXPECT_EQ (rig.simulator.getNumSyncs(), 1);

    // The answer came only after the further 0x7F bytes (a loaded machine may add more).
    const auto received = rig.simulator.getReceivedBytes();
    // The number of leading 0x7F bytes, up to the first byte that is something else. One of them
    // is the first attempt, hence 1 plus the parameter as the minimum.
    const auto syncBytes = std::find_if (received.begin(), received.end(), [] (uint8_t b) { return b != 0x7f; }) - received.begin();
    EXPECT_GE (syncBytes, 1 + GetParam());
}

// The values cover odd and even numbers of extra bytes, which leave the bootloader either waiting
// for a second byte or having just refused a pair.
INSTANTIATE_TEST_SUITE_P (Table, LateSyncAnswers, testing::Values (1, 2, 3, 4),
                          [] (const testing::TestParamInfo<int>& info) { return "After" + std::to_string (info.param) + "MoreBytes"; });

// The cell is the last of the four written, so the comparison has to go through the whole block.
// The note gives the cell's own address, the value read and the value expected, not just the
// address of the block.
TEST (Downloader, AWeakCellIsNamedInTheVerifyFailure)
{
    BootloaderSimulator::Options options;
    options.weakCells[0x08000013] = 0x00;
    Rig rig (options);
    ASSERT_TRUE (rig.open());
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");

    EXPECT_EQ (rig.runWith (hex.file), Downloader::VerifyFailed);

    const auto reports = rig.downloader.takeReports();
    ASSERT_FALSE (reports.empty());
    EXPECT_EQ (reports.back().code, Downloader::VerifyFailed);
    EXPECT_EQ (reports.back().note, "Flash at 0x08000013 reads 0x00 where 0x04 was written");
}

TEST (Downloader, MalformedOrMissingFilesSendNothing)
{
    // An empty file, a second line without its colon, and a second record with a wrong checksum.
    // In the latter two the first record is good, which shows that the file is read to its end
    // before anything is sent.
    const juce::String texts[] = { "", ":0400100001020304E2\n0400200005060708BE\n", ":0400100001020304E2\n:0400200005060709BE\n" };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.quoted().toStdString());
        // A new simulator for each text, so that the byte count starts from zero and an earlier
        // text cannot influence a later one.
        Rig rig;
        EXPECT_TRUE (rig.open());
        TempHexFile hex (text);

        EXPECT_EQ (rig.runWith (hex.file), Downloader::ProgramFailed);
        EXPECT_EQ (rig.getStates(), std::vector<int> { 22 });
        EXPECT_EQ (rig.simulator.getNumReceivedBytes(), 0u);
    }

    Rig rig;
    ASSERT_TRUE (rig.open());
    EXPECT_EQ (rig.runWith (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such-firmware.hex")),
               Downloader::ProgramFailed);
    EXPECT_EQ (rig.simulator.getNumReceivedBytes(), 0u);
}

TEST (Downloader, ProgramRightAfterARunStartsANewRun)
{
    Downloader::Timing pausing = shortTiming();
    // The pause makes the run's thread stay alive for a while after a report. It is long enough
    // here for the second start to be likely to fall into it.
    pausing.reportPauseMs = 300;        // for a window that reads only the latest code

    Rig rig ({}, pausing);
    ASSERT_TRUE (rig.open());
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");

    EXPECT_EQ (rig.runWith (hex.file), Downloader::Complete);

    // The thread may still rest after its final report; a new run starts anyway.
    rig.simulator.powerCycle();
    rig.clearStates();
    // Starts with the file that the first run was given. The new run must count as in progress as
    // soon as this returns, or the wait below would end at once and see the first run's result.
    EXPECT_TRUE (rig.downloader.startRun());
    EXPECT_TRUE (rig.downloader.isRunInProgress());

    EXPECT_TRUE (waitUntil ([&] { return ! rig.downloader.isRunInProgress(); }, 60000));
    EXPECT_EQ (rig.downloader.getState(), Downloader::Complete);
    // One write from each run. A second start that was silently dropped would leave 1, although
    // the state would still read Complete.
    EXPECT_EQ (rig.simulator.getNumWrites(), 2);
}

//==============================================================================
struct StopCase
{
    const char* name;
    BootloaderSimulator::Options options;
    // The step in which the run is to be stopped. The test picks the number of bytes to wait for
    // from this value.
    int waitForState;
    // closed and deleted take the port or the whole object away during the run, while interrupted
    // asks the run to stop and leaves the port open.
    enum How { closed, deleted, interrupted } how;
    int finalCode;          // the step's own failure code, reported once
};

class StoppingRuns : public testing::TestWithParam<StopCase> {};

// A stop has to work from inside any of the run's long waits, whichever step it is in. The step
// then reports its own failure code, and the thread has ended by the time the call returns.
TEST_P (StoppingRuns, EndAtTheNextWaitWithTheirStepsCodeOnce)
{
    const auto& c = GetParam();
    Memory memory;
    place (memory, 0x08000000, randomBytes (16 * 1024, 3));
    TempHexFile hex (objcopyHex (memory));

    // Waits far longer than the test: only the stop request can end them.
    Downloader::Timing timing;
    timing.syncWaitMs = 60000;
    timing.eraseAckMs = 60000;
    timing.readDataMs = 60000;
    timing.commandAckMs = 60000;
    timing.dataAckMs = 60000;

    // The final codes reported; they outlive the Downloader and its thread.
    std::mutex lock;
    std::vector<int> finalCodes;

    BootloaderSimulator simulator (c.options);
    auto downloader = std::make_unique<Downloader>();
    downloader->setTiming (timing);
    // Set before the run starts, because the run's thread calls it. Progress codes are dropped, so
    // the list shows whether a final code was reported twice.
    downloader->stateObserver = [&] (int code)
    {
        const std::lock_guard<std::mutex> sl (lock);

        if (Downloader::isFinalState (code))
            finalCodes.push_back (code);
    };

    ASSERT_TRUE (downloader->openPort (simulator.getSlavePath()));
    downloader->setFile (hex.file);
    ASSERT_TRUE (downloader->startRun());

    // Inside the step: its first bytes have gone out (while verifying: the 64
    // blocks of 2 + 5 + 1 + 256 + 1 bytes, and the first read's command).
    ASSERT_TRUE (waitUntil ([&] { return downloader->getState() == c.waitForState; }, 20000));
    // Bytes sent by then: the first 0x7F while connecting, and 16 up to the end of the erase
    // command. 30 is 14 bytes into the first write: command, address, count and six bytes of data.
    // For verifying, 16 + 64 * 265 + 2 is 16,978. Waiting for the bytes as well as the state makes
    // sure that the step has really begun on the line.
    const auto sentBefore = c.waitForState == Downloader::Connecting ? 1u
                          : c.waitForState == Downloader::Erasing ? 16u
                          : c.waitForState == Downloader::Programming ? 30u : 16u + 64u * 265u + 2u;
    ASSERT_TRUE (simulator.waitForReceivedBytes (sentBefore, 20000));

    const auto started = juce::Time::getMillisecondCounterHiRes();

    if (c.how == StopCase::deleted)
        downloader = nullptr;
    else if (c.how == StopCase::closed)
        downloader->closePort();
    else
        downloader->interruptRun();

    // The limit is far below the 60-second waits set above, so a stop that merely let a wait run
    // out would fail here.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);

    // After deletion there is nothing left to ask; for that row the limit above and the list of
    // final codes are the whole check.
    if (downloader != nullptr)
    {
        EXPECT_FALSE (downloader->isThreadRunning());
        // Only interruptRun leaves the port open, so that the user can start again without
        // choosing it anew.
        EXPECT_EQ (downloader->isPortOpen(), c.how == StopCase::interrupted);
        EXPECT_FALSE (downloader->isRunInProgress());
        EXPECT_EQ (downloader->getState(), c.finalCode);

        // Stopped on request, the run says so; closed under it, it lost its line.
        const auto reports = downloader->takeReports();
        ASSERT_FALSE (reports.empty());
        EXPECT_EQ (reports.back().note, c.how == StopCase::interrupted ? juce::String() : "The serial port was lost during the run");
        EXPECT_EQ ((int) reports.back().cause, (int) (c.how == StopCase::interrupted ? Downloader::Cause::interrupted
                                                                                     : Downloader::Cause::lineLost));
    }

    // Reported before closePort() or the destructor returned, and only once.
    const std::lock_guard<std::mutex> sl (lock);
    EXPECT_EQ (finalCodes, std::vector<int> { c.finalCode });
}

// Each row needs a step that lasts. A silent board holds the connecting, a 30-second delay holds
// the erase, and a line paced at its real speed keeps writing and reading going long enough to be
// caught in the middle. The final codes 20 to 23 belong to connecting, erasing, programming and
// verifying.
INSTANTIATE_TEST_SUITE_P (Table, StoppingRuns, testing::Values (
    StopCase { "while connecting", with ([] (auto& o) { o.silent = true; }), Downloader::Connecting, StopCase::closed, 20 },
    StopCase { "while erasing", with ([] (auto& o) { o.eraseAckDelayMs = 30000; }), Downloader::Erasing, StopCase::closed, 21 },
    StopCase { "while programming", with ([] (auto& o) { o.pacedAtLineSpeed = true; }), Downloader::Programming, StopCase::closed, 22 },
    StopCase { "while verifying", with ([] (auto& o) { o.pacedAtLineSpeed = true; }), Downloader::Verifying, StopCase::closed, 23 },
    StopCase { "deleted while erasing", with ([] (auto& o) { o.eraseAckDelayMs = 30000; }), Downloader::Erasing, StopCase::deleted, 21 },
    StopCase { "interrupted while connecting", with ([] (auto& o) { o.silent = true; }), Downloader::Connecting, StopCase::interrupted, 20 },
    StopCase { "interrupted while programming", with ([] (auto& o) { o.pacedAtLineSpeed = true; }), Downloader::Programming,
               StopCase::interrupted, 22 }
), [] (const testing::TestParamInfo<StopCase>& info) { return nameOf (info.param.name); });

//==============================================================================
// A bootloader stays synchronised after a run, whatever its end: the next run
// (or one after the flasher was started again) goes on to Get at once.

struct SecondRunCase
{
    const char* name;
    BootloaderSimulator::Options options;
    int firstCode;
    bool newDownloader;     // the flasher started again, the board not reset
};

class SecondRuns : public testing::TestWithParam<SecondRunCase> {};

// The board is not reset between the runs, so the second one meets a bootloader that already takes
// 0x7F as a command byte. The run must recognise the refusal of such a pair as a sign of life
// instead of waiting for a new synchronisation.
TEST_P (SecondRuns, CompleteWithoutAReset)
{
    const auto& c = GetParam();
    TempHexFile hex (hexRecord (0, 0x0010, { 1, 2, 3, 4 }) + "\n" + hexRecord (0, 0x0200, { 5, 6, 7, 8 }) + "\n:00000001FF\n");

    Rig rig (c.options);
    ASSERT_TRUE (rig.open());
    EXPECT_EQ (rig.runWith (hex.file), c.firstCode);
    // Marks where the second run's bytes begin in the simulator's record, which goes on across
    // both runs.
    const auto sentInFirstRun = rig.simulator.getNumReceivedBytes();

    std::unique_ptr<Downloader> restarted;
    auto* downloader = &rig.downloader;

    if (c.newDownloader)
    {
        // The first Downloader must let go of the port before another opens it. The simulator
        // itself stays as it is, so the new object knows nothing of a bootloader that is still
        // synchronised.
        rig.downloader.closePort();
        rig.simulator.resetLineSettings();
        restarted = std::make_unique<Downloader>();
        restarted->setTiming (shortTiming());
        ASSERT_TRUE (restarted->openPort (rig.simulator.getSlavePath()));
        downloader = restarted.get();
    }

    downloader->setFile (hex.file);
    ASSERT_TRUE (downloader->startRun());
    EXPECT_TRUE (waitUntil ([&] { return ! downloader->isRunInProgress(); }, 30000));
    EXPECT_EQ (downloader->getState(), Downloader::Complete);
    EXPECT_EQ (rig.simulator.readFlash (0x08000200, 4), (std::vector<uint8_t> { 5, 6, 7, 8 }));
    // Still one, from the first run: the second worked on the synchronisation that was left.
    EXPECT_EQ (rig.simulator.getNumSyncs(), 1);

    // The first 0x7F waits for a second byte, the second is refused, and the
    // Get follows at once.
    const auto sent = rig.simulator.getReceivedBytes();
    // Guards the iterators below, which reach four bytes past the end of the first run.
    ASSERT_GE (sent.size(), sentInFirstRun + 4);
    EXPECT_EQ (std::vector<uint8_t> (sent.begin() + (long) sentInFirstRun, sent.begin() + (long) sentInFirstRun + 4),
               (std::vector<uint8_t> { 0x7f, 0x7f, 0x00, 0xff }));

    if (restarted != nullptr)
        restarted->closePort();
}

// The refusals are limited to one, so the first run fails and the second is answered normally. For
// reading and writing the first block is let through, and the failure comes in the middle of the
// run.
INSTANTIATE_TEST_SUITE_P (Table, SecondRuns, testing::Values (
    SecondRunCase { "after a complete run", {}, Downloader::Complete, false },
    SecondRunCase { "after a verify failure", refusing (Step::read, 1, 1), Downloader::VerifyFailed, false },
    SecondRunCase { "after a write failure", refusing (Step::writeData, 1, 1), Downloader::ProgramFailed, false },
    SecondRunCase { "after an erase failure", refusing (Step::erase, 1), Downloader::EraseFailed, false },
    SecondRunCase { "with the flasher started again", {}, Downloader::Complete, true }
), [] (const testing::TestParamInfo<SecondRunCase>& info) { return nameOf (info.param.name); });

//==============================================================================
// Reading the flash, and starting the firmware.

TEST (Downloader, AReadingRunReadsTheWholeFirmwareFlash)
{
    SKIP_UNDER_WINE ("64 KB read one byte per read through Wine's COM port takes longer than the run may");

    Rig rig;
    const auto old = randomBytes (FirmwareImage::flashSize, 21);
    rig.simulator.fillFlash (BootloaderSimulator::flashBase, old);
    ASSERT_TRUE (rig.open());

    // A reading run needs a port but no file; none was set here.
    ASSERT_TRUE (rig.downloader.startReading());
    ASSERT_TRUE (waitUntil ([&] { return ! rig.downloader.isRunInProgress(); }, 60000));

    EXPECT_EQ (rig.downloader.getState(), Downloader::ReadComplete);
    EXPECT_TRUE (rig.downloader.getFlashRead() == old) << "the bytes read differ from the flash";

    // Connecting, reading in steps of 10 %, and its end; nothing was erased or written.
    EXPECT_EQ (rig.getStates(), (std::vector<int> { 1, 17, 4, 5, 6, 7, 8, 9, 10, 11, 12, 18 }));
    EXPECT_EQ (rig.simulator.getNumErases(), 0);
    EXPECT_EQ (rig.simulator.getNumWrites(), 0);
    // 65,536 bytes in steps of 256 make 256 reads.
    EXPECT_EQ (rig.simulator.getNumReads(), (int) FirmwareImage::flashSize / 256);
}

TEST (Downloader, AReadOfAReadProtectedChipFailsAndSaysWhy)
{
    BootloaderSimulator::Options options;
    options.readProtected = true;
    Rig rig (options);
    ASSERT_TRUE (rig.open());

    ASSERT_TRUE (rig.downloader.startReading());
    ASSERT_TRUE (waitUntil ([&] { return ! rig.downloader.isRunInProgress(); }, 20000));
    EXPECT_EQ (rig.downloader.getState(), Downloader::ReadFailed);
    // After a failed read the result is empty, so a caller cannot mistake a partial or older
    // content for the flash.
    EXPECT_TRUE (rig.downloader.getFlashRead().empty());

    const auto reports = rig.downloader.takeReports();
    ASSERT_FALSE (reports.empty());
    EXPECT_EQ (reports.back().note, "The chip is read-protected: its flash cannot be read");
    EXPECT_EQ ((int) reports.back().cause, (int) Downloader::Cause::refused);
}

struct StartCase
{
    const char* name;
    BootloaderSimulator::Options options;
    int finalCode;
    // Addresses that were really jumped to. A refused command leaves the list empty although its
    // bytes were sent.
    std::vector<uint32_t> goAddresses;     // as the simulator obeyed them
    Downloader::Cause cause;
};

class StartingTheFirmware : public testing::TestWithParam<StartCase> {};

// The firmware may be started only once its bytes have been read back and found equal. A chip that
// cannot be read back ends as StartFailed here, whereas the same chip without the wish to start
// ends as Complete.
TEST_P (StartingTheFirmware, FollowsOnlyAVerifiedWrite)
{
    const auto& c = GetParam();
    Rig rig (c.options);
    rig.downloader.setStartingAfterWriting (true);
    ASSERT_TRUE (rig.open());
    // Two little-endian words, 0x20001000 and 0x08000101: the initial stack pointer and the entry
    // address that stand at the start of a Cortex-M vector table.
    TempHexFile hex (hexRecord (0, 0x0000, { 0x00, 0x10, 0x00, 0x20, 0x01, 0x01, 0x00, 0x08 }) + "\n:00000001FF\n");

    EXPECT_EQ (rig.runWith (hex.file), c.finalCode);
    EXPECT_EQ (rig.simulator.getGoAddresses(), c.goAddresses);

    const auto reports = rig.downloader.takeReports();
    ASSERT_FALSE (reports.empty());
    EXPECT_EQ ((int) reports.back().cause, (int) c.cause);

    // Go was the last command: nothing follows it.
    if (! c.goAddresses.empty())
    {
        const auto received = rig.simulator.getReceivedBytes();
        const auto go = concat ({ { 0x21, 0xde }, addressFrame (0x08000000) });
        ASSERT_GE (received.size(), go.size());
        EXPECT_EQ (std::vector<uint8_t> (received.end() - (long) go.size(), received.end()), go);
    }
}

// The weak cell at 0x08000003 should hold 0x20 and reads 0x00, so that run fails in the
// verification and ends with its own code before a start is considered.
INSTANTIATE_TEST_SUITE_P (Table, StartingTheFirmware, testing::Values (
    StartCase { "verified", {}, Downloader::Complete, { 0x08000000 }, Downloader::Cause::none },
    StartCase { "read-protected", with ([] (auto& o) { o.readProtected = true; }), Downloader::StartFailed, {},
                Downloader::Cause::notVerified },
    StartCase { "go refused", refusing (Step::go), Downloader::StartFailed, {}, Downloader::Cause::refused },
    StartCase { "verify failed", with ([] (auto& o) { o.weakCells[0x08000003] = 0x00; }), Downloader::VerifyFailed, {},
                Downloader::Cause::mismatch }
), [] (const testing::TestParamInfo<StartCase>& info) { return nameOf (info.param.name); });

//==============================================================================
// What a run's reports amount to, as the window and tavolinctl show it.

namespace
{
    // Builds a report from its first three fields; the counts of blocks keep their defaults, so no
    // line about skipped blocks is expected in the cases below.
    Downloader::Report at (int code, const juce::String& note = {}, Downloader::Cause cause = Downloader::Cause::none)
    {
        return { code, note, cause };
    }

    // Feeds the reports to a new RunState one by one. The lines are added to the caller's list,
    // and the state as it stands at the end is returned.
    bootloader::RunState replay (const std::vector<Downloader::Report>& reports, juce::StringArray& lines)
    {
        bootloader::RunState state;

        for (const auto& report : reports)
            lines.addArray (state.take (report));

        return state;
    }
}

// The same code reads differently by the step it falls in: 4 means 10 % of programming after 3,
// but 10 % of reading after 17. The percentage is (code - 3) * 10, so 10 gives 70. An interrupted
// run keeps its last percentage, and a completed one shows 100 whatever the last code was.
TEST (RunState, OneDescriptionOfTheRunsStates)
{
    using Cause = Downloader::Cause;

    struct Case
    {
        const char* name;
        std::vector<Downloader::Report> reports;
        juce::StringArray lines;
        int percent;
        juce::String text;          // what a bar says at the end
        // The note that explains the outcome, also shown as a line of its own before the closing
        // one. It stays empty after success and after an interruption, where the text says enough.
        juce::String reason;
    };

    const Case cases[] = {
        { "written and read back", { at (1), at (2), at (3), at (4), at (8), at (14), at (9), at (12), at (13) },
          { "Waiting to connect...", "Erasing Flash...", "Programming Flash... 0%", "Programming Flash... 10%",
            "Programming Flash... 50%", "Verifying Flash...", "Verifying Flash... 60%", "Verifying Flash... 90%",
            "Programming complete" },
          100, "Programmed and verified", {} },
        { "half way, reading back", { at (1), at (2), at (3), at (8), at (14), at (10) },
          { "Waiting to connect...", "Erasing Flash...", "Programming Flash... 0%", "Programming Flash... 50%",
            "Verifying Flash...", "Verifying Flash... 70%" },
          70, "Verifying Flash... 70%", {} },
        { "a refused file", { at (22, "Line 2: data for 0x08020000 lies outside the board's flash", Cause::fileRefused) },
          { "Line 2: data for 0x08020000 lies outside the board's flash", "File refused, nothing sent" },
          0, "File refused, nothing sent", "Line 2: data for 0x08020000 lies outside the board's flash" },
        { "interrupted while writing", { at (1), at (2), at (3), at (5), at (22, {}, Cause::interrupted) },
          { "Waiting to connect...", "Erasing Flash...", "Programming Flash... 0%", "Programming Flash... 20%",
            "Interrupted: the board must be flashed again" },
          20, "Interrupted: the board must be flashed again", {} },
        { "interrupted while connecting", { at (1), at (20, {}, Cause::interrupted) },
          { "Waiting to connect...", "Interrupted before anything was erased" },
          0, "Interrupted before anything was erased", {} },
        { "read-protected", { at (1), at (2), at (3), at (8), at (14), at (15), at (13) },
          { "Waiting to connect...", "Erasing Flash...", "Programming Flash... 0%", "Programming Flash... 50%",
            "Verifying Flash...", "Flash could not be verified: the chip is read-protected", "Programming complete" },
          100, "Programmed, not verified", "Flash could not be verified: the chip is read-protected" },
        { "a read", { at (1), at (17), at (4), at (12), at (18) },
          { "Waiting to connect...", "Reading Flash...", "Reading Flash... 10%", "Reading Flash... 90%", "Reading complete" },
          100, "Flash read", {} },
        { "started", { at (1), at (2), at (3), at (8), at (14), at (12), at (19), at (13) },
          { "Waiting to connect...", "Erasing Flash...", "Programming Flash... 0%", "Programming Flash... 50%",
            "Verifying Flash...", "Verifying Flash... 90%", "Starting the firmware...", "Programming complete" },
          100, "Programmed, verified and started", {} },
        { "no bootloader", { at (1), at (20, "No bootloader answered: set BOOT0 before applying power, cross TX and RX, and power the board",
                                       Cause::noAnswer) },
          { "Waiting to connect...", "No bootloader answered: set BOOT0 before applying power, cross TX and RX, and power the board",
            "Couldn't connect!" },
          0, "Couldn't connect", "No bootloader answered: set BOOT0 before applying power, cross TX and RX, and power the board" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Fresh for each case, as replay only adds to it.
        juce::StringArray lines;
        const auto state = replay (c.reports, lines);

        // Joined into one text, so that a failure shows both lists in full, including a missing or
        // additional line.
        EXPECT_EQ (lines.joinIntoString ("\n"), c.lines.joinIntoString ("\n"));
        EXPECT_EQ (state.getPercent(), c.percent);
        EXPECT_EQ (state.getText(), c.text);
        EXPECT_EQ (state.getReason(), c.reason);
    }
}

//==============================================================================
TEST (FirmwareImage, SpanSizeAndCrcOfWhatItFills)
{
    // The CRC-32 of zlib and PNG: its check value.
    const juce::String check ("123456789");
    // The length 9 leaves out the terminating zero, which would change the result.
    EXPECT_EQ (bootloader::crc32 (reinterpret_cast<const juce::uint8*> (check.toRawUTF8()), 9), 0xCBF43926u);

    // Two records with a gap, which counts as erased flash.
    const auto image = bootloader::parseHexLines ({ hexRecord (0, 0x0010, { 1, 2, 3, 4 }), hexRecord (0, 0x0104, { 5, 6 }), ":00000001FF" });
    ASSERT_TRUE (image.ok) << image.error;
    EXPECT_EQ (image.getFirstAddress(), 0x08000010u);
    // The last address is inclusive: two bytes at 0x0104 end at 0x0105.
    EXPECT_EQ (image.getLastAddress(), 0x08000105u);

    // The span runs from the first to the last byte of the file, without the padding to whole
    // words that the blocks get. It is 0x106 - 0x10 = 246 bytes long, and the second record starts
    // at index 0x104 - 0x10 = 0xf4.
    auto expected = std::vector<juce::uint8> (0x106 - 0x10, 0xff);
    expected[0] = 1; expected[1] = 2; expected[2] = 3; expected[3] = 4;
    expected[0xf4] = 5; expected[0xf5] = 6;
    EXPECT_EQ (image.getSpanBytes(), expected);
}

TEST (FirmwareImage, IntelHexWrittenReadsBackAsTheSameBytes)
{
    // Across a 64 KB boundary, with a short last record.
    const auto bytes = randomBytes (0x130, 4);
    // 0x130 bytes from 0x0800FF00 reach to 0x0801002F. The upper half of the address changes on
    // the way, so a second address record with 0x0801 is needed after the first 256 bytes.
    const auto text = bootloader::intelHexText (0x0800FF00, bytes);
    EXPECT_TRUE (text.startsWith (":020000040800F2\r\n")) << text;
    EXPECT_TRUE (text.contains (":020000040801F1\r\n")) << text;
    EXPECT_TRUE (text.endsWith (":00000001FF\r\n"));

    const auto image = FirmwareImage::fromHexText (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // Writing the text has no limit of its own, while the reader accepts only the board's flash.
    // The refusal names 0x08010000, the first address beyond it, which also shows that the second
    // address record was understood.
    ASSERT_FALSE (image.ok);    // it reaches beyond the board's 64 KB of flash ...
    EXPECT_TRUE (image.error.contains ("0x08010000")) << image.error;

    // ... which the 64 KB at the start of the flash do not.
    const auto flash = randomBytes (FirmwareImage::flashSize, 5);
    const auto whole = bootloader::intelHexText (FirmwareImage::flashStart, flash);
    const auto read = FirmwareImage::fromHexText (whole.toRawUTF8(), whole.getNumBytesAsUTF8());
    ASSERT_TRUE (read.ok) << read.error;
    // The flash is filled from its first to its last byte, so the span must equal the input in
    // length as well as in content, with nothing filled in.
    EXPECT_EQ (read.getSpanBytes(), flash);
}
