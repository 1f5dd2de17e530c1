/*
 * Applies incoming MIDI to a learner and keeps its mappings twice, as the live list entries and as
 * the tree settings that is saved. processMidiMessages reads a block: while learning is set, the
 * first usable message is packed into pendingCapture and captureRelay is triggered; the others are
 * matched against entries and handed to setValueFromMidi. takeCapture unpacks the bytes and maps
 * them through addMapping, which updates the list and then the tree. Changes to entries are made
 * under entryLock, which the block only tries, and settings is used under settingsLock. Where both
 * are held at once, settingsLock is taken first; keep that order, or two threads can deadlock.
 */
#include "MidiLearner.h"
#include "MessageThread.h"
#include "SharedDataAccess.h"
#include "core/GlobalConstants.h"
#include "core/StateValues.h"
#include "core/UserMessages.h"

namespace
{
    // Stands for an id not chosen yet: setName replaces it with one made from the name, and leaves
    // other ids alone.
    const juce::Identifier noId { "none" };
    const juce::Identifier invalidId { "invalid" };

    namespace MapIds
    {
        // The saved form of a map: toMapEntry writes these names and fromMapEntry reads them, so
        // renaming one loses that field from maps already saved. Despite its stored name, value
        // runs from 0 to 127 for a controller.
        const juce::Identifier midiMap { "midiMap" }, mapEntry { "mapEntry" }, device { "device" },
                               type { "type" }, channel { "channel" }, number { "number" },
                               value { "midiValueNormalized" }, deviceMode { "deviceMode" },
                               fine { "fine" }, controllerNumber { "controllerNumber" },
                               controllerValue { "controllerValue" };
    }

    // Covers note-offs (0x80 to 0x8f) and note-ons (0x90 to 0x9f) on all 16 channels.
    bool isNoteStatus (juce::uint8 status) noexcept     { return status >= 0x80 && status <= 0x9f; }

    juce::uint8 dataByte (const juce::MidiMessage& m, int index) noexcept
    {
        // A byte past the end reads as 0, so two-byte messages such as a program change need no
        // check in the callers.
        return index < m.getRawDataSize() ? m.getRawData()[index] : 0;
    }

    juce::ValueTree toMapEntry (const MidiMapEntry& entry)
    {
        const auto& m = entry.message;
        const auto number = (int) dataByte (m, 1);

        juce::ValueTree stored (MapIds::mapEntry);
        stored.setProperty (MapIds::device, entry.device, nullptr)
              .setProperty (MapIds::type, entry.getTypeName(), nullptr)
              .setProperty (MapIds::channel, m.getChannel(), nullptr)
              .setProperty (MapIds::number, number, nullptr)
              .setProperty (MapIds::value, (double) entry.value, nullptr)
              .setProperty (MapIds::deviceMode, entry.deviceMode, nullptr)
              .setProperty (MapIds::fine, entry.fine, nullptr);

        // A controller's number is stored a second time under its own name, which is the one
        // setFine searches by.
        if (m.isController())
            stored.setProperty (MapIds::controllerNumber, number, nullptr)
                  .setProperty (MapIds::controllerValue, (int) dataByte (m, 2), nullptr);

        return stored;
    }

    // Everything but "fine", which the caller reads.
    std::unique_ptr<MidiMapEntry> fromMapEntry (const juce::ValueTree& stored)
    {
        using namespace StateValues;

        auto entry = std::make_unique<MidiMapEntry>();
        entry->device = readText (stored, MapIds::device, {});
        entry->deviceMode = readInt (stored, MapIds::deviceMode, 0);

        // Entry values run from 0 to 127 (a controller's value); anything beyond is damage.
        entry->value = (float) juce::jlimit (0.0, 127.0, readNumber (stored, MapIds::value, 0.0));

        const auto type = readText (stored, MapIds::type, {});
        // Stored channels count from 1 and a status byte's low nibble from 0: channel 10 becomes
        // 9, giving 0x99 for a note-on. A missing channel reads as 0, is raised to 1 and ends as
        // nibble 0.
        const auto channel = juce::jlimit (1, 16, readInt (stored, MapIds::channel, 0)) - 1;
        // The mask keeps a damaged number within the seven bits a MIDI data byte may have.
        const auto number = readInt (stored, MapIds::number, 0) & 0x7f;
        const auto controllerValue = readInt (stored, MapIds::controllerValue, 0) & 0x7f;
        // Undoes the division in midiMessageToValue: a note of velocity 64 was stored as about
        // 0.504, and 0.504 * 127 rounds back to 64. Controllers take controllerValue instead, as
        // their value was never divided.
        const auto scaled = juce::jlimit (0, 127, juce::roundToInt (entry->value * 127.0f));

        // A type that is none of these leaves the message as the entry was constructed with.
        if (type == "NoteOn")
            entry->message = juce::MidiMessage (0x90 | channel, number, scaled);
        else if (type == "Control")
            entry->message = juce::MidiMessage (0xb0 | channel, number, controllerValue);
        else if (type == "Program")
            entry->message = juce::MidiMessage (0xc0 | channel, number);
        else if (type == "PitchWheel")
            entry->message = juce::MidiMessage (0xe0 | channel, number, scaled);

        return entry;
    }
}

