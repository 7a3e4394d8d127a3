/*
    MainComponent's trigger lines, document and trigger settings panel, the
    two views of the document, and its file.
*/

#include "MainComponent.h"

#include "initfile/TriggerLine.h"

#include <map>

namespace initmaker
{

namespace
{
    /** Which lines are new: those not among the lines before, each line before
        standing for one line of the same text. */
    std::vector<bool> findNewLines (const juce::StringArray& now, const juce::StringArray& before)
    {
        // Counts, not a plain set, because equal lines may repeat: with two blank lines before and
        // three now, the first two are matched and the third is new. A line that only moved is not
        // new.
        std::map<juce::String, int> countBefore;

        for (auto& line : before)
            ++countBefore[line];

        std::vector<bool> isNew;

        for (auto& line : now)
        {
            auto& count = countBefore[line];
            isNew.push_back (count == 0);
            // Each match uses up one earlier line. The count stops at 0, so further copies stay
            // new.
            count = juce::jmax (0, count - 1);
        }

        return isNew;
    }

    /** The first line of a trigger number, or nothing. */
    juce::String firstLineOf (int triggerNumber, const juce::StringArray& lines)
    {
        // The first line counts here, as in the document's findTrigger(), so that a changed result
        // means the panel shows something out of date.
        for (auto& line : lines)
            if (initfile::TriggerLine::getTriggerNum (line) == triggerNumber)
                return line;

        return {};
    }
}

//==============================================================================
// Trigger lines

int MainComponent::getSelectedTrigger() const
{
    return triggerComboBox->getSelectedId();
}

TRIGGER_SETTINGS MainComponent::getTriggerSettings() const
{
    // The item ids of the boxes are the numbers written in the line, so they need no translation.
    // An empty track box reads as 0, which build() refuses for a range function.
    TRIGGER_SETTINGS settings;
    settings.interfaceType = interfaceComboBox->getSelectedId();
    settings.invert = invertToggle->getToggleState();
    settings.triggerType = typeBox->getSelectedId();
    settings.retrigger = retriggerToggle->getToggleState();
    settings.polyphonic = polyToggle->getToggleState();
    settings.function = functionBox->getSelectedId();
    settings.volume = (int) trigVolumeSlider->getValue();
    settings.lowTrack = initfile::readInteger (lowText->getText());
    settings.highTrack = initfile::readInteger (highText->getText());
    return settings;
}

juce::String MainComponent::buildTriggerDesc()
{
    const auto settings = getTriggerSettings();
    const auto line = initfile::TriggerLine::build (getSelectedTrigger(), settings);

    // build() returns nothing only for a refused track range, so this one message fits. The box is
    // shown asynchronously: the caller gets its empty string at once and must stop there.
    if (line.isEmpty())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon,
                                                "Track Range Error",
                                                "Track Range values for this Trigger Function type must be set to 1 - 999, with HIGH >= LOW");
        return {};
    }

    // The line holds no tracks for such a function, so the boxes are emptied to match what was
    // written.
    if (! triggercodes::isRangeFunction (settings.function))
    {
        lowText->setText ({}, true);
        highText->setText ({}, true);
    }

    return line;
}

