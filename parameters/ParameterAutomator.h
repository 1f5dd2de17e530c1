#pragma once

#include <atomic>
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

private:
    std::atomic<float> baseValue;
    std::atomic<bool> running { false };
    MidiParam* target = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParameterAutomator)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterAutomator)
};
