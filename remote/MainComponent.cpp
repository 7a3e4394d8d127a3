#include "MainComponent.h"

namespace remote
{

namespace
{
    const juce::Colour backgroundColour (0xff2a4dba);

    // Tops of the four track rows.
    const int trackRowTops[MainComponent::numTrackRows] = { 240, 289, 338, 386 };

    juce::String rowId (const char* name, int rowIndex)
    {
        return juce::String (name) + juce::String (rowIndex + 1);
    }
}

//==============================================================================
MainComponent::MainComponent (app::PortLister portLister, juce::File lastPortFile)
{
    auto button = [this] (std::unique_ptr<juce::TextButton>& member, const juce::String& componentId, const juce::String& caption) -> juce::TextButton&
    {
        return app::addButton (*this, member, componentId, caption, caption, this);
    };

    auto label = [this] (std::unique_ptr<juce::Label>& member, const juce::String& componentId, const juce::String& text,
                         float fontHeight, juce::Justification justification)
    {
        app::addLabel (*this, member, componentId, componentId, text, fontHeight, justification)
            .setColour (juce::Label::textColourId, juce::Colours::black);
    };

    app::addGroup (*this, statusGroup, "statusGroup", "statusGroup", "Status");
    app::addGroup (*this, trackGroup, "trackGroup", "trackGroup", "Track Control");
    app::addGroup (*this, communicationsGroup, "communicationsGroup", "communicationsGroup", "Communications");
    app::addGroup (*this, informationGroup, "informationGroup", "informationGroup", "Tavolin System Info");

    auto& knob = app::addControl (*this, gainKnob, "gain", "Gain");
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);
    knob.setRange (controlmsg::minGainDb, controlmsg::maxGainDb, 1.0);
    knob.addListener (this);

    label (gainCaption, "gainCaption", "Gain (dB)", 16.0f, juce::Justification::centred);
    label (portCaption, "portCaption", "Serial Port:", 16.0f, juce::Justification::centred);
    button (quitButton, "quit", "Quit");
    app::addComboBox (*this, portCombo, "portCombo", "Port", this);
    app::addControl (*this, logPanel, "log");
    app::takeOnlyTypedNumbers (knob, gainCaption->getText(), *logPanel);
    button (helpButton, "help", "Help");
    app::addComboBox (*this, baudCombo, "baudCombo", "Baudrate", this);
    label (baudCaption, "baudCaption", "Baudrate:", 16.0f, juce::Justification::centred);

    createTrackRow (0);

    app::addDisplayBox (*this, firmwareVersionBox, "firmwareVersion", "firmwareVersion");
    button (infoButton, "getInfo", "Get Info");
    app::addDisplayBox (*this, voiceCountBox, "voiceCount", "voiceCount");
    app::addDisplayBox (*this, trackCountBox, "trackCount", "trackCount");
    label (firmwareVersionCaption, "firmwareVersionCaption", "Firmware Version:", 15.0f, juce::Justification::centredLeft);
    label (voiceCountCaption, "voiceCountCaption", "Number of Stereo Voices:", 15.0f, juce::Justification::centredLeft);
    label (trackCountCaption, "trackCountCaption", "Number of WAV tracks:", 15.0f, juce::Justification::centredLeft);

    for (int row = 1; row < numTrackRows; ++row)
        createTrackRow (row);

    button (stopAllButton, "stopAll", "Stop All");
    button (updateButton, "update", "Update");
    app::addDisplayBox (*this, playingCountBox, "playingCount", "playingCount");
    label (playingCountCaption, "playingCountCaption", "Stereo voices playing", 15.0f, juce::Justification::centredLeft);

    setSize (800, 620);

    // The baud combo only shows the link's fixed line speed; it cannot be changed.
    baudCombo->addItem ("1200 bps", 1);
    baudCombo->addItem ("2400 bps", 2);
    baudCombo->addItem ("9600 bps", 3);
    baudCombo->addItem ("19.2 kbps", 4);
    baudCombo->addItem ("38.4 kbps", 5);
    baudCombo->addItem ("57.6 kbps", 6);
    baudCombo->setSelectedId (6, juce::sendNotificationAsync);
    baudCombo->setEnabled (false);

