/*
    The init file's bytes and its text. The text has CR LF line ends and leaves
    out the last line's end, which writing adds. The bytes are in the file's
    format: UTF-8 (with or without a byte-order mark) or Windows-1252, with CR LF
    or LF line ends, so that a file opened and saved keeps the bytes of every
    line that did not change. A file on disk is only ever replaced by a
    complete new one.
*/

#pragma once

#include <juce_core/juce_core.h>

namespace initfile
{

/** The line end of the text, and of the files the program writes. */
constexpr const char* lineEnd = "\r\n";

/** How a text is written as bytes: what the program writes in a new file
    (UTF-8 without a byte-order mark, CR LF line ends), or what a file opened
    had. */
struct FileFormat
{
    enum class Encoding
    {
        utf8,
        windows1252     // the single-byte Western encoding of older Windows editors
    };

    Encoding encoding = Encoding::utf8;
    bool byteOrderMark = false;     // a UTF-8 file that began with one
    bool lfLineEnds = false;        // every line ended with LF alone; otherwise CR LF

    bool operator== (const FileFormat& other) const noexcept
    {
        return encoding == other.encoding && byteOrderMark == other.byteOrderMark && lfLineEnds == other.lfLineEnds;
    }
};

/** The largest file that is read. */
constexpr juce::int64 maxFileSize = 1024 * 1024;

/** The reason of a save that could not write the file. */
constexpr const char* notWrittenReason = "it could not be written";

//==============================================================================
/** Reads the bytes of a file as saveText writes them, so that a file saved by
    the program reads back as the same text, and says how it was written:
    UTF-8 with or without a byte-order mark, or else Windows-1252; lines ended
    by CR LF or LF (each made CR LF in the text), the last line's end left out.
    Bytes over maxFileSize, none, control characters other than tab, a
    byte-order mark with what is not UTF-8 after it, or a lone CR fail, with
    the reason; the text and the format are then left as they were. */
juce::Result readFileText (const void* data, size_t size, juce::String& text, FileFormat& format);

/** Reads a file so (a file that cannot be read fails too). */
juce::Result readFileText (const juce::File& file, juce::String& text, FileFormat& format);

/** The bytes of a text in a format: every line (a lone LF or CR LF in the text
    ends one) ended by the format's line end, one more at the end. Fails,
    naming the line, when a character has no place in the format's encoding. */
juce::Result toFileBytes (const juce::String& text, const FileFormat& format, juce::MemoryBlock& bytes);

/** The bytes of a new file for a text (UTF-8, CR LF). */
juce::MemoryBlock toFileBytes (const juce::String& text);

/** Writes a text as an init file in a format (toFileBytes). The new content
    goes to a temporary file beside the target, which replaces the target only
    once it is complete; on failure (the reason given) the target stays as it
    was. Missing parent folders are made. */
juce::Result saveText (const juce::File& file, const juce::String& text, const FileFormat& format);

/** Writes a text as a new init file (UTF-8, CR LF). */
juce::Result saveText (const juce::File& file, const juce::String& text);

//==============================================================================
/** The lines of a text, each with its line end: CR LF, a lone LF or a lone CR
    each end a line, and every line but the last ends with CR LF. */
juce::StringArray splitLines (const juce::String& text);

/** The lines of a text with their line ends left out, numbered from 0 as the
    lines of the saved file from 1. */
juce::StringArray textLines (const juce::String& text);

} // namespace initfile
