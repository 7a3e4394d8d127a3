#include "ApplicationFrame.h"

#include <X11/Xlib.h>

#include <cstdio>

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

//==============================================================================
static bool canOpenDisplay()
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        XCloseDisplay (display);
        return true;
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
