#include "ParameterAutomator.h"
#include "MidiParam.h"
#include "StateValues.h"

namespace
{
    const juce::Identifier baseValueProperty { "baseValue" }, enabledProperty { "enabled" };
}

ParameterAutomator::ParameterAutomator (MidiParam* targetToMove)
    : baseValue (targetToMove != nullptr ? targetToMove->getNormalisedValue() : 0.0f),
      target (targetToMove)
{
}

ParameterAutomator::~ParameterAutomator()
{
    masterReference.clear();
}

void ParameterAutomator::setBaseValue (float normalised)
{
    if (baseValue.load() != normalised)
        baseValue.store (normalised);
}

void ParameterAutomator::setRunning (bool shouldRun)
{
    if (running.exchange (shouldRun) == shouldRun)
        return;

    sendChangeMessage();
}

void ParameterAutomator::writeState (juce::ValueTree tree) const
{
    if (! tree.isValid())
        return;

    tree.setProperty (baseValueProperty, (double) baseValue.load(), nullptr)
        .setProperty (enabledProperty, target != nullptr && running.load(), nullptr);

    // The phase and skew values and the oscillator add theirs after these two.
}

void ParameterAutomator::readState (const juce::ValueTree& tree)
{
    const auto enabled = StateValues::readFlag (tree, enabledProperty, false);
    setBaseValue ((float) juce::jlimit (0.0, 1.0, StateValues::readNumber (tree, baseValueProperty, 0.5)));

    // The phase and skew values and the oscillator are read back here.

    setRunning (enabled);
    sendChangeMessage();
}
