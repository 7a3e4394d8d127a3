/*
    FirmwareFlasher: the application object and its window.
*/

#include "app/ApplicationFrame.h"
#include "MainComponent.h"

namespace flasher
{

class ComUtilWindow : public app::MainWindow
{
public:
    // MainComponent is built with its default arguments, so the ports come from
    // app::systemPortLister() and the settings file is the one for "FirmwareFlasher".
    ComUtilWindow() : app::MainWindow ("Orvelle   Tavolin Firmware Flasher v1.00", new MainComponent()) {}
};

class JUCEComUtilApplication : public app::Application<ComUtilWindow>
{
public:
    JUCEComUtilApplication() : Application ("Hello World for JUCE") {}
};

} // namespace flasher

// Passed to runApplication as a function pointer; each call makes a new application object.
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new flasher::JUCEComUtilApplication();
}

int main (int argc, char* argv[])
{
    return app::runApplication (argc, argv, juce_CreateApplication);
}
