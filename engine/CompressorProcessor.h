#pragma once

#include <array>
#include <atomic>
#include "engine/AutoFilterProcessor.h"
#include "dsp/CompressorEngine.h"
#include "dsp/FloatFifo.h"
#include "dsp/GainComputer.h"
#include "framework/InternalPlugin.h"

/** Milliseconds of a length given in measures. A tempo of exactly 0 counts as 120 bpm and a bar
    of exactly 0 beats as 4, so a transport that reports nothing still gives a usable time. */
double measuresToMs (double measures, double bpm, double beatsPerBar);

//==============================================================================
/**
    The plug-in's top processor: the one the plug-in entry creates for every insert.

    Buses: "In" (stereo), "Out" (stereo) and "Sidechain" (stereo, the second input bus); all
    enabled by default. Only these layouts are accepted, with the sidechain switched on or off:
    the signal path works on one stereo pair. The detector finds the sidechain's channels through
    the layout; with "Sidechain (3 & 4)" chosen and the bus off, or a block without its channels,
    it hears silence, as with a silent key.

    Parameters, in array (and host) order, see ParameterIndex. Rows 19 to 21 are linked copies of
    the detector equaliser's enable, "Freq" and "Res", and row 22 of this processor's own "Mix",
    so the host automates them through this processor.

    The signal path is a CompressorEngine. Once per block, process() fills the engine's settings
    from the parameters (through handles taken once, in the constructor), runs the engine, and
    publishes what it measured for the displays; the detector equaliser reshapes the detector
    signal through the engine's hook. Some values are cached (thresholdDb, ratio, attackMs,
    releaseMs, lookaheadMs, windowLength, knee): the latency and the times in measures need them
    off the audio thread; a prepared processor's parameterValueChanged refreshes them. The curve
    display reads the parameters themselves, which are current before anything is prepared.

    Routing fields (compressorMode, useMidSideMode, midCompBy, sideCompBy) are written by the
    editor's buttons and by loadExtraState, and saved with the state as "compressorMode",
    "midCompBy", "sideCompBy" and "useMidSideMode".

    Threads: the fields shared between the message thread (editor, displays) and the audio thread
    are atomics; a value read a block late costs nothing audible. The engine belongs to the audio
    thread; the curve display has its own gain computer.
*/
class CompressorProcessor : public InternalPlugin,
                            private CompressorEngine::DetectorHook,
                            private CompressorEngine::ChunkListener
{
public:
    enum ParameterIndex
    {
        preGainIndex        = 0,
        thresholdIndex      = 1,
        ratioIndex          = 2,
        attackIndex         = 3,
        releaseIndex        = 4,
        kneeIndex           = 5,
        lookaheadIndex      = 6,
        windowIndex         = 7,
        postGainIndex       = 8,
        autoMakeupIndex     = 9,
        sidechainIndex      = 10,
        midSideModeIndex    = 11,
        stereoLinkIndex     = 12,
        autoReleaseIndex    = 13,
        feedbackModeIndex   = 14,
        usePeakIndex        = 15,
        softClipIndex       = 16,
        saturationIndex     = 17,
        tanhSaturationIndex = 18,
        filterEnableIndex   = 19,
        filterFreqIndex     = 20,
        filterResIndex      = 21,
        mixIndex            = 22,
        numParameters       = 23
    };

    /** Builds the buses, the detector equaliser, the parameters and the history FIFOs, then
        registers the parameters with the host. Message thread. */
    CompressorProcessor();
    ~CompressorProcessor() override;

    //==============================================================================
    /** "Compressor". */
    const juce::String getName() const override;
    void releaseResources() override;

    /** Keeps the play head it has when given nullptr, and hands the call on to the detector
        equaliser. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    /** A stereo main input and a stereo main output, with the stereo sidechain or without it;
        nothing else. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Finds the sidechain's channels in the new layout (prepareToPlay comes here too). */
    void processorLayoutsChanged() override;

    /** Makes this the top-level instance, sizes the lookahead ring and the work buffers,
        prepares the detector equaliser and the detector, fills the caches and reports the
        lookahead as latency. The ring and the detector start empty. */
    void prepare (double sampleRate, int samplesPerBlock) override;

    /** Settles the PreGain and make-up ramps at their settings, as prepare does; the delays and
        the detector keep what they hold. */
    void reset() override;

    /** The compressor, in place, on a block of any length and channel count: fills the engine's
        settings, runs the engine, publishes the display values. While "Enabled" is off, channels
        0 and 1 only go through the lookahead delay (unchanged with no lookahead), so they stay in
        time with the dry signal and the ring stays current. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The base's bypassed path, after a copy of the block has gone through the lookahead, so
        that the ring holds the present audio when the host ends the bypass. */
    void passBypassedBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The gain change in dB (positive: a reduction) that the current settings give a linear
        level. Message thread: the audio thread's detector has its own gain computer. */
    float computeGain (float level);

    /** Rebuilds curvePath when curveDirty is set: the transfer curve over -60..0 dB on 100 x 60,
        0 dB at the top. Message thread. */
    void updateCurvePath();

    /** int (ms x sampleRate / 1000): the lookahead in whole samples, as delayed and as reported. */
    static int lookaheadSamples (float lookaheadMilliseconds, double sampleRate) noexcept;

    /** Samples between two history values at the given rate; an unusable rate counts as the
        default, and the interval is at least one sample. */
    static int historyInterval (double sampleRate, float valuesPerSecond) noexcept;

    /** The compressor's panel (CompressorUI, through EngineViews); JUCE's generic view of the
        parameters when no views are installed. */
    juce::Component* createUI() override;

    /** The host asks for the editor: reports the usage session (once per process, through a
        self-deleting adaptor), then builds the editor. */
    juce::AudioProcessorEditor* createEditor() override;

    /** Brings the caches (threshold, ratio, knee, lookahead, window, attack and release, the
        feedback switch) and the latency up to the restored values at once, so the first block
        after a restore or a preset plays them, whether or not the message thread has delivered
        the parameters' reports yet. */
    void parametersRestored() override;

    /** Reads "compressorMode", "midCompBy", "sideCompBy" and "useMidSideMode"; a missing or
        unusable property reads as 0 (or false), and a mode outside 0..3 as the nearest of them.
        Marks the curve dirty. The detector equaliser applies the rest of its child (filter type
        and LFO) before this returns; without one it is set as built (a low pass, the LFO at no
        depth). */
    void loadExtraState (juce::ValueTree stateTree) override;

    /** Writes the four routing fields into the tree, and the detector equaliser's state as a
        child. */
    void saveExtraState (juce::ValueTree stateTree) override;

    /** The detector equaliser's parameters (and its LFO's) from its child, read with the
        compressor's own before a restore returns; its filter type and the LFO's wave follow in
        loadExtraState, in the same load/save pass as the routing fields. */
    void readNestedParameters (juce::ValueTree stateTree) override;

    /** Refreshes the caches and the latency from the parameters' stored values (newValue is not
        used) and sends a change message. Audio thread for host automation, message thread for
        changes made inside the plug-in: the lookahead and the dry signal's delay follow in the
        same block, while the host hears of the latency, and the change listeners of the change,
        from the message thread (setLatencySamples, sendChangeMessage). Does nothing while the
        shared sample rate is 0. */
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** Sets the detector's mode (clamped to 0..3) and marks the curve dirty. */
    void setCompressorMode (int mode);

    //==============================================================================
    /** The signal path; audio thread (prepare: under the callback lock). */
    CompressorEngine engine;

    /** The equaliser in the detector path. */
    AutoFilterProcessor detectorFilter;

    /** Caches of the detector's parameters, in their own units (knee normalised 0..1). */
    std::atomic<float> thresholdDb { 0.0f }, ratio { 0.0f }, attackMs { 0.0f }, releaseMs { 0.0f },
                       lookaheadMs { 0.0f }, windowLength { 16.0f };

    std::atomic<float> knee { 0.0f };

    /** History per detector channel for the history graph: capacity 1000, opened with 500 values
        (-100 dB for the levels, 0 dB for the gain) so the graph starts on flat lines. */
    std::array<FloatFifo, 2> inputLevelFifos, outputLevelFifos, gainFifos;

    /** Samples since the last history value; the detector channels take their values at the
        same samples. */
    int displayCounter = 0;

    /** Output the detector signal instead of the audio. */
    std::atomic<bool> audition { false };

    /** History values per second; the history graph's zoom sets 100..2000. */
    std::atomic<float> displayRate { 200.0f };

    /** The transfer curve must be rebuilt. */
    std::atomic<bool> curveDirty { true };

    /** Level removed by the shaping stages. */
    std::atomic<float> clipLoss { 0.0f };

    /** The static transfer curve, drawn by the curve display; message thread. */
    juce::Path curvePath;

    /** Downward or upward compression or expansion. */
    std::atomic<GainComputer::Mode> compressorMode { GainComputer::downwardCompression };

    /** Mid/side instead of linked left/right. */
    std::atomic<bool> useMidSideMode { false };

    /** Which detector channel's gain scales the mid and the side signal (a saved number other
        than the three reads back unchanged and scales by nothing). */
    std::atomic<CompressorEngine::GainSource> midCompBy { CompressorEngine::detectorChannel0 },
                                              sideCompBy { CompressorEngine::noGain };

    /** Whether the detector hears the input or the compressed signal ("Feedback Mode"). */
    enum FeedbackMode : int
    {
        feedForward  = 0,
        feedbackLoop = 1
    };

    std::atomic<FeedbackMode> feedbackMode { feedForward };

    /** Figures for the displays. appliedGain: each detector channel's linear gain at the end of
        the last block, the reduction (or boost) the gain computer applies; 1 while switched off. */
    std::array<std::atomic<float>, 2> envDisplay { 0.0f, 0.0f };
    std::array<std::atomic<float>, 2> appliedGain { 1.0f, 1.0f };
    std::atomic<float> detInLevel { 0.0f }, postGainReductionLevel { 0.0f };

    //==============================================================================
    static constexpr int numCompressorModes = 4;

    static constexpr int historyCapacity = 1000;
    static constexpr int historyPrefill = 500;
    static constexpr float historyFloorDb = -100.0f;
    static constexpr float defaultDisplayRate = 200.0f;

    /** The transfer curve's points: x 0..99 for -60..0 dB. */
    static constexpr int curvePointCount = 100;
    static constexpr float curveDbPerStep = 0.6060606f;

private:
    static BusesProperties compressorBuses();

    void createParameters();
    void makeInitialValuesTheDefaults();
    void createHistory();
    void refreshCaches();
    void refreshTimes();
    void updateLatency (double sampleRate);
    float getStoredValue (int index);
    float getNormalisedValue (int index);

    /** What the block takes from the parameters themselves (the rest of the engine's settings
        comes from fields the parameters' listeners keep). */
    struct ParameterSettings
    {
        float preGain = 1.0f, postGain = 1.0f, stereoLink = 0.0f;
        std::array<float, OutputShaper::numStages> shaping {};
        bool sidechain = false, usePeak = false, automaticRelease = false, automaticMakeup = false;
        bool filterOn = false, enabled = true;
    };

    /** The parameters readParameterSettings reads, in the order of parameterWatch's bits; the
        processor's switch takes the bit after them. */
    static constexpr std::array<int, 11> settingsParameters { preGainIndex, postGainIndex, stereoLinkIndex, sidechainIndex,
                                                              softClipIndex, saturationIndex, tanhSaturationIndex, usePeakIndex,
                                                              autoReleaseIndex, autoMakeupIndex, filterEnableIndex };
    static constexpr int enableBit = (int) settingsParameters.size();

    /** The bit of parameterWatch that a parameter of settingsParameters has. */
    static constexpr int settingsBit (int index) noexcept
    {
        for (size_t i = 0; i < settingsParameters.size(); ++i)
            if (settingsParameters[i] == index)
                return (int) i;

        return enableBit;
    }

    /** Reads into p the settings of the parameters whose bits (see settingsBit) are set in
        moved. */
    void readParameterSettings (ParameterSettings& p, ParameterWatch::Mask moved) noexcept;

    /** Every setting, read now. */
    ParameterSettings readParameterSettings() noexcept
    {
        ParameterSettings p;
        readParameterSettings (p, ~ParameterWatch::Mask());
        return p;
    }

    /** Fills every one of the engine's settings from the parameters read and the fields, as
        they stand. */
    void fillEngineSettings (CompressorEngine::Settings&, const ParameterSettings&) noexcept;

    CompressorEngine::Settings makeEngineSettings (const ParameterSettings& p) noexcept
    {
        CompressorEngine::Settings s;
        fillEngineSettings (s, p);
        return s;
    }

    // The engine's hook and listener: the detector equaliser, and the history per chunk.
    void processDetectorSignal (const juce::dsp::AudioBlock<float>& detectorSignal) override;
    void chunkProcessed (const CompressorEngine& processed, int numSamples) override;

    void configureCurveComputer() noexcept;

    GainComputer curveComputer;      // message thread: the curve display's

    /** The parameters the audio thread reads every block, looked up once. */
    struct Handles
    {
        MidiParam* parameters[numParameters] {};
        MidiParam* operator[] (int index) const noexcept    { return parameters[index]; }
    } handles;

    /** A level's gain, worked out again only for a new level: the block's settings take the
        pre and post gains every block, and their powers are a fair share of a short block's
        fixed cost. Audio thread. */
    struct KeptGain
    {
        float db = 0.0f, gain = 1.0f;   // 0 dB is unity
    };

    KeptGain preGainKept, postGainKept;

    /** The parameters as the last block read them, each read again only after it moved: a
        block reads a dozen of them, each through its value object and range. Audio thread. */
    ParameterSettings blockParameters;
    ParameterWatch parameterWatch;
    static_assert (enableBit < ParameterWatch::maxParameters);

    /** The block's MIDI while the engine runs, for the detector equaliser's hook. */
    juce::MidiBuffer* blockMidi = nullptr;
    juce::MidiBuffer emptyMidi;

    /** Whether the history is fed this block (the shared transport plays) and its interval. */
    bool historyPlaying = false;
    int historyStep = 1;

    /** historyInterval of the rates it was last asked for, worked out again only when either
        moved (compared as bits): a short block has no division to spare for a figure that
        changes when the zoom or the device does. Audio thread. */
    struct KeptHistoryInterval
    {
        double sampleRate = 0.0;
        float valuesPerSecond = 0.0f;
        int samples = 1;   // historyInterval (0.0, 0.0f)

        int get (double newSampleRate, float newValuesPerSecond) noexcept;
    };

    KeptHistoryInterval keptHistoryInterval;

    /** The detector equaliser's switch, read once per block. */
    bool filterOn = false, filterWasOn = false;

    /** The first channel of the sidechain bus in the blocks process gets, or
        CompressorEngine::noSidechain while the bus is off; from the layout. */
    std::atomic<int> sidechainChannel { CompressorEngine::noSidechain };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorProcessor)
};
