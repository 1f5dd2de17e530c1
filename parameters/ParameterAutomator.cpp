#include "ParameterAutomator.h"
#include <cmath>
#include "MidiParam.h"
#include "core/StateValues.h"
#include "SharedDataAccess.h"

namespace
{
    namespace StateIds
    {
        const juce::Identifier baseValue { "baseValue" },
                               enabled { "enabled" },
                               phase { "phase" },
                               skew { "automatorSkew" },
                               oscillatorSkew { "skew" },
                               depth { "automatorDepth" },
                               rate { "automatorRate" },
                               rateUnits { "automatorRateUnits" };
    }

    const juce::String measuresUnits { "meas" }, hertzUnits { "Hz" };

    constexpr double defaultBpm = 120.0;
    constexpr double defaultBeatsPerBar = 4.0;
    constexpr double shortestCycle = 1.0 / 256.0;

    constexpr float defaultDepth = 50.0f;
    constexpr float defaultCycleMeasures = 1.0f;

    ParameterValueObject* makeValue (float start, float end, const juce::String& units, float initial)
    {
        auto* v = new ParameterValueObject();
        v->setModeRange (0, { start, end });
        v->setUnits (units);
        v->setValue (initial);
        return v;
    }

    /** The rate: hertz in the plain set, a cycle length in measures in the beat set (active at
        first), whose control puts half a measure at its centre. */
    ParameterValueObject* makeRateValue()
    {
        auto* v = makeValue (0.1f, 10.0f, hertzUnits, defaultCycleMeasures);

        v->setModeRange (1, ParameterAutomator::measuresRange());
        v->setQIndex (ParameterAutomator::beatQuantisation);
        return v;
    }

    double clampTo (double x, double lo, double hi) noexcept
    {
        return std::max (lo, std::min (x, hi));
    }
}

juce::NormalisableRange<float> ParameterAutomator::measuresRange()
{
    juce::NormalisableRange<float> measures { 1.0f / 64.0f, 4.0f };
    measures.skew = std::log (0.5f) / std::log ((0.5f - measures.start) / (measures.end - measures.start));
    return measures;
}

double measuresToHertz (double measures, double bpm, double beatsPerBar)
{
    // Only a real tempo and metre count; a host that reports nonsense gets the defaults.
    if (! (bpm > 0.0) || ! std::isfinite (bpm))
        bpm = defaultBpm;

    if (! (beatsPerBar > 0.0) || ! std::isfinite (beatsPerBar))
        beatsPerBar = defaultBeatsPerBar;

    if (! (measures >= shortestCycle))
        return shortestCycle;

    return bpm / (beatsPerBar * 60.0) / measures;
}

//==============================================================================
ParameterAutomator::ParameterAutomator (MidiParam* targetToMove)
    : rangeValue (makeValue (0.0f, 100.0f, "%", defaultDepth)),
      freqValue (makeRateValue()),
      skewValue (makeValue (-100.0f, 100.0f, "%", 0.0f)),
      phaseValue (makeValue (-180.0f, 180.0f, juce::String (juce::CharPointer_UTF8 ("\xc2\xb0")), 0.0f)),
      sharedData (SharedDataAccess::getSharedData()),
      baseValue (targetToMove != nullptr ? targetToMove->getNormalisedValue() : 0.0f),
      target (targetToMove)
{
    // Prepared once, here, where nothing else uses the oscillator yet: preparing resizes its
    // display queue, which the audio thread and the waveform view use from then on. Its rate
    // only times the 50 ms glide of a phase change.
    oscillator.prepare ((float) SharedDataAccess::sampleRateOf (sharedData.get()));
    oscillator.setWaveType (BlepOscillator::sineWaveType);

    // The depth is read every block; the other three are followed as they change.
    freqValue->addListener (this);
    skewValue->addListener (this);
    phaseValue->addListener (this);
}

ParameterAutomator::~ParameterAutomator()
{
    if (running.load())
        numRunning.fetch_sub (1);

    freqValue->removeListener (this);
    skewValue->removeListener (this);
    phaseValue->removeListener (this);
    masterReference.clear();
}

//==============================================================================
bool ParameterAutomator::isRateInMeasures() const noexcept
{
    return freqValue->isBeatMode();
}

void ParameterAutomator::updateRate()
{
    updateRate (SharedDataAccess::bpmOf (sharedData.get()), SharedDataAccess::beatsPerBarOf (sharedData.get()));
}

void ParameterAutomator::updateRate (double bpm, double beatsPerBar) noexcept
{
    const auto sampleRate = SharedDataAccess::sampleRateOf (sharedData.get());

    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;

    const auto rate = (double) freqValue->getValue();
    const auto hz = isRateInMeasures() ? measuresToHertz (rate, bpm, beatsPerBar) : rate;

    oscillator.setFrequency ((float) (hz / sampleRate * juce::MathConstants<double>::twoPi));
}

