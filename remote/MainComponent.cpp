/*
 * Turns clicks and knob moves into calls on the Communicator and shows the board's replies in the
 * window. Replies come back through changeListenerCallback, which takes a message and gives it to
 * showReply to be decoded into the display boxes. Beside this runs answerWatch: "Get Info" and
 * "Update" tell it which reply codes to expect, showReply tells it what has come, and a line is
 * logged when the time runs out. The port chooser's callbacks switch the board controls on and
 * off. The constructor's order matters, since the chooser is given both the controls and the link.
 */
#include "MainComponent.h"

namespace remote
{

namespace
{
    const juce::Colour backgroundColour (0xff2a4dba);

    // Tops of the four track rows.
    const int trackRowTops[MainComponent::numTrackRows] = { 240, 289, 338, 386 };

    // Component ids count rows from 1: "playSolo" with row index 0 gives "playSolo1".
    juce::String rowId (const char* name, int rowIndex)
    {
        return juce::String (name) + juce::String (rowIndex + 1);
    }
}

//==============================================================================
MainComponent::MainComponent (app::PortLister portLister, juce::File lastPortFile)
{
    createControls();
    // setSize() calls resized() at once, and that uses the controls without a null check, so they
    // must all have been made by now.
    setSize (800, 620);
    setUpControls();

    answerWatch.onNoAnswer = [this] { logPanel->log (noAnswerLine); };

    communicator = std::make_unique<Communicator>();
    // Listening starts before the chooser can open a port, so that no change on the link goes
    // unheard.
    communicator->addChangeListener (this);

    // The listener base is private, so the pointer is converted here, where the base is
    // accessible; make_unique could not convert it.
    app::PortChooser::Listener* chooserListener = this;
    portChooser = std::make_unique<app::PortChooser> (*portCombo, *logPanel, *communicator, chooserListener,
                                                     std::move (portLister), std::move (lastPortFile));
    // Comes last because opening a port leads to the listener callbacks below, which use the
    // controls and answerWatch.
    portChooser->fillAndOpenFirst();
}

MainComponent::~MainComponent()
{
    // With the timer stopped first, no "no answer" line can be logged while the link is being
    // released.
    answerWatch.cancel();
    app::releaseLink (portChooser, communicator, *this);
}

void MainComponent::createControls()
{
    // One line a control, in the order they are made: the groups first, behind
    // everything, and each caption above what it names.
    const auto group = [this] (std::unique_ptr<juce::GroupComponent>& member, const char* componentId, const char* caption)
    {
        app::addGroup (*this, member, componentId, componentId, caption);
    };

    const auto button = [this] (std::unique_ptr<juce::TextButton>& member, const char* componentId, const char* caption)
    {
        app::addButton (*this, member, componentId, caption, caption, this);
    };

    const auto label = [this] (std::unique_ptr<juce::Label>& member, const char* componentId, const char* text,
                               float fontHeight, juce::Justification justification)
    {
        app::addLabel (*this, member, componentId, componentId, text, fontHeight, justification)
            .setColour (juce::Label::textColourId, juce::Colours::black);
    };

    const auto caption = [&label] (std::unique_ptr<juce::Label>& member, const char* componentId, const char* text)
    {
        label (member, componentId, text, 16.0f, juce::Justification::centred);
    };

    const auto boxCaption = [&label] (std::unique_ptr<juce::Label>& member, const char* componentId, const char* text)
    {
        label (member, componentId, text, 15.0f, juce::Justification::centredLeft);
    };

    const auto box = [this] (std::unique_ptr<juce::TextEditor>& member, const char* componentId)
    {
        app::addDisplayBox (*this, member, componentId, componentId);
    };

    group (statusGroup, "statusGroup", "Status");
    group (trackGroup, "trackGroup", "Track Control");
    group (communicationsGroup, "communicationsGroup", "Communications");
    group (informationGroup, "informationGroup", "Tavolin System Info");
    app::addControl (*this, gainKnob, "gain", "Gain");
    caption (gainCaption, "gainCaption", "Gain (dB)");
    caption (portCaption, "portCaption", "Serial Port:");
    button (quitButton, "quit", "Quit");
    app::addComboBox (*this, portCombo, "portCombo", "Port", this);
    app::addControl (*this, logPanel, "log");
    button (helpButton, "help", "Help");
    app::addComboBox (*this, baudCombo, "baudCombo", "Baudrate", this);
    caption (baudCaption, "baudCaption", "Baudrate:");
    // The first row is made here and the other three further down. The order of making does not
    // decide the Tab order, which setUpControls() lists in full.
    createTrackRow (0);
    box (firmwareVersionBox, "firmwareVersion");
    button (infoButton, "getInfo", "Get Info");
    box (voiceCountBox, "voiceCount");
    box (trackCountBox, "trackCount");
    boxCaption (firmwareVersionCaption, "firmwareVersionCaption", "Firmware Version:");
    boxCaption (voiceCountCaption, "voiceCountCaption", "Number of Stereo Voices:");
    boxCaption (trackCountCaption, "trackCountCaption", "Number of WAV tracks:");

    for (int row = 1; row < numTrackRows; ++row)
        createTrackRow (row);

    button (stopAllButton, "stopAll", "Stop All");
    button (updateButton, "update", "Update");
    box (playingCountBox, "playingCount");
    boxCaption (playingCountCaption, "playingCountCaption", "Stereo voices playing");
}

void MainComponent::setUpControls()
{
    gainKnob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    gainKnob->setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);
    // The step of 1.0 keeps the value a whole number of dB above the minimum, so with a whole
    // minimum the cast to int in sliderValueChanged() loses nothing.
    gainKnob->setRange (controlmsg::minGainDb, controlmsg::maxGainDb, 1.0);
    // The communicator does not exist yet and sliderValueChanged() uses it unchecked: until the
    // constructor has made it, the knob must not be moved with a synchronous notification.
    gainKnob->addListener (this);
    app::takeOnlyTypedNumbers (*gainKnob, gainCaption->getText(), *logPanel);