    for (auto& row : trackRows)
        row.trackNumberBox->setInputRestrictions (3, "0123456789");

    // Tab follows the layout, row by row; each track row reads as it is laid out.
    app::setTabOrder ({ firmwareVersionBox.get(), portCombo.get(), voiceCountBox.get(), baudCombo.get(),
                        infoButton.get(), trackCountBox.get(),
                        trackRows[0].trackNumberBox.get(), trackRows[0].loopToggle.get(), trackRows[0].playSoloButton.get(),
                        trackRows[0].playPolyButton.get(), trackRows[0].pauseButton.get(), trackRows[0].resumeButton.get(),
                        trackRows[0].stopButton.get(),
                        trackRows[1].trackNumberBox.get(), trackRows[1].loopToggle.get(), trackRows[1].playSoloButton.get(),
                        trackRows[1].playPolyButton.get(), trackRows[1].pauseButton.get(), trackRows[1].resumeButton.get(),
                        trackRows[1].stopButton.get(),
                        trackRows[2].trackNumberBox.get(), trackRows[2].loopToggle.get(), trackRows[2].playSoloButton.get(),
                        trackRows[2].playPolyButton.get(), trackRows[2].pauseButton.get(), trackRows[2].resumeButton.get(),
                        trackRows[2].stopButton.get(),
                        trackRows[3].trackNumberBox.get(), trackRows[3].loopToggle.get(), trackRows[3].playSoloButton.get(),
                        trackRows[3].playPolyButton.get(), trackRows[3].pauseButton.get(), trackRows[3].resumeButton.get(),
                        trackRows[3].stopButton.get(),
                        stopAllButton.get(), gainKnob.get(), updateButton.get(), playingCountBox.get(),
                        helpButton.get(), quitButton.get() });

    answerWatch.onNoAnswer = [this] { logPanel->log (noAnswerLine); };

    communicator = std::make_unique<Communicator>();
    communicator->addChangeListener (this);

    app::PortChooser::Listener* chooserListener = this;
    portChooser = std::make_unique<app::PortChooser> (*portCombo, *logPanel, *communicator, chooserListener,
                                                     std::move (portLister), std::move (lastPortFile));
    portChooser->fillAndOpenFirst();
}

MainComponent::~MainComponent()
{
    answerWatch.cancel();
    app::releaseLink (portChooser, communicator, *this);

    statusGroup = nullptr;
    trackGroup = nullptr;
    communicationsGroup = nullptr;
    informationGroup = nullptr;
    gainKnob = nullptr;
    gainCaption = nullptr;
    portCaption = nullptr;
    quitButton = nullptr;
    portCombo = nullptr;
    logPanel = nullptr;
    helpButton = nullptr;
    baudCombo = nullptr;
    baudCaption = nullptr;
    deleteTrackRow (0);
    firmwareVersionBox = nullptr;
    infoButton = nullptr;
    voiceCountBox = nullptr;
    trackCountBox = nullptr;
    firmwareVersionCaption = nullptr;
    voiceCountCaption = nullptr;
    trackCountCaption = nullptr;

    for (int row = 1; row < numTrackRows; ++row)
        deleteTrackRow (row);

    stopAllButton = nullptr;
    updateButton = nullptr;
    playingCountBox = nullptr;
    playingCountCaption = nullptr;
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void MainComponent::resized()
{
    statusGroup->setBounds (249, 504, 327, 70);
    trackGroup->setBounds (24, 208, 752, 272);
    communicationsGroup->setBounds (416, 24, 360, 160);
    informationGroup->setBounds (24, 24, 360, 160);
    gainKnob->setBounds (8, 496, 159, 81);
    gainCaption->setBounds (120, 552, 72, 16);
    portCaption->setBounds (442, 60, 88, 16);
    quitButton->setBounds (712, 544, 63, 24);
    portCombo->setBounds (528, 56, 224, 24);
    logPanel->placeAtBottomOf (getLocalBounds());
    helpButton->setBounds (632, 544, 63, 24);
    baudCombo->setBounds (647, 96, 104, 24);
    baudCaption->setBounds (569, 101, 81, 16);
    firmwareVersionBox->setBounds (184, 56, 176, 24);
    infoButton->setBounds (48, 136, 63, 24);
    voiceCountBox->setBounds (320, 96, 41, 24);
    trackCountBox->setBounds (320, 136, 41, 24);
    firmwareVersionCaption->setBounds (60, 56, 128, 24);
    voiceCountCaption->setBounds (150, 97, 175, 24);
    trackCountCaption->setBounds (163, 136, 163, 24);

    for (int row = 0; row < numTrackRows; ++row)
        placeTrackRow (row, trackRowTops[row]);

    stopAllButton->setBounds (616, 432, 72, 24);
    updateButton->setBounds (286, 532, 63, 24);
    playingCountBox->setBounds (375, 532, 33, 24);
    playingCountCaption->setBounds (416, 532, 144, 24);
}

//==============================================================================
void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto state = communicator->getState();

    if (communicator->isMsgReady())
    {
        const auto message = communicator->takeMessage();

        if (message.count > 0)
            showReply (message.bytes, message.count);
    }
    else if (state == 1)
    {
        logPanel->log ("  >COM thread started");
    }
}

