#pragma once

#include "framework/InternalPlugin.h"

/**
    The filter processor that the compressor runs as its detector equaliser: it only ever shapes
    what the detector hears, never the audio itself.

    Its parameters, in array order:
    - 0: a proxy of the base's enable parameter ("intPlugEnabled");
    - 1: a proxy of the base's "Mix";
    - 2: "Freq", 20..20000 Hz on the mel scale, centred on 6 kHz;
    - 3: "Res", 0.1..2.

    The compressor mirrors parameters 0, 2 and 3 in its own array, so the host automates the
    equaliser through the compressor.

    For now the processor passes blocks through untouched: the filter, its LFO sweep and its
    analyser are not built yet.
*/
class AutoFilterProcessor : public InternalPlugin
{
public:
    enum ParameterIndex
    {
        enableIndex = 0,
        mixIndex    = 1,
        freqIndex   = 2,
        resIndex    = 3
    };

    /** Builds the parameters and registers them. Message thread. */
    AutoFilterProcessor();
    ~AutoFilterProcessor() override;

    /** "AutoFilter". */
    const juce::String getName() const override;
    void releaseResources() override;

    void prepare (double sampleRate, int samplesPerBlock) override;
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** What the compressor runs on its detector signal each block, in place of a whole
        processBlock: the automation and MIDI stepping of this processor's own parameters, then
        the filter. Levels, CPU load, the dry copy and the rest of the base's block work belong to
        a processor the host runs, not to one inside another's detector. Audio thread. */
    void processDetectorSignal (juce::AudioBuffer<float>& detectorSignal, juce::MidiBuffer& midi);

    /** A generic view of the parameters until the equaliser's own panel exists. */
    juce::Component* createUI() override;

private:
    static BusesProperties stereoInAndOut();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoFilterProcessor)
};
