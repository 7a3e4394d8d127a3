/*
    The floor the programs' idle and start-up figures are measured against: an
    empty JUCE window of SerialControl's size, built with the same JUCE as the
    programs, that does nothing. Run by the benchmarks; not a test.
*/

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    class EmptyWindow : public juce::DocumentWindow
    {
    public:
        EmptyWindow()
            : juce::DocumentWindow ("Empty JUCE window", juce::Colours::lightgrey, juce::DocumentWindow::allButtons, true)
        {
            auto* content = new juce::Component();
            content->setSize (800, 620);
            setUsingNativeTitleBar (false);
            setContentOwned (content, true);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }

        void closeButtonPressed() override      { juce::JUCEApplicationBase::quit(); }
    };

    class EmptyWindowApplication : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override       { return "Empty JUCE window"; }
        const juce::String getApplicationVersion() override    { return "1.0.0"; }
        bool moreThanOneInstanceAllowed() override             { return true; }

        void initialise (const juce::String&) override          { window = std::make_unique<EmptyWindow>(); }
        void shutdown() override                                { window = nullptr; }

    private:
        std::unique_ptr<EmptyWindow> window;
    };
}

START_JUCE_APPLICATION (EmptyWindowApplication)
