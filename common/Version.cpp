/*
 * Turns the build's TAVOLIN_VERSION into a string, anew on each call.
 */
#include "Version.h"

juce::String tavolinVersion()
{
    return TAVOLIN_VERSION;
}
