/*
 * Gives tests ways to wait for a condition, to collect debug output and to count how often threads
 * go to sleep. A wait polls its condition until a deadline, with the message loop running or
 * without it. A capture lasts as long as its DebugOutputCapture object: on Windows a handler
 * appends to one shared string, elsewhere descriptor 2 points at a temporary file.
 */
#include "TestHelpers.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <unistd.h>
#endif

#include <fstream>
#include <sstream>

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        // One last look, as the condition may have come true since the loop tested it.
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

        // Dispatches nothing, so a condition that needs a message callback on this thread cannot
        // come true here.
        juce::Thread::sleep (1);
    }

    return true;
}

//==============================================================================
#if JUCE_WINDOWS

namespace
{
    // OutputDebugString raises this exception with the text; a handler that
    // looks at it first sees every debug string of the process.
    constexpr DWORD debugStringException = 0x40010006;     // DBG_PRINTEXCEPTION_C

    // The handler is a plain function without an object, so its text is shared by the process; a
    // new capture clears it.
    juce::CriticalSection capturedLock;
    juce::String captured;

    LONG CALLBACK captureDebugString (EXCEPTION_POINTERS* info)
    {
        const auto* record = info->ExceptionRecord;

        // Element 0 holds the text's length and element 1 its address, hence the two parameters.
        if (record->ExceptionCode == debugStringException && record->NumberParameters >= 2)
        {
            const juce::ScopedLock sl (capturedLock);
            captured += juce::String (reinterpret_cast<const char*> (record->ExceptionInformation[1]));
        }

        return EXCEPTION_CONTINUE_SEARCH;
    }
}

DebugOutputCapture::DebugOutputCapture()
{
    {
        const juce::ScopedLock sl (capturedLock);
        captured.clear();
    }

    // The non-zero first argument puts this handler ahead of those already registered.
    handler = ::AddVectoredExceptionHandler (1, captureDebugString);
}

DebugOutputCapture::~DebugOutputCapture()
{
    if (handler != nullptr)
        ::RemoveVectoredExceptionHandler (handler);
}

juce::StringArray DebugOutputCapture::getLines() const
{
    const juce::ScopedLock sl (capturedLock);
    auto lines = juce::StringArray::fromLines (captured);
    lines.removeEmptyStrings();
    return lines;
}

#else

DebugOutputCapture::DebugOutputCapture()
    : file (juce::File::createTempFile ("stderr"))
{
    // Text still buffered belongs to the old stderr and must leave before the switch.
    std::fflush (stderr);
    // Keeps the real stderr reachable, as dup2 closes descriptor 2 before reusing it.
    savedStderr = ::dup (2);
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2 (fd, 2);
    ::close (fd);
}

DebugOutputCapture::~DebugOutputCapture()
{
    // Flushed while descriptor 2 is still the file, or captured text would come out on the real
    // stderr.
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

#endif

//==============================================================================
std::map<int, ThreadSleeps> threadSleeps()
{
    std::map<int, ThreadSleeps> threads;

   #if JUCE_LINUX
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                            juce::File::findDirectories))
    {
        const auto task = entry.getFile();
        ThreadSleeps thread;

        // /proc's files tell no size, so they are read as streams.
        std::ifstream comm (task.getChildFile ("comm").getFullPathName().toStdString());
        std::string name;
        std::getline (comm, name);
        thread.name = name;

        std::ifstream status (task.getChildFile ("status").getFullPathName().toStdString());
        std::string line;

        // rfind at position 0 tests for a prefix, so the "nonvoluntary_ctxt_switches:" line does
        // not match.
        while (std::getline (status, line))
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                std::istringstream (line.substr (line.find (':') + 1)) >> thread.count;

        // A thread that ended while being read is left out.
        if (! name.empty())
            threads[task.getFileName().getIntValue()] = thread;
    }
   #endif

    return threads;
}
