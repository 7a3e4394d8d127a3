#include "BoardCommands.h"

#include "PortSelection.h"

#include "control/Communicator.h"
#include "common/Numbers.h"

#include <optional>
#include <thread>
#include <vector>

namespace cli
{

namespace
{
    const char* const interruptedText = "interrupted";

    //==============================================================================
    /** A board's control link, open on one port for one command. */
    class BoardLink
    {
    public:
        BoardLink (const juce::String& portPath, const Environment& env)
            : port (portPath), environment (env)
        {
        }

        ~BoardLink()
        {
            link.closePort();
        }

        /** Opens the port; empty when it opened, else why not. */
        juce::String open()
        {
            return openPort (link, port);
        }

        /** The first reply that the decoder takes within the time-out; others
            are dropped. Each message is taken as soon as it has come, so that
            the mailbox is free for the next one. Nothing once the command has
            been asked to stop. */
        template <typename Decoder>
        auto awaitReply (Decoder decode, int timeoutMs) -> decltype (decode (nullptr, 0))
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

            for (;;)
            {
                const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

                if (remaining <= 0 || environment.interruption->isRequested() || ! link.waitForMessage (remaining))
                    return {};

                const auto message = link.takeMessage();

                if (auto reply = decode (message.bytes, message.count))
                    return reply;
            }
        }

        /** Why the board gave no answer to a request: the command was stopped,
            its adapter went away, or it kept silent. */
        juce::String noAnswer (const juce::String& what)
        {
            if (environment.interruption->isRequested())
                return interruptedText;

            if (link.isPortLost())
                return "the link to " + port + " failed: the adapter has gone away";

            return "the board on " + port + " did not answer " + what + " within " + juce::String (replyTimeoutMs / 1000) + " s";
        }

        int exitCodeForNoAnswer() const
        {
            return environment.interruption->isRequested() ? exitInterrupted : exitNoAnswer;
        }

        Communicator link;
        const juce::String port;
        const Environment& environment;
    };

    /** Opens the one port a command talks to; false, with the failure printed
        and the exit code set, when there is none or it cannot be opened. */
    std::unique_ptr<BoardLink> openOneBoard (const CommandLine& line, const Environment& environment, Output& output,
                                             int& exitCode)
    {
        const auto choice = choosePorts (line.valuesOf ("--port"), false, environment);

        if (choice.error.isNotEmpty())
        {
            exitCode = output.fail (exitNoPort, choice.error);
            return {};
        }

        auto board = std::make_unique<BoardLink> (choice.paths[0], environment);
        output.set ("port", board->port);

        if (const auto failure = board->open(); failure.isNotEmpty())
        {
            exitCode = output.fail (exitNoPort, failure);
            return {};
        }

        rememberPort (board->port, environment);
        return board;
    }

    //==============================================================================
    /** What one board said to info, or why it said nothing. */
    struct InfoResult
    {
        juce::String port;
        int exitCode = exitDone;
        juce::String error;
        juce::String version;
        int voices = 0, tracks = 0;
    };

    InfoResult queryInfo (const juce::String& port, const Environment& environment)
    {
        InfoResult result;
        result.port = port;
        BoardLink board (port, environment);

        if (const auto failure = board.open(); failure.isNotEmpty())
        {
            result.exitCode = exitNoPort;
            result.error = failure;
            return result;
        }

        // The requests and their pause run beside this thread, which takes the
        // version reply as soon as it comes, so that the system information
        // reply finds the mailbox free.
        std::thread asker ([&board] { board.link.getDeviceInfo(); });
        const auto version = board.awaitReply (controlmsg::decodeVersion, replyTimeoutMs);
        asker.join();

        const auto info = version ? board.awaitReply (controlmsg::decodeSystemInfo, replyTimeoutMs)
                                  : std::optional<controlmsg::SystemInfoReply>();

        if (! version || ! info)
        {
            result.exitCode = board.exitCodeForNoAnswer();
            result.error = board.noAnswer (version ? "the system information request" : "the version request");
            return result;
        }

        // The version is the board's own text: only what can be shown of it.
        result.version = Output::printable (version->text);
        result.voices = info->voices;
        result.tracks = info->tracks;
        return result;
    }

    juce::var toJson (const InfoResult& result)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("port", result.port);

        if (result.exitCode == exitDone)
        {
            object->setProperty ("version", result.version);
            object->setProperty ("voices", result.voices);
            object->setProperty ("tracks", result.tracks);
        }
        else
        {
            object->setProperty ("error", result.error);
        }

