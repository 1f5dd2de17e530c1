#include "ParameterAutomator.h"
#include "MidiParam.h"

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
