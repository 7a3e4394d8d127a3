/*
    The content of the FirmwareFlasher window.
*/

#pragma once

#include "app/LogPanel.h"

namespace flasher
{

class MainComponent : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    //==============================================================================
    std::unique_ptr<app::LogPanel> logPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

} // namespace flasher
