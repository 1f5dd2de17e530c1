/*
 * Covers what hosted plug-ins share: comparing a shown value with a requested one, editing a saved
 * state, and rendering a signal with the latency taken out. A derived class passes the bytes its
 * component saved to editStateTree or readStateProperty, which parse them afresh on each call and
 * keep nothing. render() cuts the signal into blocks, feeds them in order to the derived class's
 * process() and drops the first samples that come back, as many as the latency.
 */
#include "PeerPlugin.h"

namespace tw::peers
{
    namespace
    {
        /** A value text that is a plain number (as LV2 values and most settings are). */
        bool isNumber (const juce::String& text)
        {
            // Looks at the characters, not at their order. "1e-3" is a number here, while "8 kHz"
            // is not and is later compared as text.
            return text.trim().isNotEmpty() && text.trim().containsOnly ("0123456789.-+e");
        }

        /** A shown value as a number: a switch may show itself as on or off rather than 1 or 0,
            and a unit may carry a prefix ("1 kSamp", "8 kHz"). */
        double shownNumber (const juce::String& text)
        {
            const auto trimmed = text.trim();

            for (auto [word, value] : { std::pair { "on", 1.0 }, std::pair { "true", 1.0 },
                                        std::pair { "off", 0.0 }, std::pair { "false", 0.0 } })
                if (trimmed.equalsIgnoreCase (word))
                    return value;

            // What follows the digits is the unit: "8 kHz" leaves "kHz", so 8 becomes 8000. Only a
            // lower-case k scales.
            const auto unit = trimmed.trimCharactersAtStart ("0123456789.-+e").trimStart();
            return trimmed.getDoubleValue() * (unit.startsWithChar ('k') ? 1000.0 : 1.0);
        }
    }

    bool Setting::matches (const juce::String& shown) const
    {
        if (! isNumber (value))
            return shown.trim().equalsIgnoreCase (value.trim());

        const auto wanted = value.getDoubleValue();
        // The floor of 0.001 keeps a small tolerance when zero is wanted: 0 allows 0.000005 either
        // way, 80 allows 0.4.
        return std::abs (shownNumber (shown) - wanted) <= 0.005 * std::max (std::abs (wanted), 1.0e-3);
    }

    juce::String StateProperty::describe() const
    {
        return (child.isValid() ? child.toString() + "." : juce::String()) + property.toString() + " = " + value.toString();
    }

    //==============================================================================
    juce::Result PeerPlugin::setStateProperties (const std::vector<StateProperty>&)
    {
        return juce::Result::fail ("the plug-in's state is not a value tree, so it cannot be edited");
    }

    std::optional<juce::var> PeerPlugin::getStateProperty (const StateProperty&) const
    {
        return {};
    }

    juce::Result PeerPlugin::editStateTree (const juce::MemoryBlock& saved, const std::vector<StateProperty>& properties,
                                            juce::MemoryBlock& edited)
    {
        auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());

        if (! tree.isValid())
            return juce::Result::fail ("the plug-in's state is not a value tree, so it cannot be edited");

        for (const auto& edit : properties)
        {
            auto target = edit.child.isValid() ? tree.getChildWithName (edit.child) : tree;

            if (! target.isValid())
                return juce::Result::fail ("the plug-in's state has no " + edit.child.toString() + " to set "
                                           + edit.property.toString() + " in");

            // The edits go into a tree parsed from the bytes, so a failure on a later property
            // leaves both saved and edited as they were.
            target.setProperty (edit.property, edit.value, nullptr);
        }

        juce::MemoryOutputStream bytes (edited, false);
        tree.writeToStream (bytes);
        return juce::Result::ok();
    }

    std::optional<juce::var> PeerPlugin::readStateProperty (const juce::MemoryBlock& saved, const StateProperty& property)
    {
        const auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
        const auto target = property.child.isValid() ? tree.getChildWithName (property.child) : tree;

        // An invalid tree has no properties, so unreadable bytes and a missing child end here too.
        if (! target.hasProperty (property.property))
            return {};

        return target.getProperty (property.property);
    }

    //==============================================================================
    juce::AudioBuffer<float> PeerPlugin::render (const juce::AudioBuffer<float>& input)
    {
        const auto length = input.getNumSamples();
        const auto latency = std::max (0, getLatencySamples());

        juce::AudioBuffer<float> output (2, length), block (2, blockSize);
        output.clear();

        // Output sample n + latency belongs to input sample n: feed silence after the input
        // until the last of it has come out.
        for (int position = 0; position < length + latency; position += blockSize)
        {
            // With 1000 samples, a latency of 100 and blocks of 512, the blocks are 512, 512 and
            // 76 long. They take 512, 488 and 0 samples of input and add 412, 512 and 76 samples
            // to the output, 1000 in all.
            const auto num = std::min (blockSize, length + latency - position);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, num);
            view.clear();

            const auto available = juce::jlimit (0, num, length - position);

            // A mono input feeds both channels, since the source channel is capped at the last one
            // there is.
            for (int channel = 0; channel < 2 && available > 0; ++channel)
                view.copyFrom (channel, 0, input, std::min (channel, input.getNumChannels() - 1), position, available);

            process (view);

            // Samples that come out before the latency has passed belong to no input sample and
            // are skipped; a block lying wholly within the latency adds nothing.
            const auto firstKept = std::max (0, latency - position);

            for (int channel = 0; channel < 2 && firstKept < num; ++channel)
                output.copyFrom (channel, position + firstKept - latency, view, channel, firstKept, num - firstKept);
        }

        return output;
    }
}
