#pragma once

#include <juce_core/juce_core.h>

/**
    A bounded, lock-free queue of floats for exactly one writer thread and one reader thread.

    This is the only road by which the audio thread hands streams of display values (level and
    gain history, oscillator traces, analyser input) to the views on the message thread. The
    writer never blocks and never allocates: a value that does not fit is dropped, because a
    display can afford to miss a value while the audio thread cannot afford to wait.

    The hand-off follows juce::AbstractFifo: each side copies its data first and only then
    publishes its new position, so the other side never sees a slot that is half written.

    reset() and the resize inside readLatest() rewrite both positions and may reallocate: they
    belong to setup, never to a moment when the other side is inside write() or read().
*/
class FloatFifo
{
public:
    /** Capacity 512, with 512 zeros of storage. */
    FloatFifo();

    /** Empties the queue and sets its capacity; storage grows with zeros but never shrinks.
        Setup only: never while the other side is writing or reading. */
    void reset (int size);

    /** Writer side: stores as many of the n values as fit (one slot always stays empty) and drops
        the rest. No allocation, at most two copies. */
    void write (const float* src, int n);

    /** Writer side: one value, as write (&value, 1) stores it (dropped when the queue is full),
        without working out the room for a copy: the history takes its values one at a time. */
    void push (float value) noexcept;

    /** Reader side: copies up to n ready values into dst. */
    void read (float* dst, int n);

    /** Reader side: drains the queue into a circular display array starting at startIndex,
        discarding the oldest values when more are ready than dest holds.
        Returns the number of values taken; the caller advances its own index by that, modulo
        dest.size(). */
    int readInto (juce::Array<float>& dest, int startIndex);

    /** Reader side: marks everything as read and copies the newest count values into dst
        (older values, or zeros after a reset, fill in when fewer were queued).
        If the storage is too small it is first reset to 2 * count + 1, which must not overlap a
        write: owners size the queue before the writer starts. */
    void readLatest (float* dst, int count);

    int getNumReady() const noexcept   { return fifo->getNumReady(); }
    int getCapacity() const noexcept   { return fifo->getTotalSize(); }

private:
    std::unique_ptr<juce::AbstractFifo> fifo;
    juce::Array<float> storage;

    // The reader's own copy of the read position: only the reader moves it, so the copy is exact,
    // and it tells readLatest() where the newest values end (AbstractFifo does not expose it).
    int readPosition = 0;

    void finishRead (int numRead);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FloatFifo)
};
