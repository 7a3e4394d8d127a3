#include "ApplicationFrame.h"

#if JUCE_WINDOWS
 #include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace app
{

//==============================================================================
FocusOutline::FocusOutline (juce::Component& contentToWatch)
    : content (contentToWatch)
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusOutline::~FocusOutline()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

juce::Component* FocusOutline::findFocusedControl() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    while (focused != nullptr && focused->getParentComponent() != &content)
        focused = focused->getParentComponent();

    return focused;
}

void FocusOutline::paint (juce::Graphics& g)
{
    if (auto* control = findFocusedControl())
    {
        // The content and this outline share their bounds.
        g.setColour (juce::Colour (Look::focusOutlineColour));
        g.fillRectList (getOutlineOf (*control));
    }
}

namespace
{
    /** What a control shows, in its parent's coordinates: its bounds; for a
        knob or a slider, the knob (or the track) and its value box, joined by
        a strip as high (or as wide) as the box. */
    juce::RectangleList<int> shownAreaOf (juce::Component& control)
    {
        const auto bounds = control.getBounds();
        auto* slider = dynamic_cast<juce::Slider*> (&control);

        if (slider == nullptr || slider->getTextBoxPosition() == juce::Slider::NoTextBox || slider->isBar())
            return bounds;

        const auto layout = slider->getLookAndFeel().getSliderLayout (*slider);
        auto knob = layout.sliderBounds;

        if (slider->isRotary())
        {
            const auto side = juce::jmin (knob.getWidth(), knob.getHeight());
            knob = knob.withSizeKeepingCentre (side, side);
        }

        const auto box = layout.textBoxBounds;
        const auto sideBySide = slider->getTextBoxPosition() == juce::Slider::TextBoxLeft
                             || slider->getTextBoxPosition() == juce::Slider::TextBoxRight;
        const auto strip = sideBySide
            ? juce::Rectangle<int>::leftTopRightBottom (juce::jmin (knob.getX(), box.getX()), box.getY(),
                                                        juce::jmax (knob.getRight(), box.getRight()), box.getBottom())
            : juce::Rectangle<int>::leftTopRightBottom (box.getX(), juce::jmin (knob.getY(), box.getY()),
                                                        box.getRight(), juce::jmax (knob.getBottom(), box.getBottom()));

        juce::RectangleList<int> area;

        for (auto part : { knob, box, strip })
            area.add (part.getIntersection (control.getLocalBounds()) + bounds.getPosition());

        return area;
    }
}

//==============================================================================
juce::GlyphArrangement captionGlyphs (juce::Label& label)
{
    auto& lookAndFeel = label.getLookAndFeel();
    const auto font = lookAndFeel.getLabelFont (label);
    const auto area = lookAndFeel.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    const auto lines = juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));

    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, label.getText(), (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                          (float) area.getHeight(), label.getJustificationType(), lines, label.getMinimumHorizontalScale());
    return glyphs;
}

juce::Rectangle<int> captionTextArea (juce::Label& label)
{
    if (! label.isVisible() || label.getText().isEmpty())
        return {};

    return captionGlyphs (label).getBoundingBox (0, -1, true).getSmallestIntegerContainer() + label.getPosition();
}

juce::RectangleList<int> FocusOutline::getOutlineOf (juce::Component& control)
{
    auto area = shownAreaOf (control);

    // The outline goes round the captions beside the control, not across them.
    if (auto* parent = control.getParentComponent())
    {
        for (auto* child : parent->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label != &control)
                if (const auto text = captionTextArea (*label); ! text.isEmpty())
                    if (area.getBounds().expanded (thickness).intersects (text))
                        area.subtract (text.expanded (thickness));
    }

    juce::RectangleList<int> ring;

    for (auto part : area)
        ring.add (part.expanded (thickness));

    ring.subtract (area);
    return ring;
}

void FocusOutline::globalFocusChanged (juce::Component*)
{
    repaint();
}

//==============================================================================
MainWindow::MainWindow (const juce::String& title, juce::Component* content)
    : juce::DocumentWindow (title, juce::Colours::lightgrey, juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (false);
    setResizable (false, false);
    setContentOwned (content, true);

    focusOutline = std::make_unique<FocusOutline> (*content);
    addAndMakeVisible (focusOutline.get());
    focusOutline->setAlwaysOnTop (true);
    keyboard = std::make_unique<KeyboardKeeper> (*content);

    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void MainWindow::resized()
{
    juce::DocumentWindow::resized();

    if (focusOutline != nullptr)
        if (auto* content = getContentComponent())
            focusOutline->setBounds (content->getBoundsInParent());
}

bool MainWindow::keyPressed (const juce::KeyPress& key)
{
    // A key the focused control did not use comes here.
    return (keyboard != nullptr && keyboard->keyPressed (key)) || juce::DocumentWindow::keyPressed (key);
}

std::unique_ptr<juce::ComponentTraverser> MainWindow::createKeyboardFocusTraverser()
{
    return std::make_unique<TabTraverser>();
}

void MainWindow::closeButtonPressed()
{
    if (mayQuitNow())
        juce::JUCEApplicationBase::quit();
}

bool MainWindow::mayQuitNow()
{
    auto* guard = dynamic_cast<QuitGuard*> (getContentComponent());
    return guard == nullptr || guard->mayQuitNow();
}

void MainWindow::maximiseButtonPressed()
{
}

//==============================================================================
static const char* programName = "program";

void reportNoDisplay()
{
    std::fprintf (stderr, "%s: cannot open the X display; a graphical session is needed.\n", programName);
}

//==============================================================================
#if JUCE_WINDOWS

/** JUCE on Windows repaints its windows from a thread that waits for the display's
    vertical blank. Wine does not implement that wait, so under Wine nothing is
    repainted after a window's first paint. This timer does the repaints instead,
    sixty times a second, and is created only under Wine. */
class WineRepainter : private juce::Timer,
                      private juce::DeletedAtShutdown
{
public:
    WineRepainter()             { startTimerHz (60); }
    ~WineRepainter() override   { stopTimer(); }

private:
    void timerCallback() override
    {
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
                peer->performAnyPendingRepaintsNow();
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WineRepainter)
};

/** Wine's ntdll exports wine_get_version; Windows' own does not. */
static bool isRunningUnderWine()
{
    if (auto* ntdll = ::GetModuleHandleW (L"ntdll.dll"))
        return ::GetProcAddress (ntdll, "wine_get_version") != nullptr;

    return false;
}

static juce::JUCEApplicationBase* (*createProgramApplication)() = nullptr;

/** The program's application factory, with the repaint timer beside it under Wine.
    Called by JUCE once its message manager exists. */
static juce::JUCEApplicationBase* createApplicationForPlatform()
{
    auto* application = createProgramApplication();

    if (isRunningUnderWine())
        new WineRepainter(); // deleted by JUCE at shutdown

    return application;
}

int runApplication (int, char*[], juce::JUCEApplicationBase* (*createApplication)())
{
    // JUCE takes the command line from Windows itself.
    createProgramApplication = createApplication;
    juce::JUCEApplicationBase::createInstance = createApplicationForPlatform;
    return juce::JUCEApplicationBase::main();
}

#else

int runApplication (int argc, char* argv[], juce::JUCEApplicationBase* (*createApplication)())
{
    if (argc > 0)
        programName = argv[0];

    // The display itself is reached once, by the application (connectToDisplay):
    // a second connection only to try it costs the start a round of the server's.
    if (std::getenv ("DISPLAY") == nullptr)
    {
        reportNoDisplay();
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}

#endif

} // namespace app
