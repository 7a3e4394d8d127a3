/*
    The flasher window in-process, with fake USB serial adapters that lead to the
    bootloader simulator.
*/

#include "FlasherTestSupport.h"
#include "app/ApplicationFrame.h"
#include "app/HelpLinks.h"
#include "flasher/MainComponent.h"
#include "support/FakeLinkOpeners.h"

#include <gtest/gtest.h>

using namespace flashertest;
using bootloader::Downloader;
using flasher::MainComponent;
using Step = BootloaderSimulator::Step;

namespace
{
    // The enabled states of the three buttons as one value, so that one EXPECT_EQ checks them
    // together. The tests build it by position: { true, false, true } means Browse and Quit are on
    // and Program is off. A new member or another order would change what each of those lists
    // says.
    struct Enabled
    {
        bool browse, program, quit;

        bool operator== (const Enabled& other) const
        {
            return browse == other.browse && program == other.program && quit == other.quit;
        }
    };

    // Lets GoogleTest print both sides of a failed comparison in words. It has to stay in the same
    // namespace as Enabled, since that is how GoogleTest's printer finds it. The flags come out as
    // 1 and 0.
    std::ostream& operator<< (std::ostream& out, const Enabled& e)
    {
        return out << "browse " << e.browse << ", program " << e.program << ", quit " << e.quit;
    }

    // Reads the live buttons at the moment of the call. The values are in the member order of
    // Enabled: browse, program, quit.
    Enabled enabledOf (const WindowProbe& probe)
    {
        return { probe.browseButton().isEnabled(), probe.programButton().isEnabled(), probe.quitButton().isEnabled() };
    }

    /** True when a label shows its whole text as it paints it: wrapped into the
        lines its height holds, at full width, nothing cut off. */
    bool showsWhole (juce::Label& label)
    {
        // The glyphs are the ones the label would paint, so text lost at the end or replaced by
        // dots makes the strings differ. Spaces are left out on both sides because wrapping may
        // drop them at a line's end. A visible label with no text passes, which the runs without a
        // reason rely on.
        const auto glyphs = app::captionGlyphs (label);
        juce::String shown;

        for (const auto& glyph : glyphs)
            if (! glyph.isWhitespace())
                shown += juce::String::charToString (glyph.getCharacter());

        return label.isVisible() && shown == label.getText().removeCharacters (" \t");
    }

    /** The final codes a Downloader reports, from its own thread. Declare it
        before the window, so that it outlives the window's run. */
    struct FinalCodes
    {
        // The observer keeps a pointer to this object, so the object must neither move nor go away
        // while the Downloader can still report. Call it before the run starts: the observer
        // itself is set without a lock, and the lock guards the list alone. Codes that do not end
        // a run are dropped, so the list shows how many times a run reported its end.
        void follow (Downloader& downloader)
        {
            downloader.stateObserver = [this] (int code)
            {
                const std::lock_guard<std::mutex> sl (lock);

                if (Downloader::isFinalState (code))
                    codes.push_back (code);
            };
        }

        // Returns a copy taken under the lock, so the test can compare it while the Downloader's
        // thread may still add a code.
        std::vector<int> get()
        {
            const std::lock_guard<std::mutex> sl (lock);
            return codes;
        }

        std::mutex lock;
        std::vector<int> codes;
    };

    /** A window whose runs use short time-outs. */
    struct Window
    {
        // The time-outs are set once the window exists, which is early enough because a run starts
        // with a click on Program. A board that stays silent gets its own timing, so a test with
        // such a simulator must pass true here.
        explicit Window (const FakePortList& ports, bool silentBoard = false)
            : window (ports.lister(), {})
        {
            window.getDownloader().setTiming (silentBoard ? silentBoardTiming() : shortTiming());
        }

        // Declared before the probe, which is built from a reference to it. The order of
        // destruction is the reverse, so the probe never outlives the window it looks into.
        MainComponent window;
        WindowProbe probe { window };
    };

    /** Drives the file dialog that Browse opens, once it is up: either cancels
        it, or types the given name into it in the given folder and confirms. */
    void answerFileDialog (juce::File folder, juce::String fileName, int attemptsLeft = 200)
    {
        // Call this function before the click on Browse: that click returns after the dialog has
        // closed, so the answer has to be in the queue already and is carried out by the dialog's
        // own message loop. The values are captured by copy because the function has returned by
        // then.
        juce::MessageManager::callAsync ([=]
        {
            auto* modal = juce::Component::getCurrentlyModalComponent();
            auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (modal);

            if (dialog == nullptr)
            {
                // The dialog may not be up yet when the message arrives, so the look is repeated
                // after 10 ms with one attempt fewer. With 200 attempts that is about two seconds,
                // after which no more answers are sent.
                if (attemptsLeft > 0)
                    juce::Timer::callAfterDelay (10, [=] { answerFileDialog (folder, fileName, attemptsLeft - 1); });

                return;
            }

            // No file name stands for Cancel. The result 0 ends the dialog as cancelled, the
            // result 1 further down as confirmed.
            if (fileName.isEmpty())
            {
                dialog->exitModalState (0);
                return;
            }

            if (auto* browser = testui::findChild<juce::FileBrowserComponent> (*dialog))
            {
                // The typed name is taken relative to the browser's root, so both are set before
                // the dialog is confirmed.
                browser->setRoot (folder);
                browser->setFileName (fileName);
                dialog->exitModalState (1);
            }
            else
            {
                // Without a browser there is nothing to type into. Cancelling still ends the
                // dialog, so the click that opened it returns and the test fails in its checks
                // instead of hanging.
                dialog->exitModalState (0);
            }
        });
    }
}

