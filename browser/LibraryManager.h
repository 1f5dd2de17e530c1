#pragma once

#include <juce_core/juce_core.h>

/**
    The content library of the process: the presets, packs and audio clips known on this machine
    and in the store. There is one per process; MySharedData creates it on the first request and
    deletes it with itself.

    For now it is only the object that MySharedData owns; the library's trees, files, loading and
    locking come with the preset browser.
*/
class LibraryManager
{
public:
    LibraryManager();
    ~LibraryManager();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
