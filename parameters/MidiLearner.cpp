#include "MidiLearner.h"
#include "StateValues.h"

namespace
{
    const juce::Identifier noId { "none" };
    const juce::Identifier invalidId { "invalid" };

    namespace MapIds
    {
        const juce::Identifier midiMap { "midiMap" }, mapEntry { "mapEntry" }, device { "device" },
                               type { "type" }, channel { "channel" }, number { "number" },
                               value { "midiValueNormalized" }, deviceMode { "deviceMode" },
                               fine { "fine" }, controllerNumber { "controllerNumber" },
                               controllerValue { "controllerValue" };
    }

    bool isNoteStatus (juce::uint8 status) noexcept     { return status >= 0x80 && status <= 0x9f; }

    juce::uint8 dataByte (const juce::MidiMessage& m, int index) noexcept
    {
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

        if (m.isController())
            stored.setProperty (MapIds::controllerNumber, number, nullptr)
                  .setProperty (MapIds::controllerValue, (int) dataByte (m, 2), nullptr);

        return stored;
    }

    // Everything but "fine", which is only read once the entry is known to be kept.
    std::unique_ptr<MidiMapEntry> fromMapEntry (const juce::ValueTree& stored)
    {
        using namespace StateValues;

        auto entry = std::make_unique<MidiMapEntry>();
        entry->device = readText (stored, MapIds::device, {});
        entry->deviceMode = readInt (stored, MapIds::deviceMode, 0);

        // Entry values run from 0 to 127 (a controller's value); anything beyond is damage.
        entry->value = (float) juce::jlimit (0.0, 127.0, readNumber (stored, MapIds::value, 0.0));

        const auto type = readText (stored, MapIds::type, {});
        const auto channel = juce::jlimit (1, 16, readInt (stored, MapIds::channel, 0)) - 1;
        const auto number = readInt (stored, MapIds::number, 0) & 0x7f;
        const auto controllerValue = readInt (stored, MapIds::controllerValue, 0) & 0x7f;
        const auto scaled = juce::jlimit (0, 127, juce::roundToInt (entry->value * 127.0f));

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

bool MidiMapEntry::matches (const juce::MidiMessage& other) const
{
    if (message.getRawDataSize() != other.getRawDataSize())
        return false;

    if (isNoteStatus (dataByte (message, 0)) && isNoteStatus (dataByte (other, 0)))
        return message.getChannel() == other.getChannel()
                && dataByte (message, 1) == dataByte (other, 1);

    return dataByte (message, 0) == dataByte (other, 0)
            && dataByte (message, 1) == dataByte (other, 1);
}

//==============================================================================

MidiLearner::MidiLearner() = default;
MidiLearner::~MidiLearner() = default;

void MidiLearner::sendChangeMessage()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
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
    return text.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

void MidiLearner::setName (const juce::String& newName)
{
    name = newName;

    const auto safe = toIdentifierCharacters (newName);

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

    if (name.isEmpty() || name == "none")
        setName (newId);
}

juce::Identifier MidiLearner::getStateId() const
{
    return id.isValid() ? id : invalidId;
}

void MidiLearner::addMapping (const MidiMapEntry& entry)
{
    entries.add (new MidiMapEntry (entry));

    // Learning, once the learner captures messages itself, ends here too.

    auto map = settings.getOrCreateChildWithName (getStateId(), nullptr)
                       .getOrCreateChildWithName (MapIds::midiMap, nullptr);
    map.addChild (toMapEntry (entry), 0, nullptr);

    sendChangeMessage();
}

void MidiLearner::loadMidiMap (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    settings = tree;

    const auto map = settings.getOrCreateChildWithName (getStateId(), nullptr)
                             .getOrCreateChildWithName (MapIds::midiMap, nullptr);

    for (const auto& stored : map)
    {
        if (! stored.hasType (MapIds::mapEntry))
            continue;

        auto entry = fromMapEntry (stored);

        // A stored entry that is already known means this map was loaded before: stop there.
        for (const auto* existing : entries)
            if (existing->matches (entry->message)
                 && (existing->device.isEmpty() || existing->device == entry->device))
                return;

        entry->fine = StateValues::readFlag (stored, MapIds::fine, false);
        entries.add (entry.release());
    }
}

bool MidiLearner::hasActiveTrigger() const
{
    for (auto* entry : entries)
        if (entry->lastValue == 1.0f)
            return true;

    return false;
}
