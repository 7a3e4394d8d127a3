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
    /** Shows the port chooser these adapters while it lives. */
    struct FakeAdapters
    {
        explicit FakeAdapters (juce::StringPairArray ports)
        {
            app::PortChooser::setPortListerForTesting ([ports] { return ports; });
        }

        ~FakeAdapters()
        {
            app::PortChooser::setPortListerForTesting ({});
        }
    };

    juce::StringPairArray adapters (std::initializer_list<std::pair<juce::String, juce::String>> list)
    {
        juce::StringPairArray ports (true);

        for (const auto& p : list)
            ports.set (p.first, p.second);

        return ports;
    }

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

    Enabled enabledOf (MainComponent& window)
    {
        return { window.getBrowseButton().isEnabled(), window.getProgramButton().isEnabled(),
                 window.getQuitButton().isEnabled() };
    }

    juce::String logOf (MainComponent& window)
    {
        return window.getLogPanel().getText();
    }

    /** Presses a button as a click would, on the message thread. */
    void click (MainComponent& window, juce::Button& button)
    {
        window.buttonClicked (&button);
    }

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
    FakeAdapters fake (adapters ({}));
    MainComponent window;

    EXPECT_EQ (window.getWidth(), 600);
    EXPECT_EQ (window.getHeight(), 320);
    EXPECT_EQ (window.getNumChildComponents(), 9);

    struct Case { juce::Component* control; juce::String text; juce::Rectangle<int> bounds; };

    const Case cases[] =
    {
        { &window.getQuitButton(),    "Quit",    { 488, 248, 63, 24 } },
        { &window.getPortCombo(),     "",        { 328, 55, 224, 24 } },
        { &window.getFileNameBox(),   "",        { 136, 142, 416, 24 } },
        { &window.getBrowseButton(),  "Browse",  { 48, 142, 63, 24 } },
        { &window.getLogPanel(),      "",        { 0, 296, 600, 24 } },
        { &window.getProgramButton(), "Program", { 48, 181, 63, 24 } },
        { &window.getHelpButton(),    "Help",    { 409, 248, 63, 24 } },
        { &window.getFirmwareLink(),  "Check for latest firmware", { 176, 248, 200, 24 } },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.control->getBounds(), c.bounds) << c.text;

        if (auto* b = dynamic_cast<juce::Button*> (c.control))
        {
            EXPECT_EQ (b->getButtonText(), c.text);
        }
    }

    auto* caption = dynamic_cast<juce::Label*> (window.getChildComponent (0));
    ASSERT_NE (caption, nullptr);
    EXPECT_EQ (caption->getText(), "Serial Port:");
    EXPECT_EQ (caption->getBounds(), juce::Rectangle<int> (246, 55, 83, 24));

    EXPECT_EQ (window.getLogPanel().getName(), "new label");
    EXPECT_EQ (window.getFirmwareLink().getURL().toString (false), TAVOLIN_FIRMWARE_URL);
    EXPECT_EQ (window.getFirmwareLink().getTooltip(), TAVOLIN_FIRMWARE_URL);
    EXPECT_EQ (window.getProgramButton().findColour (juce::TextButton::buttonColourId), juce::Colour (0xff45c603));

    EXPECT_EQ (logOf (window), "  >No compatible COM ports found");
    EXPECT_EQ (window.getPortCombo().getText(), "No USB Serial Devices!");
    EXPECT_EQ (enabledOf (window), (Enabled { true, false, true }));

    for (int code = 0; code <= 23; ++code)
    {
        const auto line = MainComponent::logLineFor (code);

        if (code >= 3 && code <= 12)
        {
            EXPECT_EQ (line, "  >Programming Flash... " + juce::String ((code - 3) * 10) + "%");
        }
        else if (code == 0 || (code > 13 && code < 20) || code == 23)
        {
            EXPECT_TRUE (line.isEmpty()) << code;
        }
    }
}

TEST (FlasherWindow, ProgramNeedsAnOpenPortAndAFile)
{
    BootloaderSimulator simulator;
    TempHexFile hex (":0400100001020304E2\n");

    // File first: the port is open from the start.
    {
        FakeAdapters fake (adapters ({ { "usbserial-sim", simulator.getSlavePath() } }));
        MainComponent window;

        EXPECT_EQ (logOf (window), "  >COM port opened successfully");
        EXPECT_EQ (enabledOf (window), (Enabled { true, false, true }));

        window.fileChosen (hex.file);
        EXPECT_EQ (logOf (window), "  >Hex firmware file selected");
        EXPECT_EQ (window.getFileNameBox().getText(), hex.file.getFileName());
        EXPECT_EQ (enabledOf (window), (Enabled { true, true, true }));

        // Typing in the name box changes nothing else.
        window.getFileNameBox().setText ("other.hex");
        EXPECT_TRUE (window.getDownloader().isHexFileSelected());
    }

    // The first port fails; a file alone does not enable Program, a port that opens does.
    {
        FakeAdapters fake (adapters ({ { "usbserial-gone", "/dev/no-such-adapter" },
                                       { "usbserial-sim", simulator.getSlavePath() } }));
        MainComponent window;
        pumpMessages (20);

        EXPECT_EQ (logOf (window), "  >COM port could not be opened!");
        window.fileChosen (hex.file);
        EXPECT_EQ (enabledOf (window), (Enabled { true, false, true }));

        window.getPortCombo().setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (logOf (window), "  >COM port opened successfully");
        EXPECT_EQ (enabledOf (window), (Enabled { true, true, true }));

        window.getPortCombo().setSelectedId (1, juce::sendNotificationSync);
        EXPECT_EQ (logOf (window), "  >COM port could not be opened!");
        EXPECT_EQ (enabledOf (window), (Enabled { true, false, true }));
    }

    // Port first, file later; a port opened by a choice with no file leaves Program off.
    {
        BootloaderSimulator second;
        FakeAdapters fake (adapters ({ { "usbserial-a", simulator.getSlavePath() },
                                       { "usbserial-b", second.getSlavePath() } }));
        MainComponent window;
        pumpMessages (20);

        window.getPortCombo().setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (logOf (window), "  >COM port opened successfully");
        EXPECT_EQ (enabledOf (window), (Enabled { true, false, true }));

        window.fileChosen (hex.file);
        EXPECT_EQ (enabledOf (window), (Enabled { true, true, true }));
    }
}

