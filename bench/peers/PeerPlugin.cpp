#include "PeerPlugin.h"

namespace tw::peers
{
    namespace
    {
        juce::String getName (const juce::AudioProcessorParameter& parameter)
        {
            return parameter.getName (1024);
        }

        /** A value text that is a plain number (as LV2 values and most settings are). */
        bool isNumber (const juce::String& text)
        {
            return text.trim().isNotEmpty() && text.trim().containsOnly ("0123456789.-+e");
        }

        /** A shown value as a number: a switch may show itself as on or off rather than 1 or 0. */
        double shownNumber (const juce::String& text)
        {
            const auto trimmed = text.trim();

            for (auto [word, value] : { std::pair { "on", 1.0 }, std::pair { "true", 1.0 },
                                        std::pair { "off", 0.0 }, std::pair { "false", 0.0 } })
                if (trimmed.equalsIgnoreCase (word))
                    return value;

            return trimmed.getDoubleValue();
        }

        constexpr auto componentStateName = "IComponent";
    }

    juce::String StateProperty::describe() const
    {
        return (child.isValid() ? child.toString() + "." : juce::String()) + property.toString() + " = " + value.toString();
    }

    //==============================================================================
    std::unique_ptr<PeerPlugin> PeerPlugin::load (juce::AudioPluginFormatManager& formats,
                                                  const juce::String& fileOrIdentifier,
                                                  double sampleRate, int blockSize, juce::String& error)
    {
        for (auto* format : formats.getFormats())
        {
            if (! format->fileMightContainThisPluginType (fileOrIdentifier))
                continue;

            juce::OwnedArray<juce::PluginDescription> found;
            format->findAllTypesForFile (found, fileOrIdentifier);

            if (found.isEmpty())
                continue;

            juce::String createError;
            auto instance = formats.createPluginInstance (*found.getFirst(), sampleRate, blockSize, createError);

            if (instance == nullptr)
            {
                error = "cannot create " + fileOrIdentifier + ": " + createError;
                return {};
            }

            return std::unique_ptr<PeerPlugin> (new PeerPlugin (std::move (instance), sampleRate, blockSize));
        }

        error = "no VST3 or LV2 plug-in found for " + fileOrIdentifier;
        return {};
    }

    PeerPlugin::PeerPlugin (std::unique_ptr<juce::AudioPluginInstance> i, double rate, int size)
        : instance (std::move (i)), sampleRate (rate), blockSize (size)
    {
        reportWatcher.watch (*instance);
    }

    PeerPlugin::~PeerPlugin()
    {
        if (prepared)
            instance->releaseResources();
    }

    juce::String PeerPlugin::getDescription() const
    {
        return offline::describePlugin (*instance);
    }

    juce::String PeerPlugin::listParameters() const
    {
        juce::String list;
        const auto& parameters = instance->getParameters();

        for (int i = 0; i < parameters.size(); ++i)
            list << juce::String (i).paddedLeft (' ', 4) << "  " << getName (*parameters[i]) << ": "
                 << parameters[i]->getCurrentValueAsText() << "\n";

        return list;
    }

