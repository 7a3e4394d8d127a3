#include "TestHelpers.h"

#include <fcntl.h>
#include <unistd.h>

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool waitUntilWithoutMessages (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return condition();

        juce::Thread::sleep (1);
    }

    return true;
}

//==============================================================================
DebugOutputCapture::DebugOutputCapture()
    : file (juce::File::createTempFile ("stderr"))
{
    std::fflush (stderr);
    savedStderr = ::dup (2);
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2 (fd, 2);
    ::close (fd);
}

DebugOutputCapture::~DebugOutputCapture()
{
    std::fflush (stderr);
    ::dup2 (savedStderr, 2);
    ::close (savedStderr);
    file.deleteFile();
}

juce::StringArray DebugOutputCapture::getLines() const
{
    std::fflush (stderr);
    juce::StringArray lines;
    file.readLines (lines);
    lines.removeEmptyStrings();
    return lines;
}
