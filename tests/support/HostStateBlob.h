#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tw::test
{
    /** The plug-in's own bytes inside a state blob of JUCE's VST3 hosting: the "IComponent" part
        of its XML, base64-decoded. Empty when the blob has none. */
    juce::MemoryBlock componentBytes (const juce::MemoryBlock& hostBlob);

    /** A state blob of JUCE's VST3 hosting around the plug-in's own bytes, as a hosted
        instance's setStateInformation takes it. */
    juce::MemoryBlock hostBlobOf (const juce::MemoryBlock& component);

    /** The same around a state tree, written as the plug-in writes its own. */
    juce::MemoryBlock hostBlobOf (const juce::ValueTree& tree);
}
