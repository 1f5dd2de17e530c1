#pragma once

#include <atomic>
#include <bit>
#include "engine/FFTProcessor.h"
#include "engine/WaveGenProcessor.h"
#include "dsp/DetectorEqualiser.h"
#include "framework/InternalPlugin.h"

/**
    The filter processor that the compressor runs as its detector equaliser: it only ever shapes
    what the detector hears, never the audio itself.

    One biquad (DetectorEqualiser: nine RBJ designs, parameter changes gliding over 1024
    samples), an LFO (WaveGenProcessor) that can sweep its cutoff by up to 0.3 of the "Freq"
    control either way, and an analyser (FFTProcessor) that listens to the filtered signal.

    Its parameters, in array order:
    - 0: a proxy of the base's enable parameter ("intPlugEnabled");
    - 1: a proxy of the base's "Mix";
    - 2: "Freq", 20..20000 Hz on the mel scale, centred on 6 kHz: the cutoff;
    - 3: "Res", 0.1..2: the design's third parameter, see DetectorEqualiser (Q, bandwidth, or the
      shelf's linear gain);
    - 4..7: "LFO Freq", "LFO Amp" (shown "LFO %"), "LFO Warp" ("Warp") and "LFO Phase" ("Phase"),
      linked to the LFO's first four parameters.

    The compressor mirrors parameters 0, 2 and 3 in its own array, so the host automates the
    equaliser through the compressor; the LFO's are not host parameters of the compressor.

    Extra state: "filterType" (1..9) and the LFO's whole state as the first child.

    Threads: the design, cutoff and "Res" reach the filter through the equaliser's atomics, so
    setFilterType and parameter changes on any thread never touch what the audio thread filters
    with; the audio thread switches its one filter to a new design itself.
*/
class AutoFilterProcessor : public InternalPlugin
{
public:
    enum ParameterIndex
    {
        enableIndex   = 0,
        mixIndex      = 1,
        freqIndex     = 2,
        resIndex      = 3,
        lfoFreqIndex  = 4,
        lfoAmpIndex   = 5,
        lfoWarpIndex  = 6,
        lfoPhaseIndex = 7,
        numParameters
    };

    /** filterType values, as the type chooser lists them. */
    enum FilterType
    {
        lowPass = 1, highPass, bandPass1, bandPass2, bandStop, lowShelf, highShelf, bandShelf, allPass
    };

    /** Builds the parameters, a low pass at "Freq" with Q from "Res", and registers them.
        Message thread. */
    AutoFilterProcessor();
    ~AutoFilterProcessor() override;

    /** "AutoFilter". */
    const juce::String getName() const override;
    void releaseResources() override;

    /** Stores the play head when it is not null and hands it to the LFO and the analyser. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    /** The filter's sample rate and a cleared filter; the work buffer; the LFO and analyser
        prepared alike. */
    void prepare (double sampleRate, int samplesPerBlock) override;

    /** Clears the filter's state (at the start of the next block). */
    void reset() override;

    /** As a processor of its own: the first two channels (one for a mono block) go through the
        LFO sweep, the filter and the analyser. Blocks longer than prepared go through in pieces
        of the work buffer's length. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** What the compressor runs on its detector signal each block, in place of a whole
        processBlock: the automation and MIDI stepping of this processor's own parameters, then
        the sweep, the filter and the analyser's own hook. Levels, CPU load, the dry copy and the
        rest of the base's block work belong to a processor the host runs, not to one inside
        another's detector. Audio thread. */
    void processDetectorSignal (juce::AudioBuffer<float>& detectorSignal, juce::MidiBuffer& midi);

    /** The same for channels given as pointers (at most 2 are filtered), with no buffer to set
        up and tear down each block. */
    void processDetectorSignal (float* const* channels, int numChannels, int numSamples, juce::MidiBuffer& midi);

    /** The equaliser's editor (the response pad, the LFO's pad and a slider per parameter) at
        500 x 312; JUCE's generic editor where no views are installed. */
    juce::Component* createUI() override;

