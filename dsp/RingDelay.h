#pragma once

#include <juce_dsp/juce_dsp.h>

/**
    Delays audio by a whole number of samples, in place: the compressor's lookahead (so the
    detector hears a transient before the gain stage has to act on it) and the dry path's delay
    by the reported latency (so the dry signal stays in time with the processed one).

    The delay is a ring of the last ringLength samples per channel. Each block is written into
    the ring before it is read back, so a delay of 0 returns the block unchanged (bit for bit).
    Blocks of any length go through: one longer than the ring leaves room for is processed in
    chunks that fit, so nothing is overwritten before it has been read. Ring channels that a
    block lacks hear silence, so a later block that has them again does not bring back what they
    held long ago.

    A new delay does not jump when a crossfade length is given: the output crossfades from the
    old delay to the new one over crossfadeLength samples, both being read from the same ring,
    and a further change during a crossfade waits until that crossfade has finished, so the
    output never steps. With a crossfade length of 1 the output moves to the new delay at once
    (as the processed signal it follows does).

    A delay that skips its idle blocks (setSkipsIdleBlocks) does no work at all while it passes
    blocks through (a delay of 0, none asked for, no crossfade): its ring then loses the history.
    When a delay is asked for again, the ring is written from that block on and the move to the
    new delay waits until the ring holds that many samples of fresh history (a delay of D moves
    D samples later than it would otherwise, with the same crossfade), so the output never reads
    what the ring missed. Two such delays that get the same delays in the same blocks move
    together, whatever their blocks' lengths.

    prepare() allocates; everything else is free of allocation and locks. An unprepared delay
    leaves blocks as they are.
*/
class RingDelay
{
public:
    RingDelay() = default;

    //==============================================================================
    /** Sizes the ring for up to numChannels channels of ringLength samples and sets the length
        of a crossfade. The ring keeps its content while its shape does not change; a new shape
        starts empty. */
    void prepare (int numChannels, int ringLength, int crossfadeLength);

    /** Empties the ring and settles any crossfade at the latest delay. */
    void reset() noexcept;

    /** Whether blocks that pass through are left alone entirely (see the class description);
        off unless set. */
    void setSkipsIdleBlocks (bool shouldSkip) noexcept     { skipsIdleBlocks = shouldSkip; }

    //==============================================================================
    /** The delay in samples, clamped to 0..getMaxDelay() (by prepare when it comes first); it
        takes effect from the next block. */
    void setDelay (int newDelaySamples) noexcept
    {
        // Before the first prepare there is no ring to limit the delay: prepare clamps it then.
        newDelaySamples = std::max (newDelaySamples, 0);
        targetDelay = ringLength > 0 ? std::min (newDelaySamples, getMaxDelay()) : newDelaySamples;
    }

    /** The delay last asked for (what the host should compensate). */
    int getDelay() const noexcept              { return targetDelay; }

    int getMaxDelay() const noexcept           { return std::max (ringLength - 1, 0); }
    int getRingLength() const noexcept         { return ringLength; }
    int getNumChannels() const noexcept        { return ring.getNumChannels(); }
    bool isCrossfading() const noexcept        { return fadePosition < fadeLength; }

    /** Whether process() leaves the next block as it is: no delay now, none asked for, and no
        crossfade under way. */
    bool passesThrough() const noexcept        { return targetDelay == 0 && currentDelay == 0 && ! isCrossfading(); }

    //==============================================================================
    /** Whether the next block will be skipped (see skipsIdleBlock), asking only. */
    bool isIdle() const noexcept               { return skipsIdleBlocks && passesThrough(); }

    /** True when the next block needs no process() or hear() call at all (an idle block of a
        delay that skips them, see setSkipsIdleBlocks): the ring then counts as having missed
        it. For a caller that saves gathering the block's channels too. */
    bool skipsIdleBlock() noexcept
    {
        if (! isIdle())
            return false;

        freshSamples = 0;
        return true;
    }

    /** Delays the block in place. Channels beyond the prepared count are left alone. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

    /** Feeds the block into the ring as process() would, leaving it as it is: the ring and any
        crossfade move on exactly alike, for a caller that does not need the delayed audio of
        this block (a dry path the mix does not hear at the moment). */
    void hear (const juce::dsp::AudioBlock<const float>& block) noexcept;

private:
    /** Clears the ring and counts every channel as silent all through, with fresh history. */
    void emptyRing() noexcept;

    void processChunk (const juce::dsp::AudioBlock<float>& chunk) noexcept;
    size_t chunkLengthFrom (size_t remaining) const noexcept;
    size_t startCrossfadeIfDue (size_t numSamples) noexcept;
    bool isWaitingForHistory() const noexcept;
    void advance (size_t numSamples) noexcept;
    void writeToRing (const juce::dsp::AudioBlock<const float>& chunk) noexcept;
    void readFromRing (const juce::dsp::AudioBlock<float>& chunk, size_t start, size_t num, int delay) noexcept;
    void crossfadeFromRing (const juce::dsp::AudioBlock<float>& chunk, size_t num) noexcept;
    int readPosition (size_t offset, int delay) const noexcept;

    juce::AudioBuffer<float> ring;
    int ringLength = 0, writePos = 0;

    /** Per ring channel, how many samples before the write position are known to be silence
        (emptied or cleared since the channel was last written): once that is the whole ring, a
        block that lacks the channel has nothing left to clear. */
    juce::HeapBlock<int> silentSamples;

    int targetDelay = 0, currentDelay = 0, fadeFromDelay = 0;
    int fadeLength = 1, fadePosition = 1;

    /** How many of the latest samples the ring holds as they came (an emptied ring holds
        silence as they came): a delay longer than that waits. */
    int freshSamples = 0;
    bool skipsIdleBlocks = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RingDelay)
};
