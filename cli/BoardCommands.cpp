#include "BoardCommands.h"

#include "PortSelection.h"

#include "control/Communicator.h"

#include <optional>
#include <thread>

namespace cli
{

namespace
{
    /** The whole number a word holds, or nothing when it holds anything else. */
    std::optional<int> wholeNumber (const juce::String& word)
    {
        const auto digits = word.startsWithChar ('-') ? word.substring (1) : word;

        if (digits.isEmpty() || digits.length() > 6 || ! digits.containsOnly ("0123456789"))
            return {};

        return word.getIntValue();
    }

    //==============================================================================
    /** A board's control link, open on the chosen port for one command. */
    class BoardLink
    {
    public:
        /** Chooses the port and opens it; false, with the failure printed and
            the exit code set, when there is none or it cannot be opened. */
        bool open (const CommandLine& line, const Environment& environment, Output& output)
        {
            const auto choice = choosePorts (line.ports, false, environment);

            if (choice.error.isNotEmpty())
            {
                exitCode = output.fail (exitNoPort, choice.error);
                return false;
            }

            if (choice.paths.size() > 1)
            {
                exitCode = output.fail (exitUsage, "this command talks to one board: give one --port");
                return false;
            }

            port = choice.paths[0];
            output.set ("port", port);

            const auto failure = openPort (link, port);

            if (failure.isNotEmpty())
            {
                exitCode = output.fail (exitNoPort, failure);
                return false;
            }

            rememberPort (port, environment);
            return true;
        }

        ~BoardLink()
        {
            link.closePort();
        }

        /** The first reply that the decoder takes within the time-out; others
            are dropped. Each message is taken as soon as it has come, so that
            the mailbox is free for the next one. */
        template <typename Decoder>
        auto awaitReply (Decoder decode, int timeoutMs) -> decltype (decode (nullptr, 0))
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

            for (;;)
            {
                const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

                if (remaining <= 0 || ! link.waitForMessage (remaining))
                    return {};

                const auto message = link.takeMessage();

                if (auto reply = decode (message.bytes, message.count))
                    return reply;
            }
        }

        /** The failure when the board did not answer a request: its adapter
            went away, or it kept silent. */
        int noAnswer (Output& output, const juce::String& what)
        {
            if (link.isPortLost())
                return output.fail (exitNoAnswer, "the link to " + port + " failed: the adapter has gone away");

            return output.fail (exitNoAnswer, "the board on " + port + " did not answer " + what
                                                  + " within " + juce::String (replyTimeoutMs / 1000) + " s");
        }

        Communicator link;
        juce::String port;
        int exitCode = exitDone;
    };
}

//==============================================================================
int runInfo (const CommandLine& line, const Environment& environment, Output& output)
{
    BoardLink board;

    if (! board.open (line, environment, output))
        return board.exitCode;

    // The requests and their pause run beside this thread, which takes the
    // version reply as soon as it comes, so that the system information reply
    // finds the mailbox free.
    std::thread asker ([&board] { board.link.getDeviceInfo(); });
    const auto version = board.awaitReply (controlmsg::decodeVersion, replyTimeoutMs);
    asker.join();

    if (! version)
        return board.noAnswer (output, "the version request");

    const auto info = board.awaitReply (controlmsg::decodeSystemInfo, replyTimeoutMs);

    if (! info)
        return board.noAnswer (output, "the system information request");

    output.set ("version", version->text);
    output.set ("voices", info->voices);
    output.set ("tracks", info->tracks);
    output.line ("Firmware Version: " + version->text);
    output.line ("Number of Stereo Voices: " + juce::String (info->voices));
    output.line ("Number of WAV tracks: " + juce::String (info->tracks));
    return output.finish (exitDone);
}

int runStatus (const CommandLine& line, const Environment& environment, Output& output)
{
    BoardLink board;

    if (! board.open (line, environment, output))
        return board.exitCode;

    board.link.getDeviceStatus();
    const auto status = board.awaitReply (controlmsg::decodeStatus, replyTimeoutMs);

    if (! status)
        return board.noAnswer (output, "the status request");

    output.set ("playing", status->playingVoices);
    output.line ("Stereo voices playing: " + juce::String (status->playingVoices));
    return output.finish (exitDone);
}

int runControl (const juce::String& command, const CommandLine& line, const Environment& environment, Output& output)
{
    // Every number is checked before a port is opened, so nothing is sent for a wrong one.
    std::optional<int> number;

    if (command != "stop-all")
    {
        number = wholeNumber (line.operands[0]);
        const auto isVolume = command == "volume";
        const auto low = isVolume ? controlmsg::minGainDb : 1;
        const auto high = isVolume ? controlmsg::maxGainDb : controlmsg::maxTrack;

        if (! number || *number < low || *number > high)
            return output.fail (exitUsage, (isVolume ? "the gain must be a whole number of dB from " : "the track must be a whole number from ")
                                               + juce::String (low) + " to " + juce::String (high) + ", not '" + line.operands[0] + "'");
    }

    BoardLink board;

    if (! board.open (line, environment, output))
        return board.exitCode;

    auto& link = board.link;
    juce::String sent;

    if (command == "stop-all")
    {
        link.stopAll();
        sent = "stop all tracks";
    }
    else if (command == "volume")
    {
        link.volume (*number);
        sent = "gain " + juce::String (*number) + " dB";
        output.set ("gain", *number);
    }
    else
    {
        const auto track = *number;
        output.set ("track", track);

        if (command == "play")
        {
            const auto poly = line.has ("--poly");
            link.controlTrack (poly ? Communicator::TRACK_PLAY_POLY : Communicator::TRACK_PLAY_SOLO, track);
            sent = "play track " + juce::String (track) + (poly ? " (poly)" : " (solo)");

            if (line.has ("--loop"))
            {
                link.controlTrack (Communicator::TRACK_LOOP_ON, track);
                sent << ", looped";
            }
        }
        else
        {
            const auto code = command == "pause" ? Communicator::TRACK_PAUSE
                            : command == "resume" ? Communicator::TRACK_RESUME
                                                  : Communicator::TRACK_STOP;
            link.controlTrack (code, track);
            sent = command + " track " + juce::String (track);
        }
    }

    output.set ("command", command);

    // Closing the port drops what is still queued: the frames must be out first.
    if (! link.waitUntilSent (replyTimeoutMs))
        return output.fail (exitNoAnswer, "the link to " + board.port + " failed: the command could not be sent");

    output.line ("Sent " + sent + " on " + board.port);
    return output.finish (exitDone);
}

} // namespace cli
