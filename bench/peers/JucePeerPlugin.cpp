/*
 * Runs a VST3 plug-in inside JUCE's host so that the benchmark can set it, check it and push
 * stereo blocks through it. load() creates the instance and has prepare() fix the bus layout, size
 * the work buffer and start the plug-in through restart(); until that has succeeded no object is
 * handed out. Settings go in by parameter name or through the plug-in's own state bytes, and
 * settle() then processes silence until they have arrived and restarts the plug-in. process()
 * copies the caller's two channels into the wider work buffer, runs the plug-in in place and
 * copies its main output back.
 */
#include "JucePeerPlugin.h"

namespace tw::peers
{
    namespace
    {
        juce::String getName (const juce::AudioProcessorParameter& parameter)
        {
            // The argument is the longest name accepted. A generous limit keeps long names whole,
            // which matters because findParameter() compares complete names.
            return parameter.getName (1024);
        }

        // Names the XML child that holds the plug-in's bytes. getComponentState() reads it and
        // setStateProperties() writes it, so both must use the same name.
        constexpr auto componentStateName = "IComponent";
    }

    //==============================================================================
    std::unique_ptr<JucePeerPlugin> JucePeerPlugin::load (const juce::File& bundle, double sampleRate, int blockSize,
                                                          juce::String& error)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;

        // A path that is not a directory is not scanned at all. The list then stays empty and the
        // caller gets the same error as for a bundle without a plug-in.
        if (bundle.isDirectory())
            format.findAllTypesForFile (found, bundle.getFullPathName());

        if (found.isEmpty())
        {
            error = "no VST3 plug-in found in " + bundle.getFullPathName();
            return {};
        }