//==============================================================================
TEST (FlasherWindow, ControlsAndBounds)
{
    // A list without ports: the last three checks of this test expect the log line, the port box
    // text and the disabled Program button that follow from it.
    FakePortList fake;
    MainComponent window (fake.lister(), {});
    WindowProbe probe (window);

    EXPECT_EQ (window.getWidth(), 600);
    EXPECT_EQ (window.getHeight(), 320);
    // As many children as the table below has rows. A new control needs a new row at its place in
    // the order as well as a new number here, or the loop would leave it unchecked.
    EXPECT_EQ (window.getNumChildComponents(), 11);

    // An empty text means that the row makes no statement about the text. The log panel's row
    // leaves it empty because its text is the log line, which is checked on its own below.
    struct Case { juce::Component* control; juce::String text; juce::Rectangle<int> bounds; };

    const Case cases[] =
    {
        { &probe.portCaption(),   "Serial Port:", { 246, 55, 83, 24 } },
        { &probe.quitButton(),    "Quit",    { 488, 248, 63, 24 } },
        { &probe.portCombo(),     "",        { 328, 55, 224, 24 } },
        { &probe.fileNameBox(),   "",        { 136, 142, 416, 24 } },
        { &probe.browseButton(),  "Browse",  { 48, 142, 63, 24 } },
        { &probe.logPanel(),      "",        { 0, 296, 600, 24 } },
        { &probe.programButton(), "Program", { 48, 181, 63, 24 } },
        { &probe.helpButton(),    "Help",    { 409, 248, 63, 24 } },
        { &probe.firmwareLink(),  "Check for latest firmware", { 176, 248, 200, 24 } },
        { &probe.progressBar(),   "",        { 136, 181, 416, 24 } },
        { &probe.reasonLabel(),   "",        { 136, 209, 416, 36 } },
    };

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.control->getComponentID());

        // The table's order is the order in which the window adds its controls.
        EXPECT_EQ (window.getChildComponent (i), c.control);
        EXPECT_EQ (c.control->getBounds(), c.bounds);

        // The firmware link is a button too, so its caption is compared here. Labels are compared
        // when their row has a text. The port box, the file name box and the progress bar are
        // neither, so their rows check place and order alone.
        if (auto* b = dynamic_cast<juce::Button*> (c.control))
        {
            EXPECT_EQ (b->getButtonText(), c.text);
        }
        else if (auto* l = dynamic_cast<juce::Label*> (c.control); l != nullptr && c.text.isNotEmpty())
        {
            EXPECT_EQ (l->getText(), c.text);
        }
    }

    EXPECT_EQ (probe.logPanel().getName(), "new label");
    EXPECT_EQ (probe.firmwareLink().getURL().toString (false),
               app::helpLinkTarget (TAVOLIN_FIRMWARE_URL, "firmware.html").toString (false));
    // The end of the tooltip depends on the build: with a firmware address configured it is that
    // address, otherwise the name of the guide's page. The test works out which one applies, so it
    // holds for both kinds of build.
    EXPECT_TRUE (probe.firmwareLink().getTooltip().endsWith (juce::String (TAVOLIN_FIRMWARE_URL).isNotEmpty()
                                                                 ? TAVOLIN_FIRMWARE_URL : "firmware.html"));
    EXPECT_EQ (probe.programButton().findColour (juce::TextButton::buttonColourId), juce::Colour (0xff45c603));
    EXPECT_EQ (window.getProgressShown(), 0.0);

    EXPECT_EQ (probe.log(), "  >No compatible COM ports found");
    EXPECT_EQ (probe.portCombo().getText(), "No USB Serial Devices!");
    EXPECT_EQ (enabledOf (probe), (Enabled { true, false, true }));
}

TEST (FlasherWindow, TheFirmwareLinkSaysWhereTheGuideIsWhenNoProgramOpensIt)
{
    SKIP_UNDER_WINE ("the shell opens links on Windows; the programs that open them are Linux's");
   #if ! JUCE_WINDOWS
    if (juce::String (TAVOLIN_FIRMWARE_URL).isNotEmpty())
        GTEST_SKIP() << "this build's firmware link leads to a web address";

    // Set up before the click and kept until the test ends, so the link meets a system where no
    // program opens it.
    FakeLinkOpeners openers (FakeLinkOpeners::Kind::none);
    FakePortList fake;
    MainComponent window (fake.lister(), {});
    WindowProbe probe (window);

    probe.firmwareLink().triggerClick();
    // The failure to open becomes known some time after the click, so the log line is waited for.
    // The second wait makes sure that no process started by the attempt is left to disturb a later
    // test.
    EXPECT_TRUE (waitUntil ([&] { return probe.log() == app::helpPageNotOpenedLine ("firmware.html"); }));
    EXPECT_TRUE (waitUntil (noChildProcessLeft));
   #endif
}

TEST (FlasherWindow, EachStateCodeHasItsLine)
{
    // Codes 3 to 12 are the progress steps, ten percent each: the percentage is (code - 3) * 10,
    // so 8 gives 50 and 12 gives 90. The map holds four of these ten and each of the other codes
    // that has a line.
    const std::map<int, juce::String> lines =
    {
        { 1, "  >Waiting to connect..." },
        { 2, "  >Erasing Flash..." },
        { 3, "  >Programming Flash... 0%" },
        { 4, "  >Programming Flash... 10%" },
        { 8, "  >Programming Flash... 50%" },
        { 12, "  >Programming Flash... 90%" },
        { 13, "  >Programming complete" },
        { 14, "  >Verifying Flash..." },
        { 15, "  >Flash could not be verified: the chip is read-protected" },
        { 16, "  >Flash could not be verified: the bootloader cannot read" },
        { 17, "  >Reading Flash..." },
        { 18, "  >Reading complete" },
        { 19, "  >Starting the firmware..." },
        { 20, "  >Couldn't connect!" },
        { 21, "  >Erase failure!" },
        { 22, "  >Program failure!" },
        { 23, "  >Verify failed!" },
        { 24, "  >Read failure!" },
        { 25, "  >Couldn't start the firmware!" },
    };

    // While the flash is read back, the progress codes say so.
    EXPECT_EQ (MainComponent::logLineFor (8, true), "  >Verifying Flash... 50%");
    EXPECT_EQ (MainComponent::logLineFor (12, true), "  >Verifying Flash... 90%");
    // The flag changes the wording of progress codes and leaves a final code's line as it is.
    EXPECT_EQ (MainComponent::logLineFor (13, true), "  >Programming complete");
    EXPECT_EQ (MainComponent::logLineFor (8, false), "  >Programming Flash... 50%");

    // The range goes past both ends of the known codes on purpose: -1, 0 and 26 to 30 must give an
    // empty line. Progress codes missing from the map, such as 5, meet neither branch and are not
    // checked here.
    for (int code = -1; code <= 30; ++code)
    {
        const auto known = lines.find (code);

        if (known != lines.end())
        {
            EXPECT_EQ (MainComponent::logLineFor (code), known->second) << code;
        }
        else if (code < 3 || code > 12)
        {
            EXPECT_TRUE (MainComponent::logLineFor (code).isEmpty()) << code;
        }
    }
}