void ParameterAutomator::process (int numSamples, juce::AudioPlayHead* playHead)
{
    if (target == nullptr || ! running.load())
        return;

    // The block's own tempo and metre where the host gives them, the shared transport's
    // otherwise; the rate follows them from this block on.
    double bpm = 0.0, beatsPerBar = 0.0;

    if (playHead != nullptr)
    {
        if (const auto position = playHead->getPosition())
        {
            bpm = position->getBpm().orFallback (0.0);

            if (const auto signature = position->getTimeSignature())
                beatsPerBar = (double) signature->numerator;
        }
    }

    if (! (bpm > 0.0))
        bpm = SharedDataAccess::bpmOf (sharedData.get());

    if (! (beatsPerBar > 0.0))
        beatsPerBar = SharedDataAccess::beatsPerBarOf (sharedData.get());

    updateRate (bpm, beatsPerBar);
    oscillator.advance (juce::jmax (0, numSamples));

    const auto wave = oscillator.waveShape (oscillator.warpPhase (oscillator.getPhase()));
    const auto depth = juce::jlimit (0.0f, 100.0f, rangeValue->getValue());
    const auto normalised = juce::jlimit (0.0f, 1.0f, depth / 100.0f * (wave * 0.5f) + baseValue.load());

    // The swing is in the target's normalised values, which its range maps to values in its
    // own way (a skew, or mapping functions of its own).
    target->setValueFromProportion (target->normalisedToProportion (normalised));
}

//==============================================================================
void ParameterAutomator::setBaseValue (float normalised)
{
    if (std::isnan (normalised))
        return;

    normalised = juce::jlimit (0.0f, 1.0f, normalised);

    if (baseValue.load() != normalised)
        baseValue.store (normalised);
}

void ParameterAutomator::setRunning (bool shouldRun)
{
    if (running.exchange (shouldRun) == shouldRun)
        return;

    numRunning.fetch_add (shouldRun ? 1 : -1);

    if (shouldRun)
        updateRate();

    sendChangeMessage();
}

void ParameterAutomator::valueObjectChanged (ParameterValueObject* changed)
{
    if (changed == freqValue.get())
        updateRate();
    else if (changed == skewValue.get())
        oscillator.setSkew (skewValue->getValue() / 100.0f);
    else if (changed == phaseValue.get())
        oscillator.setPhaseOffsetTarget (phaseValue->getValue() / 180.0f * juce::MathConstants<float>::pi);
}

//==============================================================================
void ParameterAutomator::writeState (juce::ValueTree tree) const
{
    if (! tree.isValid())
        return;

    tree.setProperty (StateIds::baseValue, (double) baseValue.load(), nullptr)
        .setProperty (StateIds::enabled, target != nullptr && running.load(), nullptr)
        .setProperty (StateIds::phase, (double) phaseValue->getValue(), nullptr)
        .setProperty (StateIds::skew, (double) skewValue->getValue(), nullptr)
        .setProperty (StateIds::depth, (double) rangeValue->getValue(), nullptr)
        .setProperty (StateIds::rate, (double) freqValue->getValue(), nullptr)
        .setProperty (StateIds::rateUnits, isRateInMeasures() ? measuresUnits : hertzUnits, nullptr);

    // The oscillator's "skew" is its own (the percentage / 100); the automator's has its own key.
    oscillator.saveState (tree);
}

void ParameterAutomator::readState (const juce::ValueTree& tree)
{
    using namespace StateValues;

    const auto enabled = readFlag (tree, StateIds::enabled, false);
    setBaseValue ((float) clampTo (readNumber (tree, StateIds::baseValue, 0.5), 0.0, 1.0));

    // The set first: the rate is a value of that set's range.
    freqValue->setQIndex (readText (tree, StateIds::rateUnits, measuresUnits) == hertzUnits ? 0 : beatQuantisation);

    const auto rates = freqValue->getCurrentEnds();
    freqValue->setValue ((float) clampTo (readNumber (tree, StateIds::rate, defaultCycleMeasures), rates.start, rates.end));
    rangeValue->setValue ((float) clampTo (readNumber (tree, StateIds::depth, defaultDepth), 0.0, 100.0));
    phaseValue->setValue ((float) clampTo (readNumber (tree, StateIds::phase, 0.0), -180.0, 180.0));

    // States from before the skew had a key of its own hold only the oscillator's, which is
    // the percentage / 100.
    auto skew = toNumber (tree.getProperty (StateIds::skew));

    if (! skew.has_value())
        if (const auto oscillatorSkew = toNumber (tree.getProperty (StateIds::oscillatorSkew)))
            skew = *oscillatorSkew * 100.0;

    skewValue->setValue ((float) clampTo (skew.value_or (0.0), -100.0, 100.0));

    oscillator.loadState (tree);

    // Nothing sets the oscillator's pitch offsets in an automator, so a saved state holds 1 and
    // 0; anything else would make it run at another rate than its rate value says.
    oscillator.setMasterPitchOffset (1.0f);
    oscillator.setToneOffset (0.0f);
    oscillator.setSkew (skewValue->getValue() / 100.0f);
    oscillator.setPhaseOffsetTarget (phaseValue->getValue() / 180.0f * juce::MathConstants<float>::pi);

    setRunning (enabled);
    updateRate();
    sendChangeMessage();
}
