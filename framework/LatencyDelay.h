#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    Delays audio by a whole number of samples, so a signal that bypasses a processor (the dry
    part of the dry/wet mix, a bypassed block) stays in time with the processed signal, which
    comes out later by the latency the processor reports.

    prepare() allocates the ring for a number of channels, a largest delay and a largest chunk;
    process() then takes any block length (longer blocks go through in chunks), never allocates
    and delays in place. The delay may change from block to block: the output then jumps to the
    new point in time, as the processed signal does. Channels beyond the prepared count and
    delays beyond the prepared largest one are not delayed further (they come out with the
    largest delay), and an unprepared delay leaves blocks as they are.

    Audio thread, except prepare and reset, which run while no block is being processed.
*/
class LatencyDelay
{
public:
    /** Makes room for numChannels channels, delays up to maxDelaySamples and chunks of up to
        maxBlockSamples, and clears the history. */
    void prepare (int numChannels, int maxDelaySamples, int maxBlockSamples);

    /** Forgets the history: the next blocks start from silence. */
    void reset() noexcept;

    /** Delays channels 0 .. numChannels - 1 of the block by delaySamples, in place. */
    void process (juce::AudioBuffer<float>& block, int delaySamples) noexcept;

    int getMaxDelay() const noexcept        { return maxDelay; }
    int getNumChannels() const noexcept     { return ring.getNumChannels(); }

private:
    void processChunk (juce::AudioBuffer<float>& block, int start, int length, int delay) noexcept;

    juce::AudioBuffer<float> ring;
    int maxDelay = 0, maxChunk = 0, writePos = 0;
};
