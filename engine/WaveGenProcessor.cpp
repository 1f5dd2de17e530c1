#include "WaveGenProcessor.h"
#include <cmath>
#include <limits>
#include "engine/EngineViews.h"
#include "framework/MySharedData.h"
#include "parameters/ParameterAutomator.h"

namespace
{
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;

    const juce::Identifier stateChildType { "WaveGenProcessor" };

    constexpr double defaultBpm = 120.0;
    constexpr double fallbackSampleRate = 44100.0;
    constexpr int initialBlockSize = 1024;

    // A "Freq" in units nobody knows runs at this many measures per cycle.
    constexpr double fallbackMeasures = 0.5;

    /** The units "Freq" can run in; anything else is repaired when restored (loadExtraState). */
    bool isFrequencyUnit (ParameterUnits units) noexcept
    {
        switch (units)
        {
            case ParameterUnits::measures:
            case ParameterUnits::hertz:
            case ParameterUnits::seconds:
            case ParameterUnits::milliseconds:
            case ParameterUnits::semitones:
                return true;

            case ParameterUnits::decibels:
            case ParameterUnits::other:
                break;
        }

        return false;
    }

    /** 2 to the power of semitones / 12. */
    float semitonesToRatio (float semitones)
    {
        return (float) std::exp2 ((double) semitones / 12.0);
    }
}

double positionInBar (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position)
{
    if (! position.hasValue())
        return 0.0;

    if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm == 0.0)
        return 0.0;

    const auto signature = position->getTimeSignature();
    const auto beats = (double) juce::jlimit (2, 20, signature.hasValue() ? signature->numerator : 0);
    const auto ppq = position->getPpqPosition().orFallback (0.0);
    const auto x = std::fmod (ppq, beats) / beats;

    return x >= 0.0 && x < 1.0 ? x : 0.0;
}

//==============================================================================
juce::AudioProcessor::BusesProperties WaveGenProcessor::stereoInAndOut()
{
    return BusesProperties()
               .withInput ("In", juce::AudioChannelSet::stereo(), true)
               .withOutput ("Out", juce::AudioChannelSet::stereo(), true);
}

WaveGenProcessor::WaveGenProcessor()
    : InternalPlugin (stereoInAndOut())
{
    uniqueId = 9;
    enableParam.setValueInternal (1.0f, false, 0.0);

    // The owner restores this processor with its own state; it never loads "Default" by itself.
    stateRequested = true;

    oscillator.setRenderMode (BlepOscillator::bandLimitedMode);
    oscillator.setWaveType (BlepOscillator::sineWaveType);

    sizeWorkBuffer (initialBlockSize);

    auto add = [this] (const juce::String& name, float start, float end, const juce::String& units,
                       float initial, float defaultProportion, bool wholeNumbers)
    {
        auto* p = params.add (new MidiParam (name, { 0.0f, 1.0f }));
        p->setRange (start, end);
        p->setUnits (units);
        p->getValueObject()->isInteger = wholeNumbers;
        p->setUnnormalisedValue (initial);
        p->setDefaultValue (defaultProportion);
        return p;
    };

    auto* freq = add ("Freq", 0.1f, 10.0f, "Hz", 1.0f, 0.5f, false);
    freq->setSkew (0.5f);

    // The beat set: 1/64 to 2 measures per cycle, half a measure at the centre.
    juce::NormalisableRange<float> measures { 1.0f / 64.0f, 2.0f };
    measures.skew = std::log (0.5f) / std::log ((0.5f - measures.start) / (measures.end - measures.start));
    freq->setModeRange (1, measures);

    add ("Amp", 0.0f, 100.0f, "%", 100.0f, 1.0f, false);
    add ("Warp", -100.0f, 100.0f, "%", 0.0f, 0.5f, false)->setName ("Skew");
    add ("Phase", -180.0f, 180.0f, juce::String (juce::CharPointer_UTF8 ("\xc2\xb0")), 0.0f, 0.5f, true);
    add ("Tone", 0.0f, 24.0f, {}, 0.0f, 0.0f, true);

    auto* toneDepth = add ("Tone Depth", 4.0f, 128.0f, {}, 4.0f, 0.5f, true);
    toneDepth->setSkew (0.5f);
    appliedToneDepth = toneDepth->getUnnormalisedValue();

    add ("Pitch Offset", -24.0f, 24.0f, "semis", 0.0f, 0.5f, true);

    registerParameters();
}

WaveGenProcessor::~WaveGenProcessor()
{
    stopBackgroundThreads();
}

const juce::String WaveGenProcessor::getName() const
{
    return "LFO";
}

void WaveGenProcessor::releaseResources() {}

juce::AudioProcessorEditor* WaveGenProcessor::createEditor()
{
    if (auto* views = EngineViews::get())
        return views->createLfoEditor (*this);

    return new juce::GenericAudioProcessorEditor (*this);
}

juce::Component* WaveGenProcessor::createUI()
{
    return createEditor();
}

juce::Component* WaveGenProcessor::createGraph()
{
    if (auto* views = EngineViews::get())
        return views->createWaveGraph (*this);

    return nullptr;
}

void WaveGenProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    const auto first = getPlayHead() == nullptr;
    InternalPlugin::setPlayHead (newPlayHead);

    // Changes made before there was a play head were not followed.
    if (first && getPlayHead() != nullptr)
        applyParametersToOscillator();
}

//==============================================================================
void WaveGenProcessor::sizeWorkBuffer (int numSamples)
{
    numSamples = juce::jmax (1, numSamples);

    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != numSamples)
        workBuffer.setSize (2, numSamples);

    workBuffer.clear();
    workCapacity = numSamples;
}

void WaveGenProcessor::prepare (double sampleRate, int samplesPerBlock)
{
    sizeWorkBuffer (samplesPerBlock);
    setPlayConfigDetails (2, 2, sampleRate, samplesPerBlock);
    oscillator.prepare ((float) sampleRate);
    applyParametersToOscillator();
}

void WaveGenProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto n = buffer.getNumSamples();
    const auto numChannels = juce::jmin (2, buffer.getNumChannels());

    // Longer blocks than prepared for come in pieces: the work buffer never grows here.
    for (int start = 0; start < n; start += workCapacity)
    {
        const auto length = juce::jmin (workCapacity, n - start);
        renderBlock (length);

        for (int channel = 0; channel < numChannels; ++channel)
            buffer.copyFrom (channel, start, workBuffer, channel, 0, length);
    }
}

//==============================================================================
float WaveGenProcessor::getValueOf (int index)
{
    auto* p = getParam (index);
    return p != nullptr ? p->getUnnormalisedValue() : 0.0f;
}

double WaveGenProcessor::getFrequencyInHertz()
{
    auto* freq = getParam (freqIndex);

    if (freq == nullptr)
        return std::numeric_limits<double>::quiet_NaN();

    const auto v = (double) freq->getUnnormalisedValue();
    const auto units = freq->getUnitsCode();
    const auto& transport = sharedData->playHead;

    if (units == ParameterUnits::measures)
        return measuresToHertz (v, transport.getBpm(), (double) transport.getBeatsPerBar());

    if (units == ParameterUnits::hertz || units == ParameterUnits::seconds)
        return v;

    if (units == ParameterUnits::milliseconds)
        return v / 1000.0;

    if (units == ParameterUnits::semitones)
    {
        // A range of at most two octaves from 0 counts from middle C's octave below; wider
        // ranges hold MIDI note numbers.
        const auto range = freq->getCurrentEnds();
        const auto offset = range.start <= 0.0f && range.end <= 24.0f ? 60.0 : 0.0;

        // Cut toward zero to a whole note, but a value a rounding error below one (9 comes back
        // from its normalised form as 8.9999995) is that note.
        const auto x = v + offset;
        const auto note = std::trunc (x + (x >= 0.0 ? 1.0e-3 : -1.0e-3));
        return 440.0 * std::exp2 ((note - 69.0) / 12.0);
    }

    // Anything else was repaired to measures when it was restored (loadExtraState).
    return measuresToHertz (fallbackMeasures, transport.getBpm(), (double) transport.getBeatsPerBar());
}

void WaveGenProcessor::updateFrequency()
{
    const auto sharedRate = sharedData->audioSetup.sampleRate.load();

    if (sharedRate == 0.0 || getPlayHead() == nullptr)
        return;

    const auto f = getFrequencyInHertz();

    if (std::isnan (f))
        return;

    const auto rate = sharedRate > 0.0 && std::isfinite (sharedRate) ? sharedRate : fallbackSampleRate;
    oscillator.setFrequency ((float) (twoPi * juce::jlimit (0.001, 20000.0, f) / rate));
}

float WaveGenProcessor::getOutputGain()
{
    auto* amp = getParam (ampIndex);

    if (amp == nullptr)
        return 0.0f;

    float g;

    if (amp->getUnitsCode() == ParameterUnits::decibels)
    {
        const auto db = amp->getUnnormalisedValue();
        g = db > -100.0f ? juce::Decibels::decibelsToGain (db) : 0.0f;
    }
    else
    {
        g = amp->getNormalisedValue();
    }

    return std::isfinite (g) ? juce::jlimit (0.0f, 1.0f, g) : 0.0f;
}

void WaveGenProcessor::renderBlock (int n)
{
    n = juce::jmin (n, workCapacity);

    if (n <= 0)
        return;

    updateFrequency();

    const auto position = sharedData->playHead.getPosition();
    lastBpm = position->getBpm().orFallback (defaultBpm);

    const auto playing = position->getIsPlaying();

    if (playing && ! wasPlaying)
        syncToPlayHead (*position);

    wasPlaying = playing;

    // Within the room made in prepare: no allocation. (Keeping the content would reallocate
    // whenever the length grows, and the buffer is cleared anyway.)
    if (workBuffer.getNumSamples() != n)
        workBuffer.setSize (2, n, false, false, true);

    workBuffer.clear();
    oscillator.renderBlock (workBuffer, n);

    const auto gain = getOutputGain();
    workBuffer.applyGainRamp (0, n, lastAmp, gain);
    lastAmp = gain;
}

