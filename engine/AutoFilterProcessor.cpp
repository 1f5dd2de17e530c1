#include "AutoFilterProcessor.h"
#include <cmath>
#include "core/GlobalConstants.h"
#include "core/StateValues.h"
#include "engine/EngineViews.h"

namespace
{
    // The cutoff's control puts 6 kHz at its centre: the detector mostly wants the upper mids.
    constexpr float freqCentreHz = 6000.0f;

    constexpr int initialWorkLength = 512;

    // At full "LFO Amp" the sweep moves the cutoff's control this far either way.
    constexpr float sweepDepth = 0.3f;

    // The sweep rewrites the cutoff only when it moved further than this, in Hz.
    constexpr float cutoffResolutionHz = 0.01f;
}

const juce::Identifier AutoFilterProcessor::filterTypeProperty { "filterType" };

juce::AudioProcessor::BusesProperties AutoFilterProcessor::stereoInAndOut()
{
    return BusesProperties()
               .withInput ("In", juce::AudioChannelSet::stereo(), true)
               .withOutput ("Out", juce::AudioChannelSet::stereo(), true);
}

AutoFilterProcessor::AutoFilterProcessor()
    : InternalPlugin (stereoInAndOut())
{
    uniqueId = 2;
    enableParam.setValueInternal (1.0f, false, 0.0);
    workBuffer.setSize (2, initialWorkLength);
    workBuffer.clear();

    params.add (new MidiParam (&enableParam));

    auto* mix = params.add (new MidiParam (&mixParam));
    mix->setDefaultValue (1.0f);

    // The cutoff keeps the mel mapping of the shared frequency range; the skew is stored for the
    // controls that draw the range.
    auto* freq = params.add (new MidiParam ("Freq", melFrequencyRange));
    freq->setFullRange (20.0f, 20000.0f);
    freq->setUnits ("Hz");
    freq->setUnnormalisedValue (8000.1f);
    freq->setSkewForCentre (freqCentreHz);
    freq->setDefaultValue (0.5f);

    auto* res = params.add (new MidiParam ("Res", { 0.0f, 1.0f }));
    res->setRange (0.1f, 2.0f);
    res->setUnnormalisedValue (1.0f);
    res->setDefaultValue (0.5f);

    // The LFO's first four parameters, shared value objects under names of their own.
    for (auto [name, index, shownAs] : { std::tuple { "LFO Freq",  (int) WaveGenProcessor::freqIndex,  "LFO Freq" },
                                         std::tuple { "LFO Amp",   (int) WaveGenProcessor::ampIndex,   "LFO %" },
                                         std::tuple { "LFO Warp",  (int) WaveGenProcessor::warpIndex,  "Warp" },
                                         std::tuple { "LFO Phase", (int) WaveGenProcessor::phaseIndex, "Phase" } })
    {
        auto* link = params.add (new MidiParam (name, lfo.getParam (index)));
        link->setName (shownAs);
    }

    freqParameter = freq;
    resParameter = res;
    lfoAmpParameter = params.getUnchecked (lfoAmpIndex);
    lastFreqSeen = freq->getUnnormalisedValue();
    lastResSeen = res->getUnnormalisedValue();

    for (const auto* watched : { freq, res, lfoAmpParameter, &lfo.enableParam })
        parameterWatch.add (watched);

    params.getUnchecked (lfoWarpIndex)->setDefaultValue (0.5f);
    params.getUnchecked (lfoPhaseIndex)->setDefaultValue (0.5f);

    lfo.oscillator.setWaveType (BlepOscillator::sineWaveType);
    lfo.enableParam.setValueInternal (1.0f, false, 0.0);

    for (int index = 0; index < lfo.getNumParams(); ++index)
        lfoInitialValues.push_back (lfo.getParam (index)->getValue());

    equaliser.setSampleRate (44100.0);
    equaliser.setFrequency (8000.0);
    setFilterType (lowPass);

    registerParameters();
}

AutoFilterProcessor::~AutoFilterProcessor()
{
    stopBackgroundThreads();
}

const juce::String AutoFilterProcessor::getName() const
{
    return "AutoFilter";
}

void AutoFilterProcessor::releaseResources() {}

void AutoFilterProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead == nullptr)
        return;

    InternalPlugin::setPlayHead (newPlayHead);
    lfo.setPlayHead (newPlayHead);
    analyser.setPlayHead (newPlayHead);
}

