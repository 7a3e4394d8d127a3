/*
    What one Downloader run amounts to, told from its reports in the words that
    FirmwareFlasher's window and tavolinctl both show: the log line of each
    state, the percentage of the run done, what a progress bar says meanwhile,
    and, once the run has ended, its outcome and the reason for it.
*/

#pragma once

#include "Downloader.h"

namespace bootloader
{

class RunState
{
public:
    RunState() = default;

    /** Forgets the last run; call it before a new one starts. */
    void reset();

    /** Takes the run's next report, in order, and returns the lines it adds to
        a log, oldest first, without a prefix: with the final report, how many
        blocks were skipped as already erased, if any were; the report's note,
        if it has one; then the state's own line. None for a code that shows
        nothing. */
    juce::StringArray take (const Downloader::Report& report);

    //==============================================================================
    /** The latest code taken; Idle before any. */
    int getCode() const noexcept                    { return code; }

    bool isFinished() const noexcept                { return Downloader::isFinalState (code); }

    /** The share of the run done, in whole percent, as the latest state line
        says it: 0 until the first progress code, then 10 to 90 in its steps
        (the bytes written and read back together), and 100 once every byte
        is through. The bar and the line always show this one figure. */
    int getPercent() const noexcept                 { return percent; }

    /** What a progress bar says: the latest state's line, or once the run has
        ended its outcome. */
    juce::String getText() const;

    //==============================================================================
    /** How the run ended, in short ("Programmed and verified", "File refused,
        nothing sent", "Interrupted: the board must be flashed again"); empty
        while it runs. */
    juce::String getOutcome() const;

    /** Why it ended so, or what it could not do, in a sentence; empty when
        there is nothing to add. */
    juce::String getReason() const;

    Downloader::Cause getCause() const noexcept     { return cause; }

    /** The file was refused before anything was sent. */
    bool wasFileRefused() const noexcept            { return cause == Downloader::Cause::fileRefused; }

    /** The run was stopped on request. */
    bool wasInterrupted() const noexcept            { return cause == Downloader::Cause::interrupted; }

    /** The run came to the state it reached before its end: the phase that
        counts (Connecting, Erasing, Programming, Verifying, Reading, Starting). */
    int getLastStep() const noexcept                { return lastStep; }

    /** The flash was read back and agreed (a run that completed and was not
        reported as unverifiable). */
    bool wasVerified() const noexcept;

    /** The text of a state line for a code within this run's phase. */
    juce::String describe (int stateCode) const;

    //==============================================================================
    /** How many of the image's blocks held only 0xFF and were not written,
        since the erase had left them so; -1 unless the run came to write. */
    int getBlocksSkipped() const noexcept           { return blocksSkipped; }

    /** That, in a line ("12 of 256 blocks skipped as already erased (all
        0xFF)"); empty when no block was skipped. */
    juce::String describeSkipped() const;

private:
    int code = Downloader::Idle;
    int phase = Downloader::Programming;     // what the progress codes count in
    int lastStep = Downloader::Idle;
    int percent = 0;
    bool readBack = false;                   // the run went on to read the flash back
    bool started = false;                    // the run started the firmware
    juce::String note;                       // the final report's note
    juce::String notVerifiedReason;          // why the flash could not be read back
    Downloader::Cause cause = Downloader::Cause::none;
    int blocksSkipped = -1;
    int numBlocks = 0;
};

} // namespace bootloader
