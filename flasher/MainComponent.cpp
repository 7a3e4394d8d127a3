#include "MainComponent.h"

#include "app/HelpLinks.h"

namespace flasher
{

namespace
{
    const juce::Colour background (0xff2a4dba);
    const juce::Colour programColour (0xff45c603);
}

//==============================================================================
MainComponent::MainComponent (app::PortLister portLister, juce::File lastPortFile)
    : settingsFile (lastPortFile)
{
    app::addLabel (*this, portLabel, "portCaption", "port caption", "Serial Port:", 15.0f, juce::Justification::centred)
        .setColour (juce::Label::textColourId, juce::Colours::black);
    app::addButton (*this, quitButton, "quit", "Quit", "Quit", this);
    app::addComboBox (*this, portCombo, "portCombo", "port combo", this);
    // The box shows the file that Program writes; it can be read and copied,
    // not typed into, and its tooltip is the file's whole path.
    app::addDisplayBox (*this, fileNameBox, "fileName", "file name");
    app::addButton (*this, browseButton, "browse", "Browse", "Browse", this);
    app::addControl (*this, logPanel, "log").setName ("new label");
    app::addButton (*this, programButton, "program", "Program", "Program", this)
        .setColour (juce::TextButton::buttonColourId, programColour);
    app::addButton (*this, helpButton, "help", "Help", "Help", this);

    auto& link = app::addControl (*this, firmwareLink, "firmwareLink", "Check for latest firmware",
                                  TAVOLIN_FIRMWARE_URL, "firmware.html");
    link.onNotOpened = [this] (const juce::String& line) { logPanel->log (line); };
    link.setColour (juce::HyperlinkButton::textColourId, juce::Colours::white);

    // Follows the run's bytes written and read back, and shows how it ended;
    // below it, why it ended so, whole, in up to two lines.
    app::addControl (*this, progressBar, "progressBar");
    app::addLabel (*this, reasonLabel, "reason", "reason", {}, 14.0f, juce::Justification::topLeft)
        .setColour (juce::Label::textColourId, juce::Colours::white);
    reasonLabel->setMinimumHorizontalScale (1.0f);

    setSize (600, 320);
    programButton->setEnabled (false);

    app::setTabOrder ({ portCombo.get(), browseButton.get(), fileNameBox.get(), programButton.get(),
                        firmwareLink.get(), helpButton.get(), quitButton.get() });

    downloader = std::make_unique<Downloader>();
    downloader->addChangeListener (this);

    app::PortChooser::Listener* chooserListener = this;
    portChooser = std::make_unique<app::PortChooser> (*portCombo, *logPanel, *downloader, chooserListener,
                                                     std::move (portLister), std::move (lastPortFile));
    portChooser->fillAndOpenFirst();
}

MainComponent::~MainComponent()
{
    quitDialog = nullptr;

    // Closing the port first ends a run under way at its next wait, so the
    // Downloader is never deleted under its own thread.
    app::releaseLink (portChooser, downloader, *this);
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

void MainComponent::resized()
{
    portLabel->setBounds (246, 55, 83, 24);
    quitButton->setBounds (488, 248, 63, 24);
    portCombo->setBounds (328, 55, 224, 24);
    fileNameBox->setBounds (136, 142, 416, 24);
    browseButton->setBounds (48, 142, 63, 24);
    logPanel->placeAtBottomOf (getLocalBounds());
    programButton->setBounds (48, 181, 63, 24);
    helpButton->setBounds (409, 248, 63, 24);
    firmwareLink->setBounds (176, 248, 200, 24);
    progressBar->setBounds (136, 181, 416, 24);
    reasonLabel->setBounds (136, 209, 416, 36);
}

//==============================================================================
juce::String MainComponent::logLineFor (int stateCode)
{
    return logLineFor (stateCode, false);
}

juce::String MainComponent::logLineFor (int stateCode, bool isReadingBack)
{
    const auto text = Downloader::describeState (stateCode, isReadingBack ? Downloader::Verifying : Downloader::Programming);
    return text.isEmpty() ? text : "  >" + text;
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Every state the run went through, in order, however quickly they came.
    for (const auto& report : downloader->takeReports())
        showReport (report);
}

void MainComponent::showReport (const Downloader::Report& report)
{
    for (const auto& line : runState.take (report))
        logPanel->log ("  >" + line);

    // The bar and the log's line show one percentage, the run's share done.
    progressBar->setValue (runState.getPercent() / 100.0);

    if (! runState.isFinished())
    {
        if (const auto text = runState.getText(); text.isNotEmpty())
            progressBar->setTextToDisplay (text);

        return;
    }

    showOutcome();

    // Nothing is left to ask once the run has ended: the window stays, with the outcome.
    if (quitDialog != nullptr && quitDialog->isCurrentlyModal())
        quitDialog->exitModalState (keepFlashing);

    browseButton->setEnabled (true);
    programButton->setEnabled (downloader->isPortOpen());   // not after the adapter was lost
    portCombo->setEnabled (true);

    // After a failed connection or erase, Quit comes back only with a later
    // run that ends in success or a programming or verify failure.
    if (report.code == Downloader::Complete || report.code == Downloader::ProgramFailed
         || report.code == Downloader::VerifyFailed)
        quitButton->setEnabled (true);
}

void MainComponent::showOutcome()
{
    const auto text = runState.getOutcome();
    const auto reason = runState.getReason();

    if (runState.getCode() != Downloader::Complete)
        progressBar->setColour (juce::ProgressBar::foregroundColourId, juce::Colours::red);

    // The reason stays in view, whole, after the log has moved on to the final line.
    reasonLabel->setText (reason, juce::dontSendNotification);

    progressBar->setTextToDisplay (text);
    progressBar->setTooltip (reason.isNotEmpty() && runState.getCode() != Downloader::Complete ? text + ": " + reason : text);
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == quitButton.get())
        quitProgram();
    else if (button == browseButton.get())
        browseForFile();
    else if (button == programButton.get())
        startProgramming();
    else if (button == helpButton.get())
        showHelp();
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box == portCombo.get())
        portChooser->portChosen();
}

