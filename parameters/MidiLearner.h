#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "MidiGlowEffect.h"
#include "core/PolledAsyncUpdater.h"

class MySharedData;

/** The value of a message: a controller's value / 127, a note-on's velocity / 127, a program
    change's number itself (0..127), a pitch wheel's 14-bit value / 16129 (so its top reads
    slightly above 1); 0 for anything else, note-offs and note-ons of velocity 0 included. */
float midiMessageToValue (const juce::MidiMessage& message) noexcept;

/** One learnt MIDI message of a parameter's MIDI map. */
struct MidiMapEntry
{
    MidiMapEntry() = default;

    /** An entry for a message picked in the MIDI monitor: a controller value of 3 or less
        gives the value 0. */
    explicit MidiMapEntry (const juce::MidiMessage& selected);

    /** An entry for a captured message and its source. The value is the controller value
        itself (0..127), a note-on's velocity / 127, the program number, the pitch wheel's
        value as midiMessageToValue gives it, or 0. */
    MidiMapEntry (const juce::MidiMessage& captured, const juce::String& sourceDevice);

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

    //==============================================================================
    /** Learns or applies one block's messages (notes and controllers only; the rest pass by).
        While learning, the first such message is captured: the audio thread only records it,
        and the message thread adds the mapping and shows "Mapped " and the message (a captured
        message is not applied). Otherwise the first entry that matches a message gives the
        parameter the message's value; failing that, the first fine entry that matches adds
        up to one more coarse step (1/127) to the coarse value, which keeps its whole steps.
        currentValue is the parameter's normalised value before the block. Should the message
        thread be changing the map just then, the block's messages are passed over rather than
        waiting. Then the events of outgoing at sample positions 0 to 999 move into out, in
        order, at most outgoingCapacity bytes of them (drainOutgoing); outgoing is left empty.
        Audio thread: no allocation (given out's room), no wait. Returns false. */
    bool processMidiMessages (const juce::MidiBuffer& in, juce::MidiBuffer& out,
                              const juce::String& device, float currentValue);

    /** Messages this learner sends out with the block. The audio thread's own: add to it only
        there, during a block, before processMidiMessages drains it. It has room for
        outgoingCapacity bytes of events (eventBytes each) from the start, so adding within that
        room never allocates. Nothing in the product adds to it yet. */
    juce::MidiBuffer outgoing;
    static constexpr int outgoingCapacity = 256;

    /** What one event of a message of numBytes takes in a juce::MidiBuffer: the message, its
        sample position and its size. */
    static constexpr int eventBytes (int numBytes) noexcept    { return numBytes + (int) (sizeof (juce::int32) + sizeof (juce::uint16)); }

    /** The last part of processMidiMessages: moves the events of outgoing at sample positions 0
        to 999 into out in order, skipping earlier ones and stopping at the first at 1000 or
        later, and at most outgoingCapacity bytes of them (the rest are dropped): a caller that
        gives out room for outgoingCapacity bytes per learner it drains never sees out grow.
        Empties outgoing. Returns how many events moved. Audio thread. */
    int drainOutgoing (juce::MidiBuffer& out) noexcept;

    /** Goes through the entries in order (fine ones only with includeFine; an empty device
        matches every entry) and stores the message's value as the first match's last value.
        Audio thread, under the caller's hold of the map. */
    bool findMapping (const juce::MidiMessage& message, const juce::String& device, bool includeFine) noexcept;

    /** Learning on: the next note or controller is captured. Shows " Waiting for Midi " and
        tells listeners. Message thread. */
    void startLearning();

    /** Removes every entry, from the list and the map tree; learning off. Message thread. */
    void clearMappings();

    bool isLearning() const noexcept                    { return learning.load(); }

    /** Sets the fine flag of every entry of message's controller number, or of its note number
        (any channel), and of the first stored entry of that number. Message thread. */
    void setFine (const juce::MidiMessage& message, bool fine);

    /** One entry of the map as the views show it. */
    struct Mapping
    {
        juce::MidiMessage message;
        bool fine = false;
    };

    /** The entries' messages and fine flags, in list order. Message thread. */
    juce::Array<Mapping> getMappings() const;

    /** "Add Midi Trigger" (221), "Clear Shortcuts" (222) and, under "Mapped:", one item per
        entry, newest first, with firstMappingItemId + the entry's index as its id, in
        mappingColour unless that is transparent. Message thread. */
    void getLearnMenu (juce::PopupMenu& menu, juce::Colour mappingColour = {});

    /** The id of the first mapping's item: a range of its own, so that a control that adds
        the learn menu to its own menu (whose ids run up to 69999) never mistakes a mapping for
        one of its items. */
    static constexpr int firstMappingItemId = 70000;

    /** 221 starts learning, 222 clears the mappings; anything else does nothing. */
    void handleLearnMenuResult (int result);

    /** The glow that shows this parameter's learn state on a control. */
    MidiGlowEffect& getGlowEffect() noexcept            { return glowEffect; }

    /** True when some entry's trigger is held (its last value is exactly 1). */
    bool hasActiveTrigger() const;