//==============================================================================
float midiMessageToValue (const juce::MidiMessage& message) noexcept
{
    const auto status = dataByte (message, 0);
    const auto first = dataByte (message, 1), second = dataByte (message, 2);

    // The mask drops the channel, so the same kind of message gives the same value on all
    // channels. A note-off falls to the default and gives 0, like a note-on with velocity 0.
    switch (status & 0xf0)
    {
        case 0xb0:  return (float) second / 127.0f;
        case 0x90:  return second > 0 ? (float) second / 127.0f : 0.0f;
        // Not scaled: a program change gives its number, 0 to 127, where controllers and notes
        // give 0 to 1.
        case 0xc0:  return (float) first;
        case 0xe0:  return (float) (second * 128 + first) / 16129.0f;
        default:    return 0.0f;
    }
}

MidiMapEntry::MidiMapEntry (const juce::MidiMessage& captured, const juce::String& sourceDevice)
    : device (sourceDevice), message (captured)
{
    // A controller keeps its raw data byte, so 64 stays 64.0, while a note of velocity 64 becomes
    // about 0.504. The threshold of 3 in the constructor below relies on the raw scale.
    value = (dataByte (captured, 0) & 0xf0) == 0xb0 ? (float) dataByte (captured, 2)
                                                     : midiMessageToValue (captured);
}

MidiMapEntry::MidiMapEntry (const juce::MidiMessage& selected)
    : MidiMapEntry (selected, {})
{
    // A controller picked at rest (a knob near its bottom) maps as its zero.
    if ((dataByte (selected, 0) & 0xf0) == 0xb0 && value <= 3.0f)
        value = 0.0f;
}

// Note-offs are named NoteOn too, so an entry learned from one is restored from a saved map as a
// note-on; matches treats the two alike.
juce::String MidiMapEntry::getTypeName() const
{
    const auto status = dataByte (message, 0);

    if (isNoteStatus (status))      return "NoteOn";

    switch (status & 0xf0)
    {
        case 0xb0:  return "Control";
        case 0xc0:  return "Program";
        case 0xe0:  return "PitchWheel";
        default:    return {};
    }
}

// Compares what identifies a control and leaves out the last data byte, so a knob matches at
// whatever position it sends.
bool MidiMapEntry::matches (const juce::MidiMessage& other) const
{
    if (message.getRawDataSize() != other.getRawDataSize())
        return false;

    // The status bytes of a key's press and release differ, so notes are compared by channel and
    // note number instead.
    if (isNoteStatus (dataByte (message, 0)) && isNoteStatus (dataByte (other, 0)))
        return message.getChannel() == other.getChannel()
                && dataByte (message, 1) == dataByte (other, 1);

    // The status byte holds both kind and channel: controller 7 on channel 1 (0xb0) does not match
    // controller 7 on channel 2 (0xb1).
    return dataByte (message, 0) == dataByte (other, 0)
            && dataByte (message, 1) == dataByte (other, 1);
}

//==============================================================================

MidiLearner::MidiLearner()
    : sharedData (SharedDataAccess::getSharedData())
{
    // Reserved once, up front. The clear in drainOutgoing keeps the storage, so blocks that stay
    // within this size need no further allocation.
    outgoing.ensureSize (outgoingCapacity);
}

MidiLearner::~MidiLearner()
{
    // Done in the destructor's body, while the members are still alive.
    stopRelays();
}

void MidiLearner::stopRelays() noexcept
{
    changeRelay.stopAndWaitForHandler();
    captureRelay.stopAndWaitForHandler();
}

void MidiLearner::sendChangeMessage()
{
    sendChangeMessage (MessageThread::isCurrent());
}

// Takes the thread question already answered, so a caller that knows it need not ask again. Off
// the message thread the change goes through changeRelay.
void MidiLearner::sendChangeMessage (bool onMessageThread)
{
    if (onMessageThread)
        juce::ChangeBroadcaster::sendChangeMessage();
    else
        changeRelay.triggerAsyncUpdate();
}