bool MainComponent::parseTriggerDesc (const juce::String& line)
{
    const auto fields = initfile::TriggerLine::parse (line);

    // Nothing in the panel has been touched yet, so a line that cannot be read leaves it as it
    // was.
    if (! fields.has_value())
        return false;

    triggerComboBox->setSelectedId (fields->triggerNumber, juce::dontSendNotification);
    // The defaults go in first because the steps below set only the fields the line holds. Without
    // this, a short line would show values left over from the trigger shown before. settingsOf()
    // fills its gaps in the same way.
    resetTrigger();

    if (fields->interfaceType)  interfaceComboBox->setSelectedId (*fields->interfaceType, juce::dontSendNotification);
    if (fields->invert)         invertToggle->setToggleState (*fields->invert, juce::dontSendNotification);
    if (fields->triggerType)    typeBox->setSelectedId (*fields->triggerType, juce::dontSendNotification);
    if (fields->retrigger)      retriggerToggle->setToggleState (*fields->retrigger, juce::dontSendNotification);
    if (fields->polyphonic)     polyToggle->setToggleState (*fields->polyphonic, juce::dontSendNotification);
    // Set without notification, like the type and interface boxes: functionChosen(), typeChosen()
    // and interfaceChosen() put in starting values of their own, which would replace what the line
    // says.
    if (fields->function)       functionBox->setSelectedId (*fields->function, juce::dontSendNotification);
    if (fields->volume)         trigVolumeSlider->setValue (*fields->volume, juce::sendNotificationAsync);
    if (fields->lowText)        lowText->setText (*fields->lowText, true);
    if (fields->highText)       highText->setText (*fields->highText, true);

    const auto function = functionBox->getSelectedId();
    const auto type = typeBox->getSelectedId();

    // What may be edited is worked out from the boxes, not from the fields, so it also holds when
    // the line left out the function or type and the default stands. resetTrigger() has set other
    // states, so this must come after it.
    retriggerToggle->setEnabled (type != triggercodes::TRIGGER_LEVEL && function <= triggercodes::FUNCTION_RANDOM);
    polyToggle->setEnabled (function <= triggercodes::FUNCTION_RANDOM);
    lowText->setEnabled (function >= triggercodes::FUNCTION_NORMAL && function <= triggercodes::FUNCTION_STOP);
    highText->setEnabled (function >= triggercodes::FUNCTION_NORMAL && function <= triggercodes::FUNCTION_STOP);
    trigVolumeSlider->setEnabled (function <= triggercodes::FUNCTION_PREVIOUS);

    return true;
}

int MainComponent::getTriggerNum (const juce::String& line) const
{
    return initfile::TriggerLine::getTriggerNum (line);
}

int MainComponent::findTrigger (int triggerNumber) const
{
    return initStrings.findTrigger (triggerNumber);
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

    // The document has to be emptied before the window is refreshed, since updateInitWindow()
    // copies the text from it and sets the four system controls again from what it says.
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
    // The place comes from the trigger selected now, not from the number in the line, so the
    // selection must not change between building a line and inserting it.
    initStrings.insertTriggerLine (line, getSelectedTrigger());
}

void MainComponent::deleteInitString (int index)
{
    initStrings.deleteLine (index);
}

void MainComponent::updateInitWindow()
{
    // Replacing the text moves the caret, so its position is kept and put back. It is a character
    // position: after a line was added above it, the caret stands in other text.
    const auto caret = initTextEditor->getCaretPosition();
    initTextEditor->clear();
    initTextEditor->setText (initStrings.getText(), true);
    initTextEditor->setCaretPosition (caret);
    // followTypedText() compares against these lines. Refreshing them here keeps the program's own
    // changes from being taken for typed ones and logged or shown again.
    shownLines = initStrings.getTextLines();
    showSystemSettings();
}

//==============================================================================
// The two views of the document

bool MainComponent::takeTypedText()
{
    // Only the document is brought up to date; shownLines stays, so a later followTypedText()
    // still sees which lines were typed.
    return initStrings.setText (initTextEditor->getText());
}

void MainComponent::followTypedText()
{
    takeTypedText();
    const auto lines = initStrings.getTextLines();

    // Compared with the lines last shown, not with the result of takeTypedText(), since save() may
    // already have handed the same text to the document.
    if (lines == shownLines)
        return;

    const auto isNew = findNewLines (lines, shownLines);
    // The log is written while isNew still matches the lines; the same new line is not named again
    // once shownLines has been replaced below.
    nameLinesKeptAsWritten (lines, isNew);

    // The trigger of the first trigger line typed, or the trigger shown when
    // its line was edited, is shown anew.
    int trigger = 0;

    // getTriggerNum() gives -1 for other lines, which becomes 0 and lets the search go on. Of
    // several new trigger lines, the topmost decides.
    for (int i = 0; i < lines.size() && trigger == 0; ++i)
        if (isNew[(size_t) i])
            trigger = juce::jmax (0, getTriggerNum (lines[i]));

    // Catches what the search above cannot: the selected trigger's line was deleted or turned into
    // something else. If no line is left for it, triggerChosen() shows the defaults.
    if (trigger == 0 && firstLineOf (getSelectedTrigger(), lines) != firstLineOf (getSelectedTrigger(), shownLines))
        trigger = getSelectedTrigger();

    shownLines = lines;

    if (trigger > 0)
    {
        triggerComboBox->setSelectedId (trigger, juce::dontSendNotification);
        // The panel is filled from the first line of that number, so typing a second line for
        // trigger 5 below an existing one still shows the upper one.
        triggerChosen();
    }
}

