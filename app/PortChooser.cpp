#include "PortChooser.h"

#include "serial/Serial.h"

namespace app
{

namespace
{
    PortChooser::PortLister& testPortLister()
    {
        static PortChooser::PortLister lister;
        return lister;
    }

    juce::StringPairArray listPorts()
    {
        if (auto& lister = testPortLister())
            return lister();

        return SerialPort::getSerialPortPaths();
    }
}

//==============================================================================
PortChooser::PortChooser (juce::ComboBox& portCombo, LogPanel& logPanel, SerialLink& serialLink, Listener* l)
    : combo (portCombo), log (logPanel), link (serialLink), listener (l)
{
    combo.setEditableText (false);
    combo.setJustificationType (juce::Justification::centredLeft);
    combo.setTextWhenNothingSelected ({});
    combo.setTextWhenNoChoicesAvailable ("(no choices)");
}

void PortChooser::fillAndOpenFirst()
{
    const auto paths = listPorts();
    int count = 0;

    for (int i = 0; i < paths.size(); ++i)
    {
       #if JUCE_WINDOWS
        // Windows names its ports COM1, COM2...: every one is offered, as Windows
        // serial tools do.
        combo.addItem (paths.getAllValues()[i], ++count);
       #else
        if (paths.getAllKeys()[i].contains ("usbserial"))
            combo.addItem (paths.getAllValues()[i], ++count);
       #endif
    }

    if (count == 0)
        combo.addItem ("No USB Serial Devices!", 1);

    // The notification arrives later, finds the current id selected, and does nothing.
    currentPortId = 1;
    combo.setSelectedId (1, juce::sendNotificationAsync);

    if (count == 0)
    {
        log.log ("  >No compatible COM ports found");

        if (listener != nullptr)
            listener->portNotOpened (true);

        return;
    }

    const auto ok = link.openPort (combo.getText());
    logOpenResult (ok);

    if (listener != nullptr)
    {
        if (ok)
            listener->portOpened (true);
        else
            listener->portNotOpened (true);
    }
}

void PortChooser::portChosen()
{
    if (combo.getSelectedId() == currentPortId)
        return;

    // A port that failed still counts as chosen: picking it again does nothing.
    currentPortId = combo.getSelectedId();
    const auto path = combo.getText();

    if (link.isPortOpen())
        link.closePort();

    const auto ok = link.openPort (path);
    logOpenResult (ok);

    if (listener != nullptr)
    {
        if (ok)
            listener->portOpened (false);
        else
            listener->portNotOpened (false);
    }
}

void PortChooser::logOpenResult (bool ok)
{
    log.log (ok ? "  >COM port opened successfully" : "  >COM port could not be opened!");
}

void PortChooser::setPortListerForTesting (PortLister lister)
{
    testPortLister() = std::move (lister);
}

} // namespace app
