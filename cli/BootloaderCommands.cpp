#include "BootloaderCommands.h"

#include "PortSelection.h"

#include "bootloader/RunState.h"

#include <memory>
#include <vector>

namespace cli
{

namespace
{
    using bootloader::Downloader;
    using bootloader::FirmwareImage;
    using bootloader::RunState;
    using bootloader::toHex;

    /** A file named on the command line, relative to the working folder. */
    juce::File fileNamed (const juce::String& word)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (word);
    }

    //==============================================================================
    /** One board's run. */
    struct Board
    {
        juce::String port;
        std::unique_ptr<Downloader> downloader;
        juce::String openFailure;       // why the port did not open; no run then
        RunState state;

        bool runs() const noexcept      { return openFailure.isEmpty(); }

        int exitCode() const
        {
            using Cause = Downloader::Cause;

            if (! runs())
                return exitNoPort;

            if (! state.isFinished())
                return exitNoAnswer;

            switch (state.getCause())
            {
                case Cause::interrupted:    return exitInterrupted;
                case Cause::fileRefused:    return exitFileRefused;
                case Cause::noAnswer:
                case Cause::lineLost:       return exitNoAnswer;
                case Cause::none:
                case Cause::refused:
                case Cause::mismatch:
                case Cause::notVerified:
                default:                    break;
            }

            switch (state.getCode())
            {
                case Downloader::Complete:
                case Downloader::ReadComplete:  return exitDone;
                case Downloader::EraseFailed:
                case Downloader::ProgramFailed: return exitWriteFailed;
                case Downloader::VerifyFailed:
                case Downloader::ReadFailed:    return exitVerifyFailed;
                case Downloader::ConnectFailed:
                case Downloader::StartFailed:
                default:                        return exitNoAnswer;
            }
        }

        /** The result line: the port and how its run ended, with why, or why
            it did not start. */
        juce::String outcome() const
        {
            if (! runs())
                return openFailure;

            if (! state.isFinished())
                return port + ": the run ended without an outcome";

            const auto reason = state.getReason();
            return port + ": " + state.getOutcome() + (reason.isNotEmpty() ? ": " + reason : juce::String());
        }

        juce::var toJson() const
        {
            auto* result = new juce::DynamicObject();
            result->setProperty ("port", port);
            result->setProperty ("outcome", outcome());
            result->setProperty ("exitCode", exitCode());

            if (state.wasInterrupted())
                result->setProperty ("interrupted", true);

            if (state.getBlocksSkipped() >= 0)
                result->setProperty ("blocksSkipped", state.getBlocksSkipped());

            return juce::var (result);
        }
    };

    //==============================================================================
    /** How the runs show their progress on standard error: a bar per board that
        is drawn anew in place on a terminal, or else one line for each state. */
    class Progress
    {
    public:
        Progress (const std::vector<Board>& runs, const Environment& env, Output& out)
            : boards (runs), environment (env), output (out)
        {
            for (const auto& board : boards)
                portWidth = juce::jmax (portWidth, board.port.length());
        }

        void show (const Board& board, const juce::StringArray& lines)
        {
            auto* stream = output.progressStream();

            if (environment.progressBars || stream == nullptr)
                return;

            const auto prefix = boards.size() > 1 ? board.port + ": " : juce::String();

            for (const auto& line : lines)
                *stream << prefix << line << std::endl;
        }

        void draw()
        {
            auto* stream = output.progressStream();

            if (! environment.progressBars || stream == nullptr)
                return;

            const auto width = environment.terminalWidth();

            // Back to the first bar's line, and every line written over.
            if (linesDrawn > 0)
                *stream << "\x1b[" << linesDrawn << "A";

            for (const auto& board : boards)
            {
                const auto text = board.runs() ? board.state.getText() : juce::String ("could not be opened");
                *stream << "\r" << progressBarLine (board.port, portWidth, board.state.getPercent(), text, width) << "\x1b[K\n";
            }

            *stream << std::flush;
            linesDrawn = (int) boards.size();
        }

