#include "ApplicationFrame.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace app
{

//==============================================================================
MainWindow::MainWindow (const juce::String& title, juce::Component* content)
    : juce::DocumentWindow (title, juce::Colours::lightgrey, juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (false);
    setResizable (false, false);
    setContentOwned (content, true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void MainWindow::closeButtonPressed()
{
    juce::JUCEApplicationBase::quit();
}

void MainWindow::maximiseButtonPressed()
{
}

//==============================================================================
/** True when the X display can be reached. A server that is only just starting
    may refuse the first connection, so the check is made a few times over about
    a second before it gives up. */
static bool canOpenDisplay()
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        if (auto* display = XOpenDisplay (nullptr))
        {
            XCloseDisplay (display);
            return true;
        }

        if (std::getenv ("DISPLAY") == nullptr)
            return false;

        juce::Thread::sleep (250);
    }

    return false;
}

int runApplication (int argc, char* argv[], juce::JUCEApplicationBase* (*createApplication)())
{
    if (! canOpenDisplay())
    {
        std::fprintf (stderr, "%s: cannot open the X display; a graphical session is needed.\n",
                      argc > 0 ? argv[0] : "program");
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}

} // namespace app
