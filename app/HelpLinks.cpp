#include "HelpLinks.h"

#include <algorithm>
#include <vector>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <spawn.h>
 #include <sys/syscall.h>
 #include <sys/wait.h>
 #include <unistd.h>

 extern char** environ;
#endif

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

juce::String helpPageToOpen (const juce::String& webAddress, const juce::String& guidePage)
{
    if (webAddress.isNotEmpty())
        return webAddress;

    return userGuideFolder().getChildFile (guidePage).getFullPathName();
}

juce::String helpPageNotOpenedLine (const juce::String& guidePage)
{
    return "  >No web browser opened the page; the user guide is at "
         + userGuideFolder().getChildFile (guidePage).getFullPathName();
}

//==============================================================================
#if JUCE_WINDOWS

void openHelpPage (const juce::String& webAddress, const juce::String& guidePage,
                   std::function<void (const juce::String& line)> whenNotOpened)
{
    // The shell opens a file by its path with the program registered for it.
    if (! juce::Process::openDocument (helpPageToOpen (webAddress, guidePage), {}) && whenNotOpened != nullptr)
        whenNotOpened (helpPageNotOpenedLine (guidePage));
}

#else

namespace
{
    // The programs that may open a page, tried in turn until one has opened
    // it; the page is the script's first argument, never part of its text.
    const char* const openerScript =
        "for opener in xdg-open x-www-browser firefox chromium google-chrome; do "
        "command -v \"$opener\" > /dev/null 2>&1 && \"$opener\" \"$1\" && exit 0; "
        "done; "
        "exit 1";

    /** Starts the opener in a session of its own (it outlives a terminal's
        Ctrl-C), reading nothing; 0 when it could not be started. */
    pid_t startOpener (const juce::String& page)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

        const char* const argv[] = { "sh", "-c", openerScript, "sh", page.toRawUTF8(), nullptr };
        pid_t pid = 0;

        if (posix_spawn (&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*> (argv), environ) != 0)
            pid = 0;

        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        return pid;
    }

    // Openers started where no process descriptor could be had (kernels before
    // 5.3): reaped, once ended, at the next page opened. Message thread only.
    std::vector<pid_t> unwatchedOpeners;

    void reapEndedUnwatchedOpeners()
    {
        unwatchedOpeners.erase (std::remove_if (unwatchedOpeners.begin(), unwatchedOpeners.end(),
                                                [] (pid_t pid) { return ::waitpid (pid, nullptr, WNOHANG) != 0; }),
                                unwatchedOpeners.end());
    }
}

void openHelpPage (const juce::String& webAddress, const juce::String& guidePage,
                   std::function<void (const juce::String& line)> whenNotOpened)
{
    reapEndedUnwatchedOpeners();

    const auto notOpenedLine = helpPageNotOpenedLine (guidePage);
    const auto pid = startOpener (helpPageToOpen (webAddress, guidePage));

    if (pid == 0)
    {
        if (whenNotOpened != nullptr)
            whenNotOpened (notOpenedLine);

        return;
    }

    // The opener's process descriptor becomes readable when it ends; the
    // message loop then reaps it and looks at how it ended.
    const int processFd = (int) ::syscall (SYS_pidfd_open, pid, 0);

    if (processFd < 0)
    {
        unwatchedOpeners.push_back (pid);
        return;
    }

    juce::LinuxEventLoop::registerFdCallback (processFd, [pid, notOpenedLine, whenNotOpened] (int fd)
    {
        int status = 0;

        if (::waitpid (pid, &status, WNOHANG) != pid)
            return;

        juce::LinuxEventLoop::unregisterFdCallback (fd);
        ::close (fd);

        const auto opened = WIFEXITED (status) && WEXITSTATUS (status) == 0;

        if (! opened && whenNotOpened != nullptr)
            whenNotOpened (notOpenedLine);
    });
}

#endif

//==============================================================================
HelpLink::HelpLink (const juce::String& caption, const juce::String& webAddressToOpen, const juce::String& guidePageToOpen)
    : juce::HyperlinkButton (caption, helpLinkTarget (webAddressToOpen, guidePageToOpen)),
      webAddress (webAddressToOpen),
      guidePage (guidePageToOpen)
{
    setTooltip (webAddress.isNotEmpty() ? webAddress
                                        : "The user guide installed with the programs: "
                                              + userGuideFolder().getChildFile (guidePage).getFullPathName());
}

void HelpLink::clicked()
{
    juce::Component::SafePointer<HelpLink> link (this);

    openHelpPage (webAddress, guidePage, [link] (const juce::String& line)
    {
        if (link != nullptr && link->onNotOpened != nullptr)
            link->onNotOpened (line);
    });
}

} // namespace app
