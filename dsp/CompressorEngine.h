#pragma once

#include <array>
#include <juce_dsp/juce_dsp.h>
#include "DynamicsDetector.h"
#include "RingDelay.h"
#include "MakeupGain.h"
#include "OutputShaper.h"

/**
    The compressor's signal path on its own: everything between the block the plug-in receives
    and the block it hands to the dry/wet stage, with no parameters, data folders, shared
    services or message thread behind it. The processor that owns it fills a Settings once per
    block from its parameters, runs the engine and publishes what the engine measured.

    In process order:
    1. the detector pair's input levels (before PreGain), for the meters and automatic make-up;
    2. PreGain on every channel, gliding to a new setting (as the detector's threshold, ratio and
       knee do) over DynamicsDetector::curveGlideSeconds;
    3. the detector signal: the pair linked by the stereo link, or mid and side;
    4. the detector hook, which may reshape the detector signal (the detector equaliser);
    5. the detector (DynamicsDetector): one gain per sample and detector channel;
    6. the lookahead delay of channels 0 and 1 (and of the make-up reference beside them);
    7. the gain stage, left/right or mid/side;
    8. make-up gain (PostGain or automatic), the shaping stages, audition;
    9. recovery from NaN or infinity: the block comes out silent and nothing broken stays.

    The detector pair is channels 0 and 1 (Settings::sidechainChannel is mainPair), or the
    sidechain's pair that Settings::sidechainChannel names. A sidechain the block does not have
    (the host gives none, or its bus is off) keys the detector with silence, as a silent key does:
    a ducker without its key leaves the track alone instead of ducking it under itself. Channels
    beyond 1 that are not the pair only take PreGain and the gain of their detector channel, as
    any channel does in left/right mode.

    prepare() allocates; process() never does and takes any block length (longer blocks than
    prepared go through in chunks), any channel count up to maxChannels, and NaN or infinity.
*/
class CompressorEngine
{
public:
    static constexpr int maxChannels = 8;

    /** The work buffers hold at least this many samples, so a host that announces tiny blocks
        does not make every longer block go through in tiny chunks. */
    static constexpr int minimumWorkLength = 512;

    /** A change of lookahead crossfades from the old delay to the new one over this time. */
    static constexpr double lookaheadCrossfadeSeconds = 0.005;

    /** Everything the engine reads from the outside, in the units it works in. A plain value:
        the owner fills it once per block. */
    /** Which detector channel's gain scales the mid and the side signal in mid/side mode; saved
        states keep these numbers, and any other number scales by nothing, as noGain does. */
    enum GainSource : int
    {
        detectorChannel0 = 0,
        detectorChannel1 = 1,
        noGain           = 2
    };

    /** Settings::sidechainChannel when the main pair keys the detector. */
    static constexpr int mainPair = -1;

    /** Settings::sidechainChannel when the sidechain keys the detector but the host gives none:
        the detector hears silence. */
    static constexpr int noSidechain = -2;

    struct Settings
    {
        float preGain = 1.0f;              ///< linear
        float thresholdDb = -15.0f;
        float ratio = 0.5f;                ///< 0..1, the share of the distance from the threshold
        float knee = 0.5f;                 ///< 0..1
        float attackMs = 1.0f, releaseMs = 10.0f;
        float windowLength = 256.0f;       ///< samples
        int lookaheadSamples = 0;
        float postGain = 1.0f;             ///< linear
        float stereoLink = 0.0f;           ///< 0..1
        int mode = 0;                      ///< GainComputer::Mode (any other value: no change)
        int midCompBy = 0, sideCompBy = 2; ///< GainSource of mid and side; other values: none
        int sidechainChannel = mainPair;   ///< first channel of the sidechain pair, or mainPair or noSidechain
        std::array<float, OutputShaper::numStages> shaping {};   ///< wet share of each stage, 0: off
        bool usePeak = false, automaticRelease = false, feedback = false;
        bool automaticMakeup = false, midSide = false, audition = false;
    };

    /** Reshapes the detector signal before the detector hears it: the detector equaliser. */
    struct DetectorHook
    {
        virtual ~DetectorHook() = default;

        /** Channels 0 and 1 of the block are the detector signal, in place. */
        virtual void processDetectorSignal (const juce::dsp::AudioBlock<float>& detectorSignal) = 0;
    };

    CompressorEngine() = default;

    //==============================================================================
    /** Sizes the work buffers for the block length (at least minimumWorkLength), the ring of the
        lookahead for half a second, and settles the ramps and glides at the settings given last. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Settles the PreGain and make-up ramps and the detector's curve at the current settings;
        the delays and the detector's levels keep what they hold. */
    void reset() noexcept;

    /** The settings from the next process() on. */
    void setSettings (const Settings& newSettings) noexcept    { settings = newSettings; }
    const Settings& getSettings() const noexcept               { return settings; }

    /** The settings from the next process() on, for an owner that fills them in place. */
    Settings& getSettingsToFill() noexcept                     { return settings; }

    void setDetectorHook (DetectorHook* newHook) noexcept      { hook = newHook; }

