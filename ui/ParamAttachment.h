#pragma once

#include <atomic>
#include <functional>
#include <juce_audio_processors/juce_audio_processors.h>
#include "core/PolledAsyncUpdater.h"

/**
    What the controls use in place of juce::ParameterAttachment, with the same contract: the
    callback runs on the message thread with the parameter's new host value, synchronously when
    the change happens there, otherwise soon after.

    juce::ParameterAttachment hands changes from other threads over through juce::AsyncUpdater,
    and on Linux a post takes the message queue's lock and allocates on the posting thread. Host
    automation calls the parameter's listeners on the audio thread, so with an open editor every
    automated value would allocate there. Here a change on another thread only stores the value
    and raises a PolledAsyncUpdater's flag; several changes before the message thread looks give
    one call with the latest value.

    Construct and destroy on the message thread.
*/
class ParamAttachment : private juce::AudioProcessorParameter::Listener,
                        private PolledAsyncUpdater
{
public:
    ParamAttachment (juce::RangedAudioParameter& parameter, std::function<void (float)> onChange);
    ~ParamAttachment() override;

    /** Calls the callback now with the parameter's current value. */
    void sendInitialUpdate();

private:
    void parameterValueChanged (int, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override;

    juce::RangedAudioParameter& parameter;
    std::function<void (float)> callback;
    std::atomic<float> lastValue { 0.0f };

    JUCE_DECLARE_NON_COPYABLE (ParamAttachment)
};
