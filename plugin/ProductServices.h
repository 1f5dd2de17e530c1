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

/** Keeps a note for the user about a file checked before any processor existed (the Standalone
    application's own settings file, checked before JUCE reads it), until the first processor made
    hands it to the shared services object (passNotesKeptForUser), which shows it in the first
    editor. Any thread. */
void keepNoteForUser (const juce::String& text);

/** Hands the notes kept so far to the live shared services object (MySharedData::noteForUser).
    Called by the plug-in entry once a processor holds that object. */
void passNotesKeptForUser();
