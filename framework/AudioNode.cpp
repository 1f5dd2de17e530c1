#include "AudioNode.h"
#include <cmath>
#include <limits>
#include "dsp/BlockLevel.h"
#include "MySharedData.h"
#include "SystemServices.h"

namespace
{
    std::unique_ptr<MidiParam> makePlainParameter (const char* name)
    {
        return std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f));
    }

    // Every set-up ends with the value at 0 in range units; a value already there is left
    // alone, so nobody is notified of a change that did not happen.
    void setUpParameter (MidiParam& p, const char* displayName, float min, float max, const char* units)
    {
        p.setName (displayName);
        p.setRange (min, max);
        p.setUnits (units);
        p.setUnnormalisedValue (0.0f);
    }

    struct ChannelMeasure
    {
        float rms = 0.0f, peak = 0.0f;
        bool finite = true;
    };

    // RMS (summed in double) and peak of the first numChannels channels, unclamped, and whether
    // every sample is a finite number: two passes that each vectorise (one loop doing both would
    // not), the RMS of two channels at a time.
    void measureChannels (const juce::AudioBuffer<float>& block, int numChannels, ChannelMeasure* measures) noexcept
    {
        const auto numSamples = block.getNumSamples();

        if (numSamples < 1)
            return;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto peak = BlockLevel::peakOrInfinity (block.getReadPointer (channel), numSamples);
            measures[channel] = peak < std::numeric_limits<float>::infinity() ? ChannelMeasure { 0.0f, peak, true }
                                                                             : ChannelMeasure { 0.0f, 0.0f, false };
        }

        for (int channel = 0; channel < numChannels; channel += 2)
        {
            auto& first = measures[channel];

            if (channel + 1 < numChannels && first.finite && measures[channel + 1].finite)
            {
                const auto levels = BlockLevel::rms (block.getReadPointer (channel), block.getReadPointer (channel + 1), numSamples);
                first.rms = levels.first;
                measures[channel + 1].rms = levels.second;
                continue;
            }

            for (int k = channel; k < std::min (channel + 2, numChannels); ++k)
                if (measures[k].finite)
                    measures[k].rms = BlockLevel::rms (block.getReadPointer (k), numSamples);
        }
    }

    // The dB figures of the gain stage count as silence at or below -100 dB.
    float decibelsToGain (float db) noexcept
    {
        return juce::Decibels::decibelsToGain (db, -100.0f);
    }

    void setRampTarget (juce::SmoothedValue<float>& ramp, float target) noexcept
    {
        // A target this close to the current one is the same gain: restarting the ramp would
        // only stretch a ramp that is already under way.
        if (! std::isfinite (target) || juce::approximatelyEqual (target, ramp.getTargetValue()))
            return;

        ramp.setTargetValue (target);
    }

    float finiteOrZero (float x) noexcept
    {
        return std::isfinite (x) ? x : 0.0f;
    }
}

//==============================================================================
float AudioNode::LevelArray::operator[] (int channel) const noexcept
{
    if (! juce::isPositiveAndBelow (channel, maxChannels))
        return 0.0f;

    return levels[(size_t) channel].load (std::memory_order_relaxed);
}

void AudioNode::LevelArray::growTo (int newNumChannels) noexcept
{
    // The new entries are zero already: entries are only ever written below size().
    const auto target = juce::jmin (newNumChannels, maxChannels);

    if (target > numChannels.load (std::memory_order_relaxed))
        numChannels.store (target, std::memory_order_relaxed);
}

void AudioNode::LevelArray::update (int channel, float measured, bool afresh) noexcept
{
    auto& level = levels[(size_t) channel];
    const auto x = (double) measured;

    auto v = afresh ? x : juce::jmax ((double) level.load (std::memory_order_relaxed), x);
    v = afresh ? v : v * 0.95 + x * 0.05;

    if (v < 0.00001)
        v = 0.0;

    level.store ((float) v, std::memory_order_relaxed);
}

//==============================================================================
AudioNode::AudioNode()
    : volumeParam (makePlainParameter ("Volume")),
      panParam (makePlainParameter ("Pan")),
      muteParam (makePlainParameter ("Mute")),
      soloParam (makePlainParameter ("Solo")),
      sharedData (MySharedData::getInstance())
{
    setUpParameters();
    takeLookFromStyleSheet();
}