void MainComponent::lineTyped()
{
    followTypedText();
    showSystemSettings();
}

void MainComponent::showSystemSettings()
{
    // The document is the source and the controls follow. They are set without notification, so
    // that showing a value does not count as the user choosing it.
    const auto settings = initStrings.getSystemSettings();
    baudBox->setSelectedId (settings.serialComm, juce::dontSendNotification);
    sampleRateBox->setSelectedId (settings.sampleRate, juce::dontSendNotification);
    volumeSlider->setValue (settings.volume, juce::dontSendNotification);
    ampToggle->setToggleState (settings.ampPower, juce::dontSendNotification);
}

void MainComponent::nameLinesKeptAsWritten (const juce::StringArray& lines, const std::vector<bool>& isNew)
{
    for (auto& kept : initStrings.findLinesKeptAsWritten())
        if (isNew[(size_t) kept.index])
            logPanel->log ("  >Line " + juce::String (kept.index + 1) + " kept as written (" + kept.reason + "): "
                           + lines[kept.index]);
}

//==============================================================================
// The file

bool MainComponent::save (const juce::File& file)
{
    // Text typed since the last update is in the editor alone; without this step the file would
    // miss it.
    takeTypedText();
    // The document's own questions and messages are switched off, since failures are told in the
    // log panel. The overwrite question belongs to the file chooser in saveAsThen().
    const bool ok = initStrings.saveAs (file, false, false, false, false) == juce::FileBasedDocument::savedOk;

    if (! ok)
    {
        // A file that cannot be written, or a text its encoding cannot hold.
        const auto reason = initStrings.getLastSaveResult().getErrorMessage();
        // The general reason would add nothing to the message. Another one, such as a character
        // that the file's encoding cannot hold, is passed on because the user can act on it.
        logPanel->log (reason == initfile::notWrittenReason ? juce::String ("  >Init file could not be saved!")
                                                            : "  >Init file could not be saved: " + reason);
        return false;
    }

    logPanel->log ("  >" + file.getFileName() + " saved in " + file.getParentDirectory().getFullPathName());
    app::saveLastFolder (settingsFile, file);
    return true;
}

bool MainComponent::openFile (const juce::File& file)
{
    const auto result = initStrings.loadFrom (file, false, false);

    if (result.failed())
    {
        const auto reason = result.getErrorMessage();
        // The reason starts with a capital as a sentence of its own; here it follows a colon, so
        // its first letter is made small.
        logPanel->log ("  >" + file.getFileName() + " not opened: " + reason.substring (0, 1).toLowerCase() + reason.substring (1));
        return false;
    }

    // A file that is not UTF-8 is read as Western (Windows-1252) text, and saved so.
    if (initStrings.getFileFormat().encoding == InitDocument::FileFormat::Encoding::windows1252)
        logPanel->log ("  >" + file.getFileName() + " opened: not UTF-8, read as Western (Windows-1252) text");
    else
        logPanel->log ("  >" + file.getFileName() + " opened");

    app::saveLastFolder (settingsFile, file);
    updateInitWindow();
    // Every line counts as new after opening, so each kept line is named once. It must follow
    // updateInitWindow(), which fills shownLines from the file just read.
    nameLinesKeptAsWritten (shownLines, std::vector<bool> ((size_t) shownLines.size(), true));

    triggerComboBox->setSelectedId (1, juce::dontSendNotification);
    triggerChosen();
    return true;
}

void MainComponent::saveAsThen (std::function<void()> afterSaving)
{
    // The chooser is a member because launchAsync() returns at once and the object must live until
    // the user has answered.
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a file to save...",
                                                       initStrings.getStartFolder().getChildFile ("tavolini.ini"),
                                                       InitDocument::getFilePatterns(), true);

    const auto flags = juce::FileBrowserComponent::saveMode
                     | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::warnAboutOverwriting;

    fileChooser->launchAsync (flags, [this, afterSaving] (const juce::FileChooser& chooser)
    {
        const auto file = chooser.getResult();

        // A cancelled chooser gives an empty file. The next step runs only after a successful
        // save, so that quitting or opening another file cannot drop text that was not written. It
        // may be null when nothing is to follow.
        if (file != juce::File() && save (file) && afterSaving != nullptr)
            afterSaving();
    });
}

