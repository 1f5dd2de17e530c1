#pragma once

#include <atomic>
#include "framework/AudioNode.h"

/**
    Where a readout finds one level that the audio thread keeps: a channel of one of a channel
    strip's LevelArrays, or one of the processor's atomic display figures. The readouts ask it
    on every timer tick and never hold the address of a plain float, so a value is always read
    as the audio thread published it. Without a source the level is 0.
*/
class LevelSource
{
public:
    LevelSource() = default;

    LevelSource (const AudioNode::LevelArray& levels, int channel) noexcept
        : array (&levels), arrayChannel (channel) {}

    LevelSource (const std::atomic<float>& value) noexcept   // NOLINT: a figure is a source
        : figure (&value) {}

    /** The level now. Any thread. */
    float read() const noexcept
    {
        if (array != nullptr)
            return (*array)[arrayChannel];

        return figure != nullptr ? figure->load (std::memory_order_relaxed) : 0.0f;
    }

private:
    const AudioNode::LevelArray* array = nullptr;
    int arrayChannel = 0;
    const std::atomic<float>* figure = nullptr;
};

/** 20 log10 (level), or -100 for a level of 0 or less and anything below -100 dB: how every
    display turns a linear level into decibels. */
inline float displayDecibels (float level) noexcept
{
    return level > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
}
