/*
    tavolinctl's port listing, its port choice, and the commands that talk to
    the board's player, in-process against the board simulator.
*/

#include "CliTestSupport.h"

#include "support/BoardSimulator.h"
#include "support/PseudoTerminal.h"

#include "serial/Serial.h"

#include <gtest/gtest.h>

#include <juce_data_structures/juce_data_structures.h>

using clitest::Cli;
using Bytes = BoardSimulator::Bytes;

namespace
{
    /** The frames a command line sends, as one run of bytes. */
    Bytes concat (const std::vector<Bytes>& frames)
    {
        // Frames are joined in order with nothing between them, so comparing two joined lists
        // compares the byte stream on the line, whatever the frame borders. An empty list gives
        // empty Bytes.
        Bytes all;

        for (const auto& f : frames)
            all.insert (all.end(), f.begin(), f.end());

        return all;
    }
}

//==============================================================================
TEST (TavolinctlPorts, ListsTheAdaptersOrWithAllEveryPort)
{
    Cli cli;
    cli.setPorts ({ { "ttyS0", "/dev/ttyS0" }, { "usbserial-ttyUSB0", "/dev/ttyUSB0" }, { "usbmodem-ttyACM0", "/dev/ttyACM0" } });

    // Without --all, ttyS0 is dropped and the two USB entries keep the order of the given list,
    // one path to a line.
    auto adapters = cli.run ({ "ports" });
    EXPECT_EQ (adapters.exitCode, 0);
    EXPECT_EQ (adapters.out, "/dev/ttyUSB0\n/dev/ttyACM0\n");

    auto all = cli.run ({ "ports", "--all" });
    EXPECT_EQ (all.out, "/dev/ttyS0\n/dev/ttyUSB0\n/dev/ttyACM0\n");

    // The JSON object parsed back.
    const auto json = cli.run ({ "ports", "--all", "--json" }).json();
    // The assertions down to the size check stop the test early, since the lines after them index
    // into the parsed array and getArray() gives a null pointer for a value that is no array.
    ASSERT_TRUE (json.isObject());
    EXPECT_EQ ((int) json["exitCode"], 0);
    const auto* ports = json["ports"].getArray();
    ASSERT_NE (ports, nullptr);
    ASSERT_EQ (ports->size(), 3);
    EXPECT_EQ ((*ports)[1]["name"].toString(), "usbserial-ttyUSB0");
    EXPECT_EQ ((*ports)[1]["path"].toString(), "/dev/ttyUSB0");
    EXPECT_FALSE ((bool) (*ports)[0]["adapter"]);
    EXPECT_TRUE ((bool) (*ports)[2]["adapter"]);

    // None: nothing on standard output, a note on standard error, and no failure.
    cli.setPorts ({ { "ttyS0", "/dev/ttyS0" } });
    const auto none = cli.run ({ "ports" });
    EXPECT_EQ (none.exitCode, 0);
    EXPECT_TRUE (none.out.isEmpty());
    EXPECT_TRUE (none.err.contains ("no USB serial adapter")) << none.err;
}

//==============================================================================
class TavolinctlBoard : public ::testing::Test
{
protected:
    /** Runs a command line on the board's port and lets the next one open it. */
    clitest::Outcome runOnBoard (juce::StringArray words)
    {
        // The words are taken by value, so the caller's list stays as it was. The port goes at the
        // end: a command line that already ends in a bare --port is followed by a second --port
        // and the path, and must still be refused.
        words.addArray ({ "--port", board.getSlavePath() });
        const auto outcome = cli.run (words);
        // Needed before another command can open the simulator's port. Tests that call cli.run on
        // the board more than once do this step themselves.
        board.resetLineSettings();
        return outcome;
    }

    // GoogleTest builds a new fixture for each test, so the frames received and the replies set in
    // one test do not reach the next. Within a test they stay until they are cleared or set again.
    BoardSimulator board;
    Cli cli;
};

