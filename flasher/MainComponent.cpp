#include "MainComponent.h"

namespace flasher
{

MainComponent::MainComponent()
{
    logPanel = std::make_unique<app::LogPanel>();
    addAndMakeVisible (logPanel.get());

    setSize (600, 320);
}

MainComponent::~MainComponent()
{
    logPanel = nullptr;
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2a4dba));
}

void MainComponent::resized()
{
    logPanel->placeAtBottomOf (getLocalBounds());
}

} // namespace flasher
