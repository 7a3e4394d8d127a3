/*
    Fuzz target: the init file reader fed the bytes of a file as the user opens it.

    The bytes are read with initfile::readFileText, as InitFileMaker's Open
    does, and the text's lines are read for the System controls and for the
    lines kept as written. The bytes are also looked at here again, plainly and
    independently, and the two must agree:

    - a file opens exactly when it is at most 1 MB, holds something after an
      optional byte-order mark, has no CR without an LF after it, no control
      byte but tab, CR and LF, and is well-formed UTF-8 wherever it has a
      byte-order mark; a refused file has a reason and leaves the text and the
      format as they were;
    - a file that opens is read as UTF-8 when it is well-formed UTF-8, else as
      Windows-1252; it keeps its byte-order mark, and its LF line ends when
      no line ends with CR LF;
    - written back unchanged in its format, every line keeps its bytes: the
      file comes back byte for byte but for a line end added to its last line
      and CR LF in the place of lone LFs in a file of mixed line ends; read
      again, those bytes give the same text and format;
    - the text's lines are the file's lines: as the document holds them (each
      but the last ended by CR LF) they make the text again, and without their
      ends there is one for each line end of the file written back;
    - the System controls get values they can show, and a value read is
      written as a line that reads back as that value;
    - the lines kept as written are lines of the text, each once, in order,
      each with a reason, and look like directives; a trigger line that is
      read (trigger number 1 to 16, not kept) reads back as written.
*/

