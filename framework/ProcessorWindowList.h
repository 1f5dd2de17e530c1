#pragma once

#include <vector>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    Windows that show something of one processor and that no one else owns (they delete themselves
    when the user closes them). Each entry remembers the processor it belongs to, so a processor
    that goes away closes its own windows and leaves those of every other plug-in instance in the
    process alone.

    Message thread; deleteWindowsOf also from a thread that holds the message manager lock (on
    Linux a VST3 host destroys plug-ins from its own thread, under that lock).
*/
class ProcessorWindowList
{
public:
    /** Adds a window of owner. The list does not own it, but deleteWindowsOf (owner) deletes it
        if it is still alive then. */
    void add (juce::Component& window, const juce::AudioProcessor& owner);

    /** Deletes the windows of owner that are still alive, the last added first, and forgets them. */
    void deleteWindowsOf (const juce::AudioProcessor& owner);

    /** The windows of owner that are still alive. */
    int getNumWindowsOf (const juce::AudioProcessor& owner) const;

private:
    struct Entry
    {
        juce::Component::SafePointer<juce::Component> window;
        const juce::AudioProcessor* owner;
    };

    void forgetDeletedWindows();

    std::vector<Entry> entries;
};

/** The open plug-in windows of the process. */
ProcessorWindowList& openPluginWindows();
