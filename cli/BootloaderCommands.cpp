#include "FlashCommand.h"

#include "PortSelection.h"

#include "flasher/Downloader.h"

#include <iostream>
#include <memory>
#include <vector>

namespace cli
{

namespace
{
    using flasher::Downloader;

    /** One board's run. */
    struct Board
    {
        juce::String port;
        std::unique_ptr<Downloader> downloader;
        juce::String openFailure;       // why the port did not open; no run then
        int lastCode = Downloader::Idle;
        bool reachedBootloader = false; // the run came to its first step on the line
        bool notVerified = false;       // the chip or its bootloader could not read back
        bool finished = false;
        bool lost = false;              // the adapter went away during the run
        juce::String note;              // the reason given with a failure

        int exitCode() const
        {
            if (openFailure.isNotEmpty())
                return exitNoPort;

            const auto failedOnLine = lost ? exitNoAnswer : -1;

            switch (lastCode)
            {
                case Downloader::Complete:      return exitDone;
                case Downloader::ConnectFailed: return exitNoAnswer;
                case Downloader::EraseFailed:   return failedOnLine >= 0 ? failedOnLine : exitWriteFailed;
                case Downloader::VerifyFailed:  return failedOnLine >= 0 ? failedOnLine : exitVerifyFailed;
                case Downloader::ProgramFailed:
                    // A file refused by the run itself: nothing was sent.
                    if (! reachedBootloader)
                        return exitFileRefused;

                    return failedOnLine >= 0 ? failedOnLine : exitWriteFailed;
                default:                        return exitNoAnswer;
            }
        }

        /** The result line: the port and how its run ended, or why it did not start. */
        juce::String outcome (bool verifying) const
        {
            if (openFailure.isNotEmpty())
                return openFailure;

            auto text = port + ": ";
            text << (finished ? Downloader::describeOutcome (lastCode, verifying && ! notVerified)
                              : juce::String ("the run ended without an outcome"));

            if (lost)
                text << ": the adapter has gone away";
            else if (note.isNotEmpty())
                text << ": " << note;

            return text;
        }
    };

    //==============================================================================
    /** How a run shows its progress on standard error: a bar per board that is
        drawn anew in place on a terminal, or else one line for each state. */
    class Progress
    {
    public:
        Progress (const std::vector<Board>& runs, bool barsWanted)
            : boards (runs), bars (barsWanted)
        {
            for (const auto& board : boards)
                portWidth = juce::jmax (portWidth, board.port.length());
        }

        void stateReported (const Board& board, const Downloader::Report& report)
        {
            if (bars)
                return;

            const auto prefix = boards.size() > 1 ? board.port + ": " : juce::String();

            if (report.note.isNotEmpty())
                std::cerr << prefix << report.note << std::endl;

            const auto text = Downloader::describeState (report.code);

            if (text.isNotEmpty())
                std::cerr << prefix << text << std::endl;
        }

        void draw()
        {
            if (! bars)
                return;

            // Back to the first bar's line, and every line written over.
            if (linesDrawn > 0)
                std::cerr << "\x1b[" << linesDrawn << "A";

            for (const auto& board : boards)
                std::cerr << "\r" << barLine (board) << "\x1b[K" << "\n";

            std::cerr << std::flush;
            linesDrawn = (int) boards.size();
        }

    private:
        juce::String barLine (const Board& board) const
        {
            constexpr int barWidth = 30;

            const auto share = board.openFailure.isNotEmpty() ? 0.0
                             : board.lastCode == Downloader::Complete ? 1.0
                                                                      : board.downloader->getProgress();
            const auto filled = juce::jlimit (0, barWidth, juce::roundToInt (share * barWidth));
            const auto state = board.openFailure.isNotEmpty() ? juce::String ("could not be opened")
                                                              : Downloader::describeState (board.lastCode);

            return board.port.paddedRight (' ', portWidth)
                 + "  [" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", barWidth - filled) + "]"
                 + " " + juce::String (juce::roundToInt (share * 100.0)).paddedLeft (' ', 3) + "%  " + state;
        }