TEST (FlasherWindow, ProgramNeedsAnOpenPortAndAFile)
{
    BootloaderSimulator simulator;
    // One record of four bytes at offset 0x0010, then the end-of-file record. The checksum makes
    // the record's bytes add up to zero: 04 + 00 + 10 + 00 + 01 + 02 + 03 + 04 is 1E, and 1E + E2
    // is 100, whose low byte is 0.
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");

    // File first: the port is open from the start.
    {
        // Each of the three blocks has a port list and a window of its own, so the window of one
        // block is gone before the next block opens the same simulated port.
        FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
        Window w (fake);

        EXPECT_EQ (w.probe.log(), "  >COM port opened successfully");
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, false, true }));

        // Hands the file over directly, without the dialog. The button states on the lines after
        // it can be checked at once, since the window updates them within this call.
        w.window.fileChosen (hex.file);
        EXPECT_EQ (w.probe.log(), "  >Hex firmware file selected");
        EXPECT_EQ (w.probe.fileNameBox().getText(), hex.file.getFileName());
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, true, true }));

        // The name box shows the file that Program writes: typed keys (and a
        // paste) change nothing, and its tooltip is the whole path.
        auto& box = w.probe.fileNameBox();
        EXPECT_EQ (box.getTooltip(), hex.file.getFullPathName());

        // Three letters, then three backspaces, so both adding and deleting are tried. The keys go
        // straight to the box, which therefore needs no keyboard focus. A backspace is sent by its
        // key code, a letter by its own character.
        for (auto* keys : { "zzz", "\b\b\b" })
            for (auto* k = keys; *k != 0; ++k)
                box.keyPressed (juce::KeyPress (*k == '\b' ? juce::KeyPress::backspaceKey : (int) *k, 0, (juce::juce_wchar) *k));

        box.selectAll();
        // With the whole name selected, a paste that took effect would replace it by "zzz". The
        // same clipboard text serves the copy check below: finding the file name there afterwards
        // proves that the copy happened.
        juce::SystemClipboard::copyTextToClipboard ("zzz");
        box.keyPressed (juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0));
        EXPECT_EQ (box.getText(), hex.file.getFileName());
        EXPECT_TRUE (box.isReadOnly());

        // Its text can still be copied.
        box.selectAll();
        box.keyPressed (juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0));
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), hex.file.getFileName());
    }

    // The first port fails; a file alone does not enable Program, a port that opens does.
    {
        simulator.resetLineSettings();
        // The adapter that cannot be opened comes first because the window tries the first port on
        // its own when it starts. The second one is there to be chosen by hand.
        FakePortList fake ({ { "usbserial-gone", "/dev/no-such-adapter" },
                             { "usbserial-sim", simulator.getSlavePath() } });
        Window w (fake);
        pumpMessages (20);

        EXPECT_EQ (w.probe.log(), "  >COM port could not be opened!");
        w.window.fileChosen (hex.file);
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, false, true }));

        // Item ids count from 1, so 2 is the second port. The synchronous notification runs the
        // window's handler before the call returns, so the log and the buttons can be checked on
        // the next lines without waiting.
        w.probe.portCombo().setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (w.probe.log(), "  >COM port opened successfully");
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, true, true }));

        // Going back to the port that fails must switch Program off again, although the file is
        // still chosen: both conditions are judged anew at each change of port.
        w.probe.portCombo().setSelectedId (1, juce::sendNotificationSync);
        EXPECT_EQ (w.probe.log(), "  >COM port could not be opened!");
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, false, true }));
    }

    // Port first, file later; a port opened by a choice with no file leaves Program off.
    {
        simulator.resetLineSettings();
        // A second simulator, so that the choice really moves from one open port to another. Both
        // open, which leaves the missing file as the one reason for Program to stay off.
        BootloaderSimulator second;
        FakePortList fake ({ { "usbserial-a", simulator.getSlavePath() },
                             { "usbserial-b", second.getSlavePath() } });
        Window w (fake);
        pumpMessages (20);

        w.probe.portCombo().setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (w.probe.log(), "  >COM port opened successfully");
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, false, true }));

        w.window.fileChosen (hex.file);
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, true, true }));
    }
}

//==============================================================================
struct EndCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold nothing but
    // letters, digits and underscores.
    const char* name;
    BootloaderSimulator::Options options;
    juce::String file;
    juce::String finalLine;
    // The buttons once the run has ended. Program comes back in each row, so a run can be tried
    // again. Quit stays off after a failed connect or erase and is on after the other ends.
    Enabled after;
    // The text on the bar. For a failed run it is the final line without its leading mark and
    // exclamation mark, then a colon and the reason: "  >Erase failure!" becomes "Erase failure:
    // The bootloader refused...". A completed run says instead whether it was verified.
    juce::String outcome;
    // True for a run that completed, also when the flash could not be verified afterwards.
    bool barFull;
    juce::String reason = {};      // shown whole under the bar
};

// Holds nothing of its own. It gives the parameterised test and its table one name to meet under.
class FlasherWindowRuns : public testing::TestWithParam<EndCase> {};

TEST_P (FlasherWindowRuns, EndInTheirFinalLineWithTheOutcomeOnTheBarAndTheReasonWhole)
{
    const auto& c = GetParam();
    BootloaderSimulator simulator (c.options);
    TempHexFile hex (c.file);
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    // The timing has to suit the simulator: with a silent board the run is meant to end by
    // time-out.
    Window w (fake, c.options.silent);
    w.window.fileChosen (hex.file);

    w.probe.click (w.probe.programButton());
    // Checked with no message handled since the click: the controls must go off within the click
    // itself, or a second click could start another run.
    EXPECT_EQ (enabledOf (w.probe), (Enabled { false, false, false }));
    EXPECT_FALSE (w.probe.portCombo().isEnabled());

    // The last line in the log is the signal that the run is over. The checks after it do not
    // wait, so the window must have set buttons, bar text and reason by the time this line shows.
    EXPECT_TRUE (waitUntil ([&] { return w.probe.log() == c.finalLine; }, 20000)) << w.probe.log();
    EXPECT_EQ (enabledOf (w.probe), c.after);
    EXPECT_TRUE (w.probe.portCombo().isEnabled());
    EXPECT_EQ (w.probe.barOutcome(), c.outcome);
    EXPECT_EQ (w.probe.reasonLabel().getText(), c.reason);
    EXPECT_TRUE (showsWhole (w.probe.reasonLabel())) << "the reason is cut off: " << c.reason;

    if (c.barFull)
    {
        EXPECT_GE (w.window.getProgressShown(), 0.999);
    }
    else
    {
        EXPECT_LT (w.window.getProgressShown(), 0.999);
    }
}