    /** Writes "filterType" and the LFO's state (as child 0). */
    void saveExtraState (juce::ValueTree stateTree) override;

    /** Reads "filterType" (1, a low pass, when missing or unusable), sets that type, and lets
        the LFO restore itself from its child. */
    void loadExtraState (juce::ValueTree stateTree) override;

    /** The LFO's parameters from its child, before the restore that reads this processor's
        returns. */
    void readNestedParameters (juce::ValueTree stateTree) override;

    /** "Freq" and "Res" reach the filter; any change sends a change message. */
    void parameterValueChanged (int parameterIndex, float newValue) override;

    //==============================================================================
    /** Types 1..9 choose the design (a new design keeps the sample rate and cutoff, and takes
        "Res" through the one mapping); anything else keeps the design. Either way the cutoff
        and "Res" are applied again, a change message goes out and the filter starts reset.
        Any thread. */
    void setFilterType (int type);
    int getFilterType() const noexcept      { return filterType.load(); }

    /** The magnitude of the response the filter is moving to, at a frequency in Hz, for the
        editor's response pad. Any thread. */
    double getMagnitudeResponse (double hz) const noexcept    { return equaliser.getMagnitudeResponse (hz); }

    /** The cutoff the LFO sweep wrote last, in Hz (0 before the first sweep). */
    float getLastCutoff() const noexcept    { return lastCutoff; }

    const DetectorEqualiser& getEqualiser() const noexcept    { return equaliser; }

    /** Gives the LFO the values it was built with and the filter a low pass: what a state
        without the equaliser's own part gives. */
    void restoreDefaultTypeAndLfo();

    FFTProcessor analyser;
    WaveGenProcessor lfo;

    static const juce::Identifier filterTypeProperty;

private:
    static BusesProperties stereoInAndOut();

    void filterInPlace (float* const* channels, int numChannels, int numSamples, juce::MidiBuffer& midi) noexcept;
    void sweepCutoff (int numSamples) noexcept;
    void followParameters() noexcept;
    void applyFrequencyAndResonance();

    /** One value through one of a range's mappings, kept while the value and the range stay:
        the cutoff's range maps through std::function and powf, and the sweep's input rarely
        moves between blocks (never while its depth is 0, when the control's own cutoff is kept
        whole). Audio thread only. */
    class KeptMapping
    {
    public:
        template <typename Map>
        float get (const juce::NormalisableRange<float>& range, float x, Map&& map) noexcept
        {
            // Compared as bits: -0 is not 0 to every mapping, and NaN is never equal to itself.
            if (&range != keptRange || range.start != start || range.end != end || range.skew != skew
                || std::bit_cast<juce::uint32> (x) != input)
            {
                keptRange = &range;
                start = range.start;
                end = range.end;
                skew = range.skew;
                input = std::bit_cast<juce::uint32> (x);
                output = map (range, x);
            }

            return output;
        }

    private:
        const juce::NormalisableRange<float>* keptRange = nullptr;
        float start = 0.0f, end = 0.0f, skew = 0.0f, output = 0.0f;
        juce::uint32 input = 0;
    };

    std::atomic<int> filterType { lowPass };
    juce::AudioBuffer<float> workBuffer;
    float lastCutoff = 0.0f;
    KeptMapping sweepBase, sweptCutoff, restingCutoff;

    /** What the sweep takes from the parameters: read when one moved (audio thread only). */
    struct SweepSettings
    {
        bool on = false;
        float amount = 0.0f, freq = 0.0f;
        const juce::NormalisableRange<float>* range = nullptr;
    } sweep;

    ParameterWatch parameterWatch;

    /** "Freq" and "Res" as the audio thread saw them last (audio thread only). */
    float lastFreqSeen = 0.0f, lastResSeen = 0.0f;
    MidiParam* freqParameter = nullptr;
    MidiParam* resParameter = nullptr;
    MidiParam* lfoAmpParameter = nullptr;
    DetectorEqualiser equaliser;
    std::vector<float> lfoInitialValues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoFilterProcessor)
};