void MidiLearner::setValueFromMidi (float, double) {}

int MidiLearner::getValueAsMidi()
{
    return 0;
}

juce::String MidiLearner::toIdentifierCharacters (const juce::String& text)
{
    return makeIdentifierSafe (text);
}

void MidiLearner::setName (const juce::String& newName)
{
    name = newName;

    const auto safe = toIdentifierCharacters (newName);

    // A name supplies the id only while none is chosen. Since the id names the learner's branch in
    // settings, a later rename must not move it away from its stored map.
    if (safe.isNotEmpty() && id == noId)
        id = safe;
}

juce::String MidiLearner::getName() const
{
    return name.isEmpty() ? juce::String ("none") : name;
}

void MidiLearner::setId (const juce::String& newId)
{
    const auto safe = toIdentifierCharacters (newId);

    if (safe.isEmpty())
        return;

    id = safe;

    // Runs after id is set, so that setName finds an id already chosen and fills in only the name.
    if (name.isEmpty() || name == "none")
        setName (newId);
}

juce::Identifier MidiLearner::getStateId() const
{
    return id.isValid() ? id : invalidId;
}

bool MidiLearner::processMidiMessages (const juce::MidiBuffer& in, juce::MidiBuffer& out,
                                       const juce::String& device, float currentValue)
{
    // The starting point for fine messages in this block; a coarse message replaces it in
    // applyMessages.
    lastValue = currentValue;

    {
        // Only tried, so the audio thread never waits for a thread that is editing the list. When
        // the lock is taken, this block's messages are neither applied nor captured, and learning
        // stays set for a later block.
        const juce::SpinLock::ScopedTryLockType hold (entryLock);

        if (hold.isLocked() && (learning.load() || ! entries.isEmpty()))
            applyMessages (in, device);
    }

    // Also for a learner with nothing to learn or apply: what it sends must not pile up.
    drainOutgoing (out);
    return false;
}

// Moves the queued messages into out and returns how many went. Negative positions are passed
// over, and the queue ends up empty even when the loop stops early.
int MidiLearner::drainOutgoing (juce::MidiBuffer& out) noexcept
{
    constexpr int lastPosition = 999;
    int moved = 0, bytesMoved = 0;

    for (const auto event : outgoing)
    {
        if (event.samplePosition < 0)
            continue;

        // The buffer is sorted by position, so the events after this one lie beyond the limit too.
        if (event.samplePosition > lastPosition)
            break;

        // The caller made room for outgoingCapacity bytes from each learner: more would make
        // the output grow its storage, here on the audio thread.
        bytesMoved += eventBytes (event.numBytes);

        if (bytesMoved > outgoingCapacity)
            break;

        out.addEvent (event.data, event.numBytes, event.samplePosition);
        ++moved;
    }

    // Events that were not moved are dropped here rather than kept for the next block.
    outgoing.clear();
    return moved;
}

void MidiLearner::applyMessages (const juce::MidiBuffer& in, const juce::String& device)
{
    constexpr auto coarseStep = 0.007874016f;   // 1 / 127

    for (const auto event : in)
    {
        // Guarantees the three bytes read below; shorter events are passed over.
        if (event.numBytes < 3)
            continue;

        const auto kind = event.data[0] & 0xf0;

        if (kind != 0x80 && kind != 0x90 && kind != 0xb0)
            continue;

        const juce::MidiMessage message (event.data, 3, event.samplePosition);

        // The exchange lets exactly one message end the learning. That message is captured and not
        // applied; the ones after it in the block are matched as usual.
        if (learning.exchange (false))
        {
            // The map and the message window are the message thread's: only the bytes go.
            pendingCapture.store (0x80000000u | ((juce::uint32) event.data[0] << 16)
                                   | ((juce::uint32) event.data[1] << 8) | event.data[2]);
            // Bit 31 marks the slot as full, so that 0 can mean empty: controller 7 at 64 on
            // channel 1 is packed as 0x80b00740.
            captureRelay.triggerAsyncUpdate();
            continue;
        }

        // Coarse entries are tried first; the second search admits fine ones and is reached only
        // when no coarse entry matched.
        if (findMapping (message, device, false))
        {
            const auto v = midiMessageToValue (message);
            // Lets a fine message later in the same block refine this value instead of the one the
            // block began with.
            lastValue = v;
            setValueFromMidi (v, event.samplePosition);
        }
        else if (findMapping (message, device, true))
        {
            const auto v = midiMessageToValue (message);
            // Whole steps counted with a little slack: a value set by a coarse controller sits
            // on a step, and a remainder taken in float would put it just below and lose it.
            const auto coarse = std::floor (lastValue * 127.0f + 1.0e-3f) * coarseStep;
            // A fine message moves within one coarse step: with lastValue at 64/127, a fine value
            // of 0 gives 64/127 and a full one 65/127. lastValue stays as it is, so the next fine
            // message starts from the same step.
            setValueFromMidi (coarse + v * coarseStep, event.samplePosition);
        }
    }
}