TEST_F (TavolinctlBoard, InfoShowsTheVersionVoicesAndTracks)
{
    board.setVersionText ("v2.34");
    board.setSystemInfo (16, 1024);

    const auto info = runOnBoard ({ "info" });
    EXPECT_EQ (info.exitCode, 0) << info.err;
    EXPECT_EQ (info.out, "Firmware Version: v2.34\nNumber of Stereo Voices: 16\nNumber of WAV tracks: 1024\n");
    // Two requests without payload, 0x01 and then 0x02, in that order. This is checked before the
    // --json run below, which adds its own requests to the same record.
    EXPECT_EQ (concat (board.getReceivedFrames()), concat ({ BoardSimulator::makeFrame (0x01), BoardSimulator::makeFrame (0x02) }));

    const auto json = runOnBoard ({ "info", "--json" }).json();
    EXPECT_EQ (json["version"].toString(), "v2.34");
    EXPECT_EQ ((int) json["voices"], 16);
    EXPECT_EQ ((int) json["tracks"], 1024);
    EXPECT_EQ (json["port"].toString(), juce::String (board.getSlavePath()));
    EXPECT_EQ ((int) json["exitCode"], 0);
}

TEST_F (TavolinctlBoard, InfoTakesBothRepliesFromASlowBoard)
{
    // The version reply comes late in the pause between the two requests, and
    // the system information reply late after the second.
    board.setReplyDelay (150);
    // The replies also arrive in pieces, so a first read that returns part of a frame must not be
    // taken for the whole reply. The 150 ms delay lies within the 200 ms pause between the
    // requests.
    board.setReplySplit (2, 20);

    const auto info = runOnBoard ({ "info" });
    EXPECT_EQ (info.exitCode, 0) << info.err;
    // 528 is what the simulator reports when a test sets no system information. The track count
    // comes with the second reply, so finding it shows that the late version reply did not get in
    // its way.
    EXPECT_TRUE (info.out.contains ("Number of WAV tracks: 528")) << info.out;
}

TEST_F (TavolinctlBoard, StatusShowsTheVoicesPlayingAndTheirTracks)
{
    board.setPlayingTracks ({ 12, 300, 999 });

    const auto status = runOnBoard ({ "status" });
    EXPECT_EQ (status.exitCode, 0) << status.err;
    EXPECT_EQ (status.out, "Stereo voices playing: 3\nTracks playing: 12, 300, 999\n");
    // Exactly one request is expected, so this has to come before the --json run, which sends
    // another.
    EXPECT_EQ (board.getReceivedFrames(), std::vector<Bytes> { BoardSimulator::makeFrame (0x07) });

    const auto json = runOnBoard ({ "status", "--json" }).json();
    EXPECT_EQ ((int) json["playing"], 3);
    // Numbers without quotes show that the tracks are JSON integers, not strings.
    EXPECT_EQ (juce::JSON::toString (json["tracks"], true), "[12, 300, 999]");

    // With no voice playing, the text says "none" instead of leaving the list blank.
    board.setPlayingTracks ({});
    EXPECT_EQ (runOnBoard ({ "status" }).out, "Stereo voices playing: 0\nTracks playing: none\n");
}

TEST_F (TavolinctlBoard, ABoardThatDoesNotAnswerWithinASecondIsAnError)
{
    board.setAnswering (false);

    for (const auto* command : { "info", "status" })
    {
        // The clock starts before the command, so the time measured includes the program's whole
        // wait. It has to reach cli::replyTimeoutMs: giving up earlier would turn a slow board
        // into an error.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto outcome = runOnBoard ({ command, "--json" });

        EXPECT_EQ (outcome.exitCode, 1) << command;
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, (double) cli::replyTimeoutMs) << command;
        // With --json the message goes both to standard error and into the object's error field,
        // and the exit code is repeated inside the object.
        EXPECT_TRUE (outcome.err.contains ("did not answer")) << outcome.err;
        EXPECT_EQ ((int) outcome.json()["exitCode"], 1);
        EXPECT_TRUE (outcome.json()["error"].toString().contains ("did not answer"));
    }
}

