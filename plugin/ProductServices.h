#pragma once

#include <juce_core/juce_core.h>

/**
    Hands each layer what it owns or opens from the layers above it: the framework's look, editor,
    windows, content library and updater (SystemServices), the parameters' way to the shared
    services object (SharedDataAccess) and the message window (UserMessages).

    Called once at start-up, before the first processor is made: by the plug-in entry and by the
    test programs and benchmarks that build processors. Calling it again does nothing.
*/
void installProductServices();
