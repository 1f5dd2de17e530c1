#pragma once

#include <atomic>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include "framework/PolledAsyncUpdater.h"

/** One learnt MIDI message of a parameter's MIDI map. */
struct MidiMapEntry
{
    /** Name of the MIDI source the message came from (empty: any source). */
    juce::String device;

    /** The learnt message; the default is the two-byte message F0 F7, which nothing matches. */
    juce::MidiMessage message;

    /** Stored and read back; nothing depends on it. */
    int deviceMode = 0;

    /** The value of the learnt message. */
    float value = 0.0f;

    /** Value of the last incoming message that matched; 1 means the trigger is held. */
    float lastValue = -1.0f;

    /** A fine-adjust entry: adds up to one more coarse step. */
    bool fine = false;

    /** "NoteOn" (note on and note off), "Control", "Program", "PitchWheel", or empty. */
    juce::String getTypeName() const;

    /** Same length and, for notes, the same channel and note number (velocity and on/off are not
        compared); otherwise the same status byte and first data byte. */
    bool matches (const juce::MidiMessage& other) const;
};

//==============================================================================
/**
    The part of a parameter that MIDI notes and controllers can be taught to: its identity (id,
    display name, inverted flag) and its MIDI map. The parameter overrides setValueFromMidi and
    getValueAsMidi.
*/
class MidiLearner : public juce::ChangeBroadcaster
{
public:
    MidiLearner();
    ~MidiLearner() override;

    /** Applies a matched value (normalised; a fine value may lie slightly above 1). time is the
        message's sample position in the block. */
    virtual void setValueFromMidi (float value, double time);

    /** The current value as a MIDI value 0..127. */
    virtual int getValueAsMidi();

    /** Sets the display name; the first name that has identifier characters also fixes the id. */
    void setName (const juce::String& newName);

    /** The display name, "none" when it is empty. */
    juce::String getName() const;

    /** Sets the id from the characters a-z, A-Z, 0-9 and "_" of newId; nothing happens when none
        are left. While the display name is unset, it becomes newId too. */
    void setId (const juce::String& newId);

    const juce::Identifier& getId() const noexcept      { return id; }

    void setInverted (bool shouldBeInverted)            { inverted = shouldBeInverted; }
    bool isInverted() const noexcept                    { return inverted; }

    /** True when some entry's trigger is held (its last value is exactly 1). */
    bool hasActiveTrigger() const;

    bool hasMappings() const                            { return ! entries.isEmpty(); }

    //==============================================================================
    // The MIDI map in saved state: settings / id / "midiMap" / "mapEntry", newest first.

    /** Appends a copy of entry and stores it at the front of the map in the settings tree. */
    void addMapping (const MidiMapEntry& entry);

    /** Adopts tree (shared, not copied) as the settings tree and appends the entries stored in
        its map, up to the first that duplicates an entry already in the list. An invalid tree
        is ignored. Stored values are range-checked: damaged entries load as harmless ones. */
    void loadMidiMap (juce::ValueTree tree);

    /** The tree that holds the map: a private one until loadMidiMap adopts another. */
    const juce::ValueTree& getSettings() const noexcept { return settings; }

    /** The name of this learner's children in saved trees: the id, or "invalid" without one. */
    juce::Identifier getStateId() const;

    /** The characters of text that may appear in an id. */
    static juce::String toIdentifierCharacters (const juce::String& text);

    /** juce::ChangeBroadcaster::sendChangeMessage, safe on the audio thread: away from the
        message thread it only raises a flag (PolledAsyncUpdater), because the broadcaster's own
        post allocates there as soon as a control listens. Any thread. */
    void sendChangeMessage();

protected:
    juce::OwnedArray<MidiMapEntry> entries;
    juce::Identifier id { "none" };
    juce::ValueTree settings { "settings" };
    juce::String name { "none" };

    /** Atomic: a settings pass sets it on the load/save thread while the message thread reports
        the parameter's value to the host. */
    std::atomic<bool> inverted { false };

private:
    struct ChangeRelay : public PolledAsyncUpdater
    {
        explicit ChangeRelay (MidiLearner& l) : learner (l) {}
        void handleAsyncUpdate() override   { learner.juce::ChangeBroadcaster::sendSynchronousChangeMessage(); }
        MidiLearner& learner;
    };

    ChangeRelay changeRelay { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearner)
};
