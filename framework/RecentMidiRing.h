#pragma once

#include <array>
#include <atomic>
#include <juce_audio_basics/juce_audio_basics.h>

/**
    The last few MIDI messages that reached a top-level processor, for the MIDI monitor.

    The audio thread pushes every incoming message; the message thread reads the latest ones in
    order. Each entry is one 64-bit word (up to three message bytes, their count and the low
    32 bits of the message's sequence number), so an entry can never be read half written, and
    the sequence number lets the reader notice a slot that was overwritten while it was reading
    and try again. Nothing allocates, locks or waits on the writing side.

    The monitor only shows short messages, so that is all an entry keeps: a system-exclusive
    message is kept as the empty one (F0 F7), other messages longer than three bytes and
    incomplete ones are skipped. Time stamps are not kept.

    There is one writer at a time. Should a second audio thread (another top-level instance)
    push while one is writing, its message is dropped rather than making either thread wait.
*/
class RecentMidiRing
{
public:
    static constexpr int capacity = 20;

    /** An empty ring: nothing has been received yet. */
    RecentMidiRing() = default;

    /** Stores a message as the newest. Audio thread: never allocates, locks or waits. */
    void push (const juce::MidiMessage& message) noexcept;
    void push (const juce::uint8* data, int numBytes) noexcept;

    /** The last messages received, at most `capacity`, oldest first and newest last; none
        before the first. Any thread. Should the writer keep overtaking the reader through
        dozens of retries, the reader returns only the newest messages it could read whole,
        still in order. */
    juce::Array<juce::MidiMessage> getRecent() const;

private:
    std::array<std::atomic<juce::uint64>, (size_t) capacity> slots {};
    std::atomic<juce::uint64> numWritten { 0 };
    std::atomic_flag writerBusy = ATOMIC_FLAG_INIT;

    void store (juce::uint64 sequence, const juce::uint8* bytes, int numBytes) noexcept;

    JUCE_DECLARE_NON_COPYABLE (RecentMidiRing)
};
