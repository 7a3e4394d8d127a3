/*
    The content of the InitFileMaker window: the system settings that become
    directives, the trigger settings panel that edits one trigger line at a
    time, the init file's text, and the optional serial port over which one
    trigger's settings can be tried on a connected board.

    The contents editor and the controls are two views of one document: text
    typed into the editor is the document's, and once a line is whole (on
    Return, or when the editor loses the keyboard focus) the controls follow
    the directives and trigger lines typed. The document is opened from and
    saved to an init file; New, Open, a file dropped onto the window and
    quitting ask before unsaved changes are discarded.
*/

#pragma once

#include "InitDocument.h"
#include "app/ApplicationFrame.h"
#include "app/Controls.h"
#include "app/HelpLinks.h"
#include "app/LogPanel.h"
#include "app/PortChooser.h"
#include "control/Communicator.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace initmaker
{

/** The contents editor: a multi-line text editor that says when a line the
    user types is whole, on Return (after the new line has begun) and when it
    loses the keyboard focus. */
class ContentsEditor : public juce::TextEditor
{
public:
    using juce::TextEditor::TextEditor;

    std::function<void()> onLineWhole;

    bool keyPressed (const juce::KeyPress& key) override;
    void focusLost (FocusChangeType cause) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContentsEditor)
};

//==============================================================================
class MainComponent : public juce::Component,
                      public juce::ChangeListener,
                      public juce::Button::Listener,
                      public juce::ComboBox::Listener,
                      public juce::Slider::Listener,
                      public juce::FileDragAndDropTarget,
                      public app::QuitGuard,
                      private app::PortChooser::Listener
{
public:
    /** The window's title before the document has a file. */
    static constexpr const char* windowTitle = "Orvelle    Tavolin Init File Maker v1.01";

    /** The port chooser lists the ports that portLister gives and keeps the
        port used last in lastPortFile, and the window keeps there the folder of
        the file opened or saved last, where the file dialogs start after a
        restart (nothing is kept with no file). */
    explicit MainComponent (app::PortLister portLister = app::systemPortLister(),
                            juce::File lastPortFile = app::lastPortFileFor ("InitFileMaker"));
    ~MainComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* buttonThatWasClicked) override;
    void comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged) override;
    void sliderValueChanged (juce::Slider* sliderThatWasMoved) override;

    /** A single file dragged onto the window is opened as Open opens it. */
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** With unsaved changes, closing the window or quitting first asks whether
        to save them. */
    bool mayQuitNow() override;

    /** What quitting does once nothing unsaved is in the way. It ends the
        program; tests put something else in its place. */
    std::function<void()> quitProgram = [] { juce::JUCEApplicationBase::quit(); };

    /** The title the window shows: the program's, then the file's name once
        there is one, and a "*" while it has unsaved changes. */
    juce::String getWindowTitle() const;

    //==============================================================================
    // Trigger lines (MCFunctions.cpp)

    /** The trigger line, CR LF included, for what the trigger controls show;
        empty (with the "Track Range Error" box shown) when a range function has
        no valid track range. */
    juce::String buildTriggerDesc();

    /** Shows a trigger line in the trigger controls; false, with nothing
        changed, when the line is not a trigger line or its number is out of range. */
    bool parseTriggerDesc (const juce::String& line);

    /** The trigger number of a trigger line, or -1. */
    int getTriggerNum (const juce::String& line) const;

    /** The index in the document of the first line of this trigger number, or -1. */
    int findTrigger (int triggerNumber) const;

    //==============================================================================
    // The document (MCFunctions.cpp)

    /** A new document, and every setting back to its default. */
    void reset();

    /** Builds the line for the trigger controls and puts it in its place;
        false when no line could be built. */
    bool insertTriggerString();

    /** Removes the document's line at the index, if there is one. */
    void deleteInitString (int index);

    /** Shows the document in the contents editor. */
    void updateInitWindow();

    /** Writes the document to the file, which becomes the document's file;
        reports a failure in the log panel. */
    bool save (const juce::File& file);

    /** Opens an init file in place of the document: the contents editor and the
        controls show it, and its lines kept as written are named in the log
        panel. A file that cannot be read is refused with its reason in the log
        panel, and the document stays as it was. */
    bool openFile (const juce::File& file);

    /** The trigger controls back to their defaults. */
    void resetTrigger();

    /** Sends the trigger controls' settings to the board over the open port. */
    bool testTrigger();

    const InitDocument& getDocument() const noexcept    { return initStrings; }
    InitDocument& getDocument() noexcept                { return initStrings; }

    /** True while the trigger test port is open, which Test and StopAll need. */
    bool isTestPortOpen() const noexcept                { return portOpen; }

