/*
    Where the windows' help and firmware links lead, and opening them: the web
    addresses the build was given, or else the user guide installed with the
    programs (in share/tavolin-tools/guide beside the programs' own folder, as
    installed on Linux and Windows and as the build folder lays it out).
*/

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace app
{

/** The folder of the user guide that goes with the running program. */
juce::File userGuideFolder();

/** A link's target: the web address when the build was given one, else the
    named page of the user guide. */
juce::URL helpLinkTarget (const juce::String& webAddress, const juce::String& guidePage);

/** What the system is asked to open for a help page: the web address when the
    build was given one, else the guide page's file by its path (a file URL
    escapes a Windows drive's colon, which Windows and Wine may not resolve). */
juce::String helpPageToOpen (const juce::String& webAddress, const juce::String& guidePage);

/** The log panel's line when nothing opened a help page: it names where the
    guide page is, so that it can be opened by hand. */
juce::String helpPageNotOpenedLine (const juce::String& guidePage);

/** Asks the system to open a help page (helpPageToOpen) and returns at once.
    On Linux the first of xdg-open, x-www-browser and a few browsers that is
    installed opens it, in a process of its own that is reaped when it ends,
    so that none is left defunct; on Windows the shell opens it. When nothing
    opened it, whenNotOpened is called once, on the message thread, with
    helpPageNotOpenedLine. Call it on the message thread. */
void openHelpPage (const juce::String& webAddress, const juce::String& guidePage,
                   std::function<void (const juce::String& line)> whenNotOpened);

//==============================================================================
/** A link to a help page, opened with openHelpPage; its tooltip says where it
    leads. It is made with its target rather than given it later: JUCE's URL
    assignment copies an empty block through a null pointer. */
class HelpLink : public juce::HyperlinkButton
{
public:
    HelpLink (const juce::String& caption, const juce::String& webAddress, const juce::String& guidePage);

    /** Called with the log panel's line when nothing opened the page. */
    std::function<void (const juce::String& line)> onNotOpened;

protected:
    void clicked() override;

private:
    const juce::String webAddress, guidePage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpLink)
};

} // namespace app