        object->setProperty ("exitCode", result.exitCode);
        return juce::var (object);
    }

    //==============================================================================
    /** A track, stop or gain command, its words checked. */
    struct ControlRequest
    {
        juce::String command;
        int number = 0;         // the track or the gain
        bool loopOn = false;
    };

    /** Reads a control command's operands into the request; empty when they
        are right, else the usage error. */
    juce::String readControlWords (const juce::String& command, const CommandLine& line, ControlRequest& request)
    {
        request.command = command;

        if (command == "loop")
        {
            const auto& setting = line.operands[0];

            if (setting != "on" && setting != "off")
                return "loop takes on or off, then the track, not '" + setting + "'";

            request.loopOn = setting == "on";
        }

        if (command == "stop-all")
            return {};

        const auto& word = line.operands[line.operands.size() - 1];
        const auto number = text::readNumber (word, text::plainInteger);
        const auto isVolume = command == "volume";
        const auto low = isVolume ? controlmsg::minGainDb : 1;
        const auto high = isVolume ? controlmsg::maxGainDb : controlmsg::maxTrack;

        if (! number || *number < low || *number > high)
            return (isVolume ? "the gain must be a whole number of dB from " : "the track must be a whole number from ")
                   + juce::String (low) + " to " + juce::String (high) + ", not '" + word + "'";

        request.number = (int) *number;
        return {};
    }

    /** Queues the request's frames on the link, with what they set in the
        output; returns what was sent, in words. */
    juce::String sendControl (const ControlRequest& request, const CommandLine& line, Communicator& link, Output& output)
    {
        const auto& command = request.command;
        const auto track = request.number;
        juce::String sent;

        if (command == "stop-all")
        {
            link.stopAll();
            sent = "stop all tracks";
        }
        else if (command == "volume")
        {
            link.volume (request.number);
            sent = "gain " + juce::String (request.number) + " dB";
            output.set ("gain", request.number);
        }
        else if (command == "play")
        {
            output.set ("track", track);
            const auto poly = line.has ("--poly");
            link.controlTrack (poly ? Communicator::TRACK_PLAY_POLY : Communicator::TRACK_PLAY_SOLO, track);
            sent = "play track " + juce::String (track) + (poly ? " (poly)" : " (solo)");

            if (line.has ("--loop"))
            {
                link.controlTrack (Communicator::TRACK_LOOP_ON, track);
                sent << ", looped";
            }
        }
        else if (command == "loop")
        {
            output.set ("track", track);
            link.controlTrack (request.loopOn ? Communicator::TRACK_LOOP_ON : Communicator::TRACK_LOOP_OFF, track);
            sent = "loop " + juce::String (request.loopOn ? "on" : "off") + " for track " + juce::String (track);
            output.set ("loop", request.loopOn);
        }
        else
        {
            output.set ("track", track);
            const auto code = command == "pause" ? Communicator::TRACK_PAUSE
                            : command == "resume" ? Communicator::TRACK_RESUME
                                                  : Communicator::TRACK_STOP;
            link.controlTrack (code, track);
            sent = command + " track " + juce::String (track);
        }

        output.set ("command", command);
        return sent;
    }
}

//==============================================================================
int runPorts (const CommandLine& line, const Environment& environment, Output& output)
{
    const auto ports = environment.listPorts();
    const auto all = line.has ("--all");
    const auto longForm = line.has ("--long");
    juce::Array<juce::var> listed;
    juce::StringArray paths;
    std::vector<UsbDeviceDetails> details;

    for (int i = 0; i < ports.size(); ++i)
    {
        const auto name = ports.getAllKeys()[i];
        const auto path = ports.getAllValues()[i];
        const auto isAdapter = adapters::isAdapterName (name);

        if (! all && ! isAdapter)
            continue;

        auto* port = new juce::DynamicObject();
        port->setProperty ("name", name);
        port->setProperty ("path", path);
        port->setProperty ("adapter", isAdapter);

        if (longForm)
        {
            // What a USB device says of itself is shown printable only.
            auto usb = environment.describePort (path);

            for (auto* field : { &usb.vendorId, &usb.productId, &usb.serialNumber, &usb.manufacturer, &usb.product })
                *field = Output::printable (*field);

            port->setProperty ("vendorId", usb.vendorId);
            port->setProperty ("productId", usb.productId);
            port->setProperty ("serialNumber", usb.serialNumber);
            port->setProperty ("manufacturer", usb.manufacturer);
            port->setProperty ("product", usb.product);
            details.push_back (usb);
        }

        paths.add (path);
        listed.add (juce::var (port));
    }

    // --long: the path, vendor:product, the serial number and the names, in
    // columns; "-" where the system tells nothing.
    int width = 0;

    for (const auto& path : paths)
        width = juce::jmax (width, path.length());

    for (int i = 0; i < paths.size(); ++i)
    {
        if (! longForm)
        {
            output.line (paths[i]);
            continue;
        }

        const auto& usb = details[(size_t) i];
        const auto orDash = [] (const juce::String& text) { return text.isEmpty() ? juce::String ("-") : text; };
        const auto ids = usb.vendorId.isEmpty() && usb.productId.isEmpty() ? juce::String ("-")
                                                                          : orDash (usb.vendorId) + ":" + orDash (usb.productId);
        const auto names = juce::StringArray { usb.manufacturer, usb.product }.joinIntoString (" ").trim();

        output.line (paths[i].paddedRight (' ', width) + "  " + ids.paddedRight (' ', 9) + "  "
                     + orDash (usb.serialNumber).paddedRight (' ', 12) + "  " + orDash (names));
    }

    if (listed.isEmpty() && ! output.isJson())
        output.note (all ? "no serial port found" : "no USB serial adapter found (--all lists every serial port)");

    output.set ("ports", listed);
    return output.finish (exitDone);
}

