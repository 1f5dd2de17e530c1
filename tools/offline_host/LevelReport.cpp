/*
 * Measures rendered audio for a report: peak and RMS per channel, the strongest drop in level
 * between input and output, and the number of unusable samples. Levels are compared as mean
 * squares and turned into decibels at the end. The functions keep no state and only read the
 * buffers.
 */
#include "LevelReport.h"
#include <cmath>

namespace tw::offline
{
    namespace
    {
        // For amplitudes, hence the factor 20: 0.5 gives about -6.02 dB. Zero gives minus
        // infinity, which formatDb prints as "-inf".
        float toDb (double linear)
        {
            return linear > 0.0 ? (float) (20.0 * std::log10 (linear))
                                : -std::numeric_limits<float>::infinity();
        }

        /** Mean square over every channel of [start, start + num). */
        double meanSquare (const juce::AudioBuffer<float>& buffer, int start, int num)
        {
            double sum = 0.0;

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                const auto rms = (double) buffer.getRMSLevel (ch, start, num);
                // Squares are averaged, not RMS values: channels at 0.5 and 0 give 0.125.
                sum += rms * rms;
            }

            return buffer.getNumChannels() > 0 ? sum / buffer.getNumChannels() : 0.0;
        }
    }

    ChannelLevels measureChannel (const juce::AudioBuffer<float>& buffer, int channel)
    {
        const auto num = buffer.getNumSamples();
        return { toDb (buffer.getMagnitude (channel, 0, num)), toDb (buffer.getRMSLevel (channel, 0, num)) };
    }

    GainReduction findLargestGainReduction (const juce::AudioBuffer<float>& input,
                                            const juce::AudioBuffer<float>& output,
                                            int windowSamples)
    {
        jassert (windowSamples > 0);

        const auto length = std::min (input.getNumSamples(), output.getNumSamples());
        // Divided by 10, not 20, because the gate is compared with a mean square, which is a
        // power.
        const auto gate = std::pow (10.0, gainReductionGateDb / 10.0);
        GainReduction result;

        for (int start = 0; start < length; start += windowSamples)
        {
            // The last window may be shorter than the rest.
            const auto num = std::min (windowSamples, length - start);
            const auto in = meanSquare (input, start, num);

            if (in < gate)
                continue;

            // A silent output window counts as a very large reduction, not as infinity.
            const auto out = std::max (meanSquare (output, start, num), 1.0e-20);
            // A mean square falling from 0.04 to 0.01 gives 6.02 dB; output louder than the input
            // counts as 0.
            const auto reduction = std::max (0.0f, (float) (10.0 * std::log10 (in / out)));

            // The first window above the gate is recorded even with no reduction, which marks the
            // result as measured. Equal reductions keep the earliest window.
            if (! result.measured || reduction > result.reductionDb)
                result = { true, reduction, start };
        }

        return result;
    }

    int countNonFiniteSamples (const juce::AudioBuffer<float>& buffer)
    {
        int count = 0;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    ++count;

        return count;
    }

    juce::String formatDb (float db)
    {
        return std::isinf (db) && db < 0 ? juce::String ("-inf") : juce::String (db, 2);
    }
}
