#include "DynamicsDetector.h"
#include <cstring>

DynamicsDetector::DynamicsDetector() noexcept
{
    update();
    reset();
}

//==============================================================================
namespace
{
    // The signal path hands every setting over at the top of every block; only a real change
    // marks the coefficients for working out again. (Compared bit for bit, so NaN is no loop.)
    template <typename Value>
    void store (Value& field, Value newValue, bool& needsUpdate) noexcept
    {
        if (std::memcmp (&field, &newValue, sizeof (Value)) != 0)
        {
            field = newValue;
            needsUpdate = true;
        }
    }
}

void DynamicsDetector::setMode (int newMode) noexcept                  { store (mode, newMode, needsUpdate); }
void DynamicsDetector::setThreshold (float newThresholdDb) noexcept    { store (thresholdDb, newThresholdDb, needsUpdate); }
void DynamicsDetector::setRatio (float newRatio) noexcept              { store (ratio, newRatio, needsUpdate); }
void DynamicsDetector::setKnee (float newKnee) noexcept                { store (knee, newKnee, needsUpdate); }
void DynamicsDetector::setAttackTime (float newAttackMs) noexcept      { store (attackMs, newAttackMs, needsUpdate); }
void DynamicsDetector::setReleaseTime (float newReleaseMs) noexcept    { store (releaseMs, newReleaseMs, needsUpdate); }
void DynamicsDetector::setUsePeak (bool shouldUsePeak) noexcept        { usePeak = shouldUsePeak; }
void DynamicsDetector::setFeedback (bool shouldFeedBack) noexcept      { feedback = shouldFeedBack; }

void DynamicsDetector::setAutomaticRelease (bool shouldReleaseAutomatically) noexcept
{
    automaticReleaseOn = shouldReleaseAutomatically;
}

void DynamicsDetector::setWindowLength (float newWindowLength) noexcept
{
    // The clamp also turns NaN into the shortest window, never a window of zero.
    store (windowLength, newWindowLength >= minWindowLength ? std::min (newWindowLength, maxWindowLength)
                                                            : minWindowLength,
           needsUpdate);
}

//==============================================================================
void DynamicsDetector::prepare (const juce::dsp::ProcessSpec& spec)
{
    jassert (spec.sampleRate > 0.0);

    sampleRate = spec.sampleRate;
    envelope.prepare (sampleRate);
    automaticRelease.prepare (sampleRate);
    update();
    reset();
}

void DynamicsDetector::reset() noexcept
{
    for (int channel = 0; channel < maxChannels; ++channel)
        resetChannel (channel);
}

void DynamicsDetector::resetChannel (int channel) noexcept
{
    peakHold[(size_t) channel].reset();
    rms[(size_t) channel].reset();
    envelope.reset (channel);
    lastGain[(size_t) channel] = 1.0f;
    automaticRelease.reset (envelope.getReleaseCoefficient());
}

void DynamicsDetector::clearRmsWindows() noexcept
{
    for (auto& window : rms)
        window.reset();
}

void DynamicsDetector::update() noexcept
{
    needsUpdate = false;

    gainComputer.setMode (mode);
    gainComputer.setThreshold (thresholdDb);
    gainComputer.setRatio (ratio);
    gainComputer.setKnee (knee);

    // The attack is the direction in which the gain falls: a rising level for the modes whose
    // gain falls as the level rises, a falling level for the others.
    envelope.setAttackWhen (! gainComputer.hasCurve()             ? DetectorEnvelope::AttackWhen::never
                            : gainComputer.gainFallsAsLevelRises() ? DetectorEnvelope::AttackWhen::levelRises
                                                                   : DetectorEnvelope::AttackWhen::levelFalls);
    envelope.setAttackTime (attackMs);
    envelope.setReleaseTime (releaseMs);

    for (auto& hold : peakHold)
        hold.setWindowLength (windowLength);

    for (auto& window : rms)
        window.setLength ((int) windowLength);
}

//==============================================================================
void DynamicsDetector::process (const juce::dsp::AudioBlock<const float>& detectorSignal,
                                const juce::dsp::AudioBlock<float>& gainCurves,
                                const juce::dsp::AudioBlock<float>& measuredLevels) noexcept
{
    const auto numSamples = detectorSignal.getNumSamples();

    if (numSamples == 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    if (needsUpdate)
        update();

    // Each block starts again from the set release; the automatic release then carries its
    // coefficient from sample to sample and from channel 0 into channel 1.
    automaticRelease.reset (envelope.getReleaseCoefficient());

    const auto numChannels = std::min (detectorSignal.getNumChannels(), (size_t) maxChannels);

    jassert (gainCurves.getNumChannels() >= numChannels && gainCurves.getNumSamples() >= numSamples);

    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        const auto* input = detectorSignal.getChannelPointer (channel);
        auto* gains = gainCurves.getChannelPointer (channel);
        auto* levels = channel < measuredLevels.getNumChannels() && measuredLevels.getNumSamples() >= numSamples
                           ? measuredLevels.getChannelPointer (channel)
                           : nullptr;

        float rmsLevel = 0.0f;

        for (size_t i = 0; i < numSamples; ++i)
        {
            gains[i] = processSample ((int) channel, input[i], rmsLevel);

            if (levels != nullptr)
                levels[i] = rmsLevel;
        }
    }
}
