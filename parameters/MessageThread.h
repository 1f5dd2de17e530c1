#pragma once

#include <juce_events/juce_events.h>

/**
    Whether the calling thread is JUCE's message thread, for code that also runs on the audio
    thread: a host's automation runs the parameters' listeners there, and each of them asks.

    juce::MessageManager::existsAndIsCurrentThread takes a mutex that the message thread takes
    too, so every question on the audio thread pays a lock and the cache line's trip between the
    two threads. A thread that processes audio says so with every block (markAudioThread); once
    JUCE has said that it is not the message thread, its questions are answered without JUCE
    for as long as the same MessageManager lives.

    That holds although the message thread moves (JUCE's VST3 wrapper on Linux hands it to the
    host's UI thread while an editor is open, and back to a new thread of its own): a thread
    becomes the message thread only by its own call (creating the MessageManager, or
    setCurrentThreadAsMessageThread), and a host's audio thread makes neither. A thread that was
    the message thread when it first processed audio (an offline render, a test) is not marked
    and goes on asking JUCE.
*/
namespace MessageThread
{
    /** existsAndIsCurrentThread, without JUCE's lock on a marked audio thread. Any thread. */
    bool isCurrent() noexcept;

    /** Called by a processor at the start of each block on the thread that processes it: the
        first call on a thread asks JUCE once, later calls only read a thread-local flag. */
    void markAudioThread() noexcept;
}
