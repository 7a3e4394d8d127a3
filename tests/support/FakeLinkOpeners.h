/*
    The programs that open links, as a test wants them (Linux): none at all, as
    on a desktop without a browser, one that fails, or one that notes the page
    it was given and succeeds. While the object lives, PATH names only a folder
    of its own that holds them. And whether this test process has any child
    process left, running or defunct.
*/

#pragma once

#include <juce_core/juce_core.h>

#if ! JUCE_WINDOWS
 #include <cstdlib>
 #include <unistd.h>

class FakeLinkOpeners
{
public:
    enum class Kind { none, failing, noting };

    explicit FakeLinkOpeners (Kind kind)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("link-openers", {})),
          savedPath (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
    {
        folder.createDirectory();

        if (kind != Kind::none)
        {
            const auto opener = folder.getChildFile ("xdg-open");
            opener.replaceWithText (kind == Kind::failing
                                        ? "#!/bin/sh\nexit 3\n"
                                        : "#!/bin/sh\nprintf '%s' \"$1\" > '" + noteFile().getFullPathName() + "'\n",
                                    false, false, "\n");
            opener.setExecutePermission (true);
        }

        ::setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~FakeLinkOpeners()
    {
        ::setenv ("PATH", savedPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    /** The page the noting opener was given; empty before it has been. */
    juce::String pageOpened() const     { return noteFile().loadFileAsString(); }

private:
    juce::File noteFile() const         { return folder.getChildFile ("opened"); }

    const juce::File folder;
    const juce::String savedPath;
};

/** True when this process has no child process, running or defunct. */
inline bool noChildProcessLeft()
{
    const auto self = juce::String ((int) ::getpid());

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // The parent's process id is the second field after the name, which is in parentheses.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);

        if (fields.size() > 1 && fields[1] == self)
            return false;
    }

    return true;
}
#endif