void AutoFilterProcessor::prepare (double sampleRate, int samplesPerBlock)
{
    equaliser.setSampleRate (sampleRate);
    equaliser.requestReset();

    workBuffer.setSize (2, std::max (1, samplesPerBlock));
    workBuffer.clear();

    analyser.prepareToPlay (sampleRate, samplesPerBlock);
    lfo.prepareToPlay (sampleRate, samplesPerBlock);
}

void AutoFilterProcessor::reset()
{
    equaliser.requestReset();
}

void AutoFilterProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto numChannels = std::min (2, buffer.getNumChannels());

    if (! (getSampleRate() > 0.0) || numChannels == 0)
        return;

    // Blocks longer than prepared go through in pieces: the work buffer never grows here.
    const auto capacity = workBuffer.getNumSamples();

    for (int start = 0; start < buffer.getNumSamples(); start += capacity)
    {
        const auto n = std::min (capacity, buffer.getNumSamples() - start);

        for (int channel = 0; channel < numChannels; ++channel)
            workBuffer.copyFrom (channel, 0, buffer, channel, start, n);

        // A mono block's second work channel is filtered too, but never copied back.
        filterInPlace (workBuffer.getArrayOfWritePointers(), 2, n, midi);

        for (int channel = 0; channel < numChannels; ++channel)
            buffer.copyFrom (channel, start, workBuffer, channel, 0, n);
    }
}

void AutoFilterProcessor::processDetectorSignal (juce::AudioBuffer<float>& detectorSignal, juce::MidiBuffer& midi)
{
    processDetectorSignal (detectorSignal.getArrayOfWritePointers(), detectorSignal.getNumChannels(),
                           detectorSignal.getNumSamples(), midi);
}

void AutoFilterProcessor::processDetectorSignal (float* const* channels, int numChannels, int numSamples, juce::MidiBuffer& midi)
{
    if (! (getSampleRate() > 0.0) || numSamples <= 0 || numChannels <= 0)
        return;

    processMidiAndAutomation (numSamples, midi);
    filterInPlace (channels, numChannels, numSamples, midi);
}

void AutoFilterProcessor::followParameters() noexcept
{
    // The compressor's copies of "Freq" and "Res" share these parameters' values, but their
    // listeners hear of a host's change only through the message thread: the audio thread
    // looks for itself, so automation reaches the filter in the block it arrives in.
    if (const auto freq = freqParameter->getUnnormalisedValue(); freq != lastFreqSeen)
    {
        lastFreqSeen = freq;

        if (freq != 0.0f)
            equaliser.setFrequency (freq);
    }

    if (const auto res = resParameter->getUnnormalisedValue(); res != lastResSeen)
    {
        lastResSeen = res;
        equaliser.setResonance (res);
    }
}

void AutoFilterProcessor::filterInPlace (float* const* channels, int numChannels, int numSamples, juce::MidiBuffer& midi) noexcept
{
    // The parameters the filter and its sweep take, read again only after one moved.
    if (parameterWatch.moved() != 0)
    {
        followParameters();
        sweep.on = lfo.enableParam.getUnnormalisedValue() != 0.0f;
        sweep.amount = lfoAmpParameter->getNormalisedValue();
        sweep.freq = freqParameter->getUnnormalisedValue();
        sweep.range = &freqParameter->getNormalisableRange();
    }

    sweepCutoff (numSamples);
    equaliser.process (channels, numChannels, numSamples);

    // Only the analyser's own hook: it listens and changes nothing, and serves only its
    // displays, so it hears nothing while none shows it.
    if (analyser.audioNode.isDisplayed())
    {
        juce::AudioBuffer<float> filtered (channels, std::min (numChannels, 2), numSamples);
        analyser.process (filtered, midi);
    }
}

