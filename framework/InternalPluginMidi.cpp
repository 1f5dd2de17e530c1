#include "InternalPlugin.h"
#include "MidiActivity.h"
#include "MySharedData.h"

void InternalPlugin::followMidiAndAutomators (int numSamples, juce::MidiBuffer& midi)
{
    if (midi.isEmpty())
    {
        // A meter at rest stays there: nothing to store.
        if (const auto level = midiInActivity.load (std::memory_order_relaxed); level != 0.0f)
            midiInActivity.store (MidiActivity::decay (level));
    }
    else
    {
        // A nested instance's MIDI is its owner's: only the top-level one steps presets and
        // records what came in.
        const auto topLevelInstance = isTopLevel();
        auto blockValue = 0.0f;

        for (const auto event : midi)
        {
            blockValue = MidiActivity::valueOfEvent (event.data, event.numBytes, blockValue);

            if (topLevelInstance)
                followIncomingEvent (event.data, event.numBytes);
        }

        midiInActivity.store (MidiActivity::rise (midiInActivity.load(), blockValue));

        // Learnt mappings. What the learners send lands in room made in prepareToPlay.
        const juce::String anyDevice;
        learnersMidi.clear();
        const auto numHosted = juce::jmin (params.getNumHandedOver(), params.size());

        for (int i = 0; i < numHosted; ++i)
            if (auto* p = params.getUnchecked (i))
                p->processMidiMessages (midi, learnersMidi, anyDevice, p->getValue());
    }

    runAutomators (numSamples);
}

int InternalPlugin::programChangeStep (int lastProgram, int program) noexcept
{
    if (lastProgram < 0 || program == lastProgram)
        return 0;

    if (program > lastProgram)
        return program <= lastProgram + 10 ? 1 : 0;

    return program >= lastProgram - 10 ? -1 : 0;
}

void InternalPlugin::followIncomingEvent (const juce::uint8* data, int numBytes) noexcept
{
    if (numBytes >= 2 && (data[0] & 0xf0) == 0xc0)
    {
        const auto program = (int) (data[1] & 0x7f);

        if (const auto step = programChangeStep (lastProgramNumber, program); step != 0)
        {
            pendingPresetSteps.fetch_add (step);
            presetStepRequest.post();
        }

        lastProgramNumber = program;
    }

    if (sharedData != nullptr)
        sharedData->recentMidi.push (data, numBytes);
}

void InternalPlugin::takePendingPresetSteps()
{
    auto steps = pendingPresetSteps.exchange (0);

    if (steps == 0)
        return;

    // A host sends program changes whether or not the editor was ever opened, and only the
    // editor's first look at the list used to fill it: with the list still unread, every step
    // went nowhere. The first step reads it, as the editor's first look does.
    getPresetNames();

    // Steps that cancel each other out (a program up, then down again) leave the preset as
    // it is rather than loading two presets for nothing.
    for (; steps != 0; steps -= (steps > 0 ? 1 : -1))
        steps > 0 ? nextPreset() : previousPreset();
}

void InternalPlugin::runAutomators (int numSamples)
{
    // A restore sets values and starts or stops automators meanwhile, and the output is silent:
    // an automator moving its target now could put its value over the restored one.
    if (ParameterAutomator::getNumRunning() == 0 || isApplyingState())
        return;

    auto* host = getPlayHead();
    const auto numHosted = juce::jmin (params.getNumHandedOver(), params.size());

    for (int i = 0; i < numHosted; ++i)
    {
        auto* p = params.getUnchecked (i);

        if (p == nullptr || ! p->isAutomatorRunning())
            continue;

        const auto before = p->getUnnormalisedValue();
        p->getAutomator()->process (numSamples, host);

        // The host hears the base value while an automator runs, so no host report tells the
        // processor of the moved value: it hears of it here, on this thread, as it hears of the
        // host's own automation.
        if (p->getUnnormalisedValue() != before)
        {
            const auto moved = p->getNormalisedValue();
            parameterValueChanged (p->getParameterIndex(), p->isInverted() ? 1.0f - moved : moved);
        }
    }
}
