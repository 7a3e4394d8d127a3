/*
    The content of the SerialControl window: a remote control for the board.

    Four track rows play, loop, pause, resume and stop tracks; a knob sets the
    output gain; "Get Info" and "Update" ask the board for its version, its
    capacities and how many voices are playing, and the replies are shown in
    read-only boxes. Every action is one call on the Communicator.
*/

#pragma once

#include "AnswerWatch.h"

#include "app/Controls.h"
#include "app/HelpLinks.h"
#include "app/LogPanel.h"
#include "app/PortChooser.h"
#include "control/Communicator.h"

#include <optional>

namespace remote
{

class MainComponent : public juce::Component,
                      public juce::ChangeListener,
                      public juce::Slider::Listener,
                      public juce::Button::Listener,
                      public juce::ComboBox::Listener,
                      private app::PortChooser::Listener
{
public:
    /** The window's title. */
    static constexpr const char* windowTitle = "Orvelle   Tavolin Serial Control v0.20";

    /** The port chooser lists the ports that portLister gives and keeps the
        port used last in lastPortFile (nothing is kept with no file). */
    explicit MainComponent (app::PortLister portLister = app::systemPortLister(),
                            juce::File lastPortFile = app::lastPortFileFor ("SerialControl"));
    ~MainComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    //==============================================================================
    static constexpr int numTrackRows = 4;

    /** The window's control link, for watching what it has received. */
    Communicator& getCommunicator() noexcept    { return *communicator; }

    /** Shows a reply from the board, reply code first, n bytes as the link hands
        them out, in the display boxes; replies of other kinds are dropped. */
    void showReply (const unsigned char* reply, int n);

    /** True from a "Get Info" or "Update" press until every reply it asks for
        has come, or the board has been reported silent. */
    bool isAwaitingAnswer() const noexcept      { return answerWatch.isWaiting(); }

    /** The line logged when the board has not answered within AnswerWatch::timeoutMs. */
    static constexpr const char* noAnswerLine = "  >No answer from the board";

    /** The start of the line logged when a board reported silent answers after
        all; what it said follows ("firmware version v1.00"). */
    static constexpr const char* lateAnswerLine = "  >Late answer from the board: ";

    /** Help shows a box that offers the user guide's page on this program. */
    static constexpr const char* helpTitle = "QVX Remote Help";
    static constexpr const char* helpText = "The user guide that comes with the programs has a page on SerialControl: "
                                            "what each control does, what the bar at the bottom says, and what to do "
                                            "when the board does not answer.";
    static constexpr const char* openGuideButtonText = "Open the Guide";
    static constexpr const char* guidePage = "serialcontrol.html";

    /** Opens the user guide's page on this program, as the help box's first
        button does; the log panel says where the page is when nothing opened it. */
    void openGuide();

private:
    //==============================================================================
    /** The seven controls of one track row, in the order they are created. */
    struct TrackRow
    {
        std::unique_ptr<juce::TextButton> playSoloButton;
        std::unique_ptr<juce::TextButton> playPolyButton;
        std::unique_ptr<juce::TextButton> stopButton;
        std::unique_ptr<juce::ToggleButton> loopToggle;
        std::unique_ptr<juce::TextButton> pauseButton;
        std::unique_ptr<juce::TextButton> resumeButton;
        std::unique_ptr<juce::TextEditor> trackNumberBox;
    };

    void showHelp();

    // The controls are made in one order (createControls), then given their
    // ranges, choices and Tab order (setUpControls).
    void createControls();
    void setUpControls();
    void createTrackRow (int rowIndex);
    void placeTrackRow (int rowIndex, int top);
    bool handleTrackRowButton (juce::Button* button);

    // The controls that talk to the board work only while a port is open;
    // what came from a board goes with its port.
    void portOpened (bool atStart) override;
    void portNotOpened (bool atStart) override;
    void portLost() override;
    void enableBoardControls (bool enable);
    void clearBoardInfo();

    //==============================================================================
    std::unique_ptr<Communicator> communicator;
    std::unique_ptr<app::PortChooser> portChooser;
    AnswerWatch answerWatch;
    std::optional<int> tracksReported;      // the board's number of WAV tracks, once it has said

    std::unique_ptr<juce::GroupComponent> statusGroup;
    std::unique_ptr<juce::GroupComponent> trackGroup;
    std::unique_ptr<juce::GroupComponent> communicationsGroup;
    std::unique_ptr<juce::GroupComponent> informationGroup;
    std::unique_ptr<juce::Slider> gainKnob;
    std::unique_ptr<juce::Label> gainCaption;
    std::unique_ptr<juce::Label> portCaption;
    std::unique_ptr<juce::TextButton> quitButton;
    std::unique_ptr<juce::ComboBox> portCombo;
    std::unique_ptr<app::LogPanel> logPanel;
    std::unique_ptr<juce::TextButton> helpButton;
    std::unique_ptr<juce::ComboBox> baudCombo;
    std::unique_ptr<juce::Label> baudCaption;
    TrackRow trackRows[numTrackRows];
    std::unique_ptr<juce::TextEditor> firmwareVersionBox;
    std::unique_ptr<juce::TextButton> infoButton;
    std::unique_ptr<juce::TextEditor> voiceCountBox;
    std::unique_ptr<juce::TextEditor> trackCountBox;
    std::unique_ptr<juce::Label> firmwareVersionCaption;
    std::unique_ptr<juce::Label> voiceCountCaption;
    std::unique_ptr<juce::Label> trackCountCaption;
    std::unique_ptr<juce::TextButton> stopAllButton;
    std::unique_ptr<juce::TextButton> updateButton;
    std::unique_ptr<juce::TextEditor> playingCountBox;
    std::unique_ptr<juce::Label> playingCountCaption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

} // namespace remote
