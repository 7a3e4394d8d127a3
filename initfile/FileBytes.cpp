#include "FileBytes.h"

#include <cstdio>
#include <vector>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace initfile
{

namespace
{
    /** Puts a finished file in the target's place in one step, replacing the
        target if there is one; when this fails, the target stays as it was. */
    bool replaceFile (const juce::File& finished, const juce::File& target)
    {
       #if JUCE_WINDOWS
        // The C runtime's rename refuses a target that exists, and takes its
        // paths in the ANSI code page.
        return ::MoveFileExW (finished.getFullPathName().toWideCharPointer(),
                              target.getFullPathName().toWideCharPointer(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
       #else
        return std::rename (finished.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
       #endif
    }

    //==============================================================================
    // Windows-1252: the bytes 0x80 to 0x9F, which differ from Latin-1. The five
    // bytes it leaves undefined stand for the control characters of their own
    // value, as Windows reads them, so that every byte reads and writes back.
    const juce::juce_wchar windows1252High[32] = {
        0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
        0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008d, 0x017d, 0x008f,
        0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
        0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178
    };

    juce::juce_wchar fromWindows1252 (juce::uint8 byte)
    {
        return (byte >= 0x80 && byte < 0xa0) ? windows1252High[byte - 0x80] : (juce::juce_wchar) byte;
    }

    /** The byte of a character in Windows-1252; -1 for one it has no place for. */
    int toWindows1252 (juce::juce_wchar c)
    {
        if (c < 0x80 || (c >= 0xa0 && c <= 0xff))
            return (int) c;

        for (int i = 0; i < 32; ++i)
            if (windows1252High[i] == c)
                return 0x80 + i;

        return -1;
    }

    //==============================================================================
    /** True for UTF-8 as it is written today: no overlong forms, no surrogates,
        nothing above U+10FFFF. */
    bool isUtf8 (const juce::uint8* bytes, size_t size)
    {
        for (size_t i = 0; i < size;)
        {
            const auto first = bytes[i];

            if (first < 0x80)
            {
                ++i;
                continue;
            }

            size_t extra = 0;
            juce::uint32 c = 0, lowest = 0;

            if ((first & 0xe0) == 0xc0)       { extra = 1; c = first & 0x1fu; lowest = 0x80; }
            else if ((first & 0xf0) == 0xe0)  { extra = 2; c = first & 0x0fu; lowest = 0x800; }
            else if ((first & 0xf8) == 0xf0)  { extra = 3; c = first & 0x07u; lowest = 0x10000; }
            else                              return false;

            if (size - i <= extra)
                return false;

            for (size_t k = 1; k <= extra; ++k)
            {
                if ((bytes[i + k] & 0xc0) != 0x80)
                    return false;

                c = (c << 6) | (bytes[i + k] & 0x3fu);
            }

            if (c < lowest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
                return false;

            i += extra + 1;
        }

        return true;
    }

    juce::Result tooLarge()
    {
        return juce::Result::fail ("it is larger than 1 MB");
    }
}

//==============================================================================
juce::Result readFileText (const void* data, size_t size, juce::String& text, FileFormat& fileFormat)
{
    if ((juce::uint64) size > (juce::uint64) maxFileSize)
        return tooLarge();

    auto* bytes = static_cast<const juce::uint8*> (data);
    FileFormat read;

    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        read.byteOrderMark = true;
        bytes += 3;
        size -= 3;
    }

    if (size == 0)
        return juce::Result::fail ("it is empty");

    size_t crLfEnds = 0, lfEnds = 0;

    for (size_t i = 0; i < size; ++i)
    {
        const auto c = bytes[i];

        if (c == '\r' && (i + 1 == size || bytes[i + 1] != '\n'))
            return juce::Result::fail ("it has line ends other than CR LF or LF");

        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return juce::Result::fail ("it is not a text file");

        if (c == '\n')
            ++((i > 0 && bytes[i - 1] == '\r') ? crLfEnds : lfEnds);
    }

    // Without a byte-order mark, a file that is not UTF-8 was written in the
    // single-byte encoding of older Western Windows editors, and is read so.
    if (! isUtf8 (bytes, size))
    {
        if (read.byteOrderMark)
            return juce::Result::fail ("it is not UTF-8 text");

        read.encoding = FileFormat::Encoding::windows1252;
    }

    read.lfLineEnds = lfEnds > 0 && crLfEnds == 0;

    // The text holds CR LF line ends, and leaves out the last line's end,
    // which saving writes.
    std::vector<juce::juce_wchar> characters;
    characters.reserve (size + size / 8 + 1);
    const auto utf8 = read.encoding == FileFormat::Encoding::utf8
                        ? juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) size) : juce::String();
    const auto add = [&characters] (juce::juce_wchar c)
    {
        if (c == '\n' && (characters.empty() || characters.back() != '\r'))
            characters.push_back ('\r');

        characters.push_back (c);
    };

    if (read.encoding == FileFormat::Encoding::utf8)
        for (auto p = utf8.getCharPointer(); ! p.isEmpty();)
            add (p.getAndAdvance());
    else
        for (size_t i = 0; i < size; ++i)
            add (fromWindows1252 (bytes[i]));

    if (characters.size() >= 2 && characters.back() == '\n')
        characters.resize (characters.size() - 2);

    characters.push_back (0);
    text = juce::String (juce::CharPointer_UTF32 (characters.data()));
    fileFormat = read;
    return juce::Result::ok();
}

juce::Result readFileText (const juce::File& file, juce::String& text, FileFormat& fileFormat)
{
    if (file.getSize() > maxFileSize)
        return tooLarge();

    juce::FileInputStream in (file);
    juce::MemoryBlock block;

    if (in.openedOk())
        in.readIntoMemoryBlock (block, (ssize_t) maxFileSize + 1);

    if (! in.openedOk() || in.getStatus().failed())
        return juce::Result::fail ("it could not be read");

    return readFileText (block.getData(), block.getSize(), text, fileFormat);
}

//==============================================================================
juce::Result toFileBytes (const juce::String& text, const FileFormat& fileFormat, juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream out (text.getNumBytesAsUTF8() + 64);
    const char* const end = fileFormat.lfLineEnds ? "\n" : lineEnd;

    if (fileFormat.encoding == FileFormat::Encoding::utf8)
    {
        if (fileFormat.byteOrderMark)
            out.write ("\xef\xbb\xbf", 3);

        // Byte by byte: CR and LF never occur inside a UTF-8 sequence.
        for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        {
            if (*p == '\r' && p[1] == '\n')
                continue;       // the LF writes the line end

            if (*p == '\n')
                out << end;
            else
                out.writeByte (*p);
        }
    }
    else
    {
        int lineNumber = 1;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c == '\r' && *p == '\n')
                continue;

            if (c == '\n')
            {
                out << end;
                ++lineNumber;
                continue;
            }

            const auto byte = toWindows1252 (c);

            if (byte < 0)
                return juce::Result::fail ("line " + juce::String (lineNumber) + " has " + juce::String::charToString (c)
                                           + ", which Windows-1252 cannot hold");

            out.writeByte ((char) byte);
        }
    }

    out << end;
    bytes = out.getMemoryBlock();
    return juce::Result::ok();
}