void MainComponent::saveThen (std::function<void()> afterSaving)
{
    // A new document has no file yet, so the user picks one first; on either path afterSaving
    // waits for the save to succeed.
    if (initStrings.getFile() == juce::File())
        saveAsThen (std::move (afterSaving));
    else if (save (initStrings.getFile()) && afterSaving != nullptr)
        afterSaving();
}

void MainComponent::askToSaveThen (std::function<void()> next)
{
    // The changed state belongs to the document, so typed text has to reach it before the question
    // is decided.
    followTypedText();

    if (! initStrings.hasChangedSinceSaved())
    {
        next();
        return;
    }

    // Only one question is open at a time. A second request brings it to the front and its own
    // next step is dropped; the answer still leads to the first one's.
    if (saveQuestion != nullptr)
    {
        saveQuestion->toFront (true);
        return;
    }

    enum Answer { cancel = 0, saveChanges = 1, discardChanges = 2 };

    // The question deletes itself once answered.
    saveQuestion = new juce::AlertWindow ("Save changes to " + initStrings.getDocumentTitle() + "?", juce::String(),
                                          juce::MessageBoxIconType::QuestionIcon, this);
    saveQuestion->addButton ("Save", saveChanges, juce::KeyPress (juce::KeyPress::returnKey));
    saveQuestion->addButton ("Discard", discardChanges);
    saveQuestion->addButton ("Cancel", cancel, juce::KeyPress (juce::KeyPress::escapeKey));

    // The answer arrives later, when this window may be gone. The check in the callback also
    // covers the next step, which may itself use the window, as those from filesDropped() and
    // mayQuitNow() do.
    juce::Component::SafePointer<MainComponent> window (this);

    saveQuestion->enterModalState (true, juce::ModalCallbackFunction::create ([window, next] (int answer)
    {
        if (window == nullptr)
            return;

        // Any answer other than these two, cancel included, does nothing: the document stays open
        // and changed.
        if (answer == saveChanges)
            window->saveThen (next);
        else if (answer == discardChanges)
            next();
    }), true);
}

void MainComponent::chooseFileToOpen()
{
    // Nothing is asked about unsaved changes here, so a caller that wants to keep them goes
    // through askToSaveThen() first.
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a file to open...", initStrings.getStartFolder(),
                                                       InitDocument::getFilePatterns(), true);

    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser)
    {
        const auto file = chooser.getResult();

        if (file != juce::File())
            openFile (file);
    });
}

bool MainComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A single file of any extension is taken; whether it is usable text is decided when it is
    // read. A folder or several files are refused.
    return files.size() == 1 && ! juce::File (files[0]).isDirectory();
}

void MainComponent::filesDropped (const juce::StringArray& files, int, int)
{
    if (! isInterestedInFileDrag (files))
        return;

    // Copied out of the list and captured by value, because the question may be answered long
    // after this call has returned.
    const juce::File file (files[0]);
    askToSaveThen ([this, file] { openFile (file); });
}

bool MainComponent::mayQuitNow()
{
    followTypedText();

    if (! initStrings.hasChangedSinceSaved())
        return true;

    // The caller gets false straight away and must not quit. If the user saves or discards,
    // quitProgram() is called from the answer; on cancel the program goes on.
    askToSaveThen ([this] { quitProgram(); });
    return false;
}

juce::String MainComponent::getWindowTitle() const
{
    juce::String title (windowTitle);
    const auto file = initStrings.getFile();
    const bool changed = initStrings.hasChangedSinceSaved();

    // A new document unchanged shows the program's title alone.
    if (file != juce::File() || changed)
        title << " - " << (file != juce::File() ? file.getFileName() : juce::String ("Untitled")) << (changed ? " *" : "");

    return title;
}

void MainComponent::showFileState()
{
    // Saving without a chooser needs a file to write to, so a new document can only be saved under
    // a chosen name.
    saveButton->setEnabled (initStrings.getFile() != juce::File());

    // There is no window to name while the component has not been placed in one.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName (getWindowTitle());
}

//==============================================================================
// The trigger settings panel

