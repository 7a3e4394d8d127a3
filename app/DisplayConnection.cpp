#include "DisplayConnection.h"

#if ! JUCE_WINDOWS
 // JUCE's X window system (its connection to the server) and its event loop's
 // hook for handing a descriptor's work to the handler registered for it.
 #include <X11/Xlib.h>
 #include <X11/Xresource.h>
 #include <X11/Xutil.h>
 #undef KeyPress
 #undef SIZEOF
 #include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>
 #include <juce_events/native/juce_linux_EventLoopInternal.h>

 // Xlib's interface for extensions: how an event read from the wire enters the queue.
 #include <X11/Xlibint.h>

 #include <atomic>
#endif

namespace app
{

#if JUCE_WINDOWS

bool connectToDisplay()
{
    return true;
}

XEventWatch::XEventWatch() = default;
XEventWatch::~XEventWatch() = default;

#else

bool connectToDisplay()
{
    constexpr int attempts = 5;
    constexpr int pauseMs = 250;

    for (int attempt = 1;; ++attempt)
    {
        // JUCE connects when its window system is first asked for; one that
        // found no server stays without X, so a new one is made to ask again.
        if (juce::XWindowSystem::getInstance()->isX11Available())
            return true;

        juce::XWindowSystem::deleteInstance();

        if (attempt == attempts)
            return false;

        juce::Thread::sleep (pauseMs);
    }
}

//==============================================================================
namespace
{
    using WireToEvent = Bool (*) (Display*, XEvent*, xEvent*);

    // Xlib turns each event read from the connection into an XEvent with the
    // function set for its type, and queues it when that function says so.
    // The core event types get a function that calls Xlib's own and notes the
    // queued event. Set and read under Xlib's display lock; JUCE makes its X
    // calls on the message thread.
    constexpr int firstEventType = 2;            // KeyPress: 0 and 1 are errors and replies
    constexpr int lastEventType = LASTEvent - 1;

    Display* watchedDisplay = nullptr;                 // message thread only
    WireToEvent xlibConverters[LASTEvent] {};
    std::atomic<bool> handoverPosted { false };

    /** The desktop's timer is a private base of it; a C-style cast is the
        one way to reach it. It is started anew whenever the desktop hands a
        mouse event to a component or its global mouse listeners change. */
    void stopDesktopPointerPolling()
    {
        ((juce::Timer*) &juce::Desktop::getInstance())->stopTimer();
    }

    void followUpEvents()
    {
        // Cleared first: an event queued while JUCE's handler runs posts anew.
        handoverPosted = false;

        if (watchedDisplay == nullptr)
            return;

        if (XEventsQueued (watchedDisplay, QueuedAlready) > 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (watchedDisplay));

        if (! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
            stopDesktopPointerPolling();
    }

    // Xlib reads through XCB, which keeps the events it reads while waiting for
    // an answer in a queue of its own; Xlib takes them in only when it next
    // looks for events. After each request, they are taken in at once (and so
    // noted, convertAndNote). Nothing is read while no request is made.
    using AfterFunction = int (*) (Display*);
    std::atomic<AfterFunction> otherAfterFunction { nullptr };

    int takeInEventsReadAhead (Display* display)
    {
        XEventsQueued (display, QueuedAfterReading);

        if (auto other = otherAfterFunction.load())
            return other (display);

        return 0;
    }

    Bool convertAndNote (Display* display, XEvent* event, xEvent* wire)
    {
        const auto queued = xlibConverters[wire->u.u.type & 0x7f] (display, event, wire);

        if (queued && ! handoverPosted.exchange (true))
            juce::MessageManager::callAsync (followUpEvents);

        return queued;
    }
}

XEventWatch::XEventWatch()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (watchedDisplay == nullptr);

    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    watchedDisplay = windowSystem->getDisplay();

    for (int type = firstEventType; type <= lastEventType; ++type)
    {
        // Under the lock, no event is converted before Xlib's own converter is kept.
        XLockDisplay (watchedDisplay);
        xlibConverters[type] = XESetWireToEvent (watchedDisplay, type, convertAndNote);
        XUnlockDisplay (watchedDisplay);
    }

    otherAfterFunction = XSetAfterFunction (watchedDisplay, takeInEventsReadAhead);
}

XEventWatch::~XEventWatch()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (watchedDisplay == nullptr)
        return;

    XSetAfterFunction (watchedDisplay, otherAfterFunction.exchange (nullptr));

    for (int type = firstEventType; type <= lastEventType; ++type)
    {
        XLockDisplay (watchedDisplay);

        // A converter set by someone else since is left in place.
        const auto current = XESetWireToEvent (watchedDisplay, type, xlibConverters[type]);

        if (current != convertAndNote)
            XESetWireToEvent (watchedDisplay, type, current);

        XUnlockDisplay (watchedDisplay);
    }

    watchedDisplay = nullptr;
}

#endif

} // namespace app