    //==============================================================================
    /** The compressor, in place. A bypassed context only delays channels 0 and 1 by the
        lookahead, so they stay in time with the dry signal and the ring stays current. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** process() on a buffer, in place: the same, without the views a context needs. */
    void process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    /** Feeds the lookahead with a copy of a block that is not processed (a host bypass), so
        that the ring holds the present audio when processing resumes. A channel with a sample
        beyond overloadLimit (or not a number) goes in as silence. */
    void hearBypassedBlock (const juce::dsp::AudioBlock<const float>& block, float overloadLimit) noexcept;

    //==============================================================================
    /** What the last block measured, for the displays. Input levels: RMS of the detector pair
        before PreGain. */
    float getInputLevel (int channel) const noexcept        { return inputLevel[(size_t) channel]; }
    float getPostGainReductionLevel() const noexcept        { return postGainReductionLevel; }
    float getClipLoss() const noexcept                      { return clipLoss; }

    /** The largest magnitude in channel 0 or 1 of the last block's output (infinity for NaN or
        infinity), when the engine measured it on the way: false when it did not (a stage after
        its level pass changed the block, a bypassed or mono block). */
    bool getOutputPeaks (std::array<float, 2>& peaks) const noexcept
    {
        peaks = outputPeak;
        return outputPeakKnown;
    }
    float getEnvelope (int channel) const noexcept          { return detector.getEnvelope (channel); }

    /** Each sample's gain and RMS reading of the last chunk processed, per detector channel;
        getLastChunkLength() samples long. */
    const float* getGains (int channel) const noexcept      { return gainCurves.getReadPointer (channel); }
    const float* getRmsLevels (int channel) const noexcept  { return rmsLevels.getReadPointer (channel); }

    /** Called after each chunk with its length; the owner writes its history from the gains
        and levels then. */
    struct ChunkListener
    {
        virtual ~ChunkListener() = default;
        virtual void chunkProcessed (const CompressorEngine& engine, int numSamples) = 0;
    };

    void setChunkListener (ChunkListener* newListener) noexcept    { chunkListener = newListener; }

    int getWorkLength() const noexcept                      { return detectorBuffer.getNumSamples(); }
    const RingDelay& getLookahead() const noexcept     { return lookahead; }
    const DynamicsDetector& getDetector() const noexcept    { return detector; }

private:
    /** Channels of the block the detector hears; silentPair for none. */
    struct DetectorPair
    {
        int first, second;

        bool isSilent() const noexcept      { return first == silentPair; }
    };

    static constexpr int silentPair = -1;

    void processChunk (juce::AudioBuffer<float>& block) noexcept;
    void delayOnly (juce::AudioBuffer<float>& block) noexcept;
    bool keepMakeupReference (const juce::AudioBuffer<float>& block) noexcept;
    /** Runs the lookahead at the delay the caller has set for the block; true when it left the
        block as it came in. An idle lookahead (no delay, the usual case) is only asked. */
    bool delay (juce::AudioBuffer<float>& block) noexcept
    {
        return lookahead.skipsIdleBlock() || delayThroughRing (block);
    }

    bool delayThroughRing (juce::AudioBuffer<float>& block) noexcept;
    DetectorPair chooseDetectorPair (const juce::AudioBuffer<float>& block) const noexcept;
    /** False when PreGain is 1 and at rest: the block stays as it is, and applyPreGain() would
        do nothing. */
    bool preGainActs() const noexcept
    {
        return ! (settings.preGain == 1.0f && preGainGlide.getTargetValue() == 1.0f && ! preGainGlide.isSmoothing());
    }

    void applyPreGain (juce::AudioBuffer<float>& block) noexcept;
    /** Channels 0 and 1 of the detector buffer, the chunk's length: a view with nothing to
        free, which the hook and the detector take as it is. */
    juce::dsp::AudioBlock<float> makeDetectorSignal (const juce::AudioBuffer<float>& block, DetectorPair pair) noexcept;
    void runDetector (const juce::dsp::AudioBlock<float>& detectorSignal) noexcept;
    void applyGainCurves (juce::AudioBuffer<float>& block) noexcept;
    /** Whether any shaping stage runs: with all of them off applyShaping() has no work. */
    bool shapingActs() const noexcept
    {
        return settings.shaping[0] > 0.0f || settings.shaping[1] > 0.0f || settings.shaping[2] > 0.0f;
    }

    /** Runs the stages that shapingActs() finds on. */
    void applyShaping (juce::AudioBuffer<float>& block) noexcept;
    void recoverFromBrokenInput (juce::AudioBuffer<float>& block) noexcept;
    void configureDetector() noexcept;

    Settings settings;
    DetectorHook* hook = nullptr;
    ChunkListener* chunkListener = nullptr;

    DynamicsDetector detector;
    RingDelay lookahead;
    MakeupGain makeup;
    OutputShaper shaper;

    /** Work buffers: the detector signal, mid and side, each sample's gain and RMS reading, and
        the main pair before PreGain (what automatic make-up restores), delayed with the audio. */
    juce::AudioBuffer<float> detectorBuffer, midSideBuffer, gainCurves, rmsLevels, makeupReference;

    double sampleRate = 0.0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> preGainGlide { 1.0f };
    std::array<float, 2> inputLevel { 0.0f, 0.0f };
    float postGainReductionLevel = 0.0f, clipLoss = 0.0f;
    std::array<float, 2> outputPeak { 0.0f, 0.0f };
    bool outputPeakKnown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorEngine)
};
