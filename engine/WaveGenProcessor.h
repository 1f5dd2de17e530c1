#pragma once

#include <atomic>
#include "dsp/BlepOscillator.h"
#include "framework/InternalPlugin.h"

/** Where a host position lies in its bar, 0..1: the position in quarter notes modulo the bar's
    length in quarter notes (the time signature's numerator, 2 when the host gives none, kept
    within 2..20). 0 without a position, for a tempo of exactly 0, and for anything that comes
    out outside 0..1. */
double positionInBar (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position);

//==============================================================================
/**
    The LFO: a small processor that turns one BlepOscillator into a tempo-aware wave generator.

    The detector equaliser owns one and reads one value per block (getNextValue) to sweep its
    cutoff; the processor's own hook renders the oscillator as band-limited audio into the block
    (renderBlock), fading in from silence on its first block.

    Parameters, in array order (ParameterIndex):
    - 0 "Freq": 0.1..10 Hz (skew 0.5), or in its beat set 1/64..2 measures per cycle at the shared
      tempo, with half a measure at the centre;
    - 1 "Amp": 0..100 %, the output level;
    - 2 "Warp" (shown as "Skew"): -100..100 %, the oscillator's skew;
    - 3 "Phase": -180..180 degrees, whole numbers, the phase offset (the oscillator glides to it);
    - 4 "Tone": 0..24 semitones above the master, whole numbers; a change turns hard sync on;
    - 5 "Tone Depth": 4..128, whole numbers (skew 0.5), the scale of the band-limiting corrections;
    - 6 "Pitch Offset": -24..24 semitones, whole numbers, the master's pitch.

    Its extra state is the oscillator's, in a child "WaveGenProcessor" of the state tree.

    Threads: process, renderBlock and getNextValue run on the audio thread and neither allocate
    nor lock (blocks longer than the prepared size are rendered in pieces). Parameter changes
    reach parameterValueChanged on whichever thread made them; it only stores into the
    oscillator's atomics and raises the change message's flag. The units of "Freq" and "Amp"
    are read as their codes (MidiParam::getUnitsCode), never as text, which a control or a
    restore may replace meanwhile. Until a play head has been set the parameters are not followed; the
    oscillator takes them over (all but "Tone Depth", which reaches it only when changed) when
    the play head arrives, in prepare and after a restore.
*/
class WaveGenProcessor : public InternalPlugin
{
public:
    enum ParameterIndex
    {
        freqIndex        = 0,
        ampIndex         = 1,
        warpIndex        = 2,
        phaseIndex       = 3,
        toneIndex        = 4,
        toneDepthIndex   = 5,
        pitchOffsetIndex = 6,
        numParameters
    };

    /** Builds the parameters and registers them. Message thread. */
    WaveGenProcessor();
    ~WaveGenProcessor() override;

    /** "LFO". */
    const juce::String getName() const override;
    void releaseResources() override;

    /** The LFO's editor (its waveform pad over a slider per parameter); JUCE's generic editor
        where no views are installed. */
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createUI() override;

    /** The waveform pad alone, with "Freq" across and "Amp" up; nullptr where no views are
        installed. */
    juce::Component* createGraph();

    /** Keeps the play head it has when given nullptr; the first one makes the oscillator take
        the parameters over. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void prepare (double sampleRate, int samplesPerBlock) override;

    /** Renders the oscillator over channels 0 and 1 of the block (further channels stay as they
        are). */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Writes the oscillator into the child "WaveGenProcessor" of stateTree. */
    void saveExtraState (juce::ValueTree stateTree) override;

    /** Reads the oscillator from the child "WaveGenProcessor" (added when missing, so a state
        without one gives the oscillator's defaults), then lets the restored parameters set what
        they control. */
    void loadExtraState (juce::ValueTree stateTree) override;

    void parameterValueChanged (int parameterIndex, float newValue) override;

    //==============================================================================
    /** Renders n samples into the work buffer at the current frequency and level: follows the
        tempo, aligns the oscillator with the bar when the shared transport starts playing (in
        measures only) and ramps the gain from the previous block's level. At most the prepared
        block size is rendered. Audio thread. */
    void renderBlock (int n);

    /** The LFO read step: follows the shared tempo, moves the oscillator on by n samples and
        returns its wave at the new phase, -1..1. Audio thread. */
    float getNextValue (int n);

    /** getNextValue's step for an owner that does not hear the LFO at the moment: the LFO
        keeps its course (the phase; a random walk, whose every read is a step, is read), so
        that it is where it would have been when the owner listens again. Audio thread. */
    void advance (int n);

    /** Recomputes the oscillator's rate from "Freq" in its units: hertz, or measures at the shared
        tempo and metre. Nothing happens while the shared sample rate is 0 or no play head is set.
        Any thread. */
    void updateFrequency();

    /** When the position says the transport plays and "Freq" is in measures: moves the phase
        forward to where it would be had the oscillator run since the start of the bar, by at most
        15000 samples. Audio thread. */
    void syncToPlayHead (const juce::AudioPlayHead::PositionInfo& position);

    /** The rendered block (channels 0 and 1). */
    const juce::AudioBuffer<float>& getWorkBuffer() const noexcept     { return workBuffer; }

    /** The wave source. */
    BlepOscillator oscillator;

    /** The longest phase jump of a bar sync. */
    static constexpr int maxSyncSamples = 15000;

private:
    void followTempoAndAdvance (int n);

    double lastBpm = 0.0;
    float lastAmp = 0.0f;

    // "Tone Depth" as it last reached the oscillator (its initial value until then): a report of
    // the same value, as a restore sends for every parameter, leaves the restored scale alone.
    std::atomic<float> appliedToneDepth { 0.0f };
    bool wasPlaying = false;

    juce::AudioBuffer<float> workBuffer;
    int workCapacity = 0;

    static BusesProperties stereoInAndOut();

    float getValueOf (int index);
    float getOutputGain();
    double getFrequencyInHertz();
    void applyParameter (int index);
    void applyParametersToOscillator();
    void sizeWorkBuffer (int numSamples);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenProcessor)
};