void MainComponent::resetTrigger()
{
    // The defaults have no track range: the range boxes are empty.
    const auto defaults = triggercodes::defaultSettings();
    interfaceComboBox->setSelectedId (defaults.interfaceType, juce::dontSendNotification);
    functionBox->setSelectedId (defaults.function, juce::dontSendNotification);
    typeBox->setSelectedId (defaults.triggerType, juce::dontSendNotification);
    typeBox->setEnabled (true);
    invertToggle->setToggleState (defaults.invert, juce::dontSendNotification);
    retriggerToggle->setToggleState (defaults.retrigger, juce::dontSendNotification);
    retriggerToggle->setEnabled (true);
    polyToggle->setToggleState (defaults.polyphonic, juce::dontSendNotification);
    polyToggle->setEnabled (true);
    trigVolumeSlider->setValue (defaults.volume, juce::dontSendNotification);
    trigVolumeSlider->setEnabled (true);
    lowText->setText ({}, false);
    lowText->setEnabled (false);
    highText->setText ({}, false);
    highText->setEnabled (false);
}

void MainComponent::showTriggerHasLine (bool hasLine)
{
    // Add is open only while the trigger has no line, which is what the document's
    // insertTriggerLine() asks of its caller. The other buttons need a line to work on, and Test
    // also an open port.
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
    // This and the comparison for the type box rely on the order of the function codes; a new code
    // has to be placed with that in mind.
    const bool plays = function <= triggercodes::FUNCTION_RANDOM;     // Normal, Next, Previous, Random

    // Starting with 1 to 16 gives a range that build() accepts, so the trigger can be added
    // without typing one.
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
    // With Edge, retrigger is open and switched on; with Level it is closed and off, whatever it
    // was before.
    retriggerToggle->setEnabled (edge);
    retriggerToggle->setToggleState (edge, juce::dontSendNotification);
}

void MainComponent::interfaceChosen()
{
    // Invert follows the interface each time one is chosen, replacing the user's own setting,
    // which can be changed again afterwards.
    invertToggle->setToggleState (interfaceComboBox->getSelectedId() == triggercodes::INTERFACE_ACTIVE,
                                  juce::dontSendNotification);
}

void MainComponent::triggerChosen()
{
    const auto index = findTrigger (getSelectedTrigger());

    if (index >= 0)
    {
        // parseTriggerDesc() also selects the trigger and clears the old values, so no reset is
        // needed on this path.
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
    // After a refused range the message is already on its way, and neither the document nor the
    // buttons change.
    if (! insertTriggerString())
        return;

    updateInitWindow();
    showTriggerHasLine (true);
}

// The number must be that of the selected trigger: it serves to find the old line, while the new
// line and its place come from the selection.
void MainComponent::replaceTriggerLine (int triggerNumber)
{
    // The new line is built first, so a range error leaves the old one in place.
    const auto line = buildTriggerDesc();

    if (line.isEmpty())
        return;

    const auto index = findTrigger (triggerNumber);

    // Without an old line the new one is simply added, which is how copying to an unused trigger
    // works. The old line goes before the insertion, so the number is free.
    if (index >= 0)
        deleteInitString (index);

    insertTriggerLine (line);
    updateInitWindow();
    showTriggerHasLine (true);
}

void MainComponent::updateClicked()
{
    replaceTriggerLine (getSelectedTrigger());
}

void MainComponent::deleteClicked()
{
    const auto index = findTrigger (getSelectedTrigger());

    if (index < 0)
        return;

    deleteInitString (index);
    // The panel keeps its values, so Add can put the deleted line back.
    showTriggerHasLine (false);
    updateInitWindow();
}

void MainComponent::copyClicked()
{
    const auto from = getSelectedTrigger();

    // 16 is the last trigger, so there is no next one to copy to.
    if (from >= 16)
    {
        copyButton->setEnabled (false);
        return;
    }

    const auto to = from + 1;
    // The selection moves without notification, so the panel still holds the values of the trigger
    // copied from. Loading trigger 6 here would lose the settings of 5 that are about to be
    // written to it, over any line it has.
    triggerComboBox->setSelectedId (to, juce::dontSendNotification);

    if (to == 16)
        copyButton->setEnabled (false);

    replaceTriggerLine (to);
}

bool MainComponent::testTrigger()
{
    auto settings = getTriggerSettings();
    // The settings come from the panel, so changes not yet put in the document are tested too.
    // Triggers count from 0 here: trigger 16 is passed as 15.
    communicator->setTrigger (&settings, getSelectedTrigger() - 1);
    return true;
}

} // namespace initmaker
