/*
    MainComponent's trigger lines, document and trigger settings panel.
*/

#include "MainComponent.h"
#include "TriggerLine.h"

namespace initmaker
{

namespace
{
    // Lines found at this index or beyond are not taken as found.
    constexpr int maxFoundIndex = 128;
}

//==============================================================================
// Trigger lines

int MainComponent::getSelectedTrigger() const
{
    return triggerComboBox->getSelectedId();
}

TRIGGER_SETTINGS MainComponent::getTriggerSettings() const
{
    TRIGGER_SETTINGS settings;
    settings.interfaceType = interfaceComboBox->getSelectedId();
    settings.invert = invertToggle->getToggleState();
    settings.triggerType = typeBox->getSelectedId();
    settings.retrigger = retriggerToggle->getToggleState();
    settings.polyphonic = polyToggle->getToggleState();
    settings.function = functionBox->getSelectedId();
    settings.volume = (int) trigVolumeSlider->getValue();
    settings.lowTrack = readInteger (lowText->getText());
    settings.highTrack = readInteger (highText->getText());
    return settings;
}

juce::String MainComponent::buildTriggerDesc()
{
    const auto settings = getTriggerSettings();
    const auto line = TriggerLine::build (getSelectedTrigger(), settings);

    if (line.isEmpty())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon,
                                                "Track Range Error",
                                                "Track Range values for this Trigger Function type must be set to 1 - 999, with HIGH >= LOW");
        return {};
    }

    if (! triggercodes::isRangeFunction (settings.function))
    {
        lowText->setText ({}, true);
        highText->setText ({}, true);
    }

    return line;
}

bool MainComponent::parseTriggerDesc (const juce::String& line)
{
    const auto fields = TriggerLine::parse (line);

    if (! fields.has_value())
        return false;

    triggerComboBox->setSelectedId (fields->triggerNumber, juce::dontSendNotification);
    resetTrigger();

    if (fields->interfaceType)  interfaceComboBox->setSelectedId (*fields->interfaceType, juce::dontSendNotification);
    if (fields->invert)         invertToggle->setToggleState (*fields->invert, juce::dontSendNotification);
    if (fields->triggerType)    typeBox->setSelectedId (*fields->triggerType, juce::dontSendNotification);
    if (fields->retrigger)      retriggerToggle->setToggleState (*fields->retrigger, juce::dontSendNotification);
    if (fields->polyphonic)     polyToggle->setToggleState (*fields->polyphonic, juce::dontSendNotification);
    if (fields->function)       functionBox->setSelectedId (*fields->function, juce::dontSendNotification);
    if (fields->volume)         trigVolumeSlider->setValue (*fields->volume, juce::sendNotificationAsync);
    if (fields->lowText)        lowText->setText (*fields->lowText, true);
    if (fields->highText)       highText->setText (*fields->highText, true);

    const auto function = functionBox->getSelectedId();
    const auto type = typeBox->getSelectedId();

    retriggerToggle->setEnabled (type != triggercodes::TRIGGER_LEVEL && function <= triggercodes::FUNCTION_RANDOM);
    polyToggle->setEnabled (function <= triggercodes::FUNCTION_RANDOM);
    lowText->setEnabled (function >= triggercodes::FUNCTION_NORMAL && function <= triggercodes::FUNCTION_STOP);
    highText->setEnabled (function >= triggercodes::FUNCTION_NORMAL && function <= triggercodes::FUNCTION_STOP);
    trigVolumeSlider->setEnabled (function <= triggercodes::FUNCTION_PREVIOUS);

    return true;
}

int MainComponent::getTriggerNum (const juce::String& line) const
{
    return TriggerLine::getTriggerNum (line);
}

int MainComponent::findTrigger (int triggerNumber) const
{
    return initStrings.findTrigger (triggerNumber);
}

int MainComponent::findTriggerLine (int triggerNumber) const
{
    const auto index = findTrigger (triggerNumber);
    return index < maxFoundIndex ? index : -1;
}

//==============================================================================
// The document

void MainComponent::reset()
{
    sampleRateBox->setSelectedId (3, juce::dontSendNotification);
    baudBox->setSelectedId (6, juce::dontSendNotification);
    volumeSlider->setValue (0, juce::dontSendNotification);
    ampToggle->setToggleState (false, juce::dontSendNotification);
    triggerComboBox->setSelectedId (1, juce::dontSendNotification);

    resetTrigger();
    showTriggerHasLine (false);

    initStrings.reset();
    updateInitWindow();
}

bool MainComponent::insertTriggerString()
{
    const auto line = buildTriggerDesc();

    if (line.isEmpty())
        return false;

    insertTriggerLine (line);
    return true;
}

void MainComponent::insertTriggerLine (const juce::String& line)
{
    initStrings.insertTriggerLine (line, getSelectedTrigger());
}

void MainComponent::deleteInitString (int index)
{
    initStrings.deleteLine (index);
}

void MainComponent::updateInitWindow()
{
    initTextEditor->clear();
    initTextEditor->setText (initStrings.getText(), true);
}

bool MainComponent::save (const juce::File& file)
{
    const bool ok = InitDocument::saveText (file, initTextEditor->getText());

    if (! ok)
        logPanel->log ("  >Init file could not be saved!");

    return ok;
}

