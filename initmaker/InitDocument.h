/*
    The init file document: an ordered list of strings whose plain
    concatenation is the file's text. Directives come first (the one set most
    recently at the top), then the trigger lines by trigger number, then the
    comment block.
*/

#pragma once

#include <juce_core/juce_core.h>

namespace initmaker
{

class InitDocument
{
public:
    /** A new document: only the comment block. */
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
    /** The text to show: all lines in order, each cut to its first 1024 characters. */
    juce::String getText() const;

    /** Writes a text as an init file: UTF-8 without a byte-order mark, every lone
        LF written as CR LF, and one more CR LF at the end. The new content goes
        to a temporary file beside the target, which replaces the target only
        once it is complete; on failure the target stays as it was. */
    static bool saveText (const juce::File& file, const juce::String& text);

    /** The bytes that saveText writes for a text. */
    static juce::MemoryBlock toFileBytes (const juce::String& text);

    static constexpr int maxShownLineLength = 1024;

private:
    juce::StringArray lines;

    JUCE_LEAK_DETECTOR (InitDocument)
};

} // namespace initmaker
