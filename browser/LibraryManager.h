#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include "web/API_Adaptor.h"

/**
    The content library of the process: the presets, packs and audio clips known on this machine
    and in the store. There is one per process; MySharedData creates it on the first request and
    deletes it with itself (on the message thread, as its web client needs).

    For now it holds the audio clips' records as far as the processors need them (getClip,
    isClipOwned); the library's files, loading, scanning and the rest come with the preset
    browser.
*/
class LibraryManager
{
public:
    LibraryManager();
    ~LibraryManager();

    /** The library's record of the audio clip with this id: the first child of the samples,
        then of the tracks, whose "id", then "UID", equals it. When there is none, a "clip"
        placeholder with that "id" is appended to the samples and the store asked for the
        clip's details (queued; the reply lands in adaptor's cache). The tree is the library's
        own, not a copy: while other threads may use the library, change it only through
        setClipOwned. Any thread. */
    juce::ValueTree getClip (int id);

    /** The "owned" flag (false when absent) of getClip (id), which may make the placeholder. */
    bool isClipOwned (int id);

    /** Sets "owned" on getClip (id), in one step with the look-up, so two threads marking the
        same clip cannot make two placeholders. */
    void setClipOwned (int id);

    /** The web client of the library and the browser. */
    API_Adaptor adaptor;

private:
    /** Guards the clip lists: processors ask from the message thread and the load/save thread. */
    juce::CriticalSection clipLock;
    juce::ValueTree samples { "Samples" }, tracks { "Tracks" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
