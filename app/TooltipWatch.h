/*
    Shows the tooltips of a window's controls, and only asks where the pointer
    is while one may be shown.

    JUCE's tooltip window follows the pointer by asking the X server where it is
    about eighteen times a second (its own timer, and the desktop's, which runs
    while any global mouse listener exists), for as long as the tooltip window
    exists. So one is made only while the pointer rests on a control that has a
    tooltip, and deleted when the pointer leaves it: elsewhere, a window that
    nothing happens to stays still.
*/

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace app
{

class TooltipWatch : private juce::MouseListener
{
public:
    /** Watches the pointer over the window and the components within it. */
    TooltipWatch (juce::Component& window, int delayBeforeTipMs);
    ~TooltipWatch() override;

    /** The tooltip window while the pointer is on a control that has a
        tooltip; null otherwise. */
    juce::TooltipWindow* getTooltipWindow() const noexcept     { return tooltipWindow.get(); }

private:
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void follow (juce::Component* underPointer);

    juce::Component& window;
    const int delayMs;
    juce::Component::SafePointer<juce::Component> tipOwner;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TooltipWatch)
};

} // namespace app
