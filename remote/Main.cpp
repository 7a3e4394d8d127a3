/*
    SerialControl: the application object and its window.
*/

#include "app/ApplicationFrame.h"
#include "MainComponent.h"

namespace remote
{

class ComUtilWindow : public app::MainWindow
{
public:
    // The title repeats the text of MainComponent::windowTitle, so a new version number has to go
    // into both.
    ComUtilWindow() : app::MainWindow ("Orvelle   Tavolin Serial Control v0.20", new MainComponent()) {}
};

class JUCEComUtilApplication : public app::Application<ComUtilWindow>
{
public:
    JUCEComUtilApplication() : Application ("Hello World for JUCE") {}
};

} // namespace remote

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new remote::JUCEComUtilApplication();
}

int main (int argc, char* argv[])
{
    // Hands over the function, not an object, so no application object exists until runApplication
    // calls it.
    return app::runApplication (argc, argv, juce_CreateApplication);
}