namespace
{
    // Four bytes at 0x0010 and four at 0x0200. They lie in different 256-byte blocks, so a run
    // writes twice and reads back twice. Tests below count on that in their numbers of writes and
    // their percentages.
    const juce::String twoBlocks = hexRecord (0, 0x0010, { 1, 2, 3, 4 }) + "\n" + hexRecord (0, 0x0200, { 5, 6, 7, 8 }) + "\n:00000001FF\n";

    template <typename Setter>
    BootloaderSimulator::Options with (Setter set)
    {
        // Starts from the default options and lets the caller change some, so a table row states
        // just what sets its board apart.
        BootloaderSimulator::Options o;
        set (o);
        return o;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, FlasherWindowRuns, testing::Values (
    EndCase { "complete", {}, twoBlocks, "  >Programming complete", { true, true, true }, "Programmed and verified", true },
    EndCase { "read_protected", with ([] (auto& o) { o.readProtected = true; }), twoBlocks,
              "  >Programming complete", { true, true, true }, "Programmed, not verified", true,
              "Flash could not be verified: the chip is read-protected" },
    EndCase { "no_read_command", with ([] (auto& o) { o.offersReadMemory = false; }), twoBlocks,
              "  >Programming complete", { true, true, true }, "Programmed, not verified", true,
              "Flash could not be verified: the bootloader cannot read" },
    EndCase { "silent", with ([] (auto& o) { o.silent = true; }), twoBlocks,
              "  >Couldn't connect!", { true, true, false },
              "Couldn't connect: No bootloader answered: set BOOT0 before applying power, cross TX and RX, and power the board",
              false, "No bootloader answered: set BOOT0 before applying power, cross TX and RX, and power the board" },
    EndCase { "erase_refused", with ([] (auto& o) { o.refuse = Step::erase; }), twoBlocks,
              "  >Erase failure!", { true, true, false },
              "Erase failure: The bootloader refused to erase the flash (a read- or write-protected chip refuses it)", false,
              "The bootloader refused to erase the flash (a read- or write-protected chip refuses it)" },
    EndCase { "write_refused", with ([] (auto& o) { o.refuse = Step::writeData; }), twoBlocks,
              "  >Program failure!", { true, true, true },
              "Program failure: The bootloader refused to write 0x08000010 (a read- or write-protected chip refuses it)", false,
              "The bootloader refused to write 0x08000010 (a read- or write-protected chip refuses it)" },
    EndCase { "weak_cell", with ([] (auto& o) { o.weakCells[0x08000201] = 0x55; }), twoBlocks,
              "  >Verify failed!", { true, true, true },
              "Verify failed: Flash at 0x08000201 reads 0x55 where 0x06 was written", false,
              "Flash at 0x08000201 reads 0x55 where 0x06 was written" },
    EndCase { "file_refused", {}, ":020000040802F0\n:0400000001020304F2\n",
              "  >File refused, nothing sent", { true, true, true },
              "File refused, nothing sent: Line 2: data for 0x08020000 lies outside the board's flash", false,
              "Line 2: data for 0x08020000 lies outside the board's flash" },
    EndCase { "file_refused_far_down", {}, juce::String::repeatedString ("\n", 12344) + ":0100000408F3\n:00000001FF\n",
              "  >File refused, nothing sent", { true, true, true },
              "File refused, nothing sent: Line 12345: the address record (type 04) does not hold two bytes", false,
              "Line 12345: the address record (type 04) does not hold two bytes" },
    EndCase { "second_record_on_a_line", {}, ":0400100001020304E2:0400200005060708BE\n:00000001FF\n",
              "  >File refused, nothing sent", { true, true, true },
              "File refused, nothing sent: Line 1: the line holds a second record", false,
              "Line 1: the line holds a second record" },
    EndCase { "no_end_of_file_record", {}, hexRecord (0, 0x0010, { 1, 2, 3, 4 }) + "\n",
              "  >File refused, nothing sent", { true, true, true },
              "File refused, nothing sent: The file ends without an end-of-file record", false,
              "The file ends without an end-of-file record" }
), [] (const testing::TestParamInfo<EndCase>& info) { return std::string (info.param.name); });

TEST (FlasherWindow, EveryLineOfTheRunsCanBeReadAndCopiedInOrder)
{
    BootloaderSimulator::Options options;
    // A read-protected chip makes the run complete with a remark, so the list below also contains
    // a line that is neither progress nor an end.
    options.readProtected = true;
    BootloaderSimulator simulator (options);
    TempHexFile hex (twoBlocks), refused (":020000040802F0\n:0400000001020304F2\n:00000001FF\n");
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    Window w (fake);

    // A run whose lines come faster than the panel shows them, then a refused file.
    w.window.fileChosen (hex.file);
    w.probe.click (w.probe.programButton());
    ASSERT_TRUE (waitUntil ([&] { return w.probe.log() == "  >Programming complete"; }, 20000)) << w.probe.log();

    w.window.fileChosen (refused.file);
    w.probe.click (w.probe.programButton());
    ASSERT_TRUE (waitUntil ([&] { return w.probe.log() == "  >File refused, nothing sent"; }, 20000)) << w.probe.log();

    // The whole history in order. Two writes still give a line for each ten percent, and they stop
    // at 50 because writing is the first half of a run. The refused file adds its reason and its
    // final line but no "Waiting to connect...", since it is turned down before anything is sent.
    const juce::StringArray expected {
        "  >COM port opened successfully",
        "  >Hex firmware file selected",
        "  >Waiting to connect...",
        "  >Erasing Flash...",
        "  >Programming Flash... 0%",
        "  >Programming Flash... 10%",
        "  >Programming Flash... 20%",
        "  >Programming Flash... 30%",
        "  >Programming Flash... 40%",
        "  >Programming Flash... 50%",
        "  >Verifying Flash...",
        "  >Flash could not be verified: the chip is read-protected",
        "  >Programming complete",
        "  >Hex firmware file selected",
        "  >Line 2: data for 0x08020000 lies outside the board's flash",
        "  >File refused, nothing sent"
    };

    auto& panel = w.probe.logPanel();
    EXPECT_EQ (panel.getLines().joinIntoString ("\n"), expected.joinIntoString ("\n"));

    // From the panel's pop-up menu: copied to the clipboard, or listed in a
    // window whose text can be selected and copied.
    const auto menu = panel.createMenu();
    juce::StringArray items;

    // The iterator stands before the first item at the start, so next() comes before each
    // getItem(). This pass looks at the items, and the next one runs them.
    for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
    {
        items.add (item.getItem().text);
        EXPECT_TRUE (item.getItem().isEnabled);
    }

    EXPECT_EQ (items, (juce::StringArray { "Copy all lines", "Show all lines..." }));

    for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
    {
        // Emptied for each item, so what one action copied cannot satisfy the check of the other.
        juce::SystemClipboard::copyTextToClipboard ({});
        // Calls the item's action directly, without showing the menu, which would wait for a
        // choice.
        item.getItem().action();

        if (item.getItem().text.startsWith ("Copy"))
        {
            EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), expected.joinIntoString ("\n"));
            continue;
        }

