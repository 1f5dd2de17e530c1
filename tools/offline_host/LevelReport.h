#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tw::offline
{
    /** Peak and RMS of one channel in dBFS; silence is minus infinity. */
    struct ChannelLevels
    {
        float peakDb = 0.0f;
        float rmsDb = 0.0f;
    };

    ChannelLevels measureChannel (const juce::AudioBuffer<float>& buffer, int channel);

    /** The largest drop of the output's level below the input's, measured as the RMS of both
        channels together over consecutive windows. The buffers must be aligned (the plug-in's
        latency already removed from the output). Windows whose input is below the gate are
        skipped: their ratio is noise, not gain reduction. */
    struct GainReduction
    {
        bool measured = false;     // false when every window of the input was below the gate
        float reductionDb = 0.0f;  // >= 0: a level rise is not a reduction
        int windowStart = 0;       // first sample of the window with the largest reduction
    };

    constexpr double gainReductionWindowSeconds = 0.010;
    constexpr float gainReductionGateDb = -90.0f;

    GainReduction findLargestGainReduction (const juce::AudioBuffer<float>& input,
                                            const juce::AudioBuffer<float>& output,
                                            int windowSamples);

    int countNonFiniteSamples (const juce::AudioBuffer<float>& buffer);

    /** A level as text with two decimals, "-inf" for silence. */
    juce::String formatDb (float db);
}
