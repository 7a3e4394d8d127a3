#include "HelpLinks.h"

namespace app
{

juce::File userGuideFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
               .getParentDirectory().getParentDirectory().getChildFile ("share/tavolin-tools/guide");
}

juce::URL helpLinkTarget (const juce::String& webAddress, const juce::String& guidePage)
{
    if (webAddress.isNotEmpty())
        return juce::URL (webAddress);

    return juce::URL (userGuideFolder().getChildFile (guidePage));
}

void describeHelpLink (juce::HyperlinkButton& link, const juce::String& webAddress, const juce::String& guidePage)
{
    link.setTooltip (webAddress.isNotEmpty() ? webAddress
                                             : "The user guide installed with the programs: "
                                                   + userGuideFolder().getChildFile (guidePage).getFullPathName());
}

} // namespace app