        auto* linesWindow = panel.getLinesWindow();
        ASSERT_NE (linesWindow, nullptr);
        auto* box = dynamic_cast<juce::TextEditor*> (linesWindow->getContentComponent());
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getText(), expected.joinIntoString ("\n"));
        EXPECT_TRUE (box->isReadOnly());

        box->selectAll();
        box->copy();
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), expected.joinIntoString ("\n"));
    }
}

// A bootloader stays synchronised after a run: a retry after a verify failure,
// and another run after that, complete without a reset of the board.
TEST (FlasherWindow, ARetryAfterAVerifyFailureAndARunAfterItCompleteWithoutAReset)
{
    BootloaderSimulator::Options options;
    // The simulator accepts the first read, refuses the second and accepts the rest. With two
    // blocks the first is read back and the one at 0x08000200 is not, which is the address named
    // in the reason below. The runs after that meet no refusal.
    options.refuse = Step::read;
    options.acceptFirst = 1;
    options.refuseCount = 1;
    BootloaderSimulator simulator (options);
    TempHexFile hex (twoBlocks);
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    Window w (fake);
    w.window.fileChosen (hex.file);

    w.probe.click (w.probe.programButton());
    ASSERT_TRUE (waitUntil ([&] { return w.probe.log() == "  >Verify failed!"; }, 20000)) << w.probe.log();
    EXPECT_EQ (w.probe.reasonLabel().getText(), "The bootloader did not read 0x08000200 back");

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run);
        ASSERT_TRUE (w.probe.programButton().isEnabled());
        w.probe.click (w.probe.programButton());
        // Both conditions are needed: the final line can show while the run is still ending, and
        // the counts below should be taken after the last run is over.
        EXPECT_TRUE (waitUntil ([&] { return ! w.window.getDownloader().isRunInProgress()
                                             && w.probe.log() == "  >Programming complete"; }, 20000)) << w.probe.log();
        EXPECT_EQ (w.probe.barOutcome(), "Programmed and verified");
        EXPECT_EQ (w.probe.reasonLabel().getText(), "");
    }

    // One synchronisation serves the failed run, the retry and the run after it, while each of the
    // three erases once. A second synchronisation would mean that a run had started from scratch
    // with a bootloader that was still listening.
    EXPECT_EQ (simulator.getNumSyncs(), 1);
    EXPECT_EQ (simulator.getNumErases(), 3);
}

TEST (FlasherWindow, ProgramRightAfterARunStartsAnother)
{
    BootloaderSimulator simulator;
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    Window w (fake);
    w.window.fileChosen (hex.file);

    w.probe.click (w.probe.programButton());
    ASSERT_TRUE (waitUntil ([&] { return w.probe.log() == "  >Programming complete"; }, 20000));

    // At once, while the finished run may still be ending.
    simulator.powerCycle();
    ASSERT_TRUE (w.probe.programButton().isEnabled());
    w.probe.click (w.probe.programButton());
    // Right after the second click nothing of the first run may be left: the buttons are off, the
    // bar is at zero and its outcome text is gone.
    EXPECT_EQ (enabledOf (w.probe), (Enabled { false, false, false }));
    EXPECT_EQ (w.window.getProgressShown(), 0.0);
    EXPECT_EQ (w.probe.barOutcome(), "");

    // The file fills one block, so each run writes once. Asking for two writes keeps the first
    // run's final line from being taken for the second's.
    EXPECT_TRUE (waitUntil ([&] { return simulator.getNumWrites() == 2 && w.probe.log() == "  >Programming complete"; }, 20000))
        << w.probe.log();
}

TEST (FlasherWindow, BrowseDialogCancelledOrConfirmed)
{
    BootloaderSimulator simulator;
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    Window w (fake);

    // Empty arguments cancel the dialog. The checks that follow expect no trace of it: no name, no
    // file in the Downloader and the log line from before.
    answerFileDialog ({}, {});
    w.probe.click (w.probe.browseButton());

    EXPECT_EQ (w.probe.fileNameBox().getText(), "");
    EXPECT_FALSE (w.window.getDownloader().isHexFileSelected());
    EXPECT_EQ (w.probe.log(), "  >COM port opened successfully");
    EXPECT_FALSE (w.probe.programButton().isEnabled());

    // Queued before the click once more, this time with the folder and name to be typed in and
    // confirmed.
    answerFileDialog (hex.file.getParentDirectory(), hex.file.getFileName());
    w.probe.click (w.probe.browseButton());

    EXPECT_EQ (w.probe.fileNameBox().getText(), hex.file.getFileName());
    EXPECT_TRUE (w.window.getDownloader().isHexFileSelected());
    EXPECT_EQ (w.probe.log(), "  >Hex firmware file selected");
    EXPECT_TRUE (w.probe.programButton().isEnabled());
}

TEST (FlasherWindow, TheFileDialogsTextCanBeReadOnItsLightBackground)
{
    FakePortList fake;
    Window w (fake);

    // Text on the dialog's background, as the progress bar's: a contrast of 4.5 at least.
    double titleContrast = 0.0, fileLabelContrast = 0.0;
    // Shows that the dialog was really looked at. The contrasts start at 0.0, so a label that is
    // not found fails its check and is not passed over.
    bool seen = false;

    // A std::function because the lambda has to call itself by name. It and the results are
    // captured by reference, which holds because the click below returns after the dialog has
    // closed. The count is captured by value, since the parameter is gone when the delayed call
    // runs.
    std::function<void (int)> lookAtDialog = [&] (int attemptsLeft)
    {
        auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());

        if (dialog == nullptr)
        {
            if (attemptsLeft > 0)
                juce::Timer::callAfterDelay (10, [&, attemptsLeft] { lookAtDialog (attemptsLeft - 1); });

            return;
        }

        const auto background = dialog->getBackgroundColour();
        titleContrast = app::Look::contrastRatio (dialog->findColour (juce::FileChooserDialogBox::titleTextColourId), background);

        if (auto* fileLabel = testui::findChild<juce::Label> (*dialog, [] (juce::Label& l) { return l.getText() == "file:"; }))
            fileLabelContrast = app::Look::contrastRatio (fileLabel->findColour (juce::Label::textColourId), background);

        seen = true;
        dialog->exitModalState (0);
    };

    juce::MessageManager::callAsync ([&] { lookAtDialog (200); });
    w.probe.click (w.probe.browseButton());

    ASSERT_TRUE (seen);
    EXPECT_GE (titleContrast, 4.5);
    EXPECT_GE (fileLabelContrast, 4.5);
}

