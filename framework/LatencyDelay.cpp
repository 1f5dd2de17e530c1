#include "LatencyDelay.h"

void LatencyDelay::prepare (int numChannels, int maxDelaySamples, int maxBlockSamples)
{
    maxDelay = juce::jmax (0, maxDelaySamples);
    maxChunk = juce::jmax (1, maxBlockSamples);

    // A chunk is written before it is read, so the ring must hold the longest delay plus the
    // chunk itself without the write reaching what is still to be read.
    ring.setSize (juce::jmax (0, numChannels), maxDelay + maxChunk, false, true, false);
    reset();
}

void LatencyDelay::reset() noexcept
{
    ring.clear();
    writePos = 0;
}

void LatencyDelay::process (juce::AudioBuffer<float>& block, int delaySamples) noexcept
{
    if (ring.getNumChannels() == 0)
        return;

    const auto delay = juce::jlimit (0, maxDelay, delaySamples);
    const auto numSamples = block.getNumSamples();

    for (int start = 0; start < numSamples; start += maxChunk)
        processChunk (block, start, juce::jmin (maxChunk, numSamples - start), delay);
}

void LatencyDelay::processChunk (juce::AudioBuffer<float>& block, int start, int length, int delay) noexcept
{
    const auto ringLength = ring.getNumSamples();
    const auto numChannels = juce::jmin (block.getNumChannels(), ring.getNumChannels());
    const auto readPos = (writePos - delay + ringLength) % ringLength;

    // Copies `length` samples between the block and the ring at ringPos, wrapping at its end.
    auto transfer = [&] (int channel, int ringPos, bool intoRing)
    {
        const auto first = juce::jmin (length, ringLength - ringPos);
        auto* ringData = ring.getWritePointer (channel);
        auto* blockData = block.getWritePointer (channel, start);

        if (intoRing)
        {
            juce::FloatVectorOperations::copy (ringData + ringPos, blockData, first);
            juce::FloatVectorOperations::copy (ringData, blockData + first, length - first);
        }
        else
        {
            juce::FloatVectorOperations::copy (blockData, ringData + ringPos, first);
            juce::FloatVectorOperations::copy (blockData + first, ringData, length - first);
        }
    };

    for (int channel = 0; channel < numChannels; ++channel)
    {
        transfer (channel, writePos, true);
        transfer (channel, readPos, false);
    }

    // Channels this block does not have hear silence, so a later block that has them again
    // does not bring back what they held long ago.
    for (int channel = numChannels; channel < ring.getNumChannels(); ++channel)
    {
        const auto first = juce::jmin (length, ringLength - writePos);
        ring.clear (channel, writePos, first);
        ring.clear (channel, 0, length - first);
    }

    writePos = (writePos + length) % ringLength;
}
