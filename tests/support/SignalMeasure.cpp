/*
 * Levels are computed in double precision as linear figures and turned into decibels by one shared
 * helper, which maps zero to the silence floor. The buffer versions only pick a channel and start,
 * then pass on to the pointer versions; callers must keep the range inside the buffer.
 */
#include "SignalMeasure.h"
#include <cmath>
#include <limits>

namespace tw::test
{
    static float toDb (double linear)
    {
        return linear > 0.0 ? (float) (20.0 * std::log10 (linear)) : silenceDb;
    }

    float rmsDb (const float* samples, int num)
    {
        if (num <= 0)
            return silenceDb;

        double sum = 0.0;

        for (int i = 0; i < num; ++i)
            sum += (double) samples[i] * samples[i];

        // Samples all at 0.5 give a root mean square of 0.5, hence about -6.02 dB.
        return toDb (std::sqrt (sum / num));
    }

    float peakDb (const float* samples, int num)
    {
        double peak = 0.0;

        for (int i = 0; i < num; ++i)
            peak = std::max (peak, std::abs ((double) samples[i]));

        return toDb (peak);
    }

    float largestStepDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int num)
    {
        const auto* samples = buffer.getReadPointer (channel, start);
        double largest = 0.0;

        // Starts at the second sample, so fewer than two samples yield silence.
        for (int i = 1; i < num; ++i)
            largest = std::max (largest, std::abs ((double) samples[i] - (double) samples[i - 1]));

        return toDb (largest);
    }

    float rmsDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int num)
    {
        return rmsDb (buffer.getReadPointer (channel, start), num);
    }

    float peakDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int num)
    {
        return peakDb (buffer.getReadPointer (channel, start), num);
    }

    double timeConstantToleranceMs (double timeMs, double sampleRate)
    {
        const auto samples = timeMs * sampleRate / 1000.0;
        // For 1000 ms at 96 kHz, samples is 96000: 1.5 + 552.96 samples, or about 5.78 ms.
        return (1.5 + samples * samples * 6.0e-8) * 1000.0 / sampleRate;
    }

    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        // Nothing exceeds infinity, so only the finiteness test decides.
        return allFiniteWithin (buffer, std::numeric_limits<float>::infinity());
    }

    bool allFiniteWithin (const juce::AudioBuffer<float>& buffer, float limit)
    {
        // NaN compares false with any limit, hence the separate finiteness check. An empty buffer
        // passes.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (const auto x = buffer.getSample (ch, i); ! std::isfinite (x) || std::abs (x) > limit)
                    return false;

        return true;
    }
}
