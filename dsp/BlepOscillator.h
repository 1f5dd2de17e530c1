#pragma once

#include "BlepEventList.h"
#include "FloatFifo.h"
#include "core/DisplayReaders.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <atomic>

/**
    The wave oscillator of the framework, used in two ways:

    - as a control-rate LFO: the owner sets a phase increment, calls advance() once per block with
      the block length and reads one value per block as waveShape (warpPhase (getPhase()));
    - as an audio oscillator: renderBlock() renders band-limited samples (minBLEP: each jump of the
      plain wave gets a minimum-phase correction, each corner of the triangle a slope correction),
      with optional hard sync to a master phase, pans them and adds them into a stereo buffer.

    Angles are in radians and increments in radians per sample. There are two phases: the master,
    which runs at the base increment times the master pitch offset, and the tone, the audible wave,
    which runs at the base increment times the tone ratio. With hard sync on, the tone restarts
    whenever the master wraps.

    Either way the oscillator feeds every 20th sample of its output to a display FIFO for the
    waveform views, and saves its settings as properties of a juce::ValueTree.

    Threads: the settings (setters and loadState) may be called from any thread; they store
    atomics that the rendering thread picks up. A new wave type also drops the pending
    corrections, since those belong to the old wave: the rendering thread does that itself at the
    start of its next render or advance, so it never waits for another thread. Everything that
    renders, advances or touches the pending corrections belongs to the one audio thread, and
    prepare() to setup, when the audio thread is not running and no view is reading the display
    FIFO (it resizes the FIFO).

    After construction nothing allocates: any block size is rendered in chunks of a fixed buffer,
    and the corrections live in a fixed list.
*/
class BlepOscillator
{
public:
    enum WaveType
    {
        sineWaveType = 0,
        fallingSawWaveType,
        risingSawWaveType,
        triangleWaveType,
        squareWaveType,
        randomWalkWaveType,
        numWaveTypes
    };

    enum RenderMode
    {
        bandLimitedMode = 0, /**< corrections mixed, sub-audio high-pass applied */
        plainMode = 2        /**< the plain wave, as an LFO or for drawing */
    };

    /** One displayed value per this many samples. */
    static constexpr int displayDecimation = 20;

    /** Ramp time of the phase offset. */
    static constexpr double phaseOffsetRampSeconds = 0.05;

    /** renderBlock works through blocks in chunks of this many samples. */
    static constexpr int chunkSize = 512;

    /** Builds the process-wide tables on first use: not on the audio thread. */
    BlepOscillator();

    /** Stores the rate, sizes the display FIFO for a quarter of a second and sets the phase
        offset's ramp length, jumping to its target. Setup only. */
    void prepare (float newSampleRate);

    //==============================================================================
    /** 0 sine, 1 falling saw, 2 rising saw, 3 triangle, 4 square, 5 random walk; any other value
        renders silence. Drops the pending corrections (at the next render). */
    void setWaveType (int newType) noexcept;
    int getWaveType() const noexcept                  { return (int) (juce::uint32) waveRequest.load (std::memory_order_relaxed); }

    /** Sets the base increment: the master runs at increment x master pitch offset, the tone at
        increment x tone ratio. Returns the master increment. A negative or non-finite increment
        counts as 0 (stopped). */
    float setFrequency (float increment) noexcept;

    /** The tone's distance above the master in semitones: tone ratio := 2^((12 log2 (master
        pitch offset) + semitones) / 12). Returns the new tone ratio. */
    float setToneOffset (float semitones) noexcept;
    float getToneOffset() const noexcept;

    /** The master's frequency ratio to the base increment. The tone offset is kept, so the tone
        ratio moves with it; the increments follow at the next setFrequency. Values that are not
        finite and positive are ignored. */
    void setMasterPitchOffset (float ratio) noexcept;
    float getMasterPitchOffset() const noexcept       { return masterPitchOffset.load (std::memory_order_relaxed); }
    float getToneRatio() const noexcept               { return toneRatio.load (std::memory_order_relaxed); }

