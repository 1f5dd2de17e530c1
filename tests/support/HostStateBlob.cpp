/*
 * Converts between a plug-in's state bytes and the binary XML blob that wraps them, with the tree
 * overload serialising first and then going through the bytes overload.
 */
#include "HostStateBlob.h"

namespace tw::test
{
    juce::MemoryBlock componentBytes (const juce::MemoryBlock& hostBlob)
    {
        juce::MemoryBlock component;

        // Data that is not such a blob gives a null pointer here, and the result stays an empty
        // block.
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize()))
            if (auto* child = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (child->getAllSubText());

        return component;
    }

    juce::MemoryBlock hostBlobOf (const juce::MemoryBlock& component)
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (state, blob);
        return blob;
    }

    juce::MemoryBlock hostBlobOf (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return hostBlobOf (out.getMemoryBlock());
    }
}
