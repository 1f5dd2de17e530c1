#pragma once

#include <atomic>
#include <juce_core/juce_core.h>

/**
    The displays that read what an audio-thread object measures or queues only for them (meters,
    a waveform's display queue, an analyser). Each display holds a Reader for as long as it
    exists; while none does, the audio thread can leave that work out.

    Readers come and go on the message thread; any thread may ask whether one exists.
*/
class DisplayReaders
{
public:
    class Reader
    {
    public:
        explicit Reader (DisplayReaders& readersToJoin) noexcept : readers (readersToJoin)   { ++readers.count; }
        ~Reader()                                                                            { --readers.count; }

    private:
        DisplayReaders& readers;

        JUCE_DECLARE_NON_COPYABLE (Reader)
    };

    /** True while a Reader exists. Any thread. */
    bool any() const noexcept   { return count.load (std::memory_order_relaxed) > 0; }

private:
    std::atomic<int> count { 0 };
};