// Called with entryLock held, as it walks the list and writes the matched entry's lastValue. The
// first match wins, and an empty device skips the device check.
bool MidiLearner::findMapping (const juce::MidiMessage& message, const juce::String& device, bool includeFine) noexcept
{
    for (auto* entry : entries)
    {
        if ((entry->fine && ! includeFine) || (device.isNotEmpty() && device != entry->device))
            continue;

        if (entry->matches (message))
        {
            entry->lastValue = midiMessageToValue (message);
            return true;
        }
    }

    return false;
}

void MidiLearner::takeCapture()
{
    // Empties the slot as it reads it, so a second call for the same capture finds 0 and adds no
    // second mapping.
    const auto packed = pendingCapture.exchange (0);

    if (packed == 0)
        return;

    const juce::MidiMessage message ((int) ((packed >> 16) & 0xff), (int) ((packed >> 8) & 0xff), (int) (packed & 0xff));
    addMapping (MidiMapEntry (message, {}));
    UserMessages::show ("Mapped " + message.getDescription());
}

void MidiLearner::startLearning()
{
    learning.store (true);
    UserMessages::show (" Waiting for Midi ");
    sendChangeMessage();
}

void MidiLearner::clearMappings()
{
    {
        // Released before settingsLock is taken, so a block is not shut out while the tree is
        // edited.
        const juce::SpinLock::ScopedLockType hold (entryLock);
        entries.clear();
        numEntries.store (0);
    }

    {
        const juce::ScopedLock sl (settingsLock);
        settings.getOrCreateChildWithName (getStateId(), nullptr)
                .getOrCreateChildWithName (MapIds::midiMap, nullptr)
                .removeAllChildren (nullptr);
    }

    // Also calls off a learning that is still waiting for its message.
    learning.store (false);
}

void MidiLearner::setFine (const juce::MidiMessage& message, bool fine)
{
    const auto number = (int) dataByte (message, 1);
    const auto isControl = message.isController();
    const auto isNote = message.isNoteOnOrOff();

    if (! isControl && ! isNote)
        return;

    {
        const juce::SpinLock::ScopedLockType hold (entryLock);

        // Sets the flag on the entries of this kind and number whatever their channel.
        for (auto* entry : entries)
        {
            const auto status = dataByte (entry->message, 0);
            const auto sameKind = isControl ? (status & 0xf0) == 0xb0 : isNoteStatus (status);

            if (sameKind && dataByte (entry->message, 1) == number)
                entry->fine = fine;
        }
    }

    const auto& key = isControl ? MapIds::controllerNumber : MapIds::number;
    const juce::ScopedLock sl (settingsLock);
    auto map = settings.getOrCreateChildWithName (getStateId(), nullptr)
                       .getOrCreateChildWithName (MapIds::midiMap, nullptr);

    for (auto stored : map)
    {
        const auto type = stored.getProperty (MapIds::type).toString();

        // The fallback of -1 matches no data byte, so a stored entry without the number is passed
        // over, not taken for number 0.
        if (type == (isControl ? "Control" : "NoteOn") && StateValues::readInt (stored, key, -1) == number)
        {
            stored.setProperty (MapIds::fine, fine, nullptr);
            break;
        }
    }
}

juce::Array<MidiLearner::Mapping> MidiLearner::getMappings() const
{
    // A map loading on the load/save thread may be adding entries meanwhile. The audio thread
    // passes its block over while the list is held, so only the (short, inline) messages and
    // flags are copied under the lock, into room made beforehand.
    juce::Array<Mapping> mappings;
    // numEntries can be read without the lock; the 8 spare places cover entries added before the
    // lock is taken.
    mappings.ensureStorageAllocated (numEntries.load() + 8);

    const juce::SpinLock::ScopedLockType hold (entryLock);

    for (const auto* entry : entries)
        mappings.add ({ entry->message, entry->fine });

    return mappings;
}

