/*
    The init file document: an ordered list of strings whose plain
    concatenation is the file's text. In a document the program builds,
    directives come first (a new one at the top, a changed one on its line),
    then the trigger lines by trigger number, then the comment block; a
    document opened from a file, or typed into, keeps every other line where
    it stands, and is saved in the form its file had.

    The document knows its file, whether it has changed since it was last
    opened or saved, and broadcasts a change message whenever either changes.
*/

#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace initmaker
{

class InitDocument : public juce::FileBasedDocument
{
public:
    /** A new document: only the comment block, no file, nothing changed. */
    InitDocument();

    /** Goes back to a new document. */
    void reset();

    const juce::StringArray& getLines() const noexcept    { return lines; }
    int size() const noexcept                             { return lines.size(); }
    const juce::String& operator[] (int index) const      { return lines.getReference (index); }

    //==============================================================================
    /** Sets a directive: the new line, if it is not empty, takes the place of
        the group's line that is read (or else the group's first line: a line
        that begins with one of the keywords); the group's other lines go. A
        group without a line gets its new line where the program puts new
        directives: above the other directives and trigger lines, at the top
        of the files it writes. */
    void setDirective (const juce::StringArray& keywords, const juce::String& line);

    /** The directives of the four system controls. The arguments are the item
        id of the Serial Comm. box (1 to 7), the item id of the Audio Sample Rate
        box (1 to 3), the Output Volume in dB and the Audio Amp Power state. */
    void setSerialComm (int itemId);
    void setSampleRate (int itemId);
    void setOutputVolume (int decibels);
    void setAmpPower (bool on);

    //==============================================================================
    /** Puts a trigger line in before the first line of a higher trigger number
        or the first line of the comment block, whichever comes first; at the end
        when there is neither. The caller makes sure the trigger has no line yet. */
    void insertTriggerLine (const juce::String& line, int triggerNumber);

    /** Removes the line at the index; does nothing for an index beyond the end. */
    void deleteLine (int index);

    /** The index of the first trigger line of this trigger number, or -1. */
    int findTrigger (int triggerNumber) const;

    //==============================================================================
    /** The document's text: all lines in order, whole. */
    juce::String getText() const;

    /** The lines of the text with their line ends left out, numbered from 0 as
        the lines of the saved file from 1. */
    juce::StringArray getTextLines() const;

    /** Makes a text the document, as the user typed it: CR LF, a lone LF or a
        lone CR each end a line, and every line ends with CR LF but the last.
        False when the document already held that text. */
    bool setText (const juce::String& text);

    /** What the System controls show for the document: the item ids of the
        Serial Comm. and Audio Sample Rate boxes, the Output Volume and the
        Audio Amp Power state. Each comes from the first directive of its group
        that reads as written; a group without one gives the control's default. */
    struct SystemSettings
    {
        int serialComm = 6;
        int sampleRate = 3;
        int volume = 0;
        bool ampPower = false;
    };

    SystemSettings getSystemSettings() const;

    /** A line of the text that looks like a directive or a trigger line (a
        keyword the program writes, in any case) but is not read, and why: a
        value out of range, a trigger number outside 1 to 16, a second line for
        a setting or a trigger that already has one, a keyword not in capitals,
        or a form the program does not write. It stays in the document as written. */
    struct KeptLine
    {
        int index;              // numbered from 0, as getTextLines()
        juce::String reason;    // for example "second line for trigger 12"
    };

    juce::Array<KeptLine> findLinesKeptAsWritten() const;

    //==============================================================================
    /** How the text is written as bytes: what the program writes in a new file
        (UTF-8 without a byte-order mark, CR LF line ends), or what the file
        opened had, so that the lines the user did not change keep their bytes. */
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

    /** The format of the file opened or saved last, or of a new file. */
    const FileFormat& getFileFormat() const noexcept     { return format; }

    /** Why the last save failed, or ok. */
    const juce::Result& getLastSaveResult() const noexcept   { return lastSaveResult; }

    /** The reason of a save that could not write the file. */
    static constexpr const char* notWrittenReason = "it could not be written";

    /** Writes a text as an init file in a format: every line (a lone LF or CR LF
        in the text ends one) ended by the format's line end, one more at the
        end. The new content goes to a temporary file beside the target, which
        replaces the target only once it is complete; on failure (the reason
        given) the target stays as it was. */
    static juce::Result saveText (const juce::File& file, const juce::String& text, const FileFormat& format);

    /** Writes a text as a new init file (UTF-8, CR LF). */
    static juce::Result saveText (const juce::File& file, const juce::String& text);

    /** The bytes that saveText writes for a text; fails, naming the line, when
        a character has no place in the format's encoding. */
    static juce::Result toFileBytes (const juce::String& text, const FileFormat& format, juce::MemoryBlock& bytes);

    /** The bytes of a new file for a text (UTF-8, CR LF). */
    static juce::MemoryBlock toFileBytes (const juce::String& text);

    /** Reads a file as saveText writes it, so that a file saved by the program
        reads back as the same text, and says how it was written: UTF-8 with or
        without a byte-order mark, or else Windows-1252; lines ended by CR LF or
        LF (each made CR LF in the text), the last line's end left out. A file
        over maxFileSize, an empty one, one with control characters other than
        tab, one with a byte-order mark that is not UTF-8 after it, or one with
        a lone CR fails, with the reason; the text is then left as it was. */
    static juce::Result readFileText (const juce::File& file, juce::String& text, FileFormat& format);

    static constexpr juce::int64 maxFileSize = 1024 * 1024;

    //==============================================================================
    /** The name of the file, or "Untitled" before the document has one. */
    juce::String getDocumentTitle() override;

    /** The folder the file dialogs start in: that of the last file opened or
        saved; before there is one, the folder given (the one last used, kept
        from an earlier run) while it exists, or else the working folder. */
    juce::File getStartFolder() const;

    /** The folder the dialogs start in while no file has been opened or saved. */
    void setStartFolder (const juce::File& folder)      { startFolder = folder; }

    /** File patterns of init files, "*.ini" in any case. */
    static juce::String getFilePatterns();

protected:
    juce::Result loadDocument (const juce::File& file) override;
    juce::Result saveDocument (const juce::File& file) override;
    juce::File getLastDocumentOpened() override;
    void setLastDocumentOpened (const juce::File& file) override;

private:
    /** The changed flag follows the text: set while it differs from the text
        last opened or saved. */
    void textChanged();
    void insertLine (int index, const juce::String& line);
    void removeLine (int index);

    /** Where a new directive goes: above the first line that looks like a
        directive or a trigger line, as in the files the program writes; at the
        top when there is none. */
    int findDirectivePlace() const;

    juce::StringArray lines;
    juce::String savedText;
    juce::File lastFile, startFolder;
    FileFormat format;
    juce::Result lastSaveResult = juce::Result::ok();

    JUCE_LEAK_DETECTOR (InitDocument)
};

} // namespace initmaker
