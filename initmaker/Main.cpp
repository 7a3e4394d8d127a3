/*
    InitFileMaker: the application object and its window.
*/

#include "app/ApplicationFrame.h"
#include "MainComponent.h"

namespace initmaker
{

// The content is built with its default arguments, so it takes the system's port list and the
// settings kept for "InitFileMaker".
class InitUtilWindow : public app::MainWindow
{
public:
    InitUtilWindow() : app::MainWindow (MainComponent::windowTitle, new MainComponent()) {}
};

class JUCEInitUtilApplication : public app::Application<InitUtilWindow>
{
public:
    JUCEInitUtilApplication() : Application ("Tavolin Pro Init File Utility") {}
};

} // namespace initmaker

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new initmaker::JUCEInitUtilApplication();
}

int main (int argc, char* argv[])
{
    // The function is passed, not called, so no application object exists before runApplication is
    // entered.
    return app::runApplication (argc, argv, juce_CreateApplication);
}