void MidiLearner::getLearnMenu (juce::PopupMenu& menu, juce::Colour mappingColour)
{
    menu.addItem (221, "Add Midi Trigger");
    menu.addItem (222, "Clear Shortcuts");

    const auto mappings = getMappings();

    if (mappings.isEmpty())
        return;

    menu.addSectionHeader ("Mapped:");

    // Newest first. Each item's id carries the entry's index in the list, not its place in the
    // menu.
    for (int i = mappings.size(); --i >= 0;)
    {
        juce::PopupMenu::Item item (mappings.getReference (i).message.getDescription());
        item.itemID = firstMappingItemId + i;
        item.colour = mappingColour;
        menu.addItem (std::move (item));
    }
}

// Other results, including the 0 JUCE gives for a dismissed menu, change nothing.
void MidiLearner::handleLearnMenuResult (int result)
{
    if (result == 221)
        startLearning();
    else if (result == 222)
        clearMappings();
}

void MidiLearner::addMapping (const MidiMapEntry& entry)
{
    {
        // Allocated before the lock, to keep short the time in which the audio thread has to skip
        // its mappings.
        auto copy = std::make_unique<MidiMapEntry> (entry);
        const juce::SpinLock::ScopedLockType hold (entryLock);
        entries.add (copy.release());
        numEntries.store (entries.size());
    }

    learning.store (false);

    {
        const juce::ScopedLock sl (settingsLock);
        auto map = settings.getOrCreateChildWithName (getStateId(), nullptr)
                           .getOrCreateChildWithName (MapIds::midiMap, nullptr);
        // Inserted at the front, so the stored map has the newest entry first, while the live list
        // is appended to.
        map.addChild (toMapEntry (entry), 0, nullptr);
    }

    sendChangeMessage();
}

void MidiLearner::loadMidiMap (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    const juce::ScopedLock sl (settingsLock);
    // A ValueTree is a handle to shared data: from here on, edits to the mappings show up in the
    // caller's tree as well. Entries already in the live list stay, and the map's are added to
    // them.
    settings = tree;

    const auto map = settings.getOrCreateChildWithName (getStateId(), nullptr)
                             .getOrCreateChildWithName (MapIds::midiMap, nullptr);

    for (const auto& stored : map)
    {
        if (! stored.hasType (MapIds::mapEntry))
            continue;

        auto entry = fromMapEntry (stored);

        entry->fine = StateValues::readFlag (stored, MapIds::fine, false);

        // Taken anew for each entry and after the parsing, so the audio thread can get in between.
        // The lock is released before a skipped entry is deleted, as it was declared later.
        const juce::SpinLock::ScopedLockType hold (entryLock);

        // A stored entry that is already known (a reload, or a damaged map holding it twice) is
        // skipped; the entries after it still load.
        if (! isKnown (*entry))
        {
            entries.add (entry.release());
            numEntries.store (entries.size());
        }
    }
}

juce::ValueTree MidiLearner::getSettings() const
{
    const juce::ScopedLock sl (settingsLock);
    return settings;
}

// Needs entryLock held by the caller. An existing entry without a device counts as known for any
// device; one with a device only for the same one.
bool MidiLearner::isKnown (const MidiMapEntry& candidate) const
{
    for (const auto* existing : entries)
        if (existing->matches (candidate.message)
             && (existing->device.isEmpty() || existing->device == candidate.device))
            return true;

    return false;
}

bool MidiLearner::hasActiveTrigger() const
{
    for (auto* entry : entries)
        if (entry->lastValue == 1.0f)
            return true;

    return false;
}

//==============================================================================
MidiLearnMenu createMidiLearnMenu (MidiLearner& learner, juce::Component* target)
{
    MidiLearnMenu popup;
    learner.getLearnMenu (popup.menu, juce::Colour (0xff008000));
    popup.options = juce::PopupMenu::Options().withTargetComponent (target);

    // The menu's result can arrive after the learner is deleted; the weak reference then reads as
    // null and the choice is dropped.
    popup.onResult = [weak = juce::WeakReference<MidiLearner> (&learner)] (int result)
    {
        if (auto* l = weak.get())
            l->handleLearnMenuResult (result);
    };

    return popup;
}

bool showMidiLearnMenu (MidiLearner* learner, juce::Component* target)
{
    // Without a display (a host scanning plug-ins headless) JUCE has no monitor to put a menu on.
    if (learner == nullptr || ! juce::ModifierKeys::currentModifiers.isRightButtonDown()
         || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;

    // The menu opens asynchronously, so true means that it was shown, not that something was
    // chosen.
    auto popup = createMidiLearnMenu (*learner, target);
    popup.menu.showMenuAsync (popup.options, std::move (popup.onResult));
    return true;
}
