/*
    The flasher window in-process, with fake USB serial adapters that lead to the
    bootloader simulator.
*/

#include "FlasherTestSupport.h"
#include "flasher/MainComponent.h"

#include <gtest/gtest.h>

using namespace flashertest;
using flasher::Downloader;
using flasher::MainComponent;
using Step = BootloaderSimulator::Step;

namespace
{
    struct Enabled
    {
        bool browse, program, quit;

        bool operator== (const Enabled& other) const
        {
            return browse == other.browse && program == other.program && quit == other.quit;
        }
    };

    std::ostream& operator<< (std::ostream& out, const Enabled& e)
    {
        return out << "browse " << e.browse << ", program " << e.program << ", quit " << e.quit;
    }

    Enabled enabledOf (const WindowProbe& probe)
    {
        return { probe.browseButton().isEnabled(), probe.programButton().isEnabled(), probe.quitButton().isEnabled() };
    }

    /** A window whose runs use short time-outs. */
    struct Window
    {
        explicit Window (const FakePortList& ports, bool silentBoard = false)
            : window (ports.lister(), {})
        {
            window.getDownloader().setTiming (silentBoard ? silentBoardTiming() : shortTiming());
        }

        MainComponent window;
        WindowProbe probe { window };
    };

    /** Drives the file dialog that Browse opens, once it is up: either cancels
        it, or types the given name into it in the given folder and confirms. */
    void answerFileDialog (juce::File folder, juce::String fileName, int attemptsLeft = 200)
    {
        juce::MessageManager::callAsync ([=]
        {
            auto* modal = juce::Component::getCurrentlyModalComponent();
            auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (modal);

            if (dialog == nullptr)
            {
                if (attemptsLeft > 0)
                    juce::Timer::callAfterDelay (10, [=] { answerFileDialog (folder, fileName, attemptsLeft - 1); });

                return;
            }

            if (fileName.isEmpty())
            {
                dialog->exitModalState (0);
                return;
            }

            std::function<juce::FileBrowserComponent* (juce::Component*)> findBrowser = [&] (juce::Component* c) -> juce::FileBrowserComponent*
            {
                if (auto* b = dynamic_cast<juce::FileBrowserComponent*> (c))
                    return b;

                for (auto* child : c->getChildren())
                    if (auto* b = findBrowser (child))
                        return b;

                return nullptr;
            };

            if (auto* browser = findBrowser (dialog))
            {
                browser->setRoot (folder);
                browser->setFileName (fileName);
                dialog->exitModalState (1);
            }
            else
            {
                dialog->exitModalState (0);
            }
        });
    }
}

//==============================================================================
TEST (FlasherWindow, ControlsAndBounds)
{
    FakePortList fake;
    MainComponent window (fake.lister(), {});
    WindowProbe probe (window);

    EXPECT_EQ (window.getWidth(), 600);
    EXPECT_EQ (window.getHeight(), 320);
    EXPECT_EQ (window.getNumChildComponents(), 11);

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
    EXPECT_EQ (probe.firmwareLink().getURL().toString (false), TAVOLIN_FIRMWARE_URL);
    EXPECT_EQ (probe.firmwareLink().getTooltip(), TAVOLIN_FIRMWARE_URL);
    EXPECT_EQ (probe.programButton().findColour (juce::TextButton::buttonColourId), juce::Colour (0xff45c603));
    EXPECT_EQ (window.getProgressShown(), 0.0);

    EXPECT_EQ (probe.log(), "  >No compatible COM ports found");
    EXPECT_EQ (probe.portCombo().getText(), "No USB Serial Devices!");
    EXPECT_EQ (enabledOf (probe), (Enabled { true, false, true }));
}

TEST (FlasherWindow, EachStateCodeHasItsLine)
{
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
        { 20, "  >Couldn't connect!" },
        { 21, "  >Erase failure!" },
        { 22, "  >Program failure!" },
        { 23, "  >Verify failed!" },
    };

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
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");

    // File first: the port is open from the start.
    {
        FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
        Window w (fake);

        EXPECT_EQ (w.probe.log(), "  >COM port opened successfully");
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, false, true }));

        w.window.fileChosen (hex.file);
        EXPECT_EQ (w.probe.log(), "  >Hex firmware file selected");
        EXPECT_EQ (w.probe.fileNameBox().getText(), hex.file.getFileName());
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, true, true }));

        // Typing in the name box changes nothing else.
        w.probe.fileNameBox().setText ("other.hex");
        EXPECT_TRUE (w.window.getDownloader().isHexFileSelected());
    }

    // The first port fails; a file alone does not enable Program, a port that opens does.
    {
        simulator.resetLineSettings();
        FakePortList fake ({ { "usbserial-gone", "/dev/no-such-adapter" },
                             { "usbserial-sim", simulator.getSlavePath() } });
        Window w (fake);
        pumpMessages (20);

        EXPECT_EQ (w.probe.log(), "  >COM port could not be opened!");
        w.window.fileChosen (hex.file);
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, false, true }));

        w.probe.portCombo().setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (w.probe.log(), "  >COM port opened successfully");
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, true, true }));

        w.probe.portCombo().setSelectedId (1, juce::sendNotificationSync);
        EXPECT_EQ (w.probe.log(), "  >COM port could not be opened!");
        EXPECT_EQ (enabledOf (w.probe), (Enabled { true, false, true }));
    }

    // Port first, file later; a port opened by a choice with no file leaves Program off.
    {
        simulator.resetLineSettings();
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
    const char* name;
    BootloaderSimulator::Options options;
    juce::String file;
    juce::String finalLine;
    Enabled after;
    juce::String outcome;
    bool barFull;
};

