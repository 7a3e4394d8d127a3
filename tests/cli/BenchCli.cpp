/*
    tavolinctl's figures, the program run whole from its start to its end, on
    simulators paced at the real line speed (57600 baud, 8E1: 11 bits a byte):

    - a 64 KB image written and verified, against stm32flash -w -v (goal: a
      ratio of at most 1.0), and one half of 0xFF fill, whose blocks of fill
      need no writing (goal: at most 0.8);
    - the time from the program's start to its first byte on the line (goal: at
      most 50 ms);
    - info from start to end (goal: at most 300 ms, of which 200 ms is the pause
      between its two requests);
    - eight boards, 64 KB each, flashed and verified at once, against one
      (goal: at most 1.1 times the time of one).

    info --all on four boards against info on one needs adapters the program
    finds itself: run_benchmarks.sh measures it in a mount namespace of fake
    adapters.

    Run it with a home folder of its own: tavolinctl keeps the port it used last.
*/

#include "flasher/PeerFlasher.h"
#include "support/BoardSimulator.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace
{
    double now()    { return juce::Time::getMillisecondCounterHiRes(); }

    struct ProgramRun
    {
        double ms = -1;             // start to end
        double firstByteMs = -1;    // start to the first byte the watched simulator received
        int exitCode = -1;
        juce::String output;
    };

    /** Runs tavolinctl with the arguments; with a simulator to watch, notes when
        its first byte arrives, and with stopAtFirstByte ends the program there. */
    ProgramRun runTavolinctl (const juce::StringArray& arguments, BootloaderSimulator* watched = nullptr,
                              bool stopAtFirstByte = false)
    {
        juce::StringArray command { TAVOLINCTL_PROGRAM };
        command.addArray (arguments);

        ProgramRun run;
        juce::ChildProcess process;
        const auto started = now();

        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return run;

        if (watched != nullptr && watched->waitForReceivedBytes (1, 10000))
            run.firstByteMs = now() - started;

        if (stopAtFirstByte)
        {
            process.kill();
            return run;
        }

        run.output = process.readAllProcessOutput();

        if (process.waitForProcessToFinish (600000))
        {
            run.ms = now() - started;
            run.exitCode = (int) process.getExitCode();
        }

        return run;
    }

    /** The median and the largest of some figures. */
    std::pair<double, double> medianAndWorst (std::vector<double> figures)
    {
        std::sort (figures.begin(), figures.end());
        return { figures[figures.size() / 2], figures.back() };
    }

    const char* verdict (double figure, double goal)
    {
        return figure >= 0 && figure <= goal ? "meets the goal" : "MISSES THE GOAL";
    }

    /** One image flashed by stm32flash and by tavolinctl: both times and their ratio. */
    void printAgainstPeer (const char* title, const flashertest::PeerRun& peer, const ProgramRun& run, bool flashMatches, double goal)
    {
        std::printf ("%s:\n", title);

        if (peer.ms > 0)
            std::printf ("  stm32flash -w -v       %6.0f ms (%s)\n", peer.ms, peer.flashMatches ? "flash matches the image" : "FLASH DIFFERS");
        else
            std::printf ("  stm32flash -w -v       not run\n");

        std::printf ("  tavolinctl flash       %6.0f ms, exit code %d (%s)\n", run.ms, run.exitCode,
                     flashMatches ? "flash matches the image" : "FLASH DIFFERS");

        if (peer.ms > 0)
            std::printf ("  ratio                  %6.3f (tavolinctl / stm32flash; goal <= %.1f: %s)\n",
                         run.ms / peer.ms, goal, verdict (run.ms / peer.ms, goal));
    }
}

