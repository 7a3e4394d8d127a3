/*
    main() of every test program, on Linux and Windows: JUCE's message manager
    runs for the whole program on the main thread, which is the tests' message
    thread. It needs JUCE's events module only; a program that shows windows on
    Linux (TAVOLIN_TEST_X11) also keeps Xlib from ending it on harmless errors.
    The code's log lines are debug output, as without a logger, and on Windows
    also go to standard error: Wine does not show JUCE's debug strings.
*/

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#if TAVOLIN_TEST_X11
 #include <X11/Xlib.h>
#endif

namespace
{
   #if TAVOLIN_TEST_X11
    // Without a window manager, Xlib would end the process on harmless errors.
    int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
   #endif

    /** Each log line as debug output (which the tests can capture), and on
        Windows on standard error too, whole (the stream is synchronised). */
    class TestLogger : public juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            juce::Logger::outputDebugString (message);
           #if JUCE_WINDOWS
            std::cerr << message.toStdString() + "\n" << std::flush;
           #endif
        }
    };
}

int main (int argc, char** argv)
{
    // CTest reads the output through a pipe, which the C library otherwise
    // fills before it passes anything on: a program that crashes, or that is
    // ended at its time-out, would then show nothing of how far it came.
    std::setvbuf (stdout, nullptr, _IONBF, 0);

    ::testing::InitGoogleTest (&argc, argv);
   #if TAVOLIN_TEST_X11
    XSetErrorHandler (ignoreXErrors);
   #endif

    int result = 0;
    TestLogger logger;
    juce::Logger::setCurrentLogger (&logger);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::Logger::setCurrentLogger (nullptr);

    return result;
}