    private:
        const std::vector<Board>& boards;
        const Environment& environment;
        Output& output;
        int portWidth = 0;
        int linesDrawn = 0;
    };

    //==============================================================================
    /** Starts every board's run at once; each of its reports signals woken. A
        run that cannot start is that board's result. */
    void startRuns (std::vector<Board>& boards, juce::WaitableEvent& woken, const std::function<bool (Downloader&)>& start)
    {
        for (auto& board : boards)
        {
            if (! board.runs())
                continue;

            board.downloader->stateObserver = [&woken] (int) { woken.signal(); };

            if (! start (*board.downloader))
                board.openFailure = board.port + ": the run could not be started";
        }
    }

    /** Follows every run to its end, taking each report as it comes and
        drawing the progress; when the command is asked to stop, it stops every
        run and takes the final report of each. */
    void awaitRuns (std::vector<Board>& boards, juce::WaitableEvent& woken, const Environment& environment, Output& output)
    {
        Progress progress (boards, environment, output);
        bool stopping = false;

        for (;;)
        {
            bool running = false;

            for (auto& board : boards)
            {
                if (! board.runs())
                    continue;

                // Whether it ran is read before its reports are taken: a run that
                // has ended meanwhile has queued its final report by then.
                const auto wasRunning = board.downloader->isRunInProgress();

                for (const auto& report : board.downloader->takeReports())
                    progress.show (board, board.state.take (report));

                running = running || (wasRunning && ! board.state.isFinished());
            }

            progress.draw();

            if (! running)
                return;

            if (environment.interruption->isRequested() && ! stopping)
            {
                // Each run ends at its next wait, with its final report.
                stopping = true;

                for (auto& board : boards)
                    if (board.runs())
                        board.downloader->interruptRun();

                continue;
            }

            woken.wait (1000);
        }
    }

    /** Starts every board's run and waits for them all to end; closes the
        ports at the end. A single board's port is kept as the one used last.
        Each report, and a request to stop, wakes this thread. */
    void runAll (std::vector<Board>& boards, const Environment& environment, Output& output,
                 const std::function<bool (Downloader&)>& start)
    {
        juce::WaitableEvent woken;
        environment.interruption->setWaker ([&woken] { woken.signal(); });

        startRuns (boards, woken, start);

        // Noted while the run is under way, so that its first byte does not wait for the file.
        if (boards.size() == 1 && boards[0].runs())
            rememberPort (boards[0].port, environment);

        awaitRuns (boards, woken, environment, output);

        environment.interruption->setWaker ({});

        for (auto& board : boards)
            board.downloader->closePort();
    }

    /** A Downloader for each port, each port opened; the failures are the boards' results. */
    std::vector<Board> openBoards (const juce::StringArray& ports, const Environment& environment,
                                   const std::function<void (Downloader&)>& prepare)
    {
        std::vector<Board> boards ((size_t) ports.size());

        for (size_t i = 0; i < boards.size(); ++i)
        {
            auto& board = boards[i];
            board.port = ports[(int) i];
            board.downloader = std::make_unique<Downloader>();
            board.downloader->setTiming (environment.flashTiming);
            prepare (*board.downloader);
            board.openFailure = openPort (*board.downloader, board.port);
        }

        return boards;
    }

    /** Every board's result line, and the worst exit code. */
    int reportResults (const std::vector<Board>& boards, Output& output)
    {
        auto worst = (int) exitDone;
        juce::Array<juce::var> results;
        bool interrupted = false;

        for (const auto& board : boards)
        {
            const auto code = board.exitCode();
            worst = juce::jmax (worst, code);
            interrupted = interrupted || board.state.wasInterrupted();

            if (code == exitDone)
                output.line (board.outcome());
            else
                output.error (board.outcome());

            if (const auto skipped = board.state.describeSkipped(); skipped.isNotEmpty())
                output.line (board.port + ": " + skipped);

            results.add (board.toJson());
        }

        output.set ("boards", results);
        output.set ("interrupted", interrupted);
        return worst;
    }