        juce::String createError;
        // Where a bundle holds several plug-ins, the first description found is the one used.
        auto instance = format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, createError);

        if (instance == nullptr)
        {
            error = "cannot create " + bundle.getFullPathName() + ": " + createError;
            return {};
        }

        // The constructor is private, so std::make_unique cannot reach it. From here the new
        // object owns the instance, and a failed prepare() below destroys both on return.
        std::unique_ptr<JucePeerPlugin> plugin (new JucePeerPlugin (std::move (instance), sampleRate, blockSize));

        if (auto result = plugin->prepare(); result.failed())
        {
            error = bundle.getFullPathName() + ": " + result.getErrorMessage();
            return {};
        }

        return plugin;
    }

    JucePeerPlugin::JucePeerPlugin (std::unique_ptr<juce::AudioPluginInstance> i, double rate, int size)
        : PeerPlugin (rate, size), instance (std::move (i))
    {
        // Watching starts before prepare() runs, so what the plug-in reports while it is being
        // prepared is seen too.
        reportWatcher.watch (*instance);
    }

    JucePeerPlugin::~JucePeerPlugin()
    {
        // An object whose prepare() failed never reached restart(), so there are no resources to
        // release.
        if (prepared)
            instance->releaseResources();
    }

    juce::String JucePeerPlugin::getDescription() const
    {
        return offline::describePlugin (*instance);
    }

    juce::String JucePeerPlugin::listParameters() const
    {
        juce::String list;
        const auto& parameters = instance->getParameters();

        for (int i = 0; i < parameters.size(); ++i)
            list << juce::String (i).paddedLeft (' ', 4) << "  " << getName (*parameters[i]) << ": "
                 << parameters[i]->getCurrentValueAsText() << "\n";

        return list;
    }

    //==============================================================================
    juce::Result JucePeerPlugin::prepare()
    {
        if (instance->getBusCount (true) < 1 || instance->getBusCount (false) < 1)
            return juce::Result::fail ("the plug-in has no audio input and output");

        auto layout = instance->getBusesLayout();

        // Start with every bus off, then turn on just the first input and the first output.
        // Sidechains and extra outputs would otherwise keep their default layouts and add channels
        // to each block.
        for (auto* buses : { &layout.inputBuses, &layout.outputBuses })
            for (auto& bus : *buses)
                bus = juce::AudioChannelSet::disabled();

        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

        // A sidechain that cannot be switched off stays silent (process() clears it).
        instance->setBusesLayout (layout);

        // The result is judged by the channel counts the plug-in ends up with. A main bus wider
        // than stereo passes, and process() then uses its first two channels.
        if (instance->getChannelCountOfBus (true, 0) < 2 || instance->getChannelCountOfBus (false, 0) < 2)
            return juce::Result::fail ("the plug-in has no stereo input and output");

        instance->setNonRealtime (false);
        // One buffer serves as both input and output, so it needs the larger of the two totals.
        // With a stereo main input, a stereo sidechain that stayed on and a stereo output, that is
        // max (4, 2) = 4 channels.
        work.setSize (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), blockSize);
        restart();
        return juce::Result::ok();
    }

    void JucePeerPlugin::restart()
    {
        // On the first call, from prepare(), there is nothing to release. Later calls release
        // first, so each prepareToPlay() is paired with one releaseResources().
        if (prepared)
            instance->releaseResources();

        instance->prepareToPlay (sampleRate, blockSize);
        prepared = true;
    }

    //==============================================================================
    juce::AudioProcessorParameter* JucePeerPlugin::findParameter (const Setting& setting) const
    {
        juce::AudioProcessorParameter* found = nullptr;

        setting.forEachAlternative ([&] (const juce::String& name, int occurrence)
        {
            // The count starts again for each alternative name. For occurrence 2 of "Gain" among
            // "Gain", "Mix", "gain", it reaches 1 at the first parameter and 2 at the third, which
            // is the match. Other names do not raise it, because the name test comes before the
            // increment.
            auto seen = 0;

            for (auto* parameter : instance->getParameters())
                if (found == nullptr && getName (*parameter).equalsIgnoreCase (name) && ++seen == occurrence)
                    found = parameter;

            return found != nullptr;
        });

        return found;
    }

    juce::Result JucePeerPlugin::set (const Setting& setting)
    {
        if (auto* parameter = findParameter (setting))
        {
            // The plug-in itself turns the text into a normalised value, so the text has to be in
            // the form the plug-in displays. The change reaches its processing with a later block,
            // which is why settle() belongs between set() and checkSetting().
            parameter->setValueNotifyingHost (parameter->getValueForText (setting.value));
            return juce::Result::ok();
        }

        juce::StringArray names;

        for (auto* parameter : instance->getParameters())
            names.add (getName (*parameter));

        return juce::Result::fail ("no parameter " + setting.describe() + "; the parameters are: "
                                   + names.joinIntoString (", "));
    }

    juce::Result JucePeerPlugin::checkSetting (const Setting& setting) const
    {
        auto* parameter = findParameter (setting);

        if (parameter == nullptr)
            return juce::Result::fail ("no parameter " + setting.describe());

        // The comparison uses the plug-in's own display text, not the normalised number, so
        // rounding in the display counts towards whether a setting matches.
        const auto shown = parameter->getCurrentValueAsText();

        return setting.matches (shown) ? juce::Result::ok()
                                       : juce::Result::fail (setting.describe() + " did not take: the plug-in shows " + shown);
    }

    //==============================================================================
    juce::MemoryBlock JucePeerPlugin::getComponentState() const
    {
        juce::MemoryBlock hostBlob, component;
        instance->getStateInformation (hostBlob);

        // The host's blob is XML packed as binary, with the plug-in's bytes as text in one child.
        // If the blob does not parse or has no such child, the result is an empty block, not an
        // error.
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlob.getData(), (int) hostBlob.getSize()))
            if (auto* child = xml->getChildByName (componentStateName))
                component.fromBase64Encoding (child->getAllSubText());

        return component;
    }

    juce::Result JucePeerPlugin::setStateProperties (const std::vector<StateProperty>& properties)
    {
        juce::MemoryBlock bytes;

        // The edit starts from the plug-in's current state, so the properties are changed within
        // it. If the edit fails, nothing has been sent and the plug-in keeps its state.
        if (auto result = editStateTree (getComponentState(), properties, bytes); result.failed())
            return result;

        juce::XmlElement hostState ("VST3PluginState");
        // toBase64Encoding() writes JUCE's own form with the length in front, not standard base64.
        // fromBase64Encoding() in getComponentState() is its counterpart.
        hostState.createNewChildElement (componentStateName)->addTextElement (bytes.toBase64Encoding());

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (hostState, blob);

        reportWatcher.heard();
        instance->setStateInformation (blob.getData(), (int) blob.getSize());
        return juce::Result::ok();
    }

    std::optional<juce::var> JucePeerPlugin::getStateProperty (const StateProperty& property) const
    {
        return readStateProperty (getComponentState(), property);
    }

    //==============================================================================
    void JucePeerPlugin::settle()
    {
        jassert (prepared);

        // A VST3 host hears of values a plug-in changed off its message thread (the product's
        // restored state) only through the next processed block, and parameter changes reach a
        // VST3 plug-in with its next block too: keep processing while waiting.
        reportWatcher.heard();
        juce::AudioBuffer<float> silence (2, blockSize);

        reportWatcher.waitUntilQuiet (quietMs, settleLimitMs, [&]
        {
            // process() writes the plug-in's output into this same buffer. Without clearing it,
            // the next round would feed that output back in.
            silence.clear();
            process (silence);
        });

        // A new latency is read when the plug-in is prepared, and the measurements start from
        // a reset plug-in.
        restart();
    }

    int JucePeerPlugin::getLatencySamples() const
    {
        return instance->getLatencySamples();
    }

    juce::Result JucePeerPlugin::startAutomation (const juce::String& parameterName)
    {
        // The empty value is not used, as the search goes by name. The pointer belongs to the
        // instance and stays null if nothing matches, which leaves process() without automation.
        automated = findParameter ({ parameterName, {} });

        if (automated == nullptr)
            return juce::Result::fail ("no parameter " + parameterName + " to automate");

        automatedValue = automated->getValue();
        return juce::Result::ok();
    }

    void JucePeerPlugin::stopAutomation()
    {
        // Puts back the value read by startAutomation(). Calling this with no automation running
        // does nothing.
        if (automated != nullptr)
            automated->setValue (automatedValue);

        automated = nullptr;
    }

    //==============================================================================
    void JucePeerPlugin::process (juce::AudioBuffer<float>& stereo)
    {
        const auto numSamples = stereo.getNumSamples();
        jassert (numSamples <= blockSize && stereo.getNumChannels() == 2);

        // The main buses come first in JUCE's channel order, and prepare() made sure they are
        // at least stereo.
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), work.getNumChannels(), numSamples);

        for (int channel = 0; channel < block.getNumChannels(); ++channel)
        {
            // Channels after the second still hold what the plug-in left there in the previous
            // block, so they are cleared each time.
            if (channel < 2)
                block.copyFrom (channel, 0, stereo, channel, 0, numSamples);
            else
                block.clear (channel, 0, numSamples);
        }

        // A JUCE host's parameter sends its value with the next block.
        if (automated != nullptr)
            automated->setValue ((float) nextAutomatedValue (automatedValue, automationStep));

        // The plug-in may have written events into this buffer in the last block, and they would
        // come back as input.
        midi.clear();
        instance->processBlock (block, midi);

        const auto output = instance->getBusBuffer (block, false, 0);

        for (int channel = 0; channel < 2; ++channel)
            stereo.copyFrom (channel, 0, output, channel, 0, numSamples);
    }
}
