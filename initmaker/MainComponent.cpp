/*
 * Builds the window's controls, places them and sends their events to the document, the trigger
 * panel or the serial link. The button, combo box and slider handlers begin with followTypedText,
 * so that text typed in the editor is in the document before anything acts on it. A System control
 * then writes its setting to the document and calls updateInitWindow, which shows the result in
 * the editor. The document and the link report back through changeListenerCallback, and the port
 * chooser through portOpened and portNotOpened. The constructor relies on its order: controls
 * first, then the document's defaults, the link, and the port chooser that refers to it.
 */
#include "MainComponent.h"

#include "app/HelpLinks.h"

namespace initmaker
{

namespace
{
    void setUpVolumeSlider (juce::Slider& slider, juce::Slider::TextEntryBoxPosition boxPosition,
                            const juce::String& caption, app::LogPanel& log)
    {
        // Steps of 1 between -20 and 10 keep the value a whole number, so the cast to int in
        // sliderValueChanged loses nothing.
        slider.setRange (-20, 10, 1);
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (boxPosition, false, 40, 20);
        app::takeOnlyTypedNumbers (slider, caption, log);
    }

    // The order matters: items get ids from 1 by position, and the id chosen in baudBox is what
    // goes to setSerialComm. "1200 bps" is 1 and "57.6 kbps" is 6. Inserting a rate in the middle
    // would shift the ids after it and collide with "MIDI", which is added as 7.
    const juce::StringArray baudTexts { "1200 bps", "2400 bps", "9600 bps", "19.2 kbps", "38.4 kbps", "57.6 kbps" };
}

//==============================================================================
bool ContentsEditor::keyPressed (const juce::KeyPress& key)
{
    // The base class goes first so that the line break is already in the text when onLineWhole
    // runs. Its result is kept and returned unchanged, so the callback does not alter whether the
    // key counts as used.
    const bool used = juce::TextEditor::keyPressed (key);

    // isKeyCode compares the key code alone, so Return pressed with a modifier counts too. The
    // callback is null until setUpControls sets it, and again once the destructor has cleared it.
    if (key.isKeyCode (juce::KeyPress::returnKey) && onLineWhole != nullptr)
        onLineWhole();

    return used;
}

void ContentsEditor::focusLost (FocusChangeType cause)
{
    // The base class finishes its own focus handling before the callback, which may change the
    // editor's text.
    juce::TextEditor::focusLost (cause);

    if (onLineWhole != nullptr)
        onLineWhole();
}

//==============================================================================
MainComponent::MainComponent (app::PortLister portLister, juce::File lastPortFile)
    : settingsFile (lastPortFile)
{
    // Everything below needs the controls to exist: setSize leads to resized, which goes through
    // their pointers without a null check, and reset puts their settings back to defaults. No link
    // or port chooser exists yet while reset runs.
    createControls();
    setSize (800, 620);
    setUpControls();

    reset();
    initStrings.setStartFolder (app::loadLastFolder (settingsFile));
    initStrings.addChangeListener (this);

    communicator = std::make_unique<Communicator>();
    communicator->addChangeListener (this);

    // The cast is made here because PortChooser::Listener is a private base: the conversion is
    // allowed inside this class but not inside make_unique. lastPortFile can be moved from at this
    // point since settingsFile took its own copy in the initialiser list.
    portChooser = std::make_unique<app::PortChooser> (*portComboBox, *logPanel, *communicator,
                                                     static_cast<app::PortChooser::Listener*> (this),
                                                     std::move (portLister), std::move (lastPortFile));
    // Opening a port is a separate step after the assignment, because comboBoxChanged goes through
    // portChooser when the port box changes.
    portChooser->fillAndOpenFirst();
}

MainComponent::~MainComponent()
{
    // The editor may lose the keyboard focus while the window goes.
    initTextEditor->onTextChange = nullptr;
    // Members are destroyed in reverse order of declaration, so the trigger boxes and the buttons
    // declared after the editor go before it. Without these two lines a late callback could run
    // takeTypedText or lineTyped against controls that are already gone.
    initTextEditor->onLineWhole = nullptr;
    initStrings.removeChangeListener (this);
    // The safe pointer turns null when the question's window has closed by itself, and deleting
    // null does nothing, so this acts only on a question still open.
    delete saveQuestion.getComponent();
    // The chooser is declared before the controls and would otherwise outlive them. Releasing it
    // here ends it while they still exist.
    fileChooser = nullptr;

    app::releaseLink (portChooser, communicator, *this);
}

void MainComponent::createControls()
{
    // One line a control, in the order they are made: the later ones lie above
    // the earlier ones where they overlap.
    const auto group = [this] (std::unique_ptr<juce::GroupComponent>& member, const char* componentId, const char* caption) -> juce::GroupComponent&
    {
        return app::addGroup (*this, member, componentId, "new group", caption);
    };

    // The member's type is left open so that the same helper serves both TextButton and
    // ToggleButton pointers. The returned reference lets a caller add a colour on the same line.
    const auto button = [this] (auto& member, const char* componentId, const char* name, const char* caption) -> auto&
    {
        return app::addButton (*this, member, componentId, name, caption, this);
    };

    const auto label = [this] (std::unique_ptr<juce::Label>& member, const char* componentId, const char* text) -> juce::Label&
    {
        return app::addLabel (*this, member, componentId, "new label", text, 15.0f, juce::Justification::centredLeft);
    };

    const auto combo = [this] (std::unique_ptr<juce::ComboBox>& member, const char* componentId, const char* name)
    {
        app::addComboBox (*this, member, componentId, name, this);
    };

    const auto volume = [this] (std::unique_ptr<juce::Slider>& member, const char* componentId, const char* name,
                                juce::Slider::TextEntryBoxPosition boxPosition, const char* caption)
    {
        setUpVolumeSlider (app::addControl (*this, member, componentId, name), boxPosition, caption, *logPanel);
        // The listener is added after the range and style are set, so preparing the slider does
        // not call sliderValueChanged while later controls, the contents editor among them, may
        // still be missing.
        member->addListener (this);
    };

    group (portGroup, "portGroup", "Trigger Test COM Port (optional)");
    // The colour is in alpha, red, green, blue order: 0x66 is 102 of 255, which makes the outline
    // black at 40 percent opacity.
    group (triggerGroup, "triggerGroup", "Trigger Settings").setColour (juce::GroupComponent::outlineColourId, juce::Colour (0x66000000));
    button (quitButton, "quit", "", "Quit");
    // The log panel has to be made before the first volume slider, because the volume helper
    // dereferences logPanel to pass it on.
    app::addControl (*this, logPanel, "log").setName ("new label");
    combo (functionBox, "function", "function box");
    combo (typeBox, "type", "type box");
    button (invertToggle, "invert", "invert toggle", "Invert");
    button (polyToggle, "poly", "poly toggle", "Polyphonic");
    app::addTextField (*this, lowText, "low", "low text");
    app::addTextField (*this, highText, "high", "high text");
    button (newButton, "new", "new button", "New");
    button (saveButton, "save", "save button", "Save");
    button (openButton, "open", "open button", "Open");
    button (saveAsButton, "saveAs", "save as button", "Save As");
    group (systemGroup, "systemGroup", "System");
    label (functionLabel, "functionCaption", "Function");
    label (typeLabel, "typeCaption", "Type");
    label (trackRangeLabel, "trackRangeCaption", "Track Range");
    combo (baudBox, "serialComm", "baud box");
    combo (sampleRateBox, "sampleRate", "sample rate box");
    label (serialCommLabel, "serialCommCaption", "Serial Comm.");
    label (sampleRateLabel, "sampleRateCaption", "Audio Sample Rate");
    volume (volumeSlider, "volume", "volume slider", juce::Slider::TextBoxBelow, "Output Volume (dB)");
    label (volumeLabel, "volumeCaption", "Output Volume (dB)");
    app::addControl (*this, helpLink, "help", "Help", TAVOLIN_USER_GUIDE_URL, "index.html");
    app::addControl (*this, initTextEditor, "contents", "init text editor");
    combo (triggerComboBox, "trigger", "trigger combo box");
    combo (interfaceComboBox, "interface", "interface combo box");
    button (addButton, "add", "add button", "Add");
    button (updateButton, "update", "update button", "Update");
    button (deleteButton, "delete", "delete button", "Delete");
    label (triggerLabel, "triggerCaption", "Trigger");
    label (interfaceLabel, "interfaceCaption", "Hardware Interface");
    button (retriggerToggle, "retrigger", "retrigger toggle button", "Re-Triggers");
    button (resetButton, "reset", "reset button", "Reset");
    label (lowLabel, "lowCaption", "Low");
    label (highLabel, "highCaption", "High");
    button (ampToggle, "amp", "amp toggle button", "Audio Amp Power");
    label (contentsLabel, "contentsCaption", "Init File Contents:").setColour (juce::Label::textColourId, juce::Colour (0xfffffdfd));
    button (testButton, "test", "delete button", "Test").setColour (juce::TextButton::buttonColourId, juce::Colour (0xffd00009));
    combo (portComboBox, "portCombo", "new combo box");
    label (portLabel, "portCaption", "Port:");
    combo (portBaudComboBox, "baudCombo", "new combo box");
    label (baudrateLabel, "baudCaption", "Baudrate:");
    volume (trigVolumeSlider, "trigVolume", "trig volume slider", juce::Slider::TextBoxRight, "Trigger Volume (dB)");
    label (trigVolumeLabel, "trigVolumeCaption", "Trigger Volume (dB)");
    button (stopButton, "stopAll", "stop button", "StopAll");
    button (copyButton, "copy", "copy button", "Copy");
}

void MainComponent::setUpControls()
{
    helpLink->onNotOpened = [this] (const juce::String& line) { logPanel->log (line); };
    // The link is not made through the button helper, so it is registered here. Its clicks then
    // reach buttonClicked, where no branch matches but followTypedText still runs.
    helpLink->addListener (this);
    helpLink->setColour (juce::HyperlinkButton::textColourId, juce::Colours::white);

    initTextEditor->setMultiLine (true, true);
    // Return has to insert a line break here, since ContentsEditor::keyPressed reports a whole
    // line on that key.
    initTextEditor->setReturnKeyStartsNewLine (true);
    initTextEditor->setReadOnly (false);
    initTextEditor->setScrollbarsShown (true);
    initTextEditor->setCaretVisible (true);
    initTextEditor->setPopupMenuEnabled (true);
    initTextEditor->setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 11.0f, juce::Font::plain));
    initTextEditor->onTextChange = [this] { takeTypedText(); };
    initTextEditor->onLineWhole = [this] { lineTyped(); };

    saveButton->setEnabled (false);
    testButton->setEnabled (false);

    // The port's line speed is fixed; the box only shows it.
    portBaudComboBox->addItemList (baudTexts, 1);
    // Id 6 is the sixth text, "57.6 kbps". The notification arrives later, and comboBoxChanged has
    // no branch for this box, so the selection changes no setting.
    portBaudComboBox->setSelectedId (6, juce::sendNotificationAsync);
    portBaudComboBox->setEnabled (false);

    baudBox->addItemList (baudTexts, 1);
    baudBox->addItem ("MIDI", 7);

    // Ids again follow position, so "44,100 Hz" is 3, and the id rather than the frequency is what
    // setSampleRate receives.
    sampleRateBox->addItemList ({ "11,025 Hz", "22,050 Hz", "44,100 Hz" }, 1);
    sampleRateBox->setEnabled (false);

    // Each item's id is the trigger number itself, 1 to 16, so a selected id can be used directly
    // as the number. JUCE keeps id 0 for "nothing selected".
    for (int i = 1; i <= 16; ++i)
        triggerComboBox->addItem (juce::String (i), i);

    // These three lists come from triggercodes, and the first text of each gets id 1. An id is
    // therefore one more than the text's index in its list.
    interfaceComboBox->addItemList (triggercodes::getInterfaceTypeTexts(), 1);
    functionBox->addItemList (triggercodes::getFunctionTexts(), 1);
    typeBox->addItemList (triggercodes::getTriggerTypeTexts(), 1);

    // This limits the form and not the value: up to three digits can be typed, so 999 or an empty
    // field is still possible. Whether the track range is valid is decided when buildTriggerDesc
    // builds the line.
    lowText->setInputRestrictions (3, "0123456789");
    highText->setInputRestrictions (3, "0123456789");

    // Tab follows the layout: the System group, the Trigger Settings group row
    // by row, the port group, the file's text, then the buttons at the left.
    app::setTabOrder ({ baudBox.get(), sampleRateBox.get(), volumeSlider.get(), ampToggle.get(),
                        triggerComboBox.get(), interfaceComboBox.get(), typeBox.get(), functionBox.get(),
                        invertToggle.get(), retriggerToggle.get(), polyToggle.get(), lowText.get(), highText.get(),
                        trigVolumeSlider.get(),
                        resetButton.get(), addButton.get(), updateButton.get(), deleteButton.get(), copyButton.get(),
                        testButton.get(),
                        portComboBox.get(), portBaudComboBox.get(),
                        initTextEditor.get(),
                        newButton.get(), stopButton.get(), openButton.get(), saveButton.get(), saveAsButton.get(),
                        quitButton.get(), helpLink.get() });
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2e4dab));
}