    // The baud combo only shows the link's fixed line speed; it cannot be changed.
    baudCombo->addItemList ({ "1200 bps", "2400 bps", "9600 bps", "19.2 kbps", "38.4 kbps", "57.6 kbps" }, 1);
    // Item ids start at 1, so id 6 is the sixth entry, "57.6 kbps". The notification arrives later
    // in comboBoxChanged(), which ignores this box.
    baudCombo->setSelectedId (6, juce::sendNotificationAsync);
    baudCombo->setEnabled (false);

    // Tab follows the layout, row by row; each track row reads as it is laid out.
    std::vector<juce::Component*> order { firmwareVersionBox.get(), portCombo.get(), voiceCountBox.get(), baudCombo.get(),
                                          infoButton.get(), trackCountBox.get() };

    for (auto& row : trackRows)
    {
        // Three digits and no minus sign limit a typed track number to 0 to 999.
        row.trackNumberBox->setInputRestrictions (3, "0123456789");
        // This is the order from left to right on the screen, not the order of creation: Stop is
        // made third but stands last in its row.
        order.insert (order.end(), { row.trackNumberBox.get(), row.loopToggle.get(), row.playSoloButton.get(),
                                     row.playPolyButton.get(), row.pauseButton.get(), row.resumeButton.get(),
                                     row.stopButton.get() });
    }

    order.insert (order.end(), { stopAllButton.get(), gainKnob.get(), updateButton.get(), playingCountBox.get(),
                                 helpButton.get(), quitButton.get() });
    app::setTabOrder (order);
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
    // The log panel alone follows the window's actual size; the other positions are fixed and suit
    // the 800 by 620 set in the constructor.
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

    // A waiting message goes first: the line about the thread is logged only by a callback that
    // finds no message.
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
    // The length is checked before reply[0] is read, and the watch is told of the code even if no
    // decoder below accepts the reply. Say "Get Info" got its version but no system info within
    // 1000 ms: only RSP_SYS_INFO is then overdue, and late becomes true when that reply comes.
    const auto late = n > 0 && n <= controlmsg::maxMessageCount && answerWatch.replyCame (reply[0]);
    juce::String shown;

    // The decoders are tried in turn and the first that accepts the reply fills its boxes. If none
    // does, shown stays empty, so nothing is displayed or logged, late or not.
    if (const auto version = controlmsg::decodeVersion (reply, n))
    {
        firmwareVersionBox->setText (version->text, false);
        shown = "firmware version " + version->text;
    }
    else if (const auto info = controlmsg::decodeSystemInfo (reply, n))
    {
        voiceCountBox->setText (juce::String (info->voices), false);
        trackCountBox->setText (juce::String (info->tracks), false);
        // Kept as a number besides the text in the box, for handleTrackRowButton() to compare
        // track numbers with.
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
    // The track rows are searched first; a true result means that the click was one of theirs and
    // has been dealt with.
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
        // Until the board reports again, no track number is called too high.
        tracksReported.reset();

        // The watch starts only if the call returns true. The two replies may come in either
        // order, but both have to come before the time is up.
        if (communicator->getDeviceInfo())
            answerWatch.await ({ controlmsg::RSP_VERSION, controlmsg::RSP_SYS_INFO });
    }
    else if (button == updateButton.get())
    {
        playingCountBox->clear();

        // Codes add up: pressed while both "Get Info" replies are still awaited, this makes three
        // awaited codes, and all three get a fresh 1000 ms.
        if (communicator->getDeviceStatus())
            answerWatch.await ({ controlmsg::RSP_STATUS });
    }
    else if (button == helpButton.get())
    {
        showHelp();
    }
    else if (button == quitButton.get())
    {
        // This only asks the message loop to end, so the window is not deleted in the middle of
        // its own click.
        juce::JUCEApplicationBase::quit();
    }
}