TEST (FlasherWindow, RunsEndInEachFinalCode)
{
    TempHexFile hex (":0400100001020304E2\n");

    auto options = [] (Step step)
    {
        BootloaderSimulator::Options o;
        o.refuse = step;
        return o;
    };

    BootloaderSimulator::Options silent;
    silent.silent = true;

    struct Case { BootloaderSimulator::Options options; juce::String finalLine; Enabled after; };

    const Case cases[] =
    {
        { {},                          "  >Programming complete", { true, true, true } },
        { silent,                      "  >Couldn't connect!",    { true, true, false } },
        { options (Step::erase),       "  >Erase failure!",       { true, true, false } },
        { options (Step::writeData),   "  >Program failure!",     { true, true, true } },
    };

    for (const auto& c : cases)
    {
        BootloaderSimulator simulator (c.options);
        FakeAdapters fake (adapters ({ { "usbserial-sim", simulator.getSlavePath() } }));
        MainComponent window;
        window.fileChosen (hex.file);

        click (window, window.getProgramButton());
        EXPECT_EQ (enabledOf (window), (Enabled { false, false, false })) << c.finalLine;
        EXPECT_FALSE (window.getPortCombo().isEnabled());

        EXPECT_TRUE (waitUntil ([&] { return logOf (window) == "  >Waiting to connect..."; }, 3000)) << c.finalLine;
        EXPECT_EQ (enabledOf (window), (Enabled { false, false, false }));

        EXPECT_TRUE (waitUntil ([&] { return logOf (window) == c.finalLine; }, 30000)) << c.finalLine;
        EXPECT_EQ (enabledOf (window), c.after) << c.finalLine;
        EXPECT_TRUE (window.getPortCombo().isEnabled());
    }
}

TEST (FlasherWindow, ProgramRightAfterARunStartsAnother)
{
    BootloaderSimulator simulator;
    TempHexFile hex (":0400100001020304E2\n");
    FakeAdapters fake (adapters ({ { "usbserial-sim", simulator.getSlavePath() } }));
    MainComponent window;
    window.fileChosen (hex.file);

    click (window, window.getProgramButton());
    ASSERT_TRUE (waitUntil ([&] { return logOf (window) == "  >Programming complete"; }, 30000));

    // At once, while the finished run still rests after its report.
    simulator.powerCycle();
    ASSERT_TRUE (window.getProgramButton().isEnabled());
    click (window, window.getProgramButton());
    EXPECT_EQ (enabledOf (window), (Enabled { false, false, false }));

    EXPECT_TRUE (waitUntil ([&] { return logOf (window) == "  >Waiting to connect..."; }, 3000));
    EXPECT_TRUE (waitUntil ([&] { return logOf (window) == "  >Programming complete"; }, 30000));
    EXPECT_EQ (simulator.getNumWrites(), 2);
}

TEST (FlasherWindow, BrowseDialogCancelledOrConfirmed)
{
    BootloaderSimulator simulator;
    TempHexFile hex (":0400100001020304E2\n");
    FakeAdapters fake (adapters ({ { "usbserial-sim", simulator.getSlavePath() } }));
    MainComponent window;

    answerFileDialog ({}, {});
    click (window, window.getBrowseButton());

    EXPECT_EQ (window.getFileNameBox().getText(), "");
    EXPECT_FALSE (window.getDownloader().isHexFileSelected());
    EXPECT_EQ (logOf (window), "  >COM port opened successfully");
    EXPECT_FALSE (window.getProgramButton().isEnabled());

    answerFileDialog (hex.file.getParentDirectory(), hex.file.getFileName());
    click (window, window.getBrowseButton());

    EXPECT_EQ (window.getFileNameBox().getText(), hex.file.getFileName());
    EXPECT_TRUE (window.getDownloader().isHexFileSelected());
    EXPECT_EQ (logOf (window), "  >Hex firmware file selected");
    EXPECT_TRUE (window.getProgramButton().isEnabled());
}

TEST (FlasherWindow, ClosingDuringARunEndsItQuickly)
{
    BootloaderSimulator::Options slowErase;
    slowErase.eraseAckDelayMs = 30000;

    BootloaderSimulator simulator (slowErase);
    TempHexFile hex (":0400100001020304E2\n");
    FakeAdapters fake (adapters ({ { "usbserial-sim", simulator.getSlavePath() } }));

    auto window = std::make_unique<MainComponent>();
    window->fileChosen (hex.file);
    click (*window, window->getProgramButton());
    ASSERT_TRUE (waitUntil ([&] { return logOf (*window) == "  >Erasing Flash..."; }, 10000));
    pumpMessages (1200);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    window = nullptr;
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);
}

TEST (FlasherWindow, HelpShowsItsMessageWithoutWaiting)
{
    FakeAdapters fake (adapters ({}));
    MainComponent window;

    click (window, window.getHelpButton());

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