    /** The time scale of the corrections, clamped to 0.001..1: a correction lasts 160 / (depth x 8)
        samples, 20 at 1. renderBlock sets it from the tone frequency and the overtone scale. */
    void setOvertoneDepth (float depth) noexcept;
    float getOvertoneDepth() const noexcept           { return overtoneDepth.load (std::memory_order_relaxed); }

    /** The scale from tone frequency to overtone depth in band-limited rendering: depth =
        2 f / sampleRate x scale, so the corrections get shorter as the tone rises. */
    void setBlepOvertoneDepth (float scale) noexcept;
    float getBlepOvertoneDepth() const noexcept       { return blepOvertoneDepth.load (std::memory_order_relaxed); }

    /** The master increment. */
    float getCurrentFrequency() const noexcept        { return masterIncrement.load (std::memory_order_relaxed); }
    float getToneIncrement() const noexcept           { return toneIncrement.load (std::memory_order_relaxed); }

    /** The tone frequency in Hz. */
    float getOutputFrequency() const noexcept;

    /** The phase warp, -1..1 (clamped). */
    void setSkew (float amount) noexcept;
    float getSkew() const noexcept                    { return skew.load (std::memory_order_relaxed); }

    /** The output gain, 0..1 (clamped). */
    void setVolume (float gain) noexcept;
    float getVolume() const noexcept                  { return volume.load (std::memory_order_relaxed); }

    /** 0 = left, 1 = right; clamped to 0.01..0.99 when used. */
    void setPan (float position) noexcept;
    float getPan() const noexcept                     { return pan.load (std::memory_order_relaxed); }

    /** Inverts the polarity of channel 1. */
    void setStereo (bool shouldInvertRight) noexcept  { stereo.store (shouldInvertRight, std::memory_order_relaxed); }
    bool isStereo() const noexcept                    { return stereo.load (std::memory_order_relaxed); }

    void setHardSync (bool shouldSync) noexcept       { hardSync.store (shouldSync, std::memory_order_relaxed); }
    bool isHardSync() const noexcept                  { return hardSync.load (std::memory_order_relaxed); }

    /** The phase offset added to both phases, less whole turns; the oscillator glides to a new
        one over 0.05 s. */
    void setPhaseOffsetTarget (float radians) noexcept;
    float getPhaseOffsetTarget() const noexcept       { return phaseOffsetTarget.load (std::memory_order_relaxed); }

    void setRenderMode (RenderMode mode) noexcept     { renderMode.store (mode, std::memory_order_relaxed); }
    RenderMode getRenderMode() const noexcept         { return renderMode.load (std::memory_order_relaxed); }

    /** The tone phase, 0..2 pi. */
    float getPhase() const noexcept                   { return phase.load (std::memory_order_relaxed); }
    float getSampleRate() const noexcept              { return sampleRate; }

    /** Every 20th output sample, for the waveform views (one reader, on the message thread). */
    FloatFifo& getDisplayFifo() noexcept              { return displayFifo; }

    /** The views that read the display queue: while none does, advance() feeds it nothing. */
    DisplayReaders displays;

    //==============================================================================
    /** x + skew cos (x) when the skew is not 0, wrapped into 0..2 pi. */
    float warpPhase (float x) const noexcept;

    /** The current wave at phase x (0..2 pi), -1..1. The random walk takes a step on every call,
        so that one belongs to the rendering thread. */
    float waveShape (float x) noexcept;

    //==============================================================================
    /** The LFO step: moves the phase on by numSamples increments plus the phase offset's change,
        and, while a view reads it, feeds the display with the values the skipped samples would
        have had. Audio thread. */
    void advance (int numSamples) noexcept;