TEST_F (TavolinctlBoard, ControlCommandsSendTheirFrames)
{
    struct Case
    {
        juce::StringArray words;
        std::vector<Bytes> frames;
    };

    // Payload of a 0x03 frame: the action code, then the track number as 16 bits, low byte first.
    // Track 300 is 0x012C and goes out as 0x2C 0x01; track 999 is 0x03E7 and goes out as 0xE7
    // 0x03.
    const auto track = [] (int code, int number)
    {
        return BoardSimulator::makeFrame (0x03, { (uint8_t) code, (uint8_t) (number & 0xff), (uint8_t) (number >> 8) });
    };

    // The codes, as the cases use them: 0 play, 1 play with --poly, 2 pause, 3 resume, 4 stop, 5
    // loop on, 6 loop off. --loop adds a second frame after the play frame. The volume is a signed
    // 16-bit number, low byte first: -80 is 0xFFB0 and is sent as 0xB0 0xFF, 10 as 0x0A 0x00.
    const Case cases[] = {
        { { "play", "12" },                     { track (0, 12) } },
        { { "play", "12", "--poly" },           { track (1, 12) } },
        { { "play", "7", "--loop" },            { track (0, 7), track (5, 7) } },
        { { "play", "300", "--poly", "--loop" }, { track (1, 300), track (5, 300) } },
        { { "pause", "999" },                   { track (2, 999) } },
        { { "resume", "1" },                    { track (3, 1) } },
        { { "stop", "5" },                      { track (4, 5) } },
        { { "loop", "on", "7" },                { track (5, 7) } },
        { { "loop", "off", "7" },               { track (6, 7) } },
        { { "stop-all" },                       { BoardSimulator::makeFrame (0x04) } },
        { { "volume", "-80" },                  { BoardSimulator::makeFrame (0x05, { 0xB0, 0xFF }) } },
        { { "volume", "10" },                   { BoardSimulator::makeFrame (0x05, { 0x0A, 0x00 }) } },
        { { "volume", "0" },                    { BoardSimulator::makeFrame (0x05, { 0x00, 0x00 }) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.words.joinIntoString (" "));
        // All cases share one board. Without this, the bytes of the case before would stand in
        // front of this one's and the comparison below would fail.
        board.clearReceived();

        const auto outcome = runOnBoard (c.words);
        EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
        EXPECT_TRUE (outcome.out.startsWith ("Sent ")) << outcome.out;

        // Every frame is on the line before the command ends.
        EXPECT_TRUE (board.waitForBytes (concat (c.frames).size(), 5000));
        // The wait above ends once enough bytes have come; this comparison then checks their
        // values and order, and that no further ones have arrived with them.
        EXPECT_EQ (board.getReceivedBytes(), concat (c.frames));
    }
}

TEST_F (TavolinctlBoard, NumbersAndWordsAreCheckedBeforeAnythingIsSent)
{
    // Values just outside the ranges, next to the limits accepted in the test above: tracks 0 and
    // 1000 around 1 to 999, volumes -81 and 11 around -80 to 10. The rest are malformed numbers,
    // missing or surplus words, options the command does not take, and --port given twice.
    // runOnBoard adds a working port, so a command let through by mistake would reach the board.
    const juce::StringArray cases[] = {
        { "play", "0" },        { "play", "1000" },     { "play", "-1" },     { "play", "abc" },
        { "play", "12x" },      { "stop", "" },         { "pause" },          { "resume", "1", "2" },
        { "volume", "-81" },    { "volume", "11" },     { "volume", "1.5" },  { "volume", "--" },
        { "play", "1", "--fast" }, { "stop-all", "now" }, { "info", "--no-verify" }, { "status", "--port" },
        { "loop", "maybe", "7" }, { "loop", "on" },   { "loop", "off", "0" }, { "status", "--port", "a", "--port", "b" },
    };

    for (const auto& words : cases)
    {
        const auto outcome = runOnBoard (words);
        EXPECT_EQ (outcome.exitCode, 2) << words.joinIntoString (" ");
        EXPECT_TRUE (outcome.err.startsWith ("tavolinctl: ")) << outcome.err;
    }

    // An unknown command and an empty command line are usage errors too, with the same exit code
    // 2.
    const auto unknown = cli.run ({ "blink" });
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_TRUE (unknown.err.contains ("unknown command 'blink'")) << unknown.err;
    EXPECT_EQ (cli.run ({}).exitCode, 2);

    // The record is not cleared anywhere in this test, so one check at the end covers all the
    // command lines above.
    EXPECT_EQ (board.getReceivedBytes(), Bytes());
}

TEST_F (TavolinctlBoard, AHeldPortIsNamed)
{
    // The port is held by a second SerialPort in this same process. The test calls cli.run
    // directly, because runOnBoard would reset the line settings while the port has to stay held.
    SerialPort holder;
    ASSERT_TRUE (holder.open (board.getSlavePath()));

    const auto outcome = cli.run ({ "stop-all", "--port", board.getSlavePath(), "--json" });
    // Exit code 6 stands for a port that cannot be used, apart from 2 for a wrong command line and
    // 1 for a board that does not answer. A held port and a missing one share the code and differ
    // in the message.
    EXPECT_EQ (outcome.exitCode, 6);
    EXPECT_TRUE (outcome.err.contains (juce::String (board.getSlavePath()) + " is held by another program")) << outcome.err;
    EXPECT_EQ ((int) outcome.json()["exitCode"], 6);

    const auto missing = cli.run ({ "stop-all", "--port", "/dev/no-such-adapter" });
    EXPECT_EQ (missing.exitCode, 6);
    EXPECT_TRUE (missing.err.contains ("there is no port /dev/no-such-adapter")) << missing.err;
}

//==============================================================================
// Which port is used.

TEST_F (TavolinctlBoard, WithoutPortTheOneAdapterThereIsIsUsedAndRemembered)
{
    // ttyS0 comes first in the list but is no adapter, so taking simply the first port would fail
    // here.
    cli.setPorts ({ { "ttyS0", "/dev/ttyS0" }, { "usbserial-sim", board.getSlavePath() } });

    const auto outcome = cli.run ({ "status" });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (board.getNumReceivedFrames(), 1u);

    // Kept as the programs keep it.
    EXPECT_EQ (adapters::loadLastPort (adapters::lastPortFileFor ("tavolinctl", cli.settings)),
               juce::String (board.getSlavePath()));
}

TEST_F (TavolinctlBoard, NoneOrSeveralAdaptersWithoutPortAreAnErrorThatListsThem)
{
    // The message names the ports that are present although none of them is an adapter, so the
    // user can still pass one with --port.
    cli.setPorts ({ { "ttyS0", "/dev/ttyS0" } });
    const auto none = cli.run ({ "info" });
    EXPECT_EQ (none.exitCode, 6);
    EXPECT_TRUE (none.err.contains ("no USB serial adapter found (serial ports present: /dev/ttyS0)")) << none.err;

    // Two adapters, and no port saved in this test to decide between them: the program must name
    // both and use neither, even though a board would answer on the second.
    cli.setPorts ({ { "usbserial-a", "/dev/ttyUSB0" }, { "usbserial-b", board.getSlavePath() } });
    const auto several = cli.run ({ "info" });
    EXPECT_EQ (several.exitCode, 6);
    EXPECT_TRUE (several.err.contains ("/dev/ttyUSB0, " + juce::String (board.getSlavePath()))) << several.err;

    EXPECT_EQ (board.getReceivedBytes(), Bytes());
}

TEST_F (TavolinctlBoard, ThePortAProgramUsedLastIsUsedWhenItIsThere)
{
    // A bare pseudo terminal, listed ahead of the board: picking the first adapter instead of the
    // remembered one would leave the board without its frame.
    PseudoTerminal other;
    cli.setPorts ({ { "usbserial-other", other.getSlavePath() }, { "usbserial-board", board.getSlavePath() } });

    // The window that ran last used the board's adapter; an older file names the other.
    const auto older = adapters::lastPortFileFor ("FirmwareFlasher", cli.settings);
    const auto newer = adapters::lastPortFileFor ("SerialControl", cli.settings);
    adapters::saveLastPort (older, other.getSlavePath());
    adapters::saveLastPort (newer, board.getSlavePath());
    // The two files are written moments apart, and their modification times decide which is
    // newest. Setting one back an hour keeps the order certain even where file times are coarse.
    older.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));

    EXPECT_EQ (cli.run ({ "status" }).exitCode, 0);
    EXPECT_EQ (board.getNumReceivedFrames(), 1u);

    // A port used last that is not there now counts for nothing: the one
    // used before it is taken.
    adapters::lastPortFileFor ("tavolinctl", cli.settings).deleteFile();
    // The status run above saved the board's path in tavolinctl's own file, which had to be
    // deleted or the board would still be found through it. Now the newest file names a port that
    // is not listed, and the next older one names the other terminal.
    adapters::saveLastPort (newer, "/dev/ttyUSB9");
    newer.setLastModificationTime (juce::Time::getCurrentTime());
    board.resetLineSettings();
    // Clears the status request received earlier, so that the count of 0 at the end shows this run
    // sent the board nothing.
    board.clearReceived();
    // stop-all fits here because the port expected to be chosen has no board simulator behind it
    // to answer a request.
    const auto outcome = cli.run ({ "stop-all" });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE (outcome.out.endsWith ("on " + juce::String (other.getSlavePath()) + "\n")) << outcome.out;
    EXPECT_EQ (board.getNumReceivedFrames(), 0u);
}