    bool hasMappings() const noexcept                   { return numEntries.load() > 0; }

    //==============================================================================
    // The MIDI map in saved state: settings / id / "midiMap" / "mapEntry", newest first.

    /** Appends a copy of entry and stores it at the front of the map in the settings tree;
        ends learning. Not on the audio thread: a capture there is handed to the message
        thread, which calls this. */
    void addMapping (const MidiMapEntry& entry);

    /** Adopts tree (shared, not copied) as the settings tree and appends the entries stored in
        its map, skipping any that duplicates an entry already in the list (so a reload adds
        nothing twice). An invalid tree is ignored. Stored values are range-checked: damaged entries load as harmless ones. */
    void loadMidiMap (juce::ValueTree tree);

    /** The tree that holds the map: a private one until loadMidiMap adopts another. */
    juce::ValueTree getSettings() const;

    /** The name of this learner's children in saved trees: the id, or "invalid" without one. */
    juce::Identifier getStateId() const;

    /** The characters of text that may appear in an id. */
    static juce::String toIdentifierCharacters (const juce::String& text);

    /** juce::ChangeBroadcaster::sendChangeMessage, safe on the audio thread: away from the
        message thread it only raises a flag (PolledAsyncUpdater), because the broadcaster's own
        post allocates there as soon as a control listens. Any thread. */
    void sendChangeMessage();

    /** sendChangeMessage for a caller that knows whether this is the message thread. */
    void sendChangeMessage (bool onMessageThread);

protected:
    /** Stops the relays to the message thread for good, waiting for one under way. A derived
        learner calls it first in its destructor: the relays' listeners read the whole object. */
    void stopRelays() noexcept;

    MidiGlowEffect glowEffect;

    /** Keeps the shared services alive as long as the parameter: taken on whichever thread
        makes the learner (the framework's getInstance is safe from any; nullptr in a program
        that has not installed the framework's access), let go wherever it dies. The learner
        itself reads nothing from it. */
    std::shared_ptr<MySharedData> sharedData;

    juce::OwnedArray<MidiMapEntry> entries;

    /** Held while the list of entries changes (message and load/save threads); the audio
        thread only tries it and passes a block over when it is taken. */
    juce::SpinLock entryLock;

    /** The number of entries, for readers on any thread that take no lock. */
    std::atomic<int> numEntries { 0 };

    /** Base value of fine entries: the parameter's value, or the last coarse value applied. */
    float lastValue = -1.0f;
    juce::Identifier id { "none" };

    /** The settings tree: adopted on the load/save thread (a preset or state read), edited on
        the message thread (a capture, the menus, the views). settingsLock guards this handle and
        the learner's own edits of the map in it; the audio thread never touches either. */
    juce::ValueTree settings { "settings" };
    juce::CriticalSection settingsLock;
    juce::String name { "none" };

    /** Atomic: a settings pass sets it on the load/save thread while the message thread reports
        the parameter's value to the host. */
    std::atomic<bool> inverted { false };

private:
    /** True when an entry already in the list matches candidate's message and device. */
    bool isKnown (const MidiMapEntry& candidate) const;

    struct ChangeRelay : public PolledAsyncUpdater
    {
        explicit ChangeRelay (MidiLearner& l) : learner (l) {}
        void handleAsyncUpdate() override   { learner.juce::ChangeBroadcaster::sendSynchronousChangeMessage(); }
        MidiLearner& learner;
    };

    ChangeRelay changeRelay { *this };

    std::atomic<bool> learning { false };

    /** The message captured on the audio thread, waiting for the message thread: 0 for none,
        else a flag bit and the message's three bytes. */
    std::atomic<juce::uint32> pendingCapture { 0 };

    struct CaptureRelay : public PolledAsyncUpdater
    {
        explicit CaptureRelay (MidiLearner& l) : learner (l) {}
        void handleAsyncUpdate() override   { learner.takeCapture(); }
        MidiLearner& learner;
    };

    CaptureRelay captureRelay { *this };

    void takeCapture();

    /** Learns from or applies the block's notes and controllers; under the caller's hold of
        the entry list. */
    void applyMessages (const juce::MidiBuffer& in, const juce::String& device);

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiLearner)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearner)
};

//==============================================================================
/** The learn menu of a control as a right click opens it: the learner's menu with the mapped
    messages in green, shown beside target; a choice goes to the learner's
    handleLearnMenuResult, and to nobody once the learner is gone. */
struct MidiLearnMenu
{
    juce::PopupMenu menu;
    juce::PopupMenu::Options options;
    std::function<void (int)> onResult;
};

MidiLearnMenu createMidiLearnMenu (MidiLearner& learner, juce::Component* target);

/** For a control's mouse press and release: while the right button is held, shows the learn
    menu (createMidiLearnMenu) without waiting for it and returns true, so the control leaves
    the click alone. Returns false, showing nothing, for any other click, without a learner or
    without a display. Message thread. */
bool showMidiLearnMenu (MidiLearner* learner, juce::Component* target);
