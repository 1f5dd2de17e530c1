#include "InternalPlugin.h"

// MIDI learn and program-change stepping are not part of the product yet: the block's MIDI
// reaches this point (a copy, on the audio thread) and nothing is done with it. The automators
// run here, once per block, before the hook.
void InternalPlugin::processMidiAndAutomation (int numSamples, juce::MidiBuffer&)
{
    runAutomators (numSamples);
}

void InternalPlugin::runAutomators (int numSamples)
{
    // A restore sets values and starts or stops automators meanwhile, and the output is silent:
    // an automator moving its target now could put its value over the restored one.
    if (isApplyingState())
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