void MainComponent::showReply (const unsigned char* reply, int n)
{
    const auto late = n > 0 && n <= controlmsg::maxMessageCount && answerWatch.replyCame (reply[0]);
    juce::String shown;

    if (const auto version = controlmsg::decodeVersion (reply, n))
    {
        firmwareVersionBox->setText (version->text, false);
        shown = "firmware version " + version->text;
    }
    else if (const auto info = controlmsg::decodeSystemInfo (reply, n))
    {
        voiceCountBox->setText (juce::String (info->voices), false);
        trackCountBox->setText (juce::String (info->tracks), false);
        tracksReported = info->tracks;
        shown = juce::String (info->voices) + " stereo voices, " + juce::String (info->tracks) + " WAV tracks";
    }
    else if (const auto status = controlmsg::decodeStatus (reply, n))
    {
        playingCountBox->setText (juce::String (status->playingVoices), false);
        shown = juce::String (status->playingVoices) + " stereo voices playing";
    }

    // The board was reported silent: the line gives way to what came.
    if (late && shown.isNotEmpty())
        logPanel->log (lateAnswerLine + shown);
}

void MainComponent::sliderValueChanged (juce::Slider* slider)
{
    if (slider == gainKnob.get())
        communicator->volume ((int) gainKnob->getValue());
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (handleTrackRowButton (button))
        return;

    if (button == stopAllButton.get())
    {
        communicator->stopAll();
    }
    else if (button == infoButton.get())
    {
        // What an earlier board said must not pass for this one's answer.
        firmwareVersionBox->clear();
        voiceCountBox->clear();
        trackCountBox->clear();
        tracksReported.reset();

        if (communicator->getDeviceInfo())
            answerWatch.await ({ controlmsg::RSP_VERSION, controlmsg::RSP_SYS_INFO });
    }
    else if (button == updateButton.get())
    {
        playingCountBox->clear();

        if (communicator->getDeviceStatus())
            answerWatch.await ({ controlmsg::RSP_STATUS });
    }
    else if (button == helpButton.get())
    {
        showHelp();
    }
    else if (button == quitButton.get())
    {
        juce::JUCEApplicationBase::quit();
    }
}

void MainComponent::showHelp()
{
    juce::Component::SafePointer<MainComponent> window (this);

    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::InfoIcon)
                                      .withTitle (helpTitle)
                                      .withMessage (helpText)
                                      .withButton (openGuideButtonText)
                                      .withButton ("Close")
                                      .withAssociatedComponent (this),
                                  [window] (int result)
                                  {
                                      // The first button answers 1, the last 0.
                                      if (window != nullptr && result == 1)
                                          window->openGuide();
                                  });
}

void MainComponent::openGuide()
{
    juce::Component::SafePointer<MainComponent> window (this);

    app::openHelpPage (TAVOLIN_USER_GUIDE_URL, guidePage, [window] (const juce::String& line)
    {
        if (window != nullptr)
            window->logPanel->log (line);
    });
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box == portCombo.get())
        portChooser->portChosen();
}

//==============================================================================
void MainComponent::portOpened (bool)
{
    enableBoardControls (true);
}