void MainComponent::resized()
{
    portGroup->setBounds (243, 260, 526, 76);
    // The groups are siblings of the controls drawn inside them, not their parents. All positions
    // here are window coordinates, so moving a group means moving its controls by the same amount.
    triggerGroup->setBounds (244, 16, 526, 234);
    quitButton->setBounds (32, 515, 63, 24);
    // Only the log panel depends on the window's size. The rest is laid out for the 800 by 620 set
    // in the constructor: the lowest control, the help link, ends at 555 + 24 = 579, which leaves
    // 41 pixels beneath it.
    logPanel->placeAtBottomOf (getLocalBounds());
    functionBox->setBounds (624, 62, 112, 24);
    typeBox->setBounds (510, 62, 98, 24);
    invertToggle->setBounds (273, 105, 108, 24);
    polyToggle->setBounds (504, 105, 96, 24);
    lowText->setBounds (624, 113, 39, 24);
    highText->setBounds (696, 113, 39, 24);
    newButton->setBounds (32, 355, 63, 24);
    saveButton->setBounds (32, 435, 63, 24);
    openButton->setBounds (32, 395, 63, 24);
    saveAsButton->setBounds (32, 475, 63, 24);
    systemGroup->setBounds (32, 16, 184, 294);
    functionLabel->setBounds (618, 39, 63, 24);
    typeLabel->setBounds (505, 38, 47, 24);
    trackRangeLabel->setBounds (619, 89, 87, 24);
    baudBox->setBounds (62, 62, 128, 24);
    sampleRateBox->setBounds (62, 126, 128, 24);
    serialCommLabel->setBounds (57, 37, 105, 24);
    sampleRateLabel->setBounds (58, 101, 128, 24);
    volumeSlider->setBounds (56, 191, 140, 48);
    volumeLabel->setBounds (58, 167, 150, 24);
    helpLink->setBounds (16, 555, 96, 24);
    initTextEditor->setBounds (248, 361, 520, 215);
    triggerComboBox->setBounds (277, 62, 56, 24);
    interfaceComboBox->setBounds (350, 62, 143, 24);
    addButton->setBounds (356, 206, 63, 24);
    updateButton->setBounds (436, 206, 63, 24);
    deleteButton->setBounds (516, 206, 63, 24);
    triggerLabel->setBounds (271, 38, 56, 24);
    interfaceLabel->setBounds (344, 38, 141, 24);
    retriggerToggle->setBounds (392, 105, 95, 24);
    resetButton->setBounds (276, 206, 63, 24);
    lowLabel->setBounds (619, 135, 40, 24);
    highLabel->setBounds (691, 136, 40, 24);
    ampToggle->setBounds (59, 270, 136, 24);
    contentsLabel->setBounds (243, 338, 125, 24);
    testButton->setBounds (676, 206, 63, 24);
    portComboBox->setBounds (323, 292, 208, 24);
    portLabel->setBounds (275, 292, 48, 24);
    portBaudComboBox->setBounds (632, 292, 104, 24);
    baudrateLabel->setBounds (559, 293, 72, 24);
    trigVolumeSlider->setBounds (408, 147, 150, 24);
    trigVolumeLabel->setBounds (274, 146, 150, 24);
    stopButton->setBounds (150, 356, 63, 24);
    copyButton->setBounds (596, 206, 63, 24);
}

