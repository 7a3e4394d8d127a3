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

    communicator = std::make_unique<Communicator>();
    communicator->addChangeListener (this);

    portChooser = std::make_unique<app::PortChooser> (*portCombo, *logPanel, *communicator, nullptr,
                                                     std::move (portLister), std::move (lastPortFile));
    portChooser->fillAndOpenFirst();
}

MainComponent::~MainComponent()
{
    if (communicator != nullptr)
    {
        communicator->closePort();
        communicator->removeChangeListener (this);
        communicator = nullptr;
    }

    portChooser = nullptr;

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
    if (const auto version = controlmsg::decodeVersion (reply, n))
    {
        firmwareVersionBox->setText (version->text, false);
    }
    else if (const auto info = controlmsg::decodeSystemInfo (reply, n))
    {
        voiceCountBox->setText (juce::String (info->voices), false);
        trackCountBox->setText (juce::String (info->tracks), false);
    }
    else if (const auto status = controlmsg::decodeStatus (reply, n))
    {
        playingCountBox->setText (juce::String (status->playingVoices), false);
    }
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
        communicator->getDeviceInfo();
    }
    else if (button == updateButton.get())
    {
        communicator->getDeviceStatus();
    }
    else if (button == helpButton.get())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon,
                                                "QVX Remote Help", "No help yet!");
    }
    else if (button == quitButton.get())
    {
        juce::JUCEApplicationBase::quit();
    }
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box == portCombo.get())
        portChooser->portChosen();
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
            // An empty box gives track 0.
            communicator->controlTrack (code, row.trackNumberBox->getText().getIntValue());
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
