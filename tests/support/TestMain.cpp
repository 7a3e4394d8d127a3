/*
    main() of every test program, on Linux and Windows: JUCE's message manager
    runs for the whole program on the main thread, which is the tests' message
    thread. It needs JUCE's events module only; a program that shows windows on
    Linux (TAVOLIN_TEST_X11) also keeps Xlib from ending it on harmless errors.
*/

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdio>

#if TAVOLIN_TEST_X11
 #include <X11/Xlib.h>

namespace
{
    // Without a window manager, Xlib would end the process on harmless errors.
    int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
}
#endif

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

    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    return result;
}
