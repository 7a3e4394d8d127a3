/*
    Fuzz target: the firmware file reader fed arbitrary files.

    Each input is written to a file and read with flasher::readHexFile, the
    reading and checking that a flashing run does before it sends anything. The
    file is either refused (nothing is sent), or every record the programming step
    would send matches a valid record of the file: a line of type 00 with at least
    one data byte, hexadecimal digits in every field, enough characters for its
    byte count and a right record checksum, and the same address and data.
    An accepted file also sends every such valid data record.

    The lines and records are read here again, independently of the reader.
*/

#include "flasher/Downloader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{
    void check (bool condition, const char* what, int lineIndex)
    {
        if (condition)
            return;

        std::fprintf (stderr, "hex reader: %s (line index %d)\n", what, lineIndex);
        std::abort();
    }

    //==============================================================================
    /** Lines end at LF, CR or CR LF; a terminator at the very end leaves one
        more, empty, line; an empty text has no lines. */
    std::vector<juce::String> splitLines (const juce::String& text)
    {
        std::vector<juce::String> lines;
        const int length = text.length();

        if (length == 0)
            return lines;

        juce::String current;
        int i = 0;

        for (;;)
        {
            if (i == length)
            {
                lines.push_back (current);
                return lines;
            }

            const auto c = text[i++];

            if (c == '\n' || c == '\r')
            {
                if (c == '\r' && i < length && text[i] == '\n')
                    ++i;

                lines.push_back (current);
                current.clear();

                if (i == length)
                {
                    lines.push_back ({});
                    return lines;
                }
            }
            else
            {
                current += juce::String::charToString (c);
            }
        }
    }

    int digitValue (juce::juce_wchar c)
    {
        if (c >= '0' && c <= '9')  return (int) (c - '0');
        if (c >= 'a' && c <= 'f')  return (int) (c - 'a' + 10);
        if (c >= 'A' && c <= 'F')  return (int) (c - 'A' + 10);
        return -1;
    }

    /** The byte written as two hexadecimal digits at pos, or -1. */
    int byteAt (const juce::String& line, int pos)
    {
        if (pos + 2 > line.length())
            return -1;

        const int high = digitValue (line[pos]);
        const int low = digitValue (line[pos + 1]);
        return (high < 0 || low < 0) ? -1 : high * 16 + low;
    }

    struct Record
    {
        bool valid = false;
        int type = -1;
        int address = 0;
        std::vector<uint8_t> data;
    };

    /** One Intel HEX record, read strictly; characters after the checksum are
        not part of the record. */
    Record readRecord (const juce::String& line)
    {
        Record record;

        if (line.length() < 11 || line[0] != ':')
            return record;

        const int count = byteAt (line, 1);
        const int addressHigh = byteAt (line, 3);
        const int addressLow = byteAt (line, 5);
        const int type = byteAt (line, 7);

        if (count < 0 || addressHigh < 0 || addressLow < 0 || type < 0)
            return record;

        int sum = count + addressHigh + addressLow + type;

        for (int k = 0; k < count; ++k)
        {
            const int value = byteAt (line, 9 + 2 * k);

            if (value < 0)
                return record;

            record.data.push_back ((uint8_t) value);
            sum += value;
        }

        const int checksum = byteAt (line, 9 + 2 * count);

        if (checksum < 0 || ((sum + checksum) & 0xff) != 0)
            return record;

        record.valid = true;
        record.type = type;
        record.address = addressHigh * 256 + addressLow;
        return record;
    }

    bool isValidDataRecord (const Record& r)
    {
        return r.valid && r.type == 0 && ! r.data.empty();
    }

    juce::File inputFile()
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("hex_reader_fuzz_" + juce::String ((int) getpid()) + ".hex");
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const juce::File file = inputFile();
    static const int removeAtExit = std::atexit ([] { inputFile().deleteFile(); });
    juce::ignoreUnused (removeAtExit);

    check (file.replaceWithData (data, size), "cannot write the input file", -1);

    const auto image = flasher::readHexFile (file);

    if (! image.ok)
    {
        check (image.error.isNotEmpty(), "a refused file has no reason", -1);
        return 0;
    }

    // The text as the reader sees it; decoding is not what is tested here.
    const auto lines = splitLines (juce::String::createStringFromData (data, (int) size));

    check (image.lines.size() == lines.size(), "line count differs", (int) image.lines.size());

    int dataRecords = 0;

    for (size_t k = 0; k < lines.size(); ++k)
    {
        const auto& sent = image.lines[k];
        const auto record = readRecord (lines[k]);

        if (sent.isDataRecord)
        {
            ++dataRecords;
            check (isValidDataRecord (record), "a record would be sent from a line that is no valid data record", (int) k);
            check (sent.address == record.address, "address differs from the line", (int) k);
            check (sent.data == record.data, "data differ from the line", (int) k);
            check (sent.data.size() >= 1 && sent.data.size() <= 255, "data count out of range", (int) k);
        }
        else
        {
            check (sent.data.empty(), "a line that is not sent carries data", (int) k);
            check (! isValidDataRecord (record), "a valid data record would not be sent", (int) k);
        }
    }

    check (dataRecords >= 1 && dataRecords == image.numDataRecords, "data record count differs", -1);
    return 0;
}