void AutoFilterProcessor::sweepCutoff (int numSamples) noexcept
{
    if (! sweep.on)
        return;

    const auto& range = *sweep.range;

    // The cutoff parameter's getNormalisedValue(), and that position moved by the wave.
    const auto baseOf = [] (const auto& r, float hz) { return r.convertTo0to1 (r.snapToLegalValue (hz)); };
    const auto positionOf = [] (float base, float wave)
    {
        const auto u = juce::jlimit (0.0f, 1.0f, wave * sweepDepth + base);
        return std::isfinite (u) ? u : 0.0f;
    };
    const auto toHz = [] (const auto& r, float position) { return r.convertFrom0to1 (position); };

    auto v = 0.0f;

    if (sweep.amount != 0.0f)
    {
        const auto l = lfo.getNextValue (numSamples) * sweep.amount;
        v = sweptCutoff.get (range, positionOf (sweepBase.get (range, sweep.freq, baseOf), l), toHz);
    }
    else
    {
        // At no depth the wave moves nothing, so it is not read, and the cutoff is the control's
        // own, mapped once while the control and its range stay. The LFO still moves on, so that
        // turning the depth up later finds it where it would have been (a random walk included).
        lfo.advance (numSamples);
        v = restingCutoff.get (range, sweep.freq, [&] (const auto& r, float hz) { return toHz (r, positionOf (baseOf (r, hz), 0.0f)); });
    }

    if (std::abs (v - lastCutoff) > cutoffResolutionHz)
    {
        lastCutoff = v;
        equaliser.setFrequency (v);
    }
}

juce::Component* AutoFilterProcessor::createUI()
{
    auto* views = EngineViews::get();

    if (views == nullptr)
        return new juce::GenericAudioProcessorEditor (*this);

    // The editor lays itself out at 500 x 250; the room it gets here is taller.
    auto* ui = views->createFilterEditor (*this);
    ui->setSize (500, 312);
    return ui;
}

//==============================================================================
void AutoFilterProcessor::setFilterType (int type)
{
    // A type outside the nine keeps the design, so the type saved and shown stays the one the
    // filter uses.
    if (type >= lowPass && type <= allPass)
        filterType = type;

    equaliser.setFilterType (type);
    applyFrequencyAndResonance();
    sendChangeMessage();
    equaliser.requestReset();
}

void AutoFilterProcessor::applyFrequencyAndResonance()
{
    equaliser.setFrequency (getParam (freqIndex)->getUnnormalisedValue());
    equaliser.setResonance (getParam (resIndex)->getUnnormalisedValue());
}

void AutoFilterProcessor::parameterValueChanged (int parameterIndex, float)
{
    if (parameterIndex == freqIndex)
    {
        // Read once, through the parameter: the message thread may link it to another value
        // object meanwhile, and without one it reads 0, which the filter never takes.
        const auto hz = getParam (freqIndex)->getUnnormalisedValue();

        if (hz == 0.0f)
            return;

        equaliser.setFrequency (hz);
    }
    else if (parameterIndex == resIndex)
    {
        // The same mapping as a type change: "Res" in its own units, through the equaliser.
        equaliser.setResonance (getParam (resIndex)->getUnnormalisedValue());
    }

    sendChangeMessage();
}

//==============================================================================
void AutoFilterProcessor::saveExtraState (juce::ValueTree stateTree)
{
    stateTree.setProperty (filterTypeProperty, filterType.load(), nullptr);

    // copyStateLocked takes only the LFO's state lock, never the message thread's: a host save
    // of the compressor comes through here while the message thread may wait for it.
    lfo.copyStateLocked (stateTree);
}

void AutoFilterProcessor::loadExtraState (juce::ValueTree stateTree)
{
    // An unusable type is a low pass, whatever design the filter had before the state came.
    const auto type = StateValues::readInt (stateTree, filterTypeProperty, lowPass);
    setFilterType (type >= lowPass && type <= allPass ? type : (int) lowPass);
    lfo.applyStateCopy (stateTree);
    sendChangeMessage();
}

void AutoFilterProcessor::readNestedParameters (juce::ValueTree stateTree)
{
    lfo.readStateCopyParameters (stateTree);
}

void AutoFilterProcessor::restoreDefaultTypeAndLfo()
{
    // The values the LFO was built with (not its parameters' defaults: "Tone Depth" starts at
    // the lower end of its range, not at its default), and the oscillator's defaults.
    for (int index = 0; index < (int) lfoInitialValues.size(); ++index)
        if (auto* p = lfo.getParam (index))
            p->setValueNotifyingHost (lfoInitialValues[(size_t) index]);

    lfo.loadExtraState (juce::ValueTree (lfo.getIdentifierName()));
    setFilterType (lowPass);
}