int main()
{
    constexpr size_t imageSize = 64 * 1024;
    constexpr int samples = 5;

    const auto image = flashertest::randomBytes (imageSize, 5);
    flashertest::Memory memory;
    flashertest::place (memory, BootloaderSimulator::flashBase, image);
    const flashertest::TempHexFile hex (flashertest::objcopyHex (memory));
    const auto file = hex.file.getFullPathName();

    const auto holdsImage = [&image] (BootloaderSimulator& simulator)
    {
        return simulator.readFlash (BootloaderSimulator::flashBase, image.size()) == image;
    };

    std::printf ("tavolinctl, the whole program, on simulators paced at 57600 baud, 8E1\n");

    //==============================================================================
    const auto peer = flashertest::runPeerFlasher (image);
    BootloaderSimulator single (flashertest::pacedAtLineSpeed());
    const auto one = runTavolinctl ({ "flash", file, "--port", single.getSlavePath() }, &single);
    const auto oneOk = one.exitCode == 0 && holdsImage (single);

    printAgainstPeer ("64 KB written and verified", peer, one, oneOk, 1.0);

    //==============================================================================
    auto padded = flashertest::randomBytes (imageSize / 2, 5);
    padded.resize (imageSize, 0xff);
    flashertest::Memory paddedMemory;
    flashertest::place (paddedMemory, BootloaderSimulator::flashBase, padded);
    const flashertest::TempHexFile paddedHex (flashertest::objcopyHex (paddedMemory));

    const auto paddedPeer = flashertest::runPeerFlasher (padded);
    BootloaderSimulator paddedBoard (flashertest::pacedAtLineSpeed());
    const auto paddedRun = runTavolinctl ({ "flash", paddedHex.file.getFullPathName(), "--port", paddedBoard.getSlavePath() });
    const auto paddedOk = paddedRun.exitCode == 0
                           && paddedBoard.readFlash (BootloaderSimulator::flashBase, padded.size()) == padded;

    printAgainstPeer ("64 KB written and verified, half of it 0xFF fill", paddedPeer, paddedRun, paddedOk, 0.8);

    //==============================================================================
    std::vector<double> firstBytes { one.firstByteMs };

    for (int i = 1; i < samples; ++i)
    {
        BootloaderSimulator simulator (flashertest::pacedAtLineSpeed());
        firstBytes.push_back (runTavolinctl ({ "flash", file, "--port", simulator.getSlavePath() }, &simulator, true).firstByteMs);
    }

    const auto firstByte = medianAndWorst (firstBytes);
    std::printf ("start to the first byte on the line (64 KB image, %d starts):\n"
                 "  median %.1f ms, worst %.1f ms (goal <= 50 ms: %s)\n",
                 samples, firstByte.first, firstByte.second, verdict (firstByte.first, 50.0));

    //==============================================================================
    BoardSimulator board;
    board.setReplyDelay (3);    // the line time of a request and its reply at 57600 baud
    std::vector<double> infoTimes;
    bool infoOk = true;

    for (int i = 0; i < samples; ++i)
    {
        const auto info = runTavolinctl ({ "info", "--port", board.getSlavePath() });
        infoOk = infoOk && info.exitCode == 0 && info.output.contains ("Number of WAV tracks: 528");
        infoTimes.push_back (info.ms);
        board.resetLineSettings();
    }

    const auto info = medianAndWorst (infoTimes);
    std::printf ("tavolinctl info, start to end (%d runs%s):\n"
                 "  median %.0f ms, worst %.0f ms (goal <= 300 ms, 200 ms of it the pause between the requests: %s)\n",
                 samples, infoOk ? "" : ", SOME FAILED", info.first, info.second, verdict (info.first, 300.0));

    //==============================================================================
    constexpr int numBoards = 8;
    std::vector<std::unique_ptr<BootloaderSimulator>> boards;
    juce::StringArray words { "flash", file };

    for (int i = 0; i < numBoards; ++i)
    {
        boards.push_back (std::make_unique<BootloaderSimulator> (flashertest::pacedAtLineSpeed()));
        words.addArray ({ "--port", boards.back()->getSlavePath() });
    }

    const auto many = runTavolinctl (words);
    bool manyOk = many.exitCode == 0;

    for (auto& b : boards)
        manyOk = manyOk && holdsImage (*b);

    std::printf ("%d boards at once, 64 KB each, verified:\n"
                 "  %.0f ms, exit code %d (%s); one board %.0f ms\n"
                 "  ratio %.3f (%d boards / one; goal <= 1.1: %s)\n",
                 numBoards, many.ms, many.exitCode, manyOk ? "every flash matches the image" : "A FLASH DIFFERS", one.ms,
                 many.ms / one.ms, numBoards, verdict (many.ms / one.ms, 1.1));

    return oneOk && paddedOk && infoOk && manyOk ? 0 : 1;
}
