/*
    The init file document: an ordered list of strings whose plain
    concatenation is the file's text. In a document the program builds,
    directives come first (a new one at the top, a changed one on its line),
    then the trigger lines by trigger number, then the comment block; a
    document opened from a file, or typed into, keeps every other line where
    it stands, and is saved in the form its file had.

    The document knows its file, whether it has changed since it was last
    opened or saved, and broadcasts a change message whenever either changes.
    The file's format is initfile's: the bytes and the text (FileBytes.h), and
    what the lines say (Directives.h, TriggerLine.h).
*/

#pragma once

#include "initfile/Directives.h"
#include "initfile/FileBytes.h"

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

    /** What the System controls show for the document (readSystemSettings). */
    using SystemSettings = initfile::SystemSettings;

    SystemSettings getSystemSettings() const;

    /** The lines of the text kept as written, with the reason
        (findLinesKeptAsWritten), numbered as getTextLines(). */
    using KeptLine = initfile::KeptLine;

    juce::Array<KeptLine> findLinesKeptAsWritten() const;

    //==============================================================================
    /** How the text is written as bytes: what the program writes in a new
        file, or what the file opened had, so that the lines the user did not
        change keep their bytes. */
    using FileFormat = initfile::FileFormat;

    /** The format of the file opened or saved last, or of a new file. */
    const FileFormat& getFileFormat() const noexcept     { return format; }

    /** Why the last save failed, or ok. */
    const juce::Result& getLastSaveResult() const noexcept   { return lastSaveResult; }

    /** The largest file that opens. */
    static constexpr juce::int64 maxFileSize = initfile::maxFileSize;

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

    /** Sets the directive that the program writes for a control's value. */
    void setControlDirective (initfile::Group group, int value);

    void insertLine (int index, const juce::String& line);
    void removeLine (int index);

    juce::StringArray lines;
    juce::String savedText;
    juce::File lastFile, startFolder;
    FileFormat format;
    juce::Result lastSaveResult = juce::Result::ok();

    JUCE_LEAK_DETECTOR (InitDocument)
};

} // namespace initmaker