//==============================================================================
int runInfo (const CommandLine& line, const Environment& environment, Output& output)
{
    const auto all = line.has ("--all");
    const auto choice = choosePorts (line.valuesOf ("--port"), all, environment);

    if (choice.error.isNotEmpty())
        return output.fail (exitNoPort, choice.error);

    // One board, named or chosen: its answer as it is.
    if (choice.paths.size() == 1 && ! all)
    {
        const auto result = queryInfo (choice.paths[0], environment);
        output.set ("port", result.port);

        if (result.exitCode != exitNoPort)
            rememberPort (result.port, environment);

        if (result.exitCode != exitDone)
            return output.fail (result.exitCode, result.error);

        output.set ("version", result.version);
        output.set ("voices", result.voices);
        output.set ("tracks", result.tracks);
        output.line ("Firmware Version: " + result.version);
        output.line ("Number of Stereo Voices: " + juce::String (result.voices));
        output.line ("Number of WAV tracks: " + juce::String (result.tracks));
        return output.finish (exitDone);
    }

    // Every board at once, each on a thread of its own, in about the time of one.
    std::vector<InfoResult> results (choice.paths.size());
    std::vector<std::thread> askers;

    for (size_t i = 0; i < results.size(); ++i)
        askers.emplace_back ([&results, &choice, &environment, i] { results[i] = queryInfo (choice.paths[(int) i], environment); });

    for (auto& asker : askers)
        asker.join();

    auto worst = (int) exitDone;
    juce::Array<juce::var> boards;

    for (const auto& result : results)
    {
        worst = juce::jmax (worst, result.exitCode);
        boards.add (toJson (result));

        if (result.exitCode == exitDone)
            output.line (result.port + ": Firmware Version: " + result.version + ", Stereo Voices: " + juce::String (result.voices)
                         + ", WAV tracks: " + juce::String (result.tracks));
        else
            output.error (result.error);
    }

    output.set ("boards", boards);
    return output.finish (worst);
}

int runStatus (const CommandLine& line, const Environment& environment, Output& output)
{
    int exitCode = exitDone;
    const auto board = openOneBoard (line, environment, output, exitCode);

    if (board == nullptr)
        return exitCode;

    board->link.getDeviceStatus();
    const auto status = board->awaitReply (controlmsg::decodeStatus, replyTimeoutMs);

    if (! status)
        return output.fail (board->exitCodeForNoAnswer(), board->noAnswer ("the status request"));

    juce::StringArray tracks;
    juce::Array<juce::var> trackList;

    for (auto track : status->tracks)
    {
        tracks.add (juce::String (track));
        trackList.add (track);
    }

    output.set ("playing", status->playingVoices);
    output.set ("tracks", trackList);
    output.line ("Stereo voices playing: " + juce::String (status->playingVoices));
    output.line ("Tracks playing: " + (tracks.isEmpty() ? juce::String ("none") : tracks.joinIntoString (", ")));
    return output.finish (exitDone);
}

int runControl (const juce::String& command, const CommandLine& line, const Environment& environment, Output& output)
{
    // Every word is checked before a port is opened, so nothing is sent for a wrong one.
    ControlRequest request;

    if (const auto error = readControlWords (command, line, request); error.isNotEmpty())
        return output.fail (exitUsage, error);

    int exitCode = exitDone;
    const auto board = openOneBoard (line, environment, output, exitCode);

    if (board == nullptr)
        return exitCode;

    const auto sent = sendControl (request, line, board->link, output);

    // Closing the port drops what is still queued: the frames must be out first.
    if (! board->link.waitUntilSent (replyTimeoutMs))
        return output.fail (exitNoAnswer, "the link to " + board->port + " failed: the command could not be sent");

    output.line ("Sent " + sent + " on " + board->port);
    return output.finish (exitDone);
}

} // namespace cli