#include "initfile/Directives.h"
#include "initfile/FileBytes.h"
#include "initfile/TriggerLine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    void check (bool condition, const char* what)
    {
        if (condition)
            return;

        std::fprintf (stderr, "init file reader: %s\n", what);
        std::abort();
    }

    const std::string byteOrderMark ("\xef\xbb\xbf");

    /** Well-formed UTF-8 by the ranges of each byte of a sequence: no overlong
        form, no surrogate, nothing above U+10FFFF. */
    bool isWellFormedUtf8 (const std::string& bytes)
    {
        size_t i = 0;

        const auto within = [&bytes] (size_t at, int low, int high)
        {
            return at < bytes.size() && (uint8_t) bytes[at] >= low && (uint8_t) bytes[at] <= high;
        };

        while (i < bytes.size())
        {
            const auto b = (uint8_t) bytes[i];
            size_t length = 0;

            if (b <= 0x7f)
                length = 1;
            else if (b >= 0xc2 && b <= 0xdf)
                length = within (i + 1, 0x80, 0xbf) ? 2 : 0;
            else if (b == 0xe0)
                length = within (i + 1, 0xa0, 0xbf) && within (i + 2, 0x80, 0xbf) ? 3 : 0;
            else if ((b >= 0xe1 && b <= 0xec) || b == 0xee || b == 0xef)
                length = within (i + 1, 0x80, 0xbf) && within (i + 2, 0x80, 0xbf) ? 3 : 0;
            else if (b == 0xed)
                length = within (i + 1, 0x80, 0x9f) && within (i + 2, 0x80, 0xbf) ? 3 : 0;
            else if (b == 0xf0)
                length = within (i + 1, 0x90, 0xbf) && within (i + 2, 0x80, 0xbf) && within (i + 3, 0x80, 0xbf) ? 4 : 0;
            else if (b >= 0xf1 && b <= 0xf3)
                length = within (i + 1, 0x80, 0xbf) && within (i + 2, 0x80, 0xbf) && within (i + 3, 0x80, 0xbf) ? 4 : 0;
            else if (b == 0xf4)
                length = within (i + 1, 0x80, 0x8f) && within (i + 2, 0x80, 0xbf) && within (i + 3, 0x80, 0xbf) ? 4 : 0;

            if (length == 0)
                return false;

            i += length;
        }

        return true;
    }

    /** What the reader must make of a file, looked at byte by byte. */
    struct Expected
    {
        bool opens = false;
        initfile::FileFormat format;
        std::string writtenBack;        // the bytes it is saved as, unchanged
        size_t lineEnds = 0;            // in writtenBack
    };

    Expected expectationFor (const std::string& file)
    {
        Expected e;
        const bool mark = file.compare (0, byteOrderMark.size(), byteOrderMark) == 0;
        const auto body = mark ? file.substr (byteOrderMark.size()) : file;

        if (file.size() > (size_t) initfile::maxFileSize || body.empty())
            return e;

        bool crLf = false, loneLf = false;

        for (size_t i = 0; i < body.size(); ++i)
        {
            const auto c = (uint8_t) body[i];
            const bool crBefore = i > 0 && body[i - 1] == '\r';

            if (c == '\r' && (i + 1 == body.size() || body[i + 1] != '\n'))
                return e;

            if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
                return e;

            if (c == '\n')
                (crBefore ? crLf : loneLf) = true;
        }

        const bool utf8 = isWellFormedUtf8 (body);

        if (mark && ! utf8)
            return e;

        e.opens = true;
        e.format.byteOrderMark = mark;
        e.format.encoding = utf8 ? initfile::FileFormat::Encoding::utf8 : initfile::FileFormat::Encoding::windows1252;
        e.format.lfLineEnds = loneLf && ! crLf;

        const std::string end = e.format.lfLineEnds ? "\n" : "\r\n";
        e.writtenBack = mark ? byteOrderMark : std::string();

        for (size_t i = 0; i < body.size(); ++i)
        {
            if (body[i] == '\n')
            {
                e.writtenBack += end;
                ++e.lineEnds;
            }
            else if (body[i] != '\r')
            {
                e.writtenBack += body[i];
            }
        }

        if (body.back() != '\n')
        {
            e.writtenBack += end;
            ++e.lineEnds;
        }

        return e;
    }

    std::string toStdString (const juce::MemoryBlock& block)
    {
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    void checkLines (const juce::String& text, const juce::StringArray& textLines, size_t lineEnds)
    {
        // As the document holds them.
        const auto lines = initfile::splitLines (text);
        check (lines.joinIntoString ({}) == text, "the lines do not make the text");

        for (int i = 0; i < lines.size(); ++i)
        {
            const auto& line = lines[i];
            const bool last = i == lines.size() - 1;
            const auto content = line.endsWith ("\r\n") ? line.dropLastCharacters (2) : line;

            check (last || line.endsWith ("\r\n"), "a line but the last has no CR LF");
            check (! content.containsAnyOf ("\r\n"), "a line holds a line end within it");
        }

        // Without their ends, one for each line of the file written (but for
        // an empty text, a file of one empty line, which has none).
        check ((size_t) textLines.size() == (text.isEmpty() ? 0 : lineEnds), "the text lines are not the file's lines");

        for (int i = 0; i < lines.size(); ++i)
            check (textLines[i] == lines[i].trimCharactersAtEnd ("\r\n"), "a text line differs from its line");
    }

    void checkSettings (const juce::StringArray& lines)
    {
        using initfile::Group;
        const auto settings = initfile::readSystemSettings (lines);

        check (settings.serialComm >= 1 && settings.serialComm <= 7, "a Serial Comm. item out of range");
        check (settings.sampleRate >= 1 && settings.sampleRate <= 3, "a sample rate item out of range");
        check (settings.volume >= -20 && settings.volume <= 10, "a volume out of range");

        const std::pair<Group, int> values[] = {
            { Group::serialComm, settings.serialComm },
            { Group::sampleRate, settings.sampleRate },
            { Group::volume, settings.volume },
            { Group::ampPower, settings.ampPower ? 1 : 0 },
        };

        for (const auto& [group, value] : values)
        {
            const auto line = initfile::directiveLine (group, value);

            if (line.isEmpty())
                continue;

            const auto read = initfile::readDirective (line.trimCharactersAtEnd ("\r\n"));
            check (read.has_value() && read->group == group && read->value == value, "a value read is not written so");
        }
    }

    void checkKeptLines (const juce::StringArray& lines)
    {
        const auto kept = initfile::findLinesKeptAsWritten (lines);
        int previous = -1;
        int k = 0;

        for (const auto& line : kept)
        {
            check (line.index > previous && line.index < lines.size(), "a kept line is out of order or not a line");
            check (line.reason.isNotEmpty(), "a kept line has no reason");
            check (lines[line.index].startsWithChar ('#'), "a kept line does not look like a directive");
            previous = line.index;
        }

        for (int i = 0; i < lines.size(); ++i)
        {
            if (k < kept.size() && kept[k].index == i)
            {
                ++k;
                continue;
            }

            if (initfile::TriggerLine::getTriggerNum (lines[i]) > 0)
                check (initfile::TriggerLine::readsAsWritten (lines[i]), "a trigger line read does not read as written");
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string file (reinterpret_cast<const char*> (data), size);
    const auto expected = expectationFor (file);

    // What a refused file must leave as it was.
    const juce::String before ("before");
    const initfile::FileFormat beforeFormat { initfile::FileFormat::Encoding::windows1252, true, true };
    auto text = before;
    auto format = beforeFormat;

    const auto result = initfile::readFileText (data, size, text, format);
    check (result.wasOk() == expected.opens, result.wasOk() ? "a file opened that must be refused"
                                                            : "a file was refused that must open");

    if (result.failed())
    {
        check (result.getErrorMessage().isNotEmpty(), "a refused file has no reason");
        check (text == before && format == beforeFormat, "a refused file changed the text or the format");
        return 0;
    }

    check (format == expected.format, "the file's format is read wrongly");

    juce::MemoryBlock written;
    check (initfile::toFileBytes (text, format, written).wasOk(), "a text read cannot be written in its own format");
    check (toStdString (written) == expected.writtenBack, "a line does not keep its bytes");

    juce::String textAgain;
    initfile::FileFormat formatAgain;
    check (initfile::readFileText (written.getData(), written.getSize(), textAgain, formatAgain).wasOk(),
           "a file written back does not open");
    check (textAgain == text && formatAgain == format, "a file written back reads differently");

    const auto lines = initfile::textLines (text);
    checkLines (text, lines, expected.lineEnds);
    checkSettings (lines);
    checkKeptLines (lines);
    return 0;
}