    //==============================================================================
    juce::Result PeerPlugin::prepare()
    {
        if (instance->getBusCount (true) < 1 || instance->getBusCount (false) < 1)
            return juce::Result::fail ("the plug-in has no audio input and output");

        auto layout = instance->getBusesLayout();

        for (auto* buses : { &layout.inputBuses, &layout.outputBuses })
            for (auto& bus : *buses)
                bus = juce::AudioChannelSet::disabled();

        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

        // An LV2 plug-in whose sidechain input has no port group of its own has it on the main
        // bus as a third channel; it stays silent (process() clears it).
        instance->setBusesLayout (layout);

        if (instance->getChannelCountOfBus (true, 0) < 2 || instance->getChannelCountOfBus (false, 0) < 2)
            return juce::Result::fail ("the plug-in has no stereo input and output");

        instance->setNonRealtime (false);
        work.setSize (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), blockSize);
        return restart();
    }

    juce::Result PeerPlugin::restart()
    {
        if (prepared)
            instance->releaseResources();

        instance->prepareToPlay (sampleRate, blockSize);
        prepared = true;
        return juce::Result::ok();
    }

    //==============================================================================
    juce::AudioProcessorParameter* PeerPlugin::findParameter (const Setting& setting) const
    {
        for (const auto& alternative : juce::StringArray::fromTokens (setting.name, "|", {}))
        {
            const auto hash = alternative.lastIndexOfChar ('#');
            const auto name = hash > 0 ? alternative.substring (0, hash) : alternative;
            const auto occurrence = hash > 0 ? alternative.substring (hash + 1).getIntValue() : 1;
            auto seen = 0;

            for (auto* parameter : instance->getParameters())
                if (getName (*parameter).equalsIgnoreCase (name) && ++seen == occurrence)
                    return parameter;
        }

        return nullptr;
    }

    juce::Result PeerPlugin::set (const Setting& setting)
    {
        if (auto* parameter = findParameter (setting))
        {
            parameter->setValueNotifyingHost (parameter->getValueForText (setting.value));
            return juce::Result::ok();
        }

        juce::StringArray names;

        for (auto* parameter : instance->getParameters())
            names.add (getName (*parameter));

        return juce::Result::fail ("no parameter " + setting.describe() + "; the parameters are: "
                                   + names.joinIntoString (", "));
    }

    juce::Result PeerPlugin::checkSetting (const Setting& setting) const
    {
        auto* parameter = findParameter (setting);

        if (parameter == nullptr)
            return juce::Result::fail ("no parameter " + setting.describe());

        const auto shown = parameter->getCurrentValueAsText();
        const auto wanted = setting.value.getDoubleValue();

        const auto matches = isNumber (setting.value)
                                 ? std::abs (shownNumber (shown) - wanted) <= 0.005 * std::max (std::abs (wanted), 1.0e-3)
                                 : shown.trim().equalsIgnoreCase (setting.value.trim());

        return matches ? juce::Result::ok()
                       : juce::Result::fail (setting.describe() + " did not take: the plug-in shows " + shown);
    }

    //==============================================================================
    juce::MemoryBlock PeerPlugin::getComponentState() const
    {
        juce::MemoryBlock hostBlob, component;
        instance->getStateInformation (hostBlob);

        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize()))
            if (auto* child = xml->getChildByName (componentStateName))
                component.fromBase64Encoding (child->getAllSubText());

        return component;
    }

    juce::Result PeerPlugin::setStateProperties (const std::vector<StateProperty>& properties)
    {
        const auto component = getComponentState();
        auto tree = juce::ValueTree::readFromData (component.getData(), component.getSize());

        if (! tree.isValid())
            return juce::Result::fail ("the plug-in's state is not a value tree, so it cannot be edited");

        for (const auto& edit : properties)
        {
            auto target = edit.child.isValid() ? tree.getChildWithName (edit.child) : tree;

            if (! target.isValid())
                return juce::Result::fail ("the plug-in's state has no " + edit.child.toString() + " to set "
                                           + edit.property.toString() + " in");

            target.setProperty (edit.property, edit.value, nullptr);
        }

        // Only the tree goes back: JUCE's VST3 wrapper takes bytes without its trailer as the
        // processor's state alone.
        juce::MemoryOutputStream bytes;
        tree.writeToStream (bytes);

        juce::XmlElement hostState ("VST3PluginState");
        hostState.createNewChildElement (componentStateName)->addTextElement (bytes.getMemoryBlock().toBase64Encoding());

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (hostState, blob);

        reportWatcher.heard();
        instance->setStateInformation (blob.getData(), (int) blob.getSize());
        return juce::Result::ok();
    }

    std::optional<juce::var> PeerPlugin::getStateProperty (const StateProperty& property) const
    {
        const auto component = getComponentState();
        const auto tree = juce::ValueTree::readFromData (component.getData(), component.getSize());
        const auto target = property.child.isValid() ? tree.getChildWithName (property.child) : tree;

        if (! target.hasProperty (property.property))
            return {};

        return target.getProperty (property.property);
    }

    //==============================================================================
    void PeerPlugin::settle()
    {
        jassert (prepared);

        // A VST3 host hears of values a plug-in changed off its message thread (the product's
        // restored state) only through the next processed block, and parameter changes reach a
        // VST3 plug-in with its next block too: keep processing while waiting.
        reportWatcher.heard();
        juce::AudioBuffer<float> silence (2, blockSize);

        reportWatcher.waitUntilQuiet (quietMs, settleLimitMs, [&]
        {
            silence.clear();
            process (silence);
        });

        // A new latency is read when the plug-in is prepared, and the measurements start from
        // a reset plug-in.
        restart();
    }

    int PeerPlugin::getLatencySamples() const
    {
        return instance->getLatencySamples();
    }

    //==============================================================================
    void PeerPlugin::process (juce::AudioBuffer<float>& stereo)
    {
        const auto numSamples = stereo.getNumSamples();
        jassert (numSamples <= blockSize && stereo.getNumChannels() == 2);

        // The main buses come first in JUCE's channel order, and prepare() made sure they are
        // at least stereo.
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), work.getNumChannels(), numSamples);

        for (int channel = 0; channel < block.getNumChannels(); ++channel)
        {
            if (channel < 2)
                block.copyFrom (channel, 0, stereo, channel, 0, numSamples);
            else
                block.clear (channel, 0, numSamples);
        }

        midi.clear();
        instance->processBlock (block, midi);

        const auto output = instance->getBusBuffer (block, false, 0);

        for (int channel = 0; channel < 2; ++channel)
            stereo.copyFrom (channel, 0, output, channel, 0, numSamples);
    }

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
            const auto num = std::min (blockSize, length + latency - position);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, num);
            view.clear();

            const auto available = juce::jlimit (0, num, length - position);

            for (int channel = 0; channel < 2 && available > 0; ++channel)
                view.copyFrom (channel, 0, input, std::min (channel, input.getNumChannels() - 1), position, available);

            process (view);

            const auto firstKept = std::max (0, latency - position);

            for (int channel = 0; channel < 2 && firstKept < num; ++channel)
                output.copyFrom (channel, position + firstKept - latency, view, channel, firstKept, num - firstKept);
        }

        return output;
    }
}