TEST (FlasherWindow, BrowseStartsInTheFolderOfTheFileChosenLastAlsoAfterARestart)
{
    const juce::TemporaryFile work;
    const auto folder = work.getFile().getChildFile ("firmware");
    ASSERT_TRUE (folder.createDirectory());
    const auto hexFile = folder.getChildFile ("fw32k.hex");
    ASSERT_TRUE (hexFile.replaceWithText (":0400100001020304E2\n:00000001FF\n"));
    // The three windows of this test are given the same settings file. It is what can carry the
    // folder from one window to the next, as a restart would.
    const auto settings = app::lastPortFileFor ("FirmwareFlasher", work.getFile());
    FakePortList fake;

    // Where Browse starts, seen in its dialog, which is then cancelled.
    const auto browseStartsIn = [] (MainComponent& window)
    {
        // A timer, because the click on Browse does not return while the dialog is open, and
        // timers go on firing in the dialog's message loop. The first dialog it finds is read and
        // cancelled. If none appears, the root stays an empty file, which equals no real folder.
        struct DialogWatch : private juce::Timer
        {
            DialogWatch()   { startTimer (10); }

            void timerCallback() override
            {
                if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()))
                {
                    root = testui::findChild<juce::FileBrowserComponent> (*dialog)->getRoot();
                    dialog->exitModalState (0);
                    stopTimer();
                }
            }

            juce::File root;
        };

        // Started before the click, for the same reason: once the dialog is open, no code after
        // the click runs until it is closed.
        DialogWatch watch;
        WindowProbe (window).click (WindowProbe (window).browseButton());
        return watch.root;
    };

    {
        MainComponent first (fake.lister(), settings);
        // Before a file has been chosen, Browse starts somewhere else. Without this check the two
        // comparisons that follow could pass by chance.
        EXPECT_NE (browseStartsIn (first), folder);
        first.fileChosen (hexFile);
        EXPECT_EQ (browseStartsIn (first), folder);
    }

    // The first window is gone by now, so this one can know the folder from the settings file
    // alone.
    MainComponent next (fake.lister(), settings);
    EXPECT_EQ (browseStartsIn (next), folder);

    // A folder that has gone since: Browse starts where it always did.
    folder.deleteRecursively();
    MainComponent after (fake.lister(), settings);
    EXPECT_NE (browseStartsIn (after), folder);
}

TEST (FlasherWindow, ClosingDuringARunEndsItQuickly)
{
    BootloaderSimulator::Options slowErase;
    // The erase is answered after 30 seconds, far beyond the two seconds allowed for closing
    // below. A close that waited for the answer would fail the test.
    slowErase.eraseAckDelayMs = 30000;

    BootloaderSimulator simulator (slowErase);
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });

    // The real time-outs: only the close can end the erase's wait.
    FinalCodes finalCodes;
    auto window = std::make_unique<MainComponent> (fake.lister(), juce::File());
    WindowProbe probe (*window);
    finalCodes.follow (window->getDownloader());
    window->fileChosen (hex.file);
    probe.click (probe.programButton());
    ASSERT_TRUE (waitUntil ([&] { return probe.log() == "  >Erasing Flash..."; }, 10000));
    // The log says "Erasing" when the step begins. Waiting until the simulator has received the
    // bytes of connect and erase as well makes sure that the run is waiting for the answer when
    // the window closes.
    ASSERT_TRUE (simulator.waitForReceivedBytes (connectAndEraseBytes().size(), 10000));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Destroying the window has to stop the run and wait for its end, and the time measured covers
    // both. The codes can be read right afterwards for that reason.
    window = nullptr;
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);

    // Ended all the same, with the erase's code, once.
    EXPECT_EQ (finalCodes.get(), std::vector<int> { Downloader::EraseFailed });
}

//==============================================================================
// Closing the window while a run goes on first asks whether to stop.

enum class Answer { stopAndQuit, keepFlashing, none };

struct CloseCase
{
    const char* name;
    Answer answer;
    // How long the simulator holds back the erase's answer. With 30000 the run cannot finish by
    // itself before it is stopped. With 1500 there is time to put the question on the screen, and
    // then the run completes.
    int eraseAckDelayMs;
    int finalCode;
    bool quits;
};

class ClosingDuringARun : public testing::TestWithParam<CloseCase> {};

TEST_P (ClosingDuringARun, AsksFirstAndEndsAsAnswered)
{
    const auto& c = GetParam();
    BootloaderSimulator::Options slowErase;
    slowErase.eraseAckDelayMs = c.eraseAckDelayMs;
    BootloaderSimulator simulator (slowErase);
    TempHexFile hex (twoBlocks);
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });

    FinalCodes finalCodes;
    bool quitAsked = false;

    // Handed to the main window below and not deleted here. The pointer is used until that window
    // is reset, and not after.
    auto* content = new MainComponent (fake.lister(), juce::File());
    auto timing = shortTiming();
    // Longer than the longest delay in the table, 30000 ms, so an erase that fails here was
    // stopped and did not run out of time.
    timing.eraseAckMs = 60000;
    content->getDownloader().setTiming (timing);
    finalCodes.follow (content->getDownloader());
    // Replaces the real quitting, so the answer can be checked and the test program goes on. The
    // lambda refers to quitAsked, which is declared before the window and so outlives it.
    content->quitProgram = [&] { quitAsked = true; };

    auto mainWindow = std::make_unique<app::MainWindow> ("Flasher", content);
    WindowProbe probe (*content);

    // With no run, the window closes at once.
    EXPECT_TRUE (content->mayQuitNow());

    content->fileChosen (hex.file);
    probe.click (probe.programButton());
    ASSERT_TRUE (waitUntil ([&] { return probe.log() == "  >Erasing Flash..."; }, 10000));

    // The close button asks, twice pressed or not, and nothing stops meanwhile.
    mainWindow->closeButtonPressed();
    // A second press while the question is up must not stack another one. The count of modal
    // components below is 1 for that reason.
    mainWindow->closeButtonPressed();
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
    EXPECT_EQ (dialog->getName(), "Flashing is not finished");
    EXPECT_TRUE (dialog->getDescription().contains ("the board will not start until it is flashed again"));
    EXPECT_EQ (dialog->getNumButtons(), 2);
    EXPECT_TRUE (content->getDownloader().isRunInProgress());

    // With Answer::none no button is pressed: the run ends with the question still open, and the
    // window has to take it away by itself.
    if (c.answer == Answer::stopAndQuit)
        dialog->triggerButtonClick ("Stop and quit");
    else if (c.answer == Answer::keepFlashing)
        dialog->triggerButtonClick ("Keep flashing");

    // Waits for both, since the order depends on the case: the question goes first when it is
    // answered, and the run ends first when it is not.
    EXPECT_TRUE (waitUntil ([&] { return ! content->getDownloader().isRunInProgress()
                                         && juce::Component::getCurrentlyModalComponent() == nullptr; }, 20000));
    // Gives a request to quit that comes late the time to arrive, so that the check of quitAsked
    // also holds for the cases that must not quit.
    pumpMessages (50);

    // Answered or dropped, the question is no longer on the screen.
    if (auto* question = content->getQuitDialog())
    {
        EXPECT_FALSE (question->isVisible());
    }

    EXPECT_EQ (quitAsked, c.quits);
    EXPECT_EQ (finalCodes.get(), std::vector<int> { c.finalCode });

    if (! c.quits)
    {
        EXPECT_EQ (probe.log(), "  >Programming complete");
        EXPECT_EQ (enabledOf (probe), (Enabled { true, true, true }));
        // Both blocks were written, so neither the question nor the answer to keep flashing cut
        // the run short.
        EXPECT_EQ (simulator.getNumWrites(), 2);
    }

    mainWindow = nullptr;
    // Closing the window after the run must not report an end a second time, so the list still
    // holds one code.
    EXPECT_EQ (finalCodes.get(), std::vector<int> { c.finalCode });
}

