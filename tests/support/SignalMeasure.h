#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tw::test
{
    /** Level figures of one channel over [start, start + num), in decibels (-inf as -200 dB). */
    float rmsDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int num);
    float peakDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int num);

    float rmsDb (const float* samples, int num);
    float peakDb (const float* samples, int num);

    /** The largest difference between neighbouring samples over [start, start + num), in
        decibels: how hard the signal steps (a click is a step far above the signal's own). */
    float largestStepDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int num);

    /** How closely a measured one-pole time constant can meet the set time, in ms: the crossing
        falls between two samples, and a single-precision coefficient, whose step just below 1 is
        6e-8, resolves a time constant of N samples only to a relative N x 6e-8 (0.6 % for one
        second at 96 kHz). */
    double timeConstantToleranceMs (double timeMs, double sampleRate);

    /** True when every sample of every channel is finite. */
    bool allFinite (const juce::AudioBuffer<float>& buffer);

    /** True when every sample of every channel is finite and no further from 0 than limit (for
        a plug-in's output: its overload guard's limit). */
    bool allFiniteWithin (const juce::AudioBuffer<float>& buffer, float limit);

    constexpr float silenceDb = -200.0f;
}
