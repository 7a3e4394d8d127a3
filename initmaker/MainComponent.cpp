#include "MainComponent.h"

namespace initmaker
{

MainComponent::MainComponent()
{
    logPanel = std::make_unique<app::LogPanel>();
    addAndMakeVisible (logPanel.get());

    setSize (800, 620);
}

MainComponent::~MainComponent()
{
    logPanel = nullptr;
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2e4dab));
}

void MainComponent::resized()
{
    logPanel->placeAtBottomOf (getLocalBounds());
}

} // namespace initmaker