//==============================================================================
void MainComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // JUCE may merge several change messages into one callback, so this is no count of changes;
    // showFileState has to work from the document's present state.
    if (source == &initStrings)
    {
        showFileState();
        return;
    }

    // The board's replies are not used by this window. Each is let go at once:
    // the link holds what arrives behind a message until it has been taken.
    if (communicator != nullptr && communicator->isMsgReady())
        communicator->clearMsgReady();
}

void MainComponent::buttonClicked (juce::Button* buttonThatWasClicked)
{
    // This must come before the branches. Otherwise Save could miss text just typed, Quit and New
    // could overlook it as an unsaved change, and a branch that calls updateInitWindow could
    // replace it in the editor.
    followTypedText();

    if (buttonThatWasClicked == quitButton.get())
    {
        // A false result means that quitting has to wait, for instance on the question about
        // unsaved changes, so nothing more is done here.
        if (mayQuitNow())
            quitProgram();
    }
    else if (buttonThatWasClicked == newButton.get())
        askToSaveThen ([this]
        {
            // Handed over as the step to follow the question about unsaved changes, because reset
            // discards the document. The log line sits inside the step so that it appears only if
            // the reset took place.
            reset();
            logPanel->log ("  >New init file");
        });
    else if (buttonThatWasClicked == openButton.get())
        askToSaveThen ([this] { chooseFileToOpen(); });
    else if (buttonThatWasClicked == saveButton.get())
        save (initStrings.getFile());
    else if (buttonThatWasClicked == saveAsButton.get())
        saveAsThen (nullptr);
    else if (buttonThatWasClicked == ampToggle.get())
    {
        // JUCE flips a toggle before it tells the listeners, so this reads the new state.
        initStrings.setAmpPower (ampToggle->getToggleState());
        updateInitWindow();
    }
    else if (buttonThatWasClicked == addButton.get())
        addClicked();
    else if (buttonThatWasClicked == updateButton.get())
        updateClicked();
    else if (buttonThatWasClicked == deleteButton.get())
        deleteClicked();
    else if (buttonThatWasClicked == copyButton.get())
        copyClicked();
    else if (buttonThatWasClicked == resetButton.get())
        resetTrigger();
    else if (buttonThatWasClicked == testButton.get())
        testTrigger();
    else if (buttonThatWasClicked == stopButton.get())
        communicator->stopAll();

    // Help opens its page itself; the states of the Invert, Polyphonic and
    // Re-Triggers toggles are read when they are needed.
}