    /** The image holds the two words that Go starts from: the stack pointer
        and the reset handler, at the start of the flash. */
    bool holdsVectorTable (const FirmwareImage& image)
    {
        for (juce::uint32 i = 0; i < 8; ++i)
            if (image.getByte (FirmwareImage::flashStart + i) < 0)
                return false;

        return true;
    }

    /** Why flash sends nothing for a file: it is refused, or (for --go) it
        does not hold the words that Go starts from; empty when it may be sent. */
    juce::String whyRefused (const FirmwareImage& image, const juce::File& file, bool starting)
    {
        if (! image.ok)
            return file.getFileName() + " refused, nothing sent: " + image.error;

        if (starting && ! holdsVectorTable (image))
            return file.getFileName() + " refused for --go, nothing sent: it holds no vector table at "
                   + toHex (FirmwareImage::flashStart, 8) + " to start from";

        return {};
    }
}

//==============================================================================
juce::String progressBarLine (const juce::String& port, int portWidth, int percent, const juce::String& text, int width)
{
    // The last column stays free: a terminal wraps a line that fills it.
    const auto usable = juce::jmax (1, width - 1);
    auto name = port;
    auto nameWidth = juce::jmax (portWidth, port.length());
    auto barWidth = 30;

    // The bar with its brackets and the blanks around it take barWidth + 6.
    const auto length = [&] { return nameWidth + (barWidth > 0 ? barWidth + 6 : 2) + text.length(); };
    const auto shortenName = [&] (int narrowest)
    {
        nameWidth = juce::jmax (narrowest, nameWidth - juce::jmax (0, length() - usable));

        // "/dev/serial/by-id/usb-FTDI_..." becomes "usb-FTDI_...", then its end.
        if (name.length() > nameWidth)
            name = name.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);

        if (name.length() > nameWidth)
            name = "..." + name.getLastCharacters (nameWidth - 3);
    };

    // Narrower: the bar down to 10, the name down to 12; then the bar goes,
    // for the state's text matters most; then the name down to 6, and last
    // the text is cut.
    barWidth = juce::jmax (10, barWidth - juce::jmax (0, length() - usable));

    if (length() > usable)
        shortenName (12);

    if (length() > usable)
        barWidth = 0;

    if (length() > usable)
        shortenName (6);

    auto line = name.paddedRight (' ', nameWidth) + "  ";

    if (barWidth > 0)
    {
        const auto filled = juce::jlimit (0, barWidth, barWidth * percent / 100);
        line << "[" << juce::String::repeatedString ("#", filled) << juce::String::repeatedString ("-", barWidth - filled) << "]  ";
    }

    return (line + text).substring (0, usable).trimEnd();
}

//==============================================================================
int runCheck (const CommandLine& line, const Environment&, Output& output)
{
    const auto file = fileNamed (line.operands[0]);
    const auto image = FirmwareImage::fromFile (file);
    output.set ("file", file.getFullPathName());

    if (! image.ok)
        return output.fail (exitFileRefused, file.getFileName() + " refused: " + image.error);

    const auto bytes = image.getSpanBytes();
    const auto crc = bootloader::crc32 (bytes.data(), bytes.size());

    output.set ("start", toHex (image.getFirstAddress(), 8));
    output.set ("end", toHex (image.getLastAddress(), 8));
    output.set ("size", (int) bytes.size());
    output.set ("crc32", toHex (crc, 8));
    output.line (file.getFileName() + ": " + toHex (image.getFirstAddress(), 8) + " to " + toHex (image.getLastAddress(), 8) + ", "
                 + juce::String ((int) bytes.size()) + " bytes, CRC-32 " + toHex (crc, 8));
    return output.finish (exitDone);
}

