/*
 * Folds a run's reports, handed one at a time to take, into a few fields from which the log lines,
 * the percentage and the outcome are told. The reports must come in order, since phase, lastStep,
 * readBack, started and notVerifiedReason carry what earlier ones said to the end of the run. The
 * note, cause and block counts are kept from a final report only, and the text methods just read
 * these fields.
 */
#include "RunState.h"

namespace bootloader
{

// A fresh object is needed because take sets started, readBack and notVerifiedReason but never
// clears them; they would leak into the next run.
void RunState::reset()
{
    *this = RunState();
}

juce::StringArray RunState::take (const Downloader::Report& report)
{
    code = report.code;

    switch (code)
    {
        case Downloader::Connecting:
        case Downloader::Erasing:
        case Downloader::Starting:
            lastStep = code;
            break;

        case Downloader::Programming:
        case Downloader::Verifying:
        case Downloader::Reading:
            lastStep = phase = code;
            readBack = readBack || code == Downloader::Verifying;
            break;

        case Downloader::NotVerifiedProtected:
        case Downloader::NotVerifiedNoRead:
            notVerifiedReason = Downloader::describeState (code);
            break;

        default:
            break;
    }

    // Progress codes count tens above Programming: Programming + 3 gives 30, and Programming
    // itself gives 0.
    if (Downloader::isProgressCode (code) || code == Downloader::Programming)
        percent = (code - Downloader::Programming) * 10;

    if (code == Downloader::Starting)
        started = true;

    // Once every byte is through, whatever follows.
    if (code == Downloader::Complete || code == Downloader::ReadComplete || code == Downloader::Starting
         || code == Downloader::NotVerifiedProtected)
        percent = 100;

    juce::StringArray lines;

    // Stored before any line is built, because describeSkipped, wasFileRefused, wasInterrupted and
    // getOutcome below read these fields.
    if (Downloader::isFinalState (code))
    {
        note = report.note;
        cause = report.cause;
        blocksSkipped = report.blocksSkipped;
        numBlocks = report.numBlocks;

        if (const auto skipped = describeSkipped(); skipped.isNotEmpty())
            lines.add (skipped);
    }

    if (report.note.isNotEmpty())
        lines.add (report.note);

    if (Downloader::isFinalState (code) && (wasFileRefused() || wasInterrupted()))
        lines.add (getOutcome());
    else if (const auto line = describe (code); line.isNotEmpty())
        lines.add (line);

    return lines;
}

juce::String RunState::describe (int stateCode) const
{
    return Downloader::describeState (stateCode, phase);
}

juce::String RunState::describeSkipped() const
{
    if (blocksSkipped <= 0)
        return {};

    return juce::String (blocksSkipped) + " of " + juce::String (numBlocks) + (numBlocks == 1 ? " block" : " blocks")
         + " skipped as already erased (all 0xFF)";
}

juce::String RunState::getText() const
{
    return isFinished() ? getOutcome() : describe (code);
}

bool RunState::wasVerified() const noexcept
{
    // StartFailed counts too: a failed start does not undo a read-back that agreed.
    return readBack && notVerifiedReason.isEmpty() && (code == Downloader::Complete || code == Downloader::StartFailed);
}

juce::String RunState::getOutcome() const
{
    if (! isFinished())
        return {};

    if (wasFileRefused())
        return "File refused, nothing sent";

    if (wasInterrupted())
    {
        // By now code holds the final state, so the step reached comes from lastStep. The default
        // covers Erasing and the steps after it that touch the flash.
        switch (lastStep)
        {
            case Downloader::Idle:
            case Downloader::Connecting:    return "Interrupted before anything was erased";
            case Downloader::Reading:       return "Interrupted while reading";
            default:                        return "Interrupted: the board must be flashed again";
        }
    }

    if (code == Downloader::Complete && started)
        return "Programmed, verified and started";

    return Downloader::describeOutcome (code, wasVerified());
}

juce::String RunState::getReason() const
{
    if (notVerifiedReason.isNotEmpty() && note.isNotEmpty())
        return notVerifiedReason + ". " + note;

    return note.isNotEmpty() ? note : notVerifiedReason;
}

} // namespace bootloader
