// Compiled only to make the precompiled JUCE headers.