// The parameters go in the order solo, mute, pan, volume: the reverse of their declaration.
AudioNode::~AudioNode() = default;

void AudioNode::setUpParameters()
{
    setUpParameter (*volumeParam, "Volume", -80.0f, 6.0f, "dB");
    volumeParam->setSkew (4.0f);
    volumeParam->setDefaultValue (80.0f / 86.0f);   // 0 dB as a linear proportion of -80..6

    setUpParameter (*panParam, "Pan", -100.0f, 100.0f, "%");
    panParam->setDefaultValue (0.5f);

    setUpParameter (*soloParam, "S", 0.0f, 1.0f, "");
    soloParam->buttonMode = MidiParam::ButtonMode::toggle;

    setUpParameter (*muteParam, "Mute", 0.0f, 1.0f, "");
    muteParam->buttonMode = MidiParam::ButtonMode::toggle;
}

void AudioNode::takeLookFromStyleSheet()
{
    // The look can only be installed on the message thread, where processors are built. A strip
    // made elsewhere keeps the parameters' own colours.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || ! (mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager()))
        return;

    auto* services = SystemServices::get();

    if (services == nullptr)
        return;

    services->installLook();

    muteParam->getValueObject()->setColour (services->findLookColour (SystemServices::LookColour::yellow));
    soloParam->getValueObject()->setColour (services->findLookColour (SystemServices::LookColour::lightBlue));

    if (auto* icon = services->findLookIcon (SystemServices::LookIcon::slashedCircle))
        muteParam->getValueObject()->offIcon.path = icon->getPath();
}

std::array<MidiParam*, 4> AudioNode::getParametersInStateOrder() const noexcept
{
    return { volumeParam.get(), panParam.get(), muteParam.get(), soloParam.get() };
}

void AudioNode::writeState (juce::ValueTree state)
{
    for (auto* p : getParametersInStateOrder())
        p->writeFullState (state);
}

void AudioNode::readState (juce::ValueTree state)
{
    for (auto* p : getParametersInStateOrder())
        p->readFullState (state);
}

//==============================================================================
void AudioNode::prepare (double newSampleRate)
{
    sampleRate.store (std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 0.0);
    reset();
}

void AudioNode::reset() noexcept
{
    rampsToSettle.store (true);
}

juce::uint64 AudioNode::findOverloads (const juce::AudioBuffer<float>& block, float overloadLimit) noexcept
{
    const auto numChannels = block.getNumChannels();
    const auto measured = block.hasBeenCleared() || block.getNumSamples() < 1 ? 0 : std::min (numChannels, LevelArray::maxChannels);
    juce::uint64 overloaded = 0;

    // NaN and infinity read as an infinite peak, overloaded whatever the limit.
    for (int channel = 0; channel < measured; ++channel)
    {
        const auto peak = BlockLevel::peakOrInfinity (block.getReadPointer (channel), block.getNumSamples());

        if (! (peak < std::numeric_limits<float>::infinity() && peak <= overloadLimit))
            overloaded |= (juce::uint64) 1 << channel;
    }

    return overloaded;
}

juce::uint64 AudioNode::updateLevels (const juce::AudioBuffer<float>& block, LevelArray& rms, LevelArray& peak,
                                      float overloadLimit, bool afresh) noexcept
{
    const auto numChannels = block.getNumChannels();

    rms.growTo (numChannels);
    peak.growTo (numChannels);

    juce::uint64 overloaded = 0;

    // Channels the block does not have (a stereo strip fed a mono block) fall as if silent
    // rather than freezing at their last level. Each level is clamped to 0..1; a channel holding
    // NaN or infinity reads as full scale: the meter shows the fault instead of a level that
    // could never come back down.
    std::array<ChannelMeasure, LevelArray::maxChannels> measures {};
    measureChannels (block, block.hasBeenCleared() ? 0 : std::min (numChannels, rms.size()), measures.data());

    for (int channel = 0; channel < rms.size(); ++channel)
    {
        const auto& measure = measures[(size_t) channel];

        if (! measure.finite || measure.peak > overloadLimit)
            overloaded |= (juce::uint64) 1 << channel;

        rms.update (channel, measure.finite ? juce::jmin (1.0f, measure.rms) : 1.0f, afresh);
        peak.update (channel, measure.finite ? juce::jmin (1.0f, measure.peak) : 1.0f, afresh);
    }

    return overloaded;
}