        const std::vector<Board>& boards;
        const bool bars;
        int portWidth = 0;
        int linesDrawn = 0;
    };

    /** Takes the board's new reports; true when one of them was its final code. */
    void takeReports (Board& board, Progress& progress)
    {
        for (const auto& report : board.downloader->takeReports())
        {
            board.lastCode = report.code;
            board.reachedBootloader = board.reachedBootloader || report.code == Downloader::Connecting;
            board.notVerified = board.notVerified || report.code == Downloader::NotVerifiedProtected
                                                  || report.code == Downloader::NotVerifiedNoRead;
            board.finished = board.finished || Downloader::isFinalState (report.code);

            if (report.note.isNotEmpty())
                board.note = report.note;

            progress.stateReported (board, report);
        }
    }
}

//==============================================================================
int runFlash (const CommandLine& line, const Environment& environment, Output& output)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (line.operands[0]);
    const auto verifying = ! line.has ("--no-verify");
    output.set ("file", file.getFullPathName());

    // The same checks as the run's own, before any port is touched.
    const auto image = flasher::FirmwareImage::fromFile (file);

    if (! image.ok)
        return output.fail (exitFileRefused, file.getFileName() + " refused, nothing sent: " + image.error);

    const auto choice = choosePorts (line.ports, line.has ("--all"), environment);

    if (choice.error.isNotEmpty())
        return output.fail (exitNoPort, choice.error);

    //==============================================================================
    // One Downloader per port; each tells this thread of its reports.
    juce::WaitableEvent reported;
    std::vector<Board> boards (choice.paths.size());

    for (size_t i = 0; i < boards.size(); ++i)
    {
        auto& board = boards[i];
        board.port = choice.paths[(int) i];
        board.downloader = std::make_unique<Downloader>();
        board.downloader->setFile (file);
        board.downloader->setCheckedImage (image);
        board.downloader->setVerifying (verifying);
        board.downloader->setTiming (environment.flashTiming);
        board.downloader->stateObserver = [&reported] (int) { reported.signal(); };
        board.openFailure = openPort (*board.downloader, board.port);
    }

    if (boards.size() == 1 && boards[0].openFailure.isEmpty())
        rememberPort (boards[0].port, environment);

    for (auto& board : boards)
        if (board.openFailure.isEmpty() && ! board.downloader->startRun())
            board.openFailure = board.port + ": the run could not be started";

    //==============================================================================
    Progress progress (boards, environment.progressBars);

    for (;;)
    {
        bool running = false;

        for (auto& board : boards)
        {
            if (board.openFailure.isNotEmpty())
                continue;

            takeReports (board, progress);
            board.lost = board.lost || board.downloader->isPortLost();

            // A run that ends without a final code (it never should) ends too.
            running = running || (! board.finished && board.downloader->isRunInProgress());
        }

        progress.draw();

        if (! running)
            break;

        // Woken by each report; the bars follow the bytes between reports.
        reported.wait (environment.progressBars ? 100 : 250);
    }

    //==============================================================================
    auto worst = (int) exitDone;
    juce::Array<juce::var> results;

    for (auto& board : boards)
    {
        if (board.downloader != nullptr)
            board.downloader->closePort();

        const auto code = board.exitCode();
        const auto text = board.outcome (verifying);
        worst = juce::jmax (worst, code);

        if (code == exitDone)
            output.line (text);
        else
            output.error (text);

        auto* result = new juce::DynamicObject();
        result->setProperty ("port", board.port);
        result->setProperty ("outcome", text);
        result->setProperty ("exitCode", code);
        results.add (juce::var (result));
    }

    output.set ("verify", verifying);
    output.set ("boards", results);
    return output.finish (worst);
}

} // namespace cli
