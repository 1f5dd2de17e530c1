#pragma once

#include <memory>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>
#include "CustomPlayHead.h"

/**
    The one object that every plug-in instance of a process shares: the user record, the shared
    transport and the process-wide audio settings. Every processor, parameter, channel strip
    and most views hold a std::shared_ptr to it; it lives while any holder does and is created
    afresh on the next request after the last holder let go.
*/
class MySharedData
{
public:
    MySharedData();
    ~MySharedData();

    /** The live instance, or a new one when none is alive. Safe from any thread: two threads
        asking at once get the same object. */
    static std::shared_ptr<MySharedData> getInstance();

    /** The user record ("userData"), shared by handle with the web client and the views. */
    juce::ValueTree userData { "userData" };

    /** The one transport of the process. */
    CustomPlayHead playHead;

    /** sampleRate and bufferSize are the process-wide sample rate and block size; readers treat
        a sample rate of 0 as "not prepared". */
    juce::AudioDeviceManager::AudioDeviceSetup audioSetup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MySharedData)
};
