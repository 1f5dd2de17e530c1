/*
 * Scales up to two channels by a makeup gain that crossfades between a manual value and an
 * automatic one, which brings the output's average level to that of a reference. Both the manual
 * gain and the crossfade are ramps that process moves on once per block. While the automatic side
 * is silent its levels are still tracked block by block, so its gain is ready when switched on;
 * otherwise it is worked out per sample. prepare derives the coefficients both paths use and has
 * to run again when the sample rate changes.
 */
#include "MakeupGain.h"
#include <cmath>
#include "BlockLevel.h"

void MakeupGain::prepare (double newSampleRate)
{
    // A rate that is zero, negative or not finite becomes 0, which the lines below turn into ramps
    // of no length, averages that follow the input at once and a gain that cannot rise.
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 0.0;

    const auto rampLength = (int) std::floor (rampSeconds * sampleRate);
    manualGain.reset (rampLength);
    automaticShare.reset (rampLength);

    // One-pole smoothing: after averageSeconds of steady input an average has closed about 63 % of
    // its gap.
    averageCoefficient = sampleRate > 0.0 ? (float) (1.0 - std::exp (-1.0 / (averageSeconds * sampleRate))) : 1.0f;
    // No block has this length, so followLevels recomputes its decay from the new coefficient.
    keptLength = -1;
    risePerSample = sampleRate > 0.0 ? (float) std::pow (10.0, riseDbPerSecond / 20.0 / sampleRate) : 1.0f;

    reset();
}

void MakeupGain::reset() noexcept
{
    // With both energies at 0, automaticTarget holds the gain at the 1 set below until both sides
    // have signal.
    clearLevels();

    for (auto& channel : channels)
        channel.automaticGain = 1.0f;

    manualGain.setCurrentAndTargetValue (manualGain.getTargetValue());
    automaticShare.setCurrentAndTargetValue (automaticShare.getTargetValue());
}

void MakeupGain::clearLevels() noexcept
{
    for (auto& channel : channels)
        channel.referenceEnergy = channel.outputEnergy = 0.0f;
}

void MakeupGain::setManualGain (float newGain) noexcept
{
    if (std::isfinite (newGain))
        manualGain.setTargetValue (newGain);
}

void MakeupGain::setAutomatic (bool shouldBeAutomatic) noexcept
{
    automaticShare.setTargetValue (shouldBeAutomatic ? 1.0f : 0.0f);
}

//==============================================================================
float MakeupGain::automaticTarget (const Channel& channel, float current) noexcept
{
    // Silence on either side, or levels that are no numbers, say nothing: the gain holds.
    if (! (channel.referenceEnergy > 0.0f && channel.outputEnergy > 0.0f))
        return current;

    // Energies are squared amplitudes, hence the root: 0.04 against 0.01 asks for a gain of 2.
    const auto ratio = std::sqrt (channel.referenceEnergy / channel.outputEnergy);
    // Infinity over infinity gives NaN, which fails this comparison and leaves the gain as it was.
    return ratio >= 0.0f ? juce::jlimit (minAutomaticGain, maxAutomaticGain, ratio) : current;
}

void MakeupGain::process (juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& reference) noexcept
{
    const auto numSamples = audio.getNumSamples();

    if (numSamples <= 0)
        return;

    // Read once, ahead of the channel loop: skip moves the ramps on, and both channels must get
    // the same stretch of them.
    const auto manualStart = manualGain.getCurrentValue();
    const auto manualEnd = manualGain.skip (numSamples);
    const auto switchStart = automaticShare.getCurrentValue();
    const auto switchEnd = automaticShare.skip (numSamples);

    for (int k = 0; k < std::min (audio.getNumChannels(), 2); ++k)
    {
        auto& channel = channels[(size_t) k];
        auto* samples = audio.getWritePointer (k);
        // The reference needs at least as many channels and samples as are processed here.
        const auto* referenceSamples = reference.getReadPointer (k);

        if (switchStart == 0.0f && switchEnd == 0.0f)
        {
            // Measured before the manual gain is applied; afterwards the automatic gain would also
            // compensate for the manual one.
            followLevels (channel, referenceSamples, samples, numSamples);

            if (! (manualStart == 1.0f && manualEnd == 1.0f))
                audio.applyGainRamp (k, 0, numSamples, manualStart, manualEnd);
        }
        else
        {
            applyAutomatic (channel, samples, referenceSamples, numSamples, manualStart, manualEnd, switchStart, switchEnd);
        }
    }
}

void MakeupGain::followLevels (Channel& channel, const float* reference, const float* output, int numSamples) noexcept
{
    // The per-sample averages over a whole block at once: exact for a steady level, and close
    // enough for a gain that only has to be right when it is switched on.
    // The same block length as last time (the usual case) reuses its decay.
    if (numSamples != keptLength)
    {
        keptLength = numSamples;
        // The decay of numSamples single steps in one: with a coefficient of 0.001 and 512 samples
        // about 0.6 of the old average stays and the block supplies 0.4.
        keptPerBlock = (float) std::pow (1.0 - (double) averageCoefficient, numSamples);
    }

    const auto keep = keptPerBlock;
    const auto meanSquare = [numSamples] (const float* samples)
    {
        const auto rms = BlockLevel::rms (samples, numSamples);
        return rms * rms;
    };

    channel.referenceEnergy = channel.referenceEnergy * keep + (1.0f - keep) * meanSquare (reference);
    channel.outputEnergy = channel.outputEnergy * keep + (1.0f - keep) * meanSquare (output);
    // Goes to the target without the rise limit, as this gain is not being heard.
    channel.automaticGain = automaticTarget (channel, channel.automaticGain);
}

void MakeupGain::applyAutomatic (Channel& channel, float* samples, const float* reference, int numSamples,
                                 float manualStart, float manualEnd, float switchStart, float switchEnd) noexcept
{
    const auto a = averageCoefficient;
    const auto fullyAutomatic = switchStart == 1.0f && switchEnd == 1.0f;
    const auto manualStep = (manualEnd - manualStart) / (float) numSamples;
    const auto switchStep = (switchEnd - switchStart) / (float) numSamples;

    auto gain = channel.automaticGain;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = reference[i], y = samples[i];
        channel.referenceEnergy += a * (x * x - channel.referenceEnergy);
        channel.outputEnergy += a * (y * y - channel.outputEnergy);

        // Down at once, up along a ramp of limited slope.
        gain = std::min (automaticTarget (channel, gain), gain * risePerSample);

        if (fullyAutomatic)
        {
            samples[i] = y * gain;
        }
        else
        {
            // The share moves from manual to automatic: manual 2, automatic 1 and a share of 0.25
            // give 1.75. The last sample stops one step short of the end value, where the next
            // block starts.
            const auto share = switchStart + switchStep * (float) i;
            const auto manual = manualStart + manualStep * (float) i;
            samples[i] = y * (manual + share * (gain - manual));
        }
    }

    channel.automaticGain = gain;
}