INSTANTIATE_TEST_SUITE_P (Table, ClosingDuringARun, testing::Values (
    CloseCase { "stop_and_quit", Answer::stopAndQuit, 30000, Downloader::EraseFailed, true },
    CloseCase { "keep_flashing", Answer::keepFlashing, 1500, Downloader::Complete, false },
    CloseCase { "the_run_ends_while_asking", Answer::none, 1500, Downloader::Complete, false }
), [] (const testing::TestParamInfo<CloseCase>& info) { return std::string (info.param.name); });

TEST (FlasherWindow, HelpShowsItsMessageWithoutWaiting)
{
    FakePortList fake;
    MainComponent window (fake.lister(), {});
    WindowProbe probe (window);

    probe.click (probe.helpButton());

    juce::AlertWindow* box = nullptr;
    // The click has already returned with the message on its way, so the box is looked for while
    // messages are handled. The lambda leaves the pointer in the outer variable for the checks
    // below.
    ASSERT_TRUE (waitUntil ([&]
    {
        box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        return box != nullptr;
    }, 3000));

    EXPECT_EQ (box->getName(), "Tavolin Flasher Help");
    EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    // Ended by hand, then some messages are handled so that the box is gone before the window it
    // belongs to.
    box->exitModalState (0);
    pumpMessages (50);
}

TEST (FlasherWindow, WhileTheFlashIsReadBackTheLogSaysVerifying)
{
    BootloaderSimulator simulator;
    TempHexFile hex (twoBlocks);
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    Window w (fake);

    w.window.fileChosen (hex.file);
    w.probe.click (w.probe.programButton());
    ASSERT_TRUE (waitUntil ([&] { return w.probe.log() == "  >Programming complete"; }, 20000)) << w.probe.log();

    const auto lines = w.probe.logPanel().getLines();
    // Finds a line that matches as a whole, so the lines with a percentage, such as "  >Verifying
    // Flash... 60%", do not count as the start of reading back.
    const auto verifying = lines.indexOf ("  >Verifying Flash...");
    ASSERT_GE (verifying, 0) << lines.joinIntoString ("\n").toStdString();

    // Two blocks written, then the two read back: the second half says Verifying.
    EXPECT_EQ (lines[verifying - 1], "  >Programming Flash... 50%");
    EXPECT_EQ (lines[verifying + 1], "  >Verifying Flash... 60%");
    // The steps follow one another without a gap: 60, 70, 80 and 90 percent stand one to four
    // lines after the start.
    EXPECT_EQ (lines[verifying + 4], "  >Verifying Flash... 90%");

    for (int i = verifying; i < lines.size(); ++i)
        EXPECT_FALSE (lines[i].startsWith ("  >Programming Flash")) << lines[i];
}

TEST (FlasherWindow, TheBarAndTheLogLineShowOnePercentageThroughWritingAndReadingBack)
{
    // Twenty blocks: the run passes every step of both halves. The line runs at
    // its real speed, as a user's does: an unpaced run can end within one turn
    // of the message loop, before the window is looked at.
    Memory memory;
    // 20 * 256 is 5120 bytes, which makes twenty full blocks. Twenty writes and twenty reads are
    // forty steps of 2.5 percent, fine enough to meet each ten on the way.
    place (memory, BootloaderSimulator::flashBase, randomBytes (20 * 256, 11));
    TempHexFile hex (objcopyHex (memory));
    BootloaderSimulator::Options paced;
    paced.pacedAtLineSpeed = true;
    BootloaderSimulator simulator (paced);
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    Window w (fake);

    // Looks at the window between the messages it handles, as a user would.
    juce::StringArray linesSeen;
    int percentSeen = 0;

    // Called on each turn of the wait. A line is checked once, when it is first seen, and not
    // after the run has ended, when the bar shows the outcome. At the first call the list is empty
    // and index -1 gives an empty string, so the first line counts as new.
    const auto look = [&]
    {
        const auto line = w.probe.log().fromFirstOccurrenceOf (">", false, false);

        if (! w.window.getDownloader().isRunInProgress() || line == linesSeen[linesSeen.size() - 1])
            return;

        linesSeen.add (line);

        if (line.endsWithChar ('%'))
        {
            EXPECT_EQ (w.probe.barText(), line);
            // From "Programming Flash... 40%" the part after the last space is "40%", which reads
            // as 40. The window's progress must then round to the same number, here from 0.4, and
            // must not be lower than any seen before.
            const auto percent = line.fromLastOccurrenceOf (" ", false, false).getIntValue();
            EXPECT_EQ (juce::roundToInt (w.window.getProgressShown() * 100.0), percent) << line;
            EXPECT_GE (percent, percentSeen) << line;
            percentSeen = percent;
        }
    };

    w.window.fileChosen (hex.file);
    w.probe.click (w.probe.programButton());
    EXPECT_TRUE (waitUntil ([&] { look(); return w.probe.log() == "  >Programming complete"; }, 20000)) << w.probe.log();

    // Writing fills the first half, reading back the second, and the bar ends full.
    const auto lines = w.probe.logPanel().getLines();
    EXPECT_LT (lines.indexOf ("  >Programming Flash... 40%"), lines.indexOf ("  >Verifying Flash... 60%"));
    // A missing line has index -1, which would satisfy the comparison above, so the writing line
    // is checked to be there. A missing "Verifying" line would already have failed that
    // comparison.
    EXPECT_GE (lines.indexOf ("  >Programming Flash... 40%"), 0) << lines.joinIntoString ("\n");
    EXPECT_GT (percentSeen, 0);
    EXPECT_EQ (w.probe.barText(), "Programmed and verified");
    EXPECT_GE (w.window.getProgressShown(), 0.999);

    // The bar fills to its end, and then rests.
    EXPECT_TRUE (waitUntil ([&] { return ! w.probe.barPolls(); }, 5000));
    // Once the bar has stopped polling, the value it last drew must be exactly the window's
    // progress, or it would rest short of its end.
    EXPECT_EQ (w.probe.progressBar().getValueDrawn(), w.window.getProgressShown());
}