TEST_F (TavolinctlBoard, APortIsNamedByItsPathOrAsTheProgramsShowIt)
{
    // The name shown and the path differ on purpose: the simulator's path does not contain
    // ttyUSB3, so a match by the shown name cannot come from the path.
    cli.setPorts ({ { "usbserial-ttyUSB3", board.getSlavePath() }, { "usbserial-ttyUSB4", "/dev/ttyUSB4" } });
    // The last part of the path, so for a path like /dev/pts/4 it is "4".
    const auto kernelName = juce::File (board.getSlavePath()).getFileName();

    // The shown name as listed, the same name in capitals, since case must not matter, and the
    // bare file name of the device.
    for (const auto& name : { juce::String ("usbserial-ttyUSB3"), juce::String ("USBSERIAL-TTYUSB3"), kernelName })
    {
        board.clearReceived();
        const auto outcome = cli.run ({ "stop-all", "--port", name });
        board.resetLineSettings();
        EXPECT_EQ (outcome.exitCode, 0) << name << ": " << outcome.err;
        // The simulator may take in the bytes a little after the command has ended, so the frame
        // is waited for rather than counted at once.
        EXPECT_TRUE (board.waitForFrames (1, 5000)) << name;
    }
}

TEST (TavolinctlPortMemory, ReadsTheFilesTheWindowsWrote)
{
    // The windows once kept their port with juce::PropertiesFile; its files
    // still read, and a file written now reads back with it.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("port-memory", {}, false);
    const auto file = adapters::lastPortFileFor ("SerialControl", folder);
    folder.createDirectory();

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // A negative value turns off JUCE's timed saving: the file is written when saveIfNeeded is
    // called, or when the object is destroyed with changes unsaved.
    options.millisecondsBeforeSaving = -1;

    {
        // The inner block destroys this object before saveLastPort changes the file, so that no
        // copy of the old values is left in memory that could be written over the new ones.
        juce::PropertiesFile written (file, options);
        written.setValue ("lastPort", "/dev/ttyUSB7");
        written.setValue ("other", "kept");
        ASSERT_TRUE (written.saveIfNeeded());
    }

    EXPECT_EQ (adapters::loadLastPort (file), "/dev/ttyUSB7");

    adapters::saveLastPort (file, "/dev/ttyACM1");
    // Reading with JUCE's own class shows that a file written by saveLastPort keeps the
    // PropertiesFile format. The "other" value must survive as well, so saving the port has to
    // change one entry and not replace the whole file.
    juce::PropertiesFile readBack (file, options);
    EXPECT_EQ (readBack.getValue ("lastPort"), "/dev/ttyACM1");
    EXPECT_EQ (readBack.getValue ("other"), "kept");

    // A file that is no settings file holds no port.
    file.replaceWithText ("not xml");
    EXPECT_EQ (adapters::loadLastPort (file), juce::String());
    // The folder's one file is unreadable as settings, and it must be left out of the list rather
    // than appear as an empty string.
    EXPECT_EQ (adapters::lastPortsNewestFirst (folder), juce::StringArray());

    folder.deleteRecursively();
}

