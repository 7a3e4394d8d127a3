/*
    The content of the FirmwareFlasher window: the port chooser, the firmware
    file, the Program button that starts a flashing run, and the log panel that
    follows the run's progress.
*/

#pragma once

#include "bootloader/Downloader.h"
#include "bootloader/RunState.h"

#include "app/ApplicationFrame.h"
#include "app/LogPanel.h"
#include "app/Controls.h"
#include "app/HelpLinks.h"
#include "app/PortChooser.h"

#include <functional>

namespace flasher
{

using bootloader::Downloader;
using bootloader::RunState;

class MainComponent : public juce::Component,
                      public juce::ChangeListener,
                      public juce::Button::Listener,
                      public juce::ComboBox::Listener,
                      public app::QuitGuard,
                      private app::PortChooser::Listener
{
public:
    /** The window's title. */
    static constexpr const char* windowTitle = "Orvelle   Tavolin Firmware Flasher v1.00";

    /** The port chooser lists the ports that portLister gives and keeps the
        port used last in lastPortFile, and the window keeps there the folder of
        the file chosen last, where Browse starts after a restart (nothing is
        kept with no file). */
    explicit MainComponent (app::PortLister portLister = app::systemPortLister(),
                            juce::File lastPortFile = app::lastPortFileFor ("FirmwareFlasher"));
    ~MainComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    /** While a run is under way, closing the window or quitting first asks, in
        a dialog, whether to stop the run and quit or to keep flashing. */
    bool mayQuitNow() override;

    //==============================================================================
    /** What Browse does once the dialog has been confirmed with a file. */
    void fileChosen (const juce::File& file);

    /** What quitting does: the Quit button, and "Stop and quit" in the dialog.
        It ends the program; tests put something else in its place. */
    std::function<void()> quitProgram = [] { juce::JUCEApplication::quit(); };

    /** The answers of the dialog that asks before a run is stopped. */
    enum QuitAnswer { keepFlashing = 0, stopAndQuit = 1 };

    /** The log line the window shows for a state code; empty for codes it ignores. */
    static juce::String logLineFor (int stateCode);

    /** The line for a state code while the flash is being read back: the
        progress codes then say "Verifying Flash... N%". */
    static juce::String logLineFor (int stateCode, bool readingBack);

    //==============================================================================
    /** The link object; tests reach the controls by their component IDs. */
    Downloader& getDownloader() noexcept             { return *downloader; }

    /** The quit question while it is shown; null otherwise. */
    juce::AlertWindow* getQuitDialog() const noexcept  { return quitDialog.get(); }

    /** The value the progress bar follows (0 to 1). */
    double getProgressShown() const noexcept         { return progressBar->getValue(); }

private:
    //==============================================================================
    void portOpened (bool atStart) override;
    void portNotOpened (bool atStart) override;

    void browseForFile();
    void startProgramming();
    void showHelp();
    void showReport (const Downloader::Report& report);
    void showOutcome();
    void askBeforeQuitting();

    //==============================================================================
    const juce::File settingsFile;      // the port and the folder used last
    std::unique_ptr<Downloader> downloader;
    std::unique_ptr<app::PortChooser> portChooser;

    std::unique_ptr<juce::Label> portLabel;
    std::unique_ptr<juce::TextButton> quitButton;
    std::unique_ptr<juce::ComboBox> portCombo;
    std::unique_ptr<juce::TextEditor> fileNameBox;
    std::unique_ptr<juce::TextButton> browseButton;
    std::unique_ptr<app::LogPanel> logPanel;
    std::unique_ptr<juce::TextButton> programButton;
    std::unique_ptr<juce::TextButton> helpButton;
    std::unique_ptr<app::HelpLink> firmwareLink;
    std::unique_ptr<app::ProgressBar> progressBar;
    std::unique_ptr<juce::Label> reasonLabel;

    std::unique_ptr<juce::AlertWindow> quitDialog;

    RunState runState;                  // what the run's reports so far amount to

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

} // namespace flasher