void MainComponent::showHelp()
{
    // The box is shown without blocking, so the window may be gone by the time a button is
    // pressed; the SafePointer is null then.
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

    // The logging callback holds a SafePointer too, so a line that comes after the window has gone
    // is dropped.
    app::openHelpPage (TAVOLIN_USER_GUIDE_URL, guidePage, [window] (const juce::String& line)
    {
        if (window != nullptr)
            window->logPanel->log (line);
    });
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    // The baud box has the same listener, and its selection made in setUpControls() arrives here
    // as well; it must not set off the port chooser.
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
    // Without this, a request still pending when the port goes would be reported as unanswered,
    // and a reply coming afterwards could pass for a late one.
    answerWatch.cancel();
    enableBoardControls (false);
}

void MainComponent::portLost()
{
    // Called for its effect on the watch and the controls; the argument is ignored. Clearing the
    // boxes is what a lost port adds.
    portNotOpened (false);
    clearBoardInfo();
}

void MainComponent::enableBoardControls (bool enable)
{
    // The track number boxes are left out, so numbers can be typed with no port open. Port choice,
    // Help and Quit stay usable as well. A new control that sends to the board belongs in this
    // list.
    std::vector<juce::Component*> controls { gainKnob.get(), infoButton.get(), stopAllButton.get(), updateButton.get() };

    for (auto& row : trackRows)
        controls.insert (controls.end(), { row.playSoloButton.get(), row.playPolyButton.get(), row.stopButton.get(),
                                           row.loopToggle.get(), row.pauseButton.get(), row.resumeButton.get() });

    for (auto* control : controls)
        control->setEnabled (enable);
}

void MainComponent::clearBoardInfo()
{
    // Includes the count of playing voices, which a "Get Info" press leaves alone.
    for (auto* box : { firmwareVersionBox.get(), voiceCountBox.get(), trackCountBox.get(), playingCountBox.get() })
        box->clear();

    tracksReported.reset();
}

//==============================================================================
bool MainComponent::handleTrackRowButton (juce::Button* button)
{
    for (auto& row : trackRows)
    {
        // -1 stands for "not a button of this row", which relies on the Communicator's track codes
        // being zero or more.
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
            // The command goes out before the number is checked, so the check only adds a line to
            // the log. If the board reported 20 tracks, 20 gives no line and 21 does; with nothing
            // reported yet, no number does.
            communicator->controlTrack (code, track);

            if (tracksReported.has_value() && track > *tracksReported)
                logPanel->log ("  >The board has no track " + juce::String (track) + ": it reported "
                               + juce::String (*tracksReported) + " WAV tracks");

            return true;
        }
    }

    // No row owns the button, so buttonClicked() goes on to compare it with the others.
    return false;
}

void MainComponent::createTrackRow (int rowIndex)
{
    // The row's clicks arrive in buttonClicked() like those of the other buttons;
    // handleTrackRowButton() finds the row again by comparing pointers, so the ids play no part in
    // it.
    auto& row = trackRows[rowIndex];

    app::addButton (*this, row.playSoloButton, rowId ("playSolo", rowIndex), "Play Solo", "Play Solo", this);
    app::addButton (*this, row.playPolyButton, rowId ("playPoly", rowIndex), "Play Poly", "Play Poly", this);
    app::addButton (*this, row.stopButton, rowId ("stop", rowIndex), "Stop", "Stop", this);
    app::addButton (*this, row.loopToggle, rowId ("loop", rowIndex), "Loop", "Loop", this);
    app::addButton (*this, row.pauseButton, rowId ("pause", rowIndex), "Pause", "Pause", this);
    app::addButton (*this, row.resumeButton, rowId ("resume", rowIndex), "Resume", "Resume", this);
    // Each row starts with its own number, so the rows offer tracks 1 to 4; false keeps the text
    // change from notifying listeners.
    app::addTextField (*this, row.trackNumberBox, rowId ("track", rowIndex), "Track")
        .setText (juce::String (rowIndex + 1), false);
}

void MainComponent::placeTrackRow (int rowIndex, int top)
{
    auto& row = trackRows[rowIndex];

    // The five push buttons are 72 wide and start 88 apart, at 265, 353, 441, 529 and 617, which
    // leaves gaps of 16. A wider button would need the columns moved.
    row.playSoloButton->setBounds (265, top, 72, 24);
    row.playPolyButton->setBounds (353, top, 72, 24);
    row.stopButton->setBounds (617, top, 72, 24);
    // The toggle sits one pixel above the rest of its row: at 239 in the first row, whose top is
    // 240.
    row.loopToggle->setBounds (182, top - 1, 64, 24);
    row.pauseButton->setBounds (441, top, 72, 24);
    row.resumeButton->setBounds (529, top, 72, 24);
    row.trackNumberBox->setBounds (91, top, 55, 24);
}

} // namespace remote