int runFlash (const CommandLine& line, const Environment& environment, Output& output)
{
    const auto file = fileNamed (line.operands[0]);
    const auto verifying = ! line.has ("--no-verify");
    const auto starting = line.has ("--go");
    output.set ("file", file.getFullPathName());
    output.set ("verify", verifying);

    if (starting && ! verifying)
        return output.fail (exitUsage, "--go starts only an image that was read back: leave out --no-verify");

    // The same checks as the run's own, before any port is touched.
    const auto image = FirmwareImage::fromFile (file);

    if (const auto refusal = whyRefused (image, file, starting); refusal.isNotEmpty())
        return output.fail (exitFileRefused, refusal);

    const auto choice = choosePorts (line.valuesOf ("--port"), line.has ("--all"), environment);

    if (choice.error.isNotEmpty())
        return output.fail (exitNoPort, choice.error);

    auto boards = openBoards (choice.paths, environment, [&] (Downloader& downloader)
    {
        downloader.setFile (file);
        downloader.setCheckedImage (image);
        downloader.setVerifying (verifying);
        downloader.setStartingAfterWriting (starting);
    });

    runAll (boards, environment, output, [] (Downloader& downloader) { return downloader.startRun(); });
    return output.finish (reportResults (boards, output));
}

int runRead (const CommandLine& line, const Environment& environment, Output& output)
{
    const auto outWord = line.valueOf ("--out");

    if (outWord.isEmpty())
        return output.fail (exitUsage, "read needs --out FILE: the file to save the flash to (.hex or .bin)");

    const auto target = fileNamed (outWord);
    const auto extension = target.getFileExtension().toLowerCase();
    const auto asHex = extension == ".hex" || extension == ".ihex";
    output.set ("out", target.getFullPathName());

    if (! asHex && extension != ".bin")
        return output.fail (exitUsage, "--out names a .hex or a .bin file, not '" + target.getFileName() + "'");

    // The flash is read into a file beside the target, which takes its place
    // only once it is whole; a folder that cannot take it is found out first.
    juce::TemporaryFile temporary (target);

    if (target.isDirectory() || ! temporary.getFile().create())
        return output.fail (exitUsage, "cannot write " + target.getFullPathName() + "; nothing was sent");

    const auto choice = choosePorts (line.valuesOf ("--port"), false, environment);

    if (choice.error.isNotEmpty())
        return output.fail (exitNoPort, choice.error);

    auto boards = openBoards (choice.paths, environment, [] (Downloader&) {});
    runAll (boards, environment, output, [] (Downloader& downloader) { return downloader.startReading(); });

    auto& board = boards[0];

    if (board.exitCode() != exitDone)
        return output.finish (reportResults (boards, output));

    const auto bytes = board.downloader->getFlashRead();
    const auto crc = bootloader::crc32 (bytes.data(), bytes.size());

    if (asHex)
    {
        const auto text = bootloader::intelHexText (FirmwareImage::flashStart, bytes);

        if (! temporary.getFile().replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()) || ! temporary.overwriteTargetFileWithTemporary())
            return output.fail (exitUsage, board.port + ": the flash was read, but " + target.getFullPathName() + " could not be written");
    }
    else if (! temporary.getFile().replaceWithData (bytes.data(), bytes.size()) || ! temporary.overwriteTargetFileWithTemporary())
    {
        return output.fail (exitUsage, board.port + ": the flash was read, but " + target.getFullPathName() + " could not be written");
    }

    output.set ("port", board.port);
    output.set ("start", toHex (FirmwareImage::flashStart, 8));
    output.set ("size", (int) bytes.size());
    output.set ("crc32", toHex (crc, 8));
    output.line (board.port + ": " + juce::String ((int) bytes.size()) + " bytes from " + toHex (FirmwareImage::flashStart, 8)
                 + " saved to " + target.getFileName() + ", CRC-32 " + toHex (crc, 8));
    return output.finish (exitDone);
}

} // namespace cli
