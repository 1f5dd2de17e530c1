#include "MidiLearner.h"

namespace
{
    const juce::Identifier noId { "none" };
}

MidiLearner::MidiLearner() = default;
MidiLearner::~MidiLearner() = default;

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

bool MidiLearner::hasActiveTrigger() const
{
    for (auto* entry : entries)
        if (entry->lastValue == 1.0f)
            return true;

    return false;
}