float WaveGenProcessor::getNextValue (int n)
{
    followTempoAndAdvance (n);
    return oscillator.waveShape (oscillator.warpPhase (oscillator.getPhase()));
}

void WaveGenProcessor::advance (int n)
{
    // The random walk takes a step at every read, so its read is part of its course.
    if (oscillator.getWaveType() == BlepOscillator::randomWalkWaveType)
        getNextValue (n);
    else
        followTempoAndAdvance (n);
}

void WaveGenProcessor::followTempoAndAdvance (int n)
{
    const auto bpm = sharedData->playHead.getBpm();

    if (bpm != lastBpm)
    {
        updateFrequency();
        lastBpm = bpm;
    }

    oscillator.advance (n);
}

void WaveGenProcessor::syncToPlayHead (const juce::AudioPlayHead::PositionInfo& position)
{
    auto* freq = getParam (freqIndex);

    if (! position.getIsPlaying() || freq == nullptr || freq->getUnitsCode() != ParameterUnits::measures)
        return;

    const auto x = positionInBar (position);
    const auto bpm = position.getBpm().orFallback (defaultBpm);

    // The bar's length in quarter notes as positionInBar counts it, so x times it is the
    // stretch of the bar that has passed.
    const auto signature = position.getTimeSignature();
    const auto beats = (double) juce::jlimit (2, 20, signature.hasValue() ? signature->numerator : 0);
    const auto rate = sharedData->audioSetup.sampleRate.load();
    const auto samplesIntoBar = x > 0.0 && bpm > 0.0 ? rate * beats * 60.0 / bpm * x : 0.0;

    const auto target = std::fmod (samplesIntoBar * (double) oscillator.getToneIncrement()
                                       + (double) oscillator.getPhaseOffsetTarget(), twoPi);

    auto distance = target - std::fmod ((double) oscillator.getPhase(), twoPi);

    if (distance < 0.0)
        distance += twoPi;

    const auto master = (double) oscillator.getCurrentFrequency();

    if (! std::isfinite (distance) || ! (master > 0.0))
        return;

    oscillator.advance ((int) juce::jmin (distance / master, (double) maxSyncSamples));
}

//==============================================================================
void WaveGenProcessor::applyParameter (int index)
{
    const auto value = getValueOf (index);

    switch (index)
    {
        case freqIndex:
            updateFrequency();
            break;

        case warpIndex:
            oscillator.setSkew (value / 100.0f);
            break;

        case phaseIndex:
            oscillator.setPhaseOffsetTarget (value / 180.0f * juce::MathConstants<float>::pi);
            break;

        case toneIndex:
            oscillator.setHardSync (true);
            oscillator.setToneOffset (value);
            updateFrequency();
            break;

        case toneDepthIndex:
            if (appliedToneDepth.exchange (value) != value)
                oscillator.setBlepOvertoneDepth (value);

            break;

        case pitchOffsetIndex:
            // The tone keeps its distance above the master; the rate follows at the next update.
            oscillator.setMasterPitchOffset (semitonesToRatio (value));
            break;

        default:
            break;   // "Amp" is read by every render
    }
}

void WaveGenProcessor::applyParametersToOscillator()
{
    // The master first: the tone is set relative to it. "Tone Depth" reaches the oscillator
    // only when it is changed: until then the oscillator keeps its own scale (or the restored
    // one), as it always has.
    oscillator.setMasterPitchOffset (semitonesToRatio (getValueOf (pitchOffsetIndex)));
    oscillator.setToneOffset (getValueOf (toneIndex));
    oscillator.setSkew (getValueOf (warpIndex) / 100.0f);
    oscillator.setPhaseOffsetTarget (getValueOf (phaseIndex) / 180.0f * juce::MathConstants<float>::pi);
    updateFrequency();
}

void WaveGenProcessor::parameterValueChanged (int parameterIndex, float)
{
    if (getPlayHead() == nullptr)
        return;

    applyParameter (parameterIndex);
    sendChangeMessage();
}

//==============================================================================
void WaveGenProcessor::saveExtraState (juce::ValueTree stateTree)
{
    auto child = stateTree.getOrCreateChildWithName (stateChildType, nullptr);
    oscillator.saveState (child);
}

void WaveGenProcessor::loadExtraState (juce::ValueTree stateTree)
{
    oscillator.loadState (stateTree.getOrCreateChildWithName (stateChildType, nullptr));

    // A "Freq" restored in units the LFO does not know runs in its beat set from now on, at half
    // a measure per cycle (the set's centre); done here, since the audio thread never writes a
    // parameter's units.
    if (auto* freq = getParam (freqIndex))
    {
        if (! isFrequencyUnit (freq->getUnitsCode()))
        {
            freq->setUnits ("Hz");
            freq->setQIndex (ParameterAutomator::beatQuantisation);
            freq->setValueInternal (0.5f, false, 0.0);
        }
    }

    // The restored parameters are the settings; the oscillator's own keys may be older.
    applyParametersToOscillator();
    sendChangeMessage();
}
