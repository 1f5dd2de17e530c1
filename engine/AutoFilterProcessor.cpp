#include "AutoFilterProcessor.h"
#include "core/GlobalConstants.h"

namespace
{
    // The cutoff's control puts 6 kHz at its centre: the detector mostly wants the upper mids.
    constexpr float freqCentreHz = 6000.0f;
}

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

void AutoFilterProcessor::prepare (double, int) {}

void AutoFilterProcessor::process (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

void AutoFilterProcessor::processDetectorSignal (juce::AudioBuffer<float>& detectorSignal, juce::MidiBuffer& midi)
{
    if (! (getSampleRate() > 0.0) || detectorSignal.getNumSamples() == 0)
        return;

    processMidiAndAutomation (detectorSignal.getNumSamples(), midi);
    process (detectorSignal, midi);
}

juce::Component* AutoFilterProcessor::createUI()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
