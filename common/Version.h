/*
    The version of the Tavolin tools: the project's version that the build
    gives, the same for every program and for the packages.
*/

#pragma once

#include <juce_core/juce_core.h>

/** The suite's version, as "1.0.0". */
juce::String tavolinVersion();