//==============================================================================
TEST_F (TavolinctlBoard, TextFromTheBoardIsShownPrintableOnly)
{
    // The text holds an escape character, which begins a terminal's clear-screen sequence, and a
    // bell. Each becomes one "?", so what is left of the sequence, "[2J", prints as plain letters
    // and the terminal does not act on it.
    board.setVersionText ("v1\x1b[2J.00\x07");

    const auto info = runOnBoard ({ "info" });
    EXPECT_EQ (info.exitCode, 0) << info.err;
    EXPECT_TRUE (info.out.startsWith ("Firmware Version: v1?[2J.00?\n")) << info.out;
    // The JSON value gets the same replacement, rather than the control characters in escaped
    // form.
    EXPECT_EQ (runOnBoard ({ "info", "--json" }).json()["version"].toString(), "v1?[2J.00?");
}

TEST_F (TavolinctlBoard, QuietPrintsOnlyErrors)
{
    // The line beginning with "Sent " that a control command otherwise prints is left out, while
    // the exit code still tells the result.
    const auto sent = runOnBoard ({ "stop-all", "--quiet" });
    EXPECT_EQ (sent.exitCode, 0);
    EXPECT_TRUE (sent.out.isEmpty()) << sent.out;
    EXPECT_TRUE (sent.err.isEmpty()) << sent.err;

    const auto wrong = runOnBoard ({ "play", "1000", "--quiet" });
    EXPECT_EQ (wrong.exitCode, 2);
    EXPECT_TRUE (wrong.err.contains ("the track must be a whole number")) << wrong.err;
}