class FlasherWindowRuns : public testing::TestWithParam<EndCase> {};

TEST_P (FlasherWindowRuns, EndInTheirFinalLineWithTheOutcomeOnTheBar)
{
    const auto& c = GetParam();
    BootloaderSimulator simulator (c.options);
    TempHexFile hex (c.file);
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    Window w (fake, c.options.silent);
    w.window.fileChosen (hex.file);

    w.probe.click (w.probe.programButton());
    EXPECT_EQ (enabledOf (w.probe), (Enabled { false, false, false }));
    EXPECT_FALSE (w.probe.portCombo().isEnabled());

    EXPECT_TRUE (waitUntil ([&] { return w.probe.log() == c.finalLine; }, 20000)) << w.probe.log();
    EXPECT_EQ (enabledOf (w.probe), c.after);
    EXPECT_TRUE (w.probe.portCombo().isEnabled());
    EXPECT_EQ (w.probe.barOutcome(), c.outcome);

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
    const juce::String twoBlocks = hexRecord (0, 0x0010, { 1, 2, 3, 4 }) + "\n" + hexRecord (0, 0x0200, { 5, 6, 7, 8 }) + "\n:00000001FF\n";

    template <typename Setter>
    BootloaderSimulator::Options with (Setter set)
    {
        BootloaderSimulator::Options o;
        set (o);
        return o;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, FlasherWindowRuns, testing::Values (
    EndCase { "complete", {}, twoBlocks, "  >Programming complete", { true, true, true }, "Programmed and verified", true },
    EndCase { "read_protected", with ([] (auto& o) { o.readProtected = true; }), twoBlocks,
              "  >Programming complete", { true, true, true }, "Programmed, not verified", true },
    EndCase { "silent", with ([] (auto& o) { o.silent = true; }), twoBlocks,
              "  >Couldn't connect!", { true, true, false }, "Couldn't connect", false },
    EndCase { "erase_refused", with ([] (auto& o) { o.refuse = Step::erase; }), twoBlocks,
              "  >Erase failure!", { true, true, false }, "Erase failure", false },
    EndCase { "write_refused", with ([] (auto& o) { o.refuse = Step::writeData; }), twoBlocks,
              "  >Program failure!", { true, true, true }, "Program failure", false },
    EndCase { "weak_cell", with ([] (auto& o) { o.weakCells[0x08000201] = 0x55; }), twoBlocks,
              "  >Verify failed!", { true, true, true },
              "Verify failed: Flash at 0x08000201 reads 0x55 where 0x06 was written", false },
    EndCase { "file_refused", {}, ":020000040802F0\n:0400000001020304F2\n",
              "  >Program failure!", { true, true, true },
              "Program failure: Line 2: data for 0x08020000 lies outside the board's flash", false }
), [] (const testing::TestParamInfo<EndCase>& info) { return std::string (info.param.name); });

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
    EXPECT_EQ (enabledOf (w.probe), (Enabled { false, false, false }));
    EXPECT_EQ (w.window.getProgressShown(), 0.0);
    EXPECT_EQ (w.probe.barOutcome(), "");

    EXPECT_TRUE (waitUntil ([&] { return simulator.getNumWrites() == 2 && w.probe.log() == "  >Programming complete"; }, 20000))
        << w.probe.log();
}

TEST (FlasherWindow, BrowseDialogCancelledOrConfirmed)
{
    BootloaderSimulator simulator;
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });
    Window w (fake);

    answerFileDialog ({}, {});
    w.probe.click (w.probe.browseButton());

    EXPECT_EQ (w.probe.fileNameBox().getText(), "");
    EXPECT_FALSE (w.window.getDownloader().isHexFileSelected());
    EXPECT_EQ (w.probe.log(), "  >COM port opened successfully");
    EXPECT_FALSE (w.probe.programButton().isEnabled());

    answerFileDialog (hex.file.getParentDirectory(), hex.file.getFileName());
    w.probe.click (w.probe.browseButton());

    EXPECT_EQ (w.probe.fileNameBox().getText(), hex.file.getFileName());
    EXPECT_TRUE (w.window.getDownloader().isHexFileSelected());
    EXPECT_EQ (w.probe.log(), "  >Hex firmware file selected");
    EXPECT_TRUE (w.probe.programButton().isEnabled());
}

TEST (FlasherWindow, ClosingDuringARunEndsItQuickly)
{
    BootloaderSimulator::Options slowErase;
    slowErase.eraseAckDelayMs = 30000;

    BootloaderSimulator simulator (slowErase);
    TempHexFile hex (":0400100001020304E2\n:00000001FF\n");
    FakePortList fake ({ { "usbserial-sim", simulator.getSlavePath() } });

    // The real time-outs: only the close can end the erase's wait.
    auto window = std::make_unique<MainComponent> (fake.lister(), juce::File());
    WindowProbe probe (*window);
    window->fileChosen (hex.file);
    probe.click (probe.programButton());
    ASSERT_TRUE (waitUntil ([&] { return probe.log() == "  >Erasing Flash..."; }, 10000));
    ASSERT_TRUE (simulator.waitForReceivedBytes (connectAndEraseBytes().size(), 10000));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    window = nullptr;
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);
}

TEST (FlasherWindow, HelpShowsItsMessageWithoutWaiting)
{
    FakePortList fake;
    MainComponent window (fake.lister(), {});
    WindowProbe probe (window);

    probe.click (probe.helpButton());

    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (waitUntil ([&]
    {
        box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        return box != nullptr;
    }, 3000));

    EXPECT_EQ (box->getName(), "Tavolin Flasher Help");
    EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    box->exitModalState (0);
    pumpMessages (50);
}