void MainComponent::saveAsClicked()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a file to save...",
                                                       juce::File::getCurrentWorkingDirectory().getChildFile ("tavolini.ini"),
                                                       "*.ini", true);

    const auto flags = juce::FileBrowserComponent::saveMode
                     | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::warnAboutOverwriting;

    fileChooser->launchAsync (flags, [this] (const juce::FileChooser& chooser)
    {
        const auto file = chooser.getResult();

        if (file != juce::File())
            save (file);
    });
}

//==============================================================================
// The trigger settings panel

void MainComponent::resetTrigger()
{
    interfaceComboBox->setSelectedId (triggercodes::INTERFACE_CONTACT_CLOSURE, juce::dontSendNotification);
    functionBox->setSelectedId (triggercodes::FUNCTION_NORMAL, juce::dontSendNotification);
    typeBox->setSelectedId (triggercodes::TRIGGER_EDGE, juce::dontSendNotification);
    typeBox->setEnabled (true);
    invertToggle->setToggleState (false, juce::dontSendNotification);
    retriggerToggle->setToggleState (true, juce::dontSendNotification);
    retriggerToggle->setEnabled (true);
    polyToggle->setToggleState (true, juce::dontSendNotification);
    polyToggle->setEnabled (true);
    trigVolumeSlider->setValue (0, juce::dontSendNotification);
    trigVolumeSlider->setEnabled (true);
    lowText->setText ({}, false);
    lowText->setEnabled (false);
    highText->setText ({}, false);
    highText->setEnabled (false);
}

void MainComponent::showTriggerHasLine (bool hasLine)
{
    addButton->setEnabled (! hasLine);
    updateButton->setEnabled (hasLine);
    deleteButton->setEnabled (hasLine);
    copyButton->setEnabled (hasLine);
    testButton->setEnabled (hasLine && portOpen);
}

void MainComponent::functionChosen()
{
    const auto function = functionBox->getSelectedId();
    const bool range = triggercodes::isRangeFunction (function);
    const bool plays = function <= triggercodes::FUNCTION_RANDOM;     // Normal, Next, Previous, Random

    lowText->setText (range ? "1" : "", false);
    highText->setText (range ? "16" : "", false);
    lowText->setEnabled (range);
    highText->setEnabled (range);

    retriggerToggle->setEnabled (plays);
    retriggerToggle->setToggleState (plays, juce::dontSendNotification);
    polyToggle->setEnabled (plays);
    polyToggle->setToggleState (plays, juce::dontSendNotification);

    // When the type was Level, its own handler follows and applies the Edge rule.
    typeBox->setEnabled (function <= triggercodes::FUNCTION_STOP);
    typeBox->setSelectedId (triggercodes::TRIGGER_EDGE, juce::sendNotificationAsync);

    trigVolumeSlider->setEnabled (plays);
    trigVolumeSlider->setValue (0, juce::sendNotificationAsync);
}

void MainComponent::typeChosen()
{
    const bool edge = typeBox->getSelectedId() == triggercodes::TRIGGER_EDGE;
    retriggerToggle->setEnabled (edge);
    retriggerToggle->setToggleState (edge, juce::dontSendNotification);
}

void MainComponent::interfaceChosen()
{
    invertToggle->setToggleState (interfaceComboBox->getSelectedId() == triggercodes::INTERFACE_ACTIVE,
                                  juce::dontSendNotification);
}

void MainComponent::triggerChosen()
{
    const auto index = findTriggerLine (getSelectedTrigger());

    if (index >= 0)
    {
        parseTriggerDesc (initStrings[index]);
        showTriggerHasLine (true);
    }
    else
    {
        resetTrigger();
        showTriggerHasLine (false);
    }
}

void MainComponent::addClicked()
{
    if (! insertTriggerString())
        return;

    updateInitWindow();
    showTriggerHasLine (true);
}

void MainComponent::updateClicked()
{
    // The new line is built first, so a range error leaves the old one in place.
    const auto line = buildTriggerDesc();

    if (line.isEmpty())
        return;

    const auto index = findTriggerLine (getSelectedTrigger());

    if (index >= 0)
        deleteInitString (index);

    insertTriggerLine (line);
    updateInitWindow();
    showTriggerHasLine (true);
}

void MainComponent::deleteClicked()
{
    const auto index = findTriggerLine (getSelectedTrigger());

    if (index < 0)
        return;

    deleteInitString (index);
    showTriggerHasLine (false);
    updateInitWindow();
}

void MainComponent::copyClicked()
{
    const auto from = getSelectedTrigger();

    if (from >= 16)
    {
        copyButton->setEnabled (false);
        return;
    }

    const auto to = from + 1;
    triggerComboBox->setSelectedId (to, juce::dontSendNotification);

    if (to == 16)
        copyButton->setEnabled (false);

    // The new line is built first, so a range error leaves the target's old line in place.
    const auto line = buildTriggerDesc();

    if (line.isEmpty())
        return;

    const auto index = findTriggerLine (to);

    if (index >= 0)
        deleteInitString (index);

    insertTriggerLine (line);
    updateInitWindow();
    showTriggerHasLine (true);
}

bool MainComponent::testTrigger()
{
    auto settings = getTriggerSettings();
    communicator->setTrigger (&settings, getSelectedTrigger() - 1);
    return true;
}

} // namespace initmaker
