/*
    Where the windows' help and firmware links lead: the web addresses the
    build was given, or else the user guide installed with the programs (in
    share/tavolin-tools/guide beside the programs' own folder, as installed on
    Linux and Windows and as the build folder lays it out).
*/

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace app
{

/** The folder of the user guide that goes with the running program. */
juce::File userGuideFolder();

/** A link's target: the web address when the build was given one, else the
    named page of the user guide. */
juce::URL helpLinkTarget (const juce::String& webAddress, const juce::String& guidePage);

/** Says in a link's tooltip where it leads. The link is made with its target
    (helpLinkTarget) rather than given it later: JUCE's URL assignment copies an
    empty block through a null pointer. */
void describeHelpLink (juce::HyperlinkButton& link, const juce::String& webAddress, const juce::String& guidePage);

} // namespace app
