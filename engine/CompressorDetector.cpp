// The compressor's detector side: the per-sample gains of a block, the history values for the
// history graph and the static transfer curve the editor draws.
#include "CompressorProcessor.h"
#include <bit>

namespace
{
    /** A history value in dB: levels above 20 (+26 dB) read as 20, nothing reads below -100 dB. */
    float historyDb (float value) noexcept
    {
        return juce::Decibels::gainToDecibels (std::min (value, 20.0f), -100.0f);
    }
}

//==============================================================================
int CompressorProcessor::historyInterval (double sampleRate, float valuesPerSecond) noexcept
{
    // A rate the zoom cannot set (0, negative, NaN, above the sample rate) must not become a
    // tick every 0 samples: it falls back to the default rate, and a tick never comes more
    // often than once a sample.
    if (! (valuesPerSecond > 0.0f) || ! std::isfinite (valuesPerSecond))
        valuesPerSecond = defaultDisplayRate;

    return std::max (1, (int) std::min (sampleRate / (double) valuesPerSecond, (double) std::numeric_limits<int>::max()));
}

int CompressorProcessor::KeptHistoryInterval::get (double newSampleRate, float newValuesPerSecond) noexcept
{
    if (std::bit_cast<juce::uint64> (newSampleRate) != std::bit_cast<juce::uint64> (sampleRate)
        || std::bit_cast<juce::uint32> (newValuesPerSecond) != std::bit_cast<juce::uint32> (valuesPerSecond))
    {
        sampleRate = newSampleRate;
        valuesPerSecond = newValuesPerSecond;
        samples = historyInterval (newSampleRate, newValuesPerSecond);
    }

    return samples;
}

void CompressorProcessor::chunkProcessed (const CompressorEngine& processed, int numSamples)
{
    // One history value per detector channel every historyStep samples while the transport
    // plays; the counter runs on while it does not.
    auto counter = displayCounter;

    if (counter >= historyStep)
        counter %= historyStep;   // the rate may have changed since the last block

    // The counter reaches 0 again at the samples interval - 1 - counter, then every interval:
    // most short blocks hold no such sample at all.
    if (historyPlaying)
    {
        for (int i = historyStep - 1 - counter; i < numSamples; i += historyStep)
        {
            for (size_t channel = 0; channel < 2; ++channel)
            {
                const auto rms = processed.getRmsLevels ((int) channel)[i];
                const auto gain = processed.getGains ((int) channel)[i];

                inputLevelFifos[channel].push (historyDb (rms));
                gainFifos[channel].push (historyDb (gain));
                outputLevelFifos[channel].push (historyDb (gain * rms));
            }
        }
    }

    // A division only when the counter passes the interval, which a short block rarely does.
    const auto next = (juce::int64) counter + numSamples;
    displayCounter = (int) (next < historyStep ? next : next % historyStep);

    if (numSamples > 0)
        for (int channel = 0; channel < 2; ++channel)
            appliedGain[(size_t) channel].store (processed.getGains (channel)[numSamples - 1], std::memory_order_relaxed);
}

//==============================================================================
void CompressorProcessor::configureCurveComputer() noexcept
{
    // The settings as the parameters hold them now: the audio thread's caches are brought up to
    // date only once the processor is prepared, and a curve drawn from them before that (an
    // editor opened before playback) would be a straight line.
    curveComputer.setMode (compressorMode.load());
    curveComputer.setThreshold (getStoredValue (thresholdIndex));
    curveComputer.setRatio (getStoredValue (ratioIndex));
    curveComputer.setKnee (getNormalisedValue (kneeIndex));
}

float CompressorProcessor::computeGain (float level)
{
    // The curve display's own computer: the detector's belongs to the audio thread.
    configureCurveComputer();
    return curveComputer.getGainChange (level);
}

void CompressorProcessor::updateCurvePath()
{
    if (! curveDirty.exchange (false))
        return;

    curvePath.clear();

    // Two empty sub-paths pin the bounds, so the display scales every curve alike.
    curvePath.startNewSubPath (0.0f, 0.0f);
    curvePath.startNewSubPath (100.0f, -60.0f);

    if (auto* kneeParam = getParam (kneeIndex))
        knee = kneeParam->getNormalisedValue();

    configureCurveComputer();

    for (int x = 0; x < curvePointCount; ++x)
    {
        const auto inputDb = (float) x * curveDbPerStep - 60.0f;
        const auto level = juce::Decibels::decibelsToGain (inputDb, -100.0f);
        const auto outputDb = inputDb - curveComputer.getGainChange (level);
        const auto y = outputDb < -60.0f ? -60.0f : std::min (0.0f, outputDb);

        if (x == 0)
            curvePath.startNewSubPath ((float) x, y);
        else if (y >= 0.0f)
            break;   // the curve has reached the top of the display
        else
            curvePath.lineTo ((float) x, y);
    }

    // Drawn with 0 dB at y 0 and -60 dB at y 60.
    curvePath.applyTransform (juce::AffineTransform::scale (1.0f, -1.0f));
}
