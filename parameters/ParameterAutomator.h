#pragma once

#include <atomic>
#include <memory>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include "ParameterValueObject.h"
#include "dsp/BlepOscillator.h"

class MidiParam;
class MySharedData;

/** Cycles per second of a cycle `measures` long at a tempo and metre: bpm / (beatsPerBar x 60) /
    measures. A tempo of 0 (or one that is negative or not a number) counts as 120 bpm, a metre of
    0 beats (likewise) as 4, and a cycle shorter than 1/256 measure gives 1/256. */
double measuresToHertz (double measures, double bpm, double beatsPerBar);

//==============================================================================
/**
    The per-parameter LFO that moves its target up and down around a base value while it runs.

    Four value objects hold its settings, which the automation window edits by linking its own
    parameters to them:
    - rangeValue: the depth, 0..100 %: the target swings by +-depth / 200 of its normalised range
      around the base value;
    - freqValue: the rate, either in hertz (the plain set, 0.1..10 Hz) or as the length of one
      cycle in measures of the shared tempo (the beat set, 1/64..4 meas, the one active at first);
    - skewValue: the waveform's skew, -100..100 %;
    - phaseValue: the phase offset, -180..180 degrees.
    The oscillator is its phase source and wave shaper (a sine at first).

    While it runs, the target reports the base value to the host and a value set on the target
    (host, MIDI, controls) moves the base value instead of the value itself.

    Threads: process() runs on the audio thread once per block and neither allocates nor locks.
    It recomputes the rate every block from atomics (the depth and rate values, the beat set's
    switch, the tempo of the block's play head and the shared sample rate), so a tempo change, a
    metre change or a switch between hertz and measures applies at the next block. The settings
    are edited on the message thread (or restored on the load/save thread); what the audio thread
    reads of them is atomic. baseValue and running are atomics: the audio thread reads both every
    block, the message thread and the host's threads write them.
*/
class ParameterAutomator : public ParameterValueObject::Listener,
                           public juce::ChangeBroadcaster
{
public:
    /** Stopped, with the target's current normalised value as base value. Message thread. */
    explicit ParameterAutomator (MidiParam* target);
    ~ParameterAutomator() override;

    //==============================================================================
    /** One block: moves the oscillator on by numSamples and writes base + depth x wave / 2 into
        the target, through the target's own range mapping (so a depth of 0 leaves the target
        at its base value, whatever kind of range it has). The tempo and metre come from
        playHead, or from the shared transport where the play head has none (or there is no
        play head). Does nothing while stopped or without a target. Audio thread. */
    void process (int numSamples, juce::AudioPlayHead* playHead);

    /** Sets the oscillator's rate from the rate value at the shared transport's tempo and metre.
        Nothing happens while the shared sample rate is 0. Any thread. */
    void updateRate();

    /** True while the rate is a cycle length in measures (the beat set), false in hertz. */
    bool isRateInMeasures() const noexcept;

    //==============================================================================
    /** The centre of the movement, a normalised value 0..1. */
    float getBaseValue() const noexcept                 { return baseValue.load(); }

    /** Stores the base value, kept inside 0..1, when it differs; a value that is not a number is
        refused. Any thread. */
    void setBaseValue (float normalised);

    bool isRunning() const noexcept                     { return running.load(); }

    /** Starts or stops the automator; listeners hear of both. */
    void setRunning (bool shouldRun);

    /** How many automators run in this process: while none does, the audio thread need not
        walk the parameters looking for one. Any thread. */
    static int getNumRunning() noexcept                 { return numRunning.load (std::memory_order_relaxed); }

    MidiParam* getTarget() const noexcept               { return target; }

    /** Follows the rate, skew and phase values. */
    void valueObjectChanged (ParameterValueObject* changed) override;

    //==============================================================================
    /** Writes the automator into tree, the parameter's "Automator" child: "baseValue",
        "enabled" (false without a target), "phase", "automatorSkew" (percent),
        "automatorDepth" (percent), "automatorRate" and "automatorRateUnits" ("meas" or "Hz"),
        then the oscillator's own properties (among them its "skew", the percentage / 100). */
    void writeState (juce::ValueTree tree) const;

    /** Reads what writeState wrote. Missing or unusable values take their defaults: stopped,
        base 0.5, phase 0, depth 50 %, a cycle of 1 measure; the skew comes from "automatorSkew",
        or from a state written before it had its own key as the oscillator's "skew" x 100, else
        0. Every value is kept inside its range. Starts or stops the automator and then tells
        its listeners that it was restored. Message thread or load/save thread. */
    void readState (const juce::ValueTree& tree);

    //==============================================================================
    /** The phase source and wave shaper; the automation window shows it and sets its wave. */
    BlepOscillator oscillator;

    /** Depth (%), rate (Hz or meas), skew (%) and phase (degrees). */
    const ParameterValueObject::Ptr rangeValue, freqValue, skewValue, phaseValue;

    /** The rate's measures set: cycles of 1/64 to 4 measures, half a measure at the middle of
        a control. */
    static juce::NormalisableRange<float> measuresRange();

    /** The beat quantisation the rate uses in its measures set. */
    static constexpr int beatQuantisation = 5;

private:
    std::shared_ptr<MySharedData> sharedData;
    std::atomic<float> baseValue;
    std::atomic<bool> running { false };
    static inline std::atomic<int> numRunning { 0 };
    MidiParam* const target;

    void updateRate (double bpm, double beatsPerBar) noexcept;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParameterAutomator)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterAutomator)
};