juce::MemoryBlock toFileBytes (const juce::String& text)
{
    juce::MemoryBlock bytes;
    toFileBytes (text, FileFormat(), bytes);
    return bytes;
}

juce::Result saveText (const juce::File& file, const juce::String& text, const FileFormat& fileFormat)
{
    const auto notWritten = juce::Result::fail (notWrittenReason);
    juce::MemoryBlock bytes;

    if (const auto encoded = toFileBytes (text, fileFormat, bytes); encoded.failed())
        return encoded;

    if (file.isDirectory() || ! file.getParentDirectory().createDirectory())
        return notWritten;

    const auto temp = file.getSiblingFile ("." + file.getFileName() + ".saving").getNonexistentSibling (false);

    {
        juce::FileOutputStream out (temp);

        if (! out.openedOk())
            return notWritten;

        const bool written = out.write (bytes.getData(), bytes.getSize());
        out.flush();

        if (! written || out.getStatus().failed())
        {
            temp.deleteFile();
            return notWritten;
        }
    }

    // A short write does not always show in the stream's status.
    if (temp.getSize() != (juce::int64) bytes.getSize() || ! replaceFile (temp, file))
    {
        temp.deleteFile();
        return notWritten;
    }

    return juce::Result::ok();
}

juce::Result saveText (const juce::File& file, const juce::String& text)
{
    return saveText (file, text, FileFormat());
}

//==============================================================================
juce::StringArray splitLines (const juce::String& text)
{
    juce::StringArray lines;
    auto start = text.getCharPointer();

    for (auto p = start; ! p.isEmpty();)
    {
        const auto end = p;
        const auto c = p.getAndAdvance();

        if (c == '\r' || c == '\n')
        {
            if (c == '\r' && *p == '\n')
                ++p;

            lines.add (juce::String (start, end) + lineEnd);
            start = p;
        }
    }

    if (! start.isEmpty())
        lines.add (juce::String (start));

    return lines;
}

juce::StringArray textLines (const juce::String& text)
{
    juce::StringArray result;

    if (text.isEmpty())
        return result;

    // Every LF ends a line; what follows the last one is the last line.
    auto start = text.getCharPointer();

    for (auto p = start; ! p.isEmpty(); ++p)
    {
        if (*p == '\n')
        {
            result.add (juce::String (start, p).trimCharactersAtEnd ("\r"));
            start = p + 1;
        }
    }

    result.add (juce::String (start).trimCharactersAtEnd ("\r"));
    return result;
}

} // namespace initfile