    /** Renders numSamples (at most the buffer's length) and adds them into channels 0 and 1 of out
        with the pan law: the caller clears the buffer first. Does nothing while the tone is above
        the Nyquist frequency or stopped, or while the volume and the last gains are 0.
        Audio thread. */
    void renderBlock (juce::AudioBuffer<float>& out, int numSamples) noexcept;

    /** The plain wave for the next numSamples samples into destination, queueing a correction for
        every jump (and, for the triangle, every corner) in band-limited mode. Audio thread. */
    void renderWaveform (float* destination, int numSamples) noexcept;

    /** Queues a correction at the current overtone depth (its rate is set here). Audio thread. */
    void addBlepEvent (BlepEvent event) noexcept;

    /** Adds the pending corrections into the next numSamples samples. Audio thread. */
    void mixBlepEvents (float* samples, int numSamples) noexcept;

    /** Drops the pending corrections (at the next render, like setWaveType). */
    void clearBlepEvents() noexcept;

    /** The corrections waiting to be mixed. Audio thread. */
    std::span<const BlepEvent> getPendingEvents() const noexcept   { return events.getEvents(); }

    //==============================================================================
    /** Writes "waveType", "masterPitchOffset", "volume", "pan", "skew", "blepOvertoneDepth",
        "phaseAngleTarget", "stereo", "hardSync" and "toneOffset" as properties of tree. */
    void saveState (juce::ValueTree& tree) const;

    /** Reads the properties saveState writes. Missing or unusable values take their defaults:
        wave type 0, master pitch offset 1, overtone scale 64, no polarity inversion, tone offset 0,
        hard sync on; volume, pan, skew and the phase-offset target keep their current values. */
    void loadState (const juce::ValueTree& tree);

private:
    struct Settings;

    Settings readSettings() const noexcept;
    void applyPendingChanges() noexcept;
    void updateHighPass (float masterIncrementNow) noexcept;
    float shapeOf (int type, float x, float increment) noexcept;
    void queueCorrections (const Settings&, int sampleIndex, float phaseOffsetChange) noexcept;
    void pushDisplayValues (const float* samples, int numSamples) noexcept;
    void pushAdvancedDisplayValues (int numSamples, float increment) noexcept;

    //==============================================================================
    // Settings, written from any thread.
    std::atomic<float> overtoneDepth { 0.5f };
    std::atomic<float> blepOvertoneDepth { 128.0f };
    std::atomic<float> masterIncrement { 0.0f };
    std::atomic<float> masterPitchOffset { 1.0f };
    std::atomic<float> toneIncrement { 0.0f };
    std::atomic<float> toneRatio { 1.0f };
    std::atomic<float> volume { 1.0f };
    std::atomic<float> pan { 0.5f };
    std::atomic<float> skew { 0.0f };
    std::atomic<float> phaseOffsetTarget { 0.0f };
    std::atomic<bool> stereo { false };
    std::atomic<bool> hardSync { true };
    std::atomic<RenderMode> renderMode { plainMode };

    // The wave type in the low 32 bits and a count of requests to drop the corrections in the high
    // 32 bits, in one atomic, so that the audio thread sees a new type together with its drop.
    std::atomic<juce::uint64> waveRequest { (juce::uint64) squareWaveType };

    // The tone phase, read by the LFO's users.
    std::atomic<float> phase { 0.01f };

    //==============================================================================
    // Audio thread only.
    const BlepTables& tables;
    BlepEventList events;
    juce::uint32 handledDropRequests = 0;
    int currentWaveType = squareWaveType;
    float masterPhase = 0.0f;
    float warpedPhase = 0.0f;
    float previousWarpedPhase = 0.0f;
    float lastValue = 0.0f;
    float lastGain[2] = { 0.0f, 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> phaseOffset;
    juce::SingleThreadedIIRFilter highPass;
    float highPassCutoff = 0.0f;
    int displayCountdown = 0;
    juce::Random random;
    std::array<float, chunkSize> chunk {};

    float sampleRate = 44100.0f;
    FloatFifo displayFifo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlepOscillator)
};
