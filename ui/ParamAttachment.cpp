/*
 * Hands a parameter's new value to one callback, keeping the latest in an atomic so that a change
 * on another thread can wait there until the message thread picks it up.
 */
#include "ParamAttachment.h"

ParamAttachment::ParamAttachment (juce::RangedAudioParameter& p, std::function<void (float)> onChange)
    : parameter (p), callback (std::move (onChange))
{
    parameter.addListener (this);
}

ParamAttachment::~ParamAttachment()
{
    parameter.removeListener (this);
    cancelPendingUpdate();
}

void ParamAttachment::sendInitialUpdate()
{
    if (callback != nullptr)
        callback (parameter.getValue());
}

void ParamAttachment::parameterValueChanged (int, float newValue)
{
    lastValue.store (newValue);

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // Drops a hand-over still pending, which would only repeat this value.
        cancelPendingUpdate();
        handleAsyncUpdate();
    }
    else
    {
        triggerAsyncUpdate();
    }
}

void ParamAttachment::handleAsyncUpdate()
{
    if (callback != nullptr)
        callback (lastValue.load());
}