private:
    //==============================================================================
    // The controls are made in one order (createControls), then given their
    // choices, texts and Tab order (setUpControls).
    void createControls();
    void setUpControls();

    void portOpened (bool atStart) override;
    void portNotOpened (bool atStart) override;

    // The trigger settings panel's handlers (MCFunctions.cpp).
    void functionChosen();
    void typeChosen();
    void interfaceChosen();
    void triggerChosen();
    void addClicked();
    void updateClicked();
    void deleteClicked();
    void copyClicked();

    /** What Update and Copy do: the line built for the trigger controls takes
        the place of the line of this trigger number (the one selected). When
        no line can be built, the document stays as it was. */
    void replaceTriggerLine (int triggerNumber);

    // The file (MCFunctions.cpp): Save As, then what comes after; Save to the
    // document's file or else through Save As; the question before unsaved
    // changes are discarded, then what comes after; the Open dialog; the
    // title and the Save button.
    void saveAsThen (std::function<void()> afterSaving);
    void saveThen (std::function<void()> afterSaving);
    void askToSaveThen (std::function<void()> next);
    void chooseFileToOpen();
    void showFileState();

    // The two views of the document (MCFunctions.cpp). The editor's text is
    // taken into the document as it is typed, and at the start of every
    // handler; the trigger panel follows the lines typed since the editor last
    // showed the document, and the System controls follow the document after
    // every change of it and once a typed line is whole.
    bool takeTypedText();
    void followTypedText();
    void lineTyped();
    void showSystemSettings();
    void nameLinesKeptAsWritten (const juce::StringArray& lines, const std::vector<bool>& isNew);

    void showTriggerHasLine (bool hasLine);
    int getSelectedTrigger() const;
    TRIGGER_SETTINGS getTriggerSettings() const;
    void insertTriggerLine (const juce::String& line);

    //==============================================================================
    const juce::File settingsFile;      // the port and the folder used last

    InitDocument initStrings;
    std::unique_ptr<Communicator> communicator;
    std::unique_ptr<app::PortChooser> portChooser;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::Component::SafePointer<juce::AlertWindow> saveQuestion;
    bool portOpen = false;

    // The document's lines (line ends left out) as the contents editor last
    // showed them, before the user typed.
    juce::StringArray shownLines;

    //==============================================================================
    std::unique_ptr<juce::GroupComponent> portGroup;
    std::unique_ptr<juce::GroupComponent> triggerGroup;
    std::unique_ptr<juce::TextButton> quitButton;
    std::unique_ptr<app::LogPanel> logPanel;
    std::unique_ptr<juce::ComboBox> functionBox;
    std::unique_ptr<juce::ComboBox> typeBox;
    std::unique_ptr<juce::ToggleButton> invertToggle;
    std::unique_ptr<juce::ToggleButton> polyToggle;
    std::unique_ptr<juce::TextEditor> lowText;
    std::unique_ptr<juce::TextEditor> highText;
    std::unique_ptr<juce::TextButton> newButton;
    std::unique_ptr<juce::TextButton> saveButton;
    std::unique_ptr<juce::TextButton> openButton;
    std::unique_ptr<juce::TextButton> saveAsButton;
    std::unique_ptr<juce::GroupComponent> systemGroup;
    std::unique_ptr<juce::Label> functionLabel;
    std::unique_ptr<juce::Label> typeLabel;
    std::unique_ptr<juce::Label> trackRangeLabel;
    std::unique_ptr<juce::ComboBox> baudBox;
    std::unique_ptr<juce::ComboBox> sampleRateBox;
    std::unique_ptr<juce::Label> serialCommLabel;
    std::unique_ptr<juce::Label> sampleRateLabel;
    std::unique_ptr<juce::Slider> volumeSlider;
    std::unique_ptr<juce::Label> volumeLabel;
    std::unique_ptr<app::HelpLink> helpLink;
    std::unique_ptr<ContentsEditor> initTextEditor;
    std::unique_ptr<juce::ComboBox> triggerComboBox;
    std::unique_ptr<juce::ComboBox> interfaceComboBox;
    std::unique_ptr<juce::TextButton> addButton;
    std::unique_ptr<juce::TextButton> updateButton;
    std::unique_ptr<juce::TextButton> deleteButton;
    std::unique_ptr<juce::Label> triggerLabel;
    std::unique_ptr<juce::Label> interfaceLabel;
    std::unique_ptr<juce::ToggleButton> retriggerToggle;
    std::unique_ptr<juce::TextButton> resetButton;
    std::unique_ptr<juce::Label> lowLabel;
    std::unique_ptr<juce::Label> highLabel;
    std::unique_ptr<juce::ToggleButton> ampToggle;
    std::unique_ptr<juce::Label> contentsLabel;
    std::unique_ptr<juce::TextButton> testButton;
    std::unique_ptr<juce::ComboBox> portComboBox;
    std::unique_ptr<juce::Label> portLabel;
    std::unique_ptr<juce::ComboBox> portBaudComboBox;
    std::unique_ptr<juce::Label> baudrateLabel;
    std::unique_ptr<juce::Slider> trigVolumeSlider;
    std::unique_ptr<juce::Label> trigVolumeLabel;
    std::unique_ptr<juce::TextButton> stopButton;
    std::unique_ptr<juce::TextButton> copyButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

} // namespace initmaker
