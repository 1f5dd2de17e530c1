#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tw::test
{
    /** Level figures of one channel over [start, start + num), in decibels (-inf as -200 dB). */
    float rmsDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int num);
    float peakDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int num);

    float rmsDb (const float* samples, int num);
    float peakDb (const float* samples, int num);

    /** True when every sample of every channel is finite. */
    bool allFinite (const juce::AudioBuffer<float>& buffer);

    constexpr float silenceDb = -200.0f;
}