TEST (FlasherWindow, AnIdleWindowsProgressBarLooksAtNothing)
{
    // With a port open and a file chosen, before a run and after one.
    BootloaderSimulator simulator;
    TempHexFile hex (hexRecord (0, 0x0010, { 1, 2, 3, 4 }) + "\n:00000001FF\n");
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    Window w (fake);
    w.window.fileChosen (hex.file);
    ASSERT_TRUE (w.probe.programButton().isEnabled());
    // With nothing running, the bar must not keep a timer going. The same is asked after the run,
    // with a wait because the bar still has to fill up to its end.
    EXPECT_FALSE (w.probe.barPolls());
    EXPECT_EQ (w.probe.barText(), "0%");

    w.probe.click (w.probe.programButton());
    ASSERT_TRUE (waitUntil ([&] { return w.probe.log() == "  >Programming complete"; }, 20000)) << w.probe.log();
    EXPECT_TRUE (waitUntil ([&] { return ! w.probe.barPolls(); }, 5000));
    EXPECT_EQ (w.probe.progressBar().getValueDrawn(), 1.0);
    EXPECT_EQ (w.probe.barText(), "Programmed and verified");
}

TEST (FlasherWindow, TheProgressBarsFillTrackAndTextStandApart)
{
    app::Look look;
    const juce::Colour track (look.findColour (juce::ProgressBar::backgroundColourId));

    // The fill while running, and the red of a failed run.
    for (const auto fill : { look.findColour (juce::ProgressBar::foregroundColourId), juce::Colours::red })
    {
        // The fill needs a contrast of 3 to the track to be seen as a shape. The text needs 4.5,
        // and against both colours, because it lies partly on the fill and partly on the bare
        // track as the bar grows.
        EXPECT_GE (app::Look::contrastRatio (fill, track), 3.0) << fill.toDisplayString (false);

        const auto text = app::Look::textColourOn (fill, track);
        EXPECT_GE (app::Look::contrastRatio (text, fill), 4.5) << fill.toDisplayString (false);
        EXPECT_GE (app::Look::contrastRatio (text, track), 4.5) << fill.toDisplayString (false);
    }

    // The measure itself: black on white is 21, a colour on itself 1.
    EXPECT_NEAR (app::Look::contrastRatio (juce::Colours::black, juce::Colours::white), 21.0, 1.0e-9);
    EXPECT_NEAR (app::Look::contrastRatio (juce::Colours::red, juce::Colours::red), 1.0, 1.0e-9);
}

TEST (FlasherWindow, TabGoesThroughEveryStopRowByRow)
{
    // An open port and a chosen file are needed to enable Program. Disabled, it would be no stop
    // for Tab.
    BootloaderSimulator simulator;
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    auto* content = new MainComponent (fake.lister(), {});
    app::MainWindow window (MainComponent::windowTitle, content);
    content->fileChosen (hex.file);
    ASSERT_TRUE (testui::giveKeyboardTo (window));

    // The file name box is read-only: Tab passes it over.
    const juce::StringArray expected { "portCombo", "browse", "program", "firmwareLink", "help", "quit" };
    const auto round = testui::tabRound (expected);
    EXPECT_EQ (testui::tabThrough (window, *content, round.size()), round);
    // Backwards from where the round ended, which is the port box again: the step before the first
    // stop is the last one, Quit, and Help comes before it.
    EXPECT_EQ (testui::tabThrough (window, *content, 2, false), (juce::StringArray { "quit", "help" }));

    // The outline drawn around a focused control must not run through any caption, and the list of
    // crossed captions is empty for each stop.
    for (auto& id : expected)
        EXPECT_EQ (testui::captionsCrossed (*content, app::FocusOutline::getOutlineOf (*content->findChildWithID (id))),
                   juce::StringArray()) << id;
}

TEST (FlasherWindow, ProgramPressedWithReturnPassesTheFocusOn)
{
    // The erase takes long enough for the run to be seen under way; closing the
    // window at the end stops it.
    BootloaderSimulator::Options slowErase;
    slowErase.eraseAckDelayMs = 30000;
    BootloaderSimulator simulator (slowErase);
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    auto* content = new MainComponent (fake.lister(), {});
    content->getDownloader().setTiming (shortTiming());
    app::MainWindow window (MainComponent::windowTitle, content);
    WindowProbe probe (*content);
    content->fileChosen (hex.file);
    ASSERT_TRUE (testui::giveKeyboardTo (window));

    // Program disables itself, and Browse, Quit and the port box with it: the
    // focus goes on to the next control enabled, and Tab goes on from there.
    probe.programButton().grabKeyboardFocus();
    testui::pressKey (window, juce::KeyPress (juce::KeyPress::returnKey));
    // The key press may take effect later, so the test waits for Program to go off before it looks
    // where the focus went.
    ASSERT_TRUE (waitUntil ([&] { return ! probe.programButton().isEnabled(); }));
    EXPECT_TRUE (waitUntil ([&] { return testui::focusedControl (*content) == "firmwareLink"; }));
    // The link and Help are the two stops left during a run, so two Tabs lead to Help and round to
    // the link again.
    EXPECT_EQ (testui::tabThrough (window, *content, 2), (juce::StringArray { "help", "firmwareLink" }));
    // Checked last: had the run ended early, the other controls would be enabled again and the
    // stops above would mean nothing.
    EXPECT_TRUE (content->getDownloader().isRunInProgress());
}
