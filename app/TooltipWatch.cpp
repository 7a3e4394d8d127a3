/*
 * Turns mouse enter and exit events into calls to follow(), which creates or drops the tooltip
 * window by whether the component entered has tooltip text at that moment.
 */
#include "TooltipWatch.h"

namespace app
{

namespace
{
    bool hasTooltip (juce::Component& component)
    {
        auto* client = dynamic_cast<juce::TooltipClient*> (&component);
        return client != nullptr && client->getTooltip().isNotEmpty();
    }
}

TooltipWatch::TooltipWatch (juce::Component& windowToWatch, int delayBeforeTipMs)
    : window (windowToWatch),
      delayMs (delayBeforeTipMs)
{
    window.addMouseListener (this, true);
}

TooltipWatch::~TooltipWatch()
{
    // The window is held by reference and used here, so it must outlive this object.
    window.removeMouseListener (this);
}

void TooltipWatch::mouseEnter (const juce::MouseEvent& event)
{
    follow (event.eventComponent);
}

void TooltipWatch::mouseExit (const juce::MouseEvent& event)
{
    // The control entered next, if any, is told after this one is left.
    if (event.eventComponent == tipOwner.getComponent())
        follow (nullptr);
}

void TooltipWatch::follow (juce::Component* underPointer)
{
    if (underPointer != nullptr && hasTooltip (*underPointer))
    {
        tipOwner = underPointer;

        // Moving straight from one control with a tooltip to another keeps the existing tooltip
        // window; only the owner changes.
        if (tooltipWindow == nullptr)
            tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, delayMs);
    }
    else
    {
        tipOwner = nullptr;
        tooltipWindow = nullptr;
    }
}

} // namespace app