//==============================================================================
void MainComponent::portOpened (bool atStart)
{
    if (! atStart && downloader->isHexFileSelected())
        programButton->setEnabled (true);
}

void MainComponent::portNotOpened (bool atStart)
{
    if (! atStart)
        programButton->setEnabled (false);
}

void MainComponent::browseForFile()
{
    // The dialog's title, instructions and "file:" label are drawn in dark text
    // on its light background. The look outlives the dialog and the browser.
    juce::LookAndFeel_V4 dialogLook;
    dialogLook.setColour (juce::FileChooserDialogBox::titleTextColourId, juce::Colours::black);
    dialogLook.setColour (juce::Label::textColourId, juce::Colours::black);

    // The browser starts in the folder of the file chosen last (in this run or
    // an earlier one), or else in its default folder.
    const auto lastFolder = app::loadLastFolder (settingsFile);

    juce::WildcardFileFilter filter ("*.hex", {}, "Hex files");
    juce::FileBrowserComponent browser (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                        lastFolder, &filter, nullptr);
    juce::FileChooserDialogBox dialog ("Select a firmware hex file", "Please select a firmware hex file",
                                       browser, false, juce::Colours::lightgrey);
    dialog.setLookAndFeel (&dialogLook);

    if (dialog.show())
        fileChosen (browser.getSelectedFile (0));
}

void MainComponent::fileChosen (const juce::File& file)
{
    fileNameBox->setText (file.getFileName(), false);
    fileNameBox->setTooltip (file.getFullPathName());
    downloader->setFile (file);
    app::saveLastFolder (settingsFile, file);
    logPanel->log ("  >Hex firmware file selected");

    if (downloader->isPortOpen())
        programButton->setEnabled (true);
}

void MainComponent::startProgramming()
{
    browseButton->setEnabled (false);
    programButton->setEnabled (false);
    quitButton->setEnabled (false);

    // Another port may not be opened under the running thread.
    portCombo->setEnabled (false);

    progressBar->setValue (0.0);
    runState.reset();
    progressBar->removeColour (juce::ProgressBar::foregroundColourId);
    progressBar->setTooltip ({});
    progressBar->setTextToDisplay ({});
    reasonLabel->setText ({}, juce::dontSendNotification);

    if (! downloader->startRun())
    {
        browseButton->setEnabled (true);
        quitButton->setEnabled (true);
        portCombo->setEnabled (true);
        programButton->setEnabled (downloader->isPortOpen() && downloader->isHexFileSelected());
    }
}

//==============================================================================
bool MainComponent::mayQuitNow()
{
    if (! downloader->isRunInProgress())
        return true;

    askBeforeQuitting();
    return false;
}

void MainComponent::askBeforeQuitting()
{
    if (quitDialog != nullptr && quitDialog->isCurrentlyModal())
    {
        quitDialog->toFront (true);
        return;
    }

    quitDialog = std::make_unique<juce::AlertWindow> ("Flashing is not finished",
                                                      "The board is being flashed. If flashing stops now, the board "
                                                      "will not start until it is flashed again.",
                                                      juce::MessageBoxIconType::WarningIcon, this);
    quitDialog->addButton ("Stop and quit", stopAndQuit);
    quitDialog->addButton ("Keep flashing", keepFlashing, juce::KeyPress (juce::KeyPress::returnKey),
                           juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<MainComponent> window (this);

    quitDialog->enterModalState (true, juce::ModalCallbackFunction::create ([window] (int answer)
    {
        if (window == nullptr)
            return;

        // Answered, or dropped once the run ended: the question goes from the screen.
        window->quitDialog->setVisible (false);

        if (answer != stopAndQuit)
            return;

        // The run ends at once, with its step's failure code; then the program goes.
        window->downloader->closePort();
        window->quitProgram();
    }), false);
}

void MainComponent::showHelp()
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Tavolin Flasher Help",
                                            "Set the Tavolin Pro BOOT0 jumper, and then apply power while connected "
                                            "to the selected serial port.");
}

} // namespace flasher