void MainComponent::comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged)
{
    // As with the buttons, typed text goes in first. Choosing another trigger or setting therefore
    // works on the document as the user sees it.
    followTypedText();

    if (comboBoxThatHasChanged == functionBox.get())
        functionChosen();
    else if (comboBoxThatHasChanged == typeBox.get())
        typeChosen();
    else if (comboBoxThatHasChanged == interfaceComboBox.get())
        interfaceChosen();
    else if (comboBoxThatHasChanged == triggerComboBox.get())
        triggerChosen();
    else if (comboBoxThatHasChanged == baudBox.get())
    {
        // The id is passed, not the speed: choosing "9600 bps" gives 3 and "MIDI" gives 7.
        initStrings.setSerialComm (baudBox->getSelectedId());
        updateInitWindow();
    }
    else if (comboBoxThatHasChanged == sampleRateBox.get())
    {
        initStrings.setSampleRate (sampleRateBox->getSelectedId());
        updateInitWindow();
    }
    else if (comboBoxThatHasChanged == portComboBox.get())
        portChooser->portChosen();

    // The port's baud box only shows the fixed line speed.
}

void MainComponent::sliderValueChanged (juce::Slider* sliderThatWasMoved)
{
    followTypedText();

    if (sliderThatWasMoved == volumeSlider.get())
    {
        // The value runs from -20 to 10 in whole steps, so the cast is exact for negative values
        // too: -7.0 becomes -7.
        initStrings.setOutputVolume ((int) volumeSlider->getValue());
        updateInitWindow();
    }

    // The Trigger Volume slider is read when a line is built or a test is sent.
}

//==============================================================================
void MainComponent::portOpened (bool)
{
    portOpen = true;
    // buttonClicked passes StopAll straight to the link without looking at portOpen, so the
    // button's enabled state is what ties it to an open port. Test is not enabled here, although
    // it needs the port as well.
    stopButton->setEnabled (true);
}

void MainComponent::portNotOpened (bool atStart)
{
    // The flag is cleared in both cases, so isTestPortOpen stops reporting a port after a failed
    // change of port as well as after a failed start.
    portOpen = false;
    stopButton->setEnabled (false);

    // Test begins disabled in setUpControls, so the attempt at start leaves it alone. A later
    // failure can follow a port that was open, when Test may have been enabled.
    if (! atStart)
        testButton->setEnabled (false);
}

} // namespace initmaker