TEST (TavolinctlJson, EveryInvocationPrintsExactlyOneObject)
{
    struct Case
    {
        juce::StringArray words;
        int exitCode;
        const char* field;      // a field the object holds besides exitCode
    };

    // --json stands before, after and between the other words, and must take effect even where the
    // command line is wrong. In "info --port --json" it must not be swallowed as the port's name:
    // the run fails, but still with an object.
    const Case cases[] = {
        { { "--json" },                               2, "error" },
        { { "blink", "--json" },                      2, "error" },
        { { "--json", "info", "--fast" },             2, "error" },
        { { "flash", "--json" },                      2, "error" },
        { { "info", "--port", "--json" },             2, "error" },
        { { "play", "abc", "--json" },                2, "error" },
        { { "read", "--out", "x.txt", "--json" },     2, "error" },
        { { "--version", "--json" },                  0, "version" },
        { { "--json", "--help" },                     0, "help" },
        { { "flash", "--help", "--json" },            0, "help" },
    };

    Cli cli;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.words.joinIntoString (" "));
        const auto outcome = cli.run (c.words);
        EXPECT_EQ (outcome.exitCode, c.exitCode);

        // One line, one object, nothing else on standard output.
        EXPECT_EQ (juce::StringArray::fromLines (outcome.out.trimEnd()).size(), 1) << outcome.out;
        const auto json = outcome.json();
        // Stops here if the output did not parse, since the property checks below need an object.
        ASSERT_TRUE (json.isObject()) << outcome.out;
        EXPECT_EQ ((int) json["exitCode"], c.exitCode);
        EXPECT_TRUE (json.hasProperty (c.field)) << outcome.out;
    }

    EXPECT_TRUE (cli.run ({ "--version", "--json" }).json()["version"].toString().startsWith ("tavolinctl (Tavolin tools) "));

    // A control character a command line may hold is written as JSON writes it.
    const auto bell = cli.run ({ "bl\aink", "--json" });
    EXPECT_TRUE (bell.out.contains ("unknown command 'bl\\u0007ink'")) << bell.out;
    EXPECT_FALSE (bell.out.contains ("\\a")) << bell.out;
}

