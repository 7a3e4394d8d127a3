/*
    The programs' connection to the display. On Linux it is JUCE's own
    connection to the X server: made once at start, tried again for a while
    when a server that is only just starting refuses it, and watched so that
    every event the program has received is handled at once. Windows always has
    a display and needs neither.
*/

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace app
{

/** Opens JUCE's connection to the display, on the message thread before any
    window is made. A server that refuses the connection is asked again a few
    times over about a second. False when there is no display to show a
    window on (always true on Windows). */
bool connectToDisplay();

//==============================================================================
/** While one exists, the program follows its X connection by events alone:
    every event it has received is handled at once, and nothing asks the X
    server anything while no event comes.

    JUCE handles X events when the X connection becomes readable. But Xlib
    reads every event that has arrived whenever it reads from the connection
    for an answer (a paint that waits for the server, a question about the
    pointer), and keeps them in a queue (its own, or that of XCB below it): the
    connection is then no longer readable, and a click or a key that came just
    then would wait there until some later event arrives. With this object
    alive, Xlib takes in what XCB has read after every request, and each event
    it puts in its queue posts one message to the message thread, which hands
    the queue to JUCE's own X event handler.

    That message, which follows every batch of events, also stops the desktop's
    pointer polling: each JUCE text box makes the desktop ask the X server
    where the pointer is ten times a second, only to tell of pointer moves over
    other programs' windows, which nothing here uses (tooltips follow the
    pointer themselves, TooltipWatch). The polling starts anew with each mouse
    event, and is stopped again after it, unless a mouse button is held (a drag
    may be under way).

    Make it on the message thread once connectToDisplay() has succeeded, and
    delete it there before the connection closes. Does nothing on Windows. */
class XEventWatch
{
public:
    XEventWatch();
    ~XEventWatch();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XEventWatch)
};

} // namespace app
