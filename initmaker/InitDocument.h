/*
    The init file document: an ordered list of strings whose plain
    concatenation is the file's text. In a document the program builds,
    directives come first (the one set most recently at the top), then the
    trigger lines by trigger number, then the comment block; a document opened
    from a file, or typed into, keeps every other line where it stands.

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
    /** Removes every line that begins with one of the keywords, then puts the
        new line, if it is not empty, at the top. */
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

    /** The lines of the text (numbered from 0, line ends left out) that look like
        a directive or a trigger line (a keyword the program writes, in any case)
        but are not read: a value out of range or a form the program does not
        write, a trigger number outside 1 to 16, or a second line for a setting
        or a trigger that already has one. They stay in the document as written. */
    juce::Array<int> findLinesKeptAsWritten() const;

    //==============================================================================
    /** Writes a text as an init file: UTF-8 without a byte-order mark, every lone
        LF written as CR LF, and one more CR LF at the end. The new content goes
        to a temporary file beside the target, which replaces the target only
        once it is complete; on failure the target stays as it was. */
    static bool saveText (const juce::File& file, const juce::String& text);

    /** The bytes that saveText writes for a text. */
    static juce::MemoryBlock toFileBytes (const juce::String& text);

    /** Reads a file as saveText writes it, so that a file saved by the program
        reads back as the same text: UTF-8 with or without a byte-order mark,
        lines ended by CR LF or LF (each made CR LF), the last line's end left
        out. A file over maxFileSize, an empty one, one that is not UTF-8 text
        (or holds control characters other than tab), or one with a lone CR fails,
        with the reason; the text is then left as it was. */
    static juce::Result readFileText (const juce::File& file, juce::String& text);

    static constexpr juce::int64 maxFileSize = 1024 * 1024;

    //==============================================================================
    /** The name of the file, or "Untitled" before the document has one. */
    juce::String getDocumentTitle() override;

    /** The folder the file dialogs start in: that of the last file opened or
        saved, or the working folder before there is one. */
    juce::File getStartFolder() const;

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

    juce::StringArray lines;
    juce::String savedText;
    juce::File lastFile;

    JUCE_LEAK_DETECTOR (InitDocument)
};

} // namespace initmaker