//==============================================================================
TEST (TavolinctlInfo, EveryBoardAtOnceOneLineEach)
{
    // The first board keeps the simulator's own system information, 14 voices and 528 tracks, and
    // the third gets different figures, so lines with swapped boards would be noticed.
    BoardSimulator first, silent, third;
    first.setVersionText ("v1.00");
    silent.setAnswering (false);
    third.setVersionText ("v2.00");
    third.setSystemInfo (16, 1024);

    Cli cli;
    cli.setPorts ({ { "ttyS0", "/dev/ttyS0" }, { "usbserial-a", first.getSlavePath() },
                    { "usbserial-b", silent.getSlavePath() }, { "usbmodem-c", third.getSlavePath() } });

    // The silent board's second of waiting is spent beside the others' answers.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto outcome = cli.run ({ "info", "--all" });
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

    // One silent board makes the whole run end with 1, yet the boards that did answer are still
    // printed, in the order of the port list. The silent one appears on standard error instead.
    EXPECT_EQ (outcome.exitCode, 1) << outcome.err;
    EXPECT_EQ (outcome.out, juce::String (first.getSlavePath()) + ": Firmware Version: v1.00, Stereo Voices: 14, WAV tracks: 528\n"
                          + juce::String (third.getSlavePath()) + ": Firmware Version: v2.00, Stereo Voices: 16, WAV tracks: 1024\n");
    EXPECT_TRUE (outcome.err.contains ("tavolinctl: the board on " + juce::String (silent.getSlavePath()) + " did not answer")) << outcome.err;
    EXPECT_LT (elapsed, 3.0 * cli::replyTimeoutMs);

    // The run opened all three ports through cli.run, so each needs its line settings reset before
    // the --json run can open it again.
    for (auto* board : { &first, &silent, &third })
        board->resetLineSettings();

    const auto json = cli.run ({ "info", "--all", "--json" }).json();
    EXPECT_EQ ((int) json["exitCode"], 1);
    ASSERT_EQ (json["boards"].size(), 3);
    EXPECT_EQ (json["boards"][0]["version"].toString(), "v1.00");
    // In JSON the silent board keeps its place in the list, with its own exit code and error, so a
    // script can match entries to ports by position.
    EXPECT_EQ ((int) json["boards"][1]["exitCode"], 1);
    EXPECT_TRUE (json["boards"][1]["error"].toString().contains ("did not answer"));
    EXPECT_EQ ((int) json["boards"][2]["tracks"], 1024);
}

TEST (TavolinctlPorts, LongTellsEachAdaptersUsbDevice)
{
    Cli cli;
    cli.setPorts ({ { "ttyS0", "/dev/ttyS0" }, { "usbserial-ttyUSB0", "/dev/ttyUSB0" }, { "usbmodem-ttyACM0", "/dev/ttyACM0" } });
    // Replaces the lookup of USB details, so no real device is needed. One path gets full details;
    // for any other the structure is returned as constructed.
    cli.environment.describePort = [] (const juce::String& path)
    {
        UsbDeviceDetails usb;

        if (path == "/dev/ttyUSB0")
        {
            usb.vendorId = "0403";
            usb.productId = "6001";
            usb.serialNumber = "A50285BI";
            usb.manufacturer = "FTDI";
            usb.product = "FT232R USB UART\x1b[31m";     // what a device says is shown printable only
        }

        return usb;
    };

    const auto text = cli.run ({ "ports", "--long" });
    EXPECT_EQ (text.exitCode, 0);
    // Columns are padded to line up. "0403:6001" takes nine characters and two spaces, and the
    // dash below it ten spaces, 11 in both rows. The serial number takes 14 in both: eight
    // characters and six spaces, or a dash and thirteen.
    EXPECT_EQ (text.out, "/dev/ttyUSB0  0403:6001  A50285BI      FTDI FT232R USB UART?[31m\n"
                         "/dev/ttyACM0  -          -             -\n");

    const auto json = cli.run ({ "ports", "--long", "--json" }).json();
    ASSERT_EQ (json["ports"].size(), 2);
    EXPECT_EQ (json["ports"][0]["vendorId"].toString(), "0403");
    EXPECT_EQ (json["ports"][0]["productId"].toString(), "6001");
    EXPECT_EQ (json["ports"][0]["serialNumber"].toString(), "A50285BI");
    EXPECT_EQ (json["ports"][0]["product"].toString(), "FT232R USB UART?[31m");
    // The dash for an unknown detail belongs to the text table; in JSON the value reads as an
    // empty string.
    EXPECT_EQ (json["ports"][1]["vendorId"].toString(), "");
}
