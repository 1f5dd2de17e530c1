#include "RingDelay.h"

void RingDelay::prepare (int numChannels, int newRingLength, int crossfadeLength)
{
    numChannels = std::max (numChannels, 0);
    newRingLength = std::max (newRingLength, 1);

    if (numChannels != ring.getNumChannels() || newRingLength != ringLength)
    {
        ring.setSize (numChannels, newRingLength);
        silentSamples.allocate ((size_t) numChannels, false);
        ringLength = newRingLength;
        writePos = 0;
        emptyRing();
    }

    fadeLength = std::max (crossfadeLength, 1);
    targetDelay = std::clamp (targetDelay, 0, getMaxDelay());
    currentDelay = fadeFromDelay = targetDelay;
    fadePosition = fadeLength;

    // The delay is settled at once: a ring that skipped blocks would replay what it missed.
    if (freshSamples < targetDelay)
        emptyRing();
}

void RingDelay::emptyRing() noexcept
{
    ring.clear();
    std::fill (silentSamples.get(), silentSamples.get() + ring.getNumChannels(), ringLength);
    freshSamples = ringLength;
}

void RingDelay::reset() noexcept
{
    emptyRing();
    currentDelay = fadeFromDelay = targetDelay;
    fadePosition = fadeLength;
}

//==============================================================================
void RingDelay::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    if (ringLength == 0 || ring.getNumChannels() == 0 || skipsIdleBlock())
        return;

    const auto numSamples = block.getNumSamples();

    for (size_t start = 0; start < numSamples;)
    {
        const auto chunkLength = chunkLengthFrom (numSamples - start);
        processChunk (block.getSubBlock (start, chunkLength));
        start += chunkLength;
    }
}

void RingDelay::hear (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    if (ringLength == 0 || ring.getNumChannels() == 0 || skipsIdleBlock())
        return;

    const auto numSamples = block.getNumSamples();

    // The same chunks and steps as process(), without the reads.
    for (size_t start = 0; start < numSamples;)
    {
        const auto chunkLength = chunkLengthFrom (numSamples - start);

        writeToRing (block.getSubBlock (start, chunkLength));
        fadePosition += (int) startCrossfadeIfDue (chunkLength);
        advance (chunkLength);
        start += chunkLength;
    }
}

size_t RingDelay::chunkLengthFrom (size_t remaining) const noexcept
{
    // What is read this chunk must still be in the ring after the chunk has been written:
    // at most ringLength - delay new samples fit in front of the oldest one still needed.
    const auto longestDelay = std::max ({ currentDelay, fadeFromDelay, targetDelay });
    const auto fits = std::min (remaining, (size_t) (ringLength - longestDelay));

    // A new delay that waits for the ring's history moves exactly when the history is there,
    // at the start of a chunk of its own.
    return isWaitingForHistory() ? std::min (fits, (size_t) (targetDelay - freshSamples)) : fits;
}

bool RingDelay::isWaitingForHistory() const noexcept
{
    return ! isCrossfading() && targetDelay != currentDelay && freshSamples < targetDelay;
}

void RingDelay::advance (size_t numSamples) noexcept
{
    writePos = (int) (((size_t) writePos + numSamples) % (size_t) ringLength);

    if (freshSamples < ringLength)
        freshSamples = (int) std::min ((size_t) ringLength, (size_t) freshSamples + numSamples);
}

size_t RingDelay::startCrossfadeIfDue (size_t numSamples) noexcept
{
    // A new delay starts its crossfade once the last one has finished; the samples of this
    // chunk that fade.
    if (! isCrossfading() && targetDelay != currentDelay && ! isWaitingForHistory())
    {
        fadeFromDelay = currentDelay;
        currentDelay = targetDelay;
        fadePosition = 0;
    }

    return isCrossfading() ? std::min (numSamples, (size_t) (fadeLength - fadePosition)) : (size_t) 0;
}

void RingDelay::processChunk (const juce::dsp::AudioBlock<float>& chunk) noexcept
{
    const auto numSamples = chunk.getNumSamples();

    writeToRing (chunk);

    const auto numFading = startCrossfadeIfDue (numSamples);
    crossfadeFromRing (chunk, numFading);

    // At a delay of 0 the ring would hand back what was just written into it.
    if (currentDelay != 0)
        readFromRing (chunk, numFading, numSamples - numFading, currentDelay);

    advance (numSamples);
}

int RingDelay::readPosition (size_t offset, int delay) const noexcept
{
    // writePos and offset are below ringLength and delay is at most ringLength - 1.
    const auto position = (int) (writePos + (int) offset - delay);
    return position < 0 ? position + ringLength : position % ringLength;
}

void RingDelay::writeToRing (const juce::dsp::AudioBlock<const float>& chunk) noexcept
{
    const auto numSamples = (int) chunk.getNumSamples();
    const auto firstPart = std::min (numSamples, ringLength - writePos);
    const auto numChannels = std::min ((int) chunk.getNumChannels(), ring.getNumChannels());

    // Every block that is not skipped writes here, also at a delay of 0 (a later delay reads
    // what the ring holds): the channels' pointers are taken once, not one checked lookup per
    // channel.
    auto* const* destinations = ring.getArrayOfWritePointers();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* source = chunk.getChannelPointer ((size_t) channel);
        auto* destination = destinations[channel];

        std::copy (source, source + firstPart, destination + writePos);

        if (firstPart < numSamples)
            std::copy (source + firstPart, source + numSamples, destination);

        silentSamples[channel] = 0;
    }

    // A channel the block lacks (a sidechain the host leaves out) is cleared only until the
    // whole ring is silence: from then on there is nothing left to clear.
    for (int channel = numChannels; channel < ring.getNumChannels(); ++channel)
    {
        if (silentSamples[channel] >= ringLength)
            continue;

        std::fill (destinations[channel] + writePos, destinations[channel] + writePos + firstPart, 0.0f);
        std::fill (destinations[channel], destinations[channel] + (numSamples - firstPart), 0.0f);
        silentSamples[channel] += numSamples;
    }
}

void RingDelay::readFromRing (const juce::dsp::AudioBlock<float>& chunk, size_t start, size_t num, int delay) noexcept
{
    if (num == 0)
        return;

    const auto readPos = readPosition (start, delay);
    const auto firstPart = std::min ((int) num, ringLength - readPos);
    const auto numChannels = std::min ((int) chunk.getNumChannels(), ring.getNumChannels());

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* source = ring.getReadPointer (channel);
        auto* destination = chunk.getChannelPointer ((size_t) channel) + start;

        std::copy (source + readPos, source + readPos + firstPart, destination);
        std::copy (source, source + ((int) num - firstPart), destination + firstPart);
    }
}

void RingDelay::crossfadeFromRing (const juce::dsp::AudioBlock<float>& chunk, size_t num) noexcept
{
    if (num == 0)
        return;

    const auto numChannels = std::min ((int) chunk.getNumChannels(), ring.getNumChannels());
    const auto step = 1.0f / (float) fadeLength;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* source = ring.getReadPointer (channel);
        auto* destination = chunk.getChannelPointer ((size_t) channel);

        for (size_t i = 0; i < num; ++i)
        {
            const auto oldSample = source[readPosition (i, fadeFromDelay)];
            const auto newSample = source[readPosition (i, currentDelay)];
            const auto amount = (float) (fadePosition + (int) i + 1) * step;
            destination[i] = oldSample + amount * (newSample - oldSample);
        }
    }

    fadePosition += (int) num;
}