void MainComponent::portNotOpened (bool)
{
    answerWatch.cancel();
    enableBoardControls (false);
}

void MainComponent::portLost()
{
    portNotOpened (false);
    clearBoardInfo();
}

void MainComponent::enableBoardControls (bool enable)
{
    std::vector<juce::Component*> controls { gainKnob.get(), infoButton.get(), stopAllButton.get(), updateButton.get() };

    for (auto& row : trackRows)
        controls.insert (controls.end(), { row.playSoloButton.get(), row.playPolyButton.get(), row.stopButton.get(),
                                           row.loopToggle.get(), row.pauseButton.get(), row.resumeButton.get() });

    for (auto* control : controls)
        control->setEnabled (enable);
}

void MainComponent::clearBoardInfo()
{
    for (auto* box : { firmwareVersionBox.get(), voiceCountBox.get(), trackCountBox.get(), playingCountBox.get() })
        box->clear();

    tracksReported.reset();
}

//==============================================================================
bool MainComponent::handleTrackRowButton (juce::Button* button)
{
    for (auto& row : trackRows)
    {
        int code = -1;

        if (button == row.playSoloButton.get())
            code = Communicator::TRACK_PLAY_SOLO;
        else if (button == row.playPolyButton.get())
            code = Communicator::TRACK_PLAY_POLY;
        else if (button == row.pauseButton.get())
            code = Communicator::TRACK_PAUSE;
        else if (button == row.resumeButton.get())
            code = Communicator::TRACK_RESUME;
        else if (button == row.stopButton.get())
            code = Communicator::TRACK_STOP;
        else if (button == row.loopToggle.get())    // the click has already flipped the toggle
            code = row.loopToggle->getToggleState() ? Communicator::TRACK_LOOP_ON : Communicator::TRACK_LOOP_OFF;

        if (code >= 0)
        {
            // An empty box gives track 0. A number beyond the board's tracks is
            // sent all the same (the board may have been given more since).
            const auto track = row.trackNumberBox->getText().getIntValue();
            communicator->controlTrack (code, track);

            if (tracksReported.has_value() && track > *tracksReported)
                logPanel->log ("  >The board has no track " + juce::String (track) + ": it reported "
                               + juce::String (*tracksReported) + " WAV tracks");

            return true;
        }
    }

    return false;
}

void MainComponent::createTrackRow (int rowIndex)
{
    auto& row = trackRows[rowIndex];

    app::addButton (*this, row.playSoloButton, rowId ("playSolo", rowIndex), "Play Solo", "Play Solo", this);
    app::addButton (*this, row.playPolyButton, rowId ("playPoly", rowIndex), "Play Poly", "Play Poly", this);
    app::addButton (*this, row.stopButton, rowId ("stop", rowIndex), "Stop", "Stop", this);
    app::addButton (*this, row.loopToggle, rowId ("loop", rowIndex), "Loop", "Loop", this);
    app::addButton (*this, row.pauseButton, rowId ("pause", rowIndex), "Pause", "Pause", this);
    app::addButton (*this, row.resumeButton, rowId ("resume", rowIndex), "Resume", "Resume", this);
    app::addTextField (*this, row.trackNumberBox, rowId ("track", rowIndex), "Track")
        .setText (juce::String (rowIndex + 1), false);
}

void MainComponent::placeTrackRow (int rowIndex, int top)
{
    auto& row = trackRows[rowIndex];

    row.playSoloButton->setBounds (265, top, 72, 24);
    row.playPolyButton->setBounds (353, top, 72, 24);
    row.stopButton->setBounds (617, top, 72, 24);
    row.loopToggle->setBounds (182, top - 1, 64, 24);
    row.pauseButton->setBounds (441, top, 72, 24);
    row.resumeButton->setBounds (529, top, 72, 24);
    row.trackNumberBox->setBounds (91, top, 55, 24);
}

void MainComponent::deleteTrackRow (int rowIndex)
{
    auto& row = trackRows[rowIndex];

    row.playSoloButton = nullptr;
    row.playPolyButton = nullptr;
    row.stopButton = nullptr;
    row.loopToggle = nullptr;
    row.pauseButton = nullptr;
    row.resumeButton = nullptr;
    row.trackNumberBox = nullptr;
}

} // namespace remote
