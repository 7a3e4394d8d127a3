/*
    Runs the fuzz targets' property checks, built with the ordinary compiler, over
    every seed in tests/fuzz/corpus (which also keeps the inputs that once broke a
    property), and pins down the firmware reader's refusal of stray characters.
*/

#include "bootloader/Downloader.h"

#include <gtest/gtest.h>

#include <cstdint>

// Targets such as CommandLineFuzz.cpp define their entry point as LLVMFuzzerTestOneInput, a name
// one program can hold only once, so here each target goes by a name of its own.
extern "C" int frameReceiverFuzzOneInput (const uint8_t* data, size_t size);
extern "C" int hexReaderFuzzOneInput (const uint8_t* data, size_t size);
extern "C" int initFileReaderFuzzOneInput (const uint8_t* data, size_t size);
extern "C" int commandLineFuzzOneInput (const uint8_t* data, size_t size);

namespace
{
    // The build must define TAVOLIN_FUZZ_CORPUS_DIR as an absolute path, which juce::File expects;
    // each target has one folder below it.
    juce::File corpusFolder (const juce::String& target)
    {
        return juce::File (TAVOLIN_FUZZ_CORPUS_DIR).getChildFile (target);
    }

    // Returns how many files were run, so that a caller can tell a real replay from a missing or
    // empty folder, which gives 0. A broken property aborts the whole test program inside oneInput
    // rather than failing one test.
    int replay (const juce::String& target, int (*oneInput) (const uint8_t*, size_t))
    {
        int count = 0;

        for (const auto& file : corpusFolder (target).findChildFiles (juce::File::findFiles, false))
        {
            juce::MemoryBlock data;
            EXPECT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
            SCOPED_TRACE (file.getFileName().toStdString());
            oneInput (static_cast<const uint8_t*> (data.getData()), data.getSize());
            ++count;
        }

        return count;
    }
}

//==============================================================================
TEST (FuzzCorpus, FrameReceiverSeedsKeepTheirProperties)
{
    // At least ten, not exactly ten: new seeds need no change here, while a wrong folder name
    // fails.
    EXPECT_GE (replay ("frame_receiver", frameReceiverFuzzOneInput), 10);
}

TEST (FuzzCorpus, HexReaderSeedsKeepTheirProperties)
{
    EXPECT_GE (replay ("hex_reader", hexReaderFuzzOneInput), 10);
}

TEST (FuzzCorpus, InitFileReaderSeedsKeepTheirProperties)
{
    EXPECT_GE (replay ("init_file_reader", initFileReaderFuzzOneInput), 10);
}

TEST (FuzzCorpus, CommandLineSeedsKeepTheirProperties)
{
    EXPECT_GE (replay ("command_line", commandLineFuzzOneInput), 10);
}

//==============================================================================
TEST (HexReader, RefusesStrayCharactersInsideARecord)
{
    struct Case
    {
        const char* name;
        const char* line;
        bool ok;
    };

    // The good record's bytes before its checksum add up to 0x1E, and 0x1E + 0xE2 = 0x100, so its
    // checksum holds. The stray characters inside a record each replace one digit, which keeps the
    // line's length right: a length check alone would not catch them.
    const Case cases[] = {
        { "all digits",              ":0400100001020304E2",        true },
        { "blanks after the checksum", ":0400100001020304E2 \t",    true },
        { "after the checksum",      ":0400100001020304E2 ;x",     false },
        { "in the byte count",       ":(400100001020304E2",        false },
        { "in the address",          ":04 0100001020304E2",        false },
        { "in the record type",      ":040010(001020304E2",        false },
        { "in the data",             ":0400100001020G04E2",        false },
        { "in the checksum",         ":0400100001020304-2",        false },
        { "in an end of file line",  ":00000001FG",                false },
    };

    for (const auto& c : cases)
    {
        juce::StringArray lines;
        lines.add (c.line);
        // A valid data record and end of file line follow, so a refusal comes from the line under
        // test.
        lines.add (":0400200005060708C2");
        lines.add (":00000001FF");
        const auto image = bootloader::parseHexLines (lines);
        EXPECT_EQ (image.ok, c.ok) << c.name << ": " << image.error;
    }
}
