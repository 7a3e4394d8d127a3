/*
    The directives of the init file, and what the lines of a file say: the
    lines the program writes for the System controls, the settings a file's
    directives give those controls, and the lines that look like directives or
    trigger lines but are kept as written, with the reason.

    Lines are given without their line ends (textLines, FileBytes.h).
*/

#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace initfile
{

/** The groups of directives: each is set by one System control. */
enum class Group
{
    serialComm,     // "#BAUD" or "#MIDI": the Serial Comm. box
    sampleRate,     // "#RATE": the Audio Sample Rate box
    volume,         // "#VOLM": the Output Volume slider
    ampPower        // "#SPKR": the Audio Amp Power toggle
};

/** The keywords of a group's lines, as the program writes them. */
juce::StringArray keywordsOf (Group group);

/** The line, CR LF included, that the program writes for a control's value:
    the item id of the Serial Comm. box (1 to 7) or of the Audio Sample Rate box
    (1 to 3), the Output Volume in dB, or 1 or 0 for the Audio Amp Power. Empty
    for the control's default (57.6 kbps, 44,100 Hz, 0 dB, off), which has no line. */
juce::String directiveLine (Group group, int value);

/** A directive line read: its group and the value for its control, in the
    terms of directiveLine. */
struct DirectiveValue
{
    Group group;
    int value;
};

/** Reads a directive as the program writes it (the keyword, blanks, the
    value, and perhaps blanks after it): its group and value, or nothing for
    any other line. */
std::optional<DirectiveValue> readDirective (const juce::String& line);

//==============================================================================
/** What the System controls show for a file: the item ids of the Serial Comm.
    and Audio Sample Rate boxes, the Output Volume and the Audio Amp Power
    state. Each comes from the first directive of its group that reads as
    written; a group without one gives the control's default. */
struct SystemSettings
{
    int serialComm = 6;
    int sampleRate = 3;
    int volume = 0;
    bool ampPower = false;
};

SystemSettings readSystemSettings (const juce::StringArray& lines);

/** A line that looks like a directive or a trigger line (a keyword the program
    writes, in any case) but is not read, and why: a value out of range, a
    trigger number outside 1 to 16, a second line for a setting or a trigger
    that already has one, a keyword not in capitals, or a form the program does
    not write. It stays in the file as written. */
struct KeptLine
{
    int index;              // of the line, numbered from 0
    juce::String reason;    // for example "second line for trigger 12"
};

juce::Array<KeptLine> findLinesKeptAsWritten (const juce::StringArray& lines);

} // namespace initfile
