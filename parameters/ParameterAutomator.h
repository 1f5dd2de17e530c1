#pragma once

#include <atomic>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

class MidiParam;

/**
    The per-parameter LFO that moves its target up and down around a base value while it runs.

    While it runs, the target reports the base value to the host and a value set on the target
    (host, MIDI, controls) moves the base value instead of the value itself.

    baseValue and running are atomics: the audio thread reads both every block, the message
    thread and the host's threads write them.
*/
class ParameterAutomator : public juce::ChangeBroadcaster
{
public:
    /** Stopped, with the target's current normalised value as base value. */
    explicit ParameterAutomator (MidiParam* target);
    ~ParameterAutomator() override;

    /** The centre of the movement, a normalised value 0..1. */
    float getBaseValue() const noexcept                 { return baseValue.load(); }

    /** Stores the base value when it differs. Any thread. */
    void setBaseValue (float normalised);

    bool isRunning() const noexcept                     { return running.load(); }

    /** Starts or stops the automator; listeners hear of both. */
    void setRunning (bool shouldRun);

    MidiParam* getTarget() const noexcept               { return target; }

    /** Writes "baseValue" (double) and "enabled" (bool: running, false without a target) into
        tree, the parameter's "Automator" child. */
    void writeState (juce::ValueTree tree) const;

    /** Reads what writeState wrote: a missing or unusable "enabled" stops the automator, a
        missing or unusable "baseValue" gives 0.5, and the base value is kept inside 0..1. Starts
        or stops the automator and then tells its listeners that it was restored. */
    void readState (const juce::ValueTree& tree);

private:
    std::atomic<float> baseValue;
    std::atomic<bool> running { false };
    MidiParam* target = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParameterAutomator)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterAutomator)
};