//==============================================================================
void AudioNode::updateRampLength() noexcept
{
    // Every block asks, twice; the rate moves only with a prepare.
    const auto preparedRate = sampleRate.load (std::memory_order_relaxed);

    if (preparedRate == rampRate)
        return;

    rampRate = preparedRate;

    // 10 ms of the current rate; a rate that could not be real keeps the length within reason.
    const auto rate = juce::jmin (preparedRate, 10.0e6);
    const auto length = (int) std::floor (std::trunc (rate) * 0.01);

    if (length == rampLength)
        return;

    rampLength = length;

    // SmoothedValue::reset jumps to the target; a ramp under way carries on from where it is.
    for (auto& ramp : gainRamps)
    {
        const auto current = ramp.getCurrentValue();
        const auto target = ramp.getTargetValue();
        ramp.reset (length);
        ramp.setCurrentAndTargetValue (current);
        ramp.setTargetValue (target);
    }

    followRamps();
}

void AudioNode::followRamps() noexcept
{
    gainsRestAtUnity = ! gainRamps[0].isSmoothing() && ! gainRamps[1].isSmoothing()
                    && gainRamps[0].getCurrentValue() == 1.0f && gainRamps[1].getCurrentValue() == 1.0f;
}

void AudioNode::aimGains (ParameterWatch::Mask moved) noexcept
{
    updateRampLength();

    // Three powers and three parameter reads, worked out again only after a parameter moved.
    if (moved != 0)
    {
        aimedGains = {};

        if (muteParam->getUnnormalisedValue() == 0.0f)
        {
            const auto volume = decibelsToGain (volumeParam->getUnnormalisedValue());
            const auto pan = panGains (panParam->getNormalisedValue());

            aimedGains = { volume * pan.left, volume * pan.right };
        }
    }

    const auto [left, right] = aimedGains;

    // After prepare or a reset the gains start where they are aimed: only a change of setting
    // ramps.
    if (rampsToSettle.load (std::memory_order_relaxed) && rampsToSettle.exchange (false))
    {
        for (auto [ramp, target] : { std::pair { &gainRamps[0], left }, std::pair { &gainRamps[1], right } })
            if (std::isfinite (target))
                ramp->setCurrentAndTargetValue (target);
    }
    else
    {
        setRampTarget (gainRamps[0], left);
        setRampTarget (gainRamps[1], right);
    }

    followRamps();
}

AudioNode::PanGains AudioNode::panGains (float normalisedPan) noexcept
{
    // A balance law: the centre passes both sides at unity, and moving away from it takes the
    // other side down along the same curve as ever (3 - 3 / p dB, raised by its 3 dB at the
    // centre), down to silence at either end.
    const auto p = juce::jlimit (0.01f, 0.99f, normalisedPan);
    const auto side = [] (float share) { return decibelsToGain (juce::jmin (0.0f, 6.0f - 3.0f / share)); };

    return { side (1.0f - p), side (p) };
}

bool AudioNode::advanceGains (int numSamples, std::array<GainStep, 2>& steps) noexcept
{
    updateRampLength();

    if (sampleRate.load() <= 0.0)
        return false;

    for (size_t i = 0; i < gainRamps.size(); ++i)
    {
        steps[i].start = gainRamps[i].getCurrentValue();
        steps[i].end = gainRamps[i].skip (numSamples);
    }

    followRamps();
    return true;
}

void AudioNode::applyGains (juce::AudioBuffer<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();
    std::array<GainStep, 2> steps;

    if (! advanceGains (numSamples, steps) || block.hasBeenCleared() || numSamples < 1)
        return;

    for (int channel = 0; channel < juce::jmin (block.getNumChannels(), (int) steps.size()); ++channel)
    {
        const auto [start, end] = steps[(size_t) channel];
        auto* samples = block.getWritePointer (channel);

        if (juce::approximatelyEqual (end, start))
        {
            for (int k = 0; k < numSamples; ++k)
                samples[k] = finiteOrZero (samples[k] * start);
        }
        else
        {
            const auto delta = end - start;

            for (int k = 0; k < numSamples; ++k)
                samples[k] = finiteOrZero (samples[k] * (start + (float) k * delta / (float) numSamples));
        }
    }
}
