#include "HostedPlugin.h"
#include "framework/PresetFiles.h"
#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <sys/utsname.h>

namespace tw::offline
{
    namespace
    {
        /** Where a Linux VST3 bundle keeps its binary: Contents/<machine>-linux/<name>.so. */
        juce::File getBundleBinary (const juce::File& bundle)
        {
            struct utsname names {};
            const juce::String machine = uname (&names) == 0 ? names.machine : "x86_64";

            return bundle.getChildFile ("Contents")
                         .getChildFile (machine + "-linux")
                         .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        }

        /** JUCE's loader only says "unable to load"; opening the binary ourselves first gives the
            dynamic loader's own reason (a missing library, an unresolved symbol) and spares
            JUCE's assertion on a module without a factory. */
        juce::Result checkBundleBinary (const juce::File& bundle)
        {
            const auto binary = getBundleBinary (bundle);
            const auto where = bundle.getFullPathName();

            if (! binary.existsAsFile())
                return juce::Result::fail ("no plug-in in " + where + ": "
                                           + binary.getRelativePathFrom (bundle) + " is missing");

            auto* handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

            if (handle == nullptr)
                return juce::Result::fail ("cannot load " + binary.getFullPathName() + ": " + juce::String (dlerror()));

            // JUCE opens the same binary again right after this; closing ours then only drops a
            // reference, so the plug-in's code is loaded and initialised once.
            const auto hasFactory = dlsym (handle, "GetPluginFactory") != nullptr;
            dlclose (handle);

            if (! hasFactory)
                return juce::Result::fail ("no plug-in in " + where + ": " + binary.getFileName()
                                           + " is not a VST3 module (it exports no GetPluginFactory)");

            return juce::Result::ok();
        }

        juce::String getParameterName (const juce::AudioProcessorParameter& parameter)
        {
            return parameter.getName (1024);
        }

        juce::String getValueText (const juce::AudioProcessorParameter& parameter)
        {
            // Some plug-ins give a bare number and leave the units to the label, others put what
            // the value is into the text ("-15 dB", "2.5 s", "On"; this product does).
            const auto text = parameter.getCurrentValueAsText(), label = parameter.getLabel();
            const auto bareNumber = text.trim().containsOnly ("0123456789.-+eE") && text.trim().isNotEmpty();
            return label.isNotEmpty() && bareNumber ? text + " " + label : text;
        }
    }

    std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, double sampleRate, int blockSize,
                                                      juce::String& error)
    {
        const auto where = bundle.getFullPathName();

        if (! bundle.exists())
        {
            error = "no plug-in bundle at " + where;
            return {};
        }

        if (! bundle.isDirectory() || ! bundle.hasFileExtension (".vst3"))
        {
            error = where + " is not a VST3 bundle (a folder whose name ends in .vst3)";
            return {};
        }

        if (auto check = checkBundleBinary (bundle); check.failed())
        {
            error = check.getErrorMessage();
            return {};
        }

        juce::AudioPluginFormatManager formats;
        formats.addFormat (new juce::VST3PluginFormat());

        juce::OwnedArray<juce::PluginDescription> descriptions;
        formats.getFormat (0)->findAllTypesForFile (descriptions, where);

        if (descriptions.isEmpty())
        {
            error = "no plug-in in " + where + ": its factory lists no audio effect";
            return {};
        }

        juce::String createError;
        auto instance = formats.createPluginInstance (*descriptions.getFirst(), sampleRate, blockSize, createError);

        if (instance == nullptr)
        {
            error = "cannot create the plug-in \"" + descriptions.getFirst()->name + "\" from " + where + ": "
                    + createError;
            return {};
        }

        return std::unique_ptr<HostedPlugin> (new HostedPlugin (std::move (instance), sampleRate, blockSize));
    }

    HostedPlugin::HostedPlugin (std::unique_ptr<juce::AudioPluginInstance> i, double rate, int size)
        : instance (std::move (i)), sampleRate (rate), blockSize (size)
    {
        reportWatcher.watch (*instance);
    }

    HostedPlugin::~HostedPlugin()
    {
        if (prepared)
            instance->releaseResources();
    }

    juce::String HostedPlugin::getDescription() const
    {
        return describePlugin (*instance);
    }

    juce::Result HostedPlugin::loadPresetFile (const juce::File& file, juce::String& report)
    {
        const auto cannotUse = "cannot use the preset file " + file.getFullPathName() + ": ";

        if (! file.existsAsFile())
            return juce::Result::fail (cannotUse + "no such file");

        // Read as the product reads its own preset files: a hostile file gives a reason, never a
        // parser that recurses or expands entities.
        juce::String problem;
        const auto preset = PresetFiles::readPresetFile (file, problem);

        if (! preset.isValid())
            return juce::Result::fail (cannotUse + problem);

        if (! preset.hasType ("Preset"))
            return juce::Result::fail (cannotUse + "its root element is <" + preset.getType().toString() + ">, not <Preset>");

        const auto state = PresetFiles::decodeState (preset["state"].toString());

        if (state.isEmpty())
            return juce::Result::fail (cannotUse + "it holds no \"state\"");

        // A hosted VST3 instance takes its state in JUCE's host-side wrapping, which carries the
        // plug-in component's own bytes as "IComponent"; the preset holds exactly those bytes.
        juce::XmlElement hostState ("VST3PluginState");
        hostState.createNewChildElement ("IComponent")->addTextElement (state.toBase64Encoding());

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (hostState, blob);

        restoreAndSettle (blob);

        report = file.getFullPathName() + " (" + juce::String (state.getSize()) + " bytes of state handed to the plug-in)";
        return juce::Result::ok();
    }

    void HostedPlugin::restoreAndSettle (const juce::MemoryBlock& blob)
    {
        // A plug-in may apply a restored state on a thread of its own (the product does): rendering
        // before it has landed would start from the old state, or silent, and a --set given after
        // the preset could be overwritten by it.
        reportWatcher.heard();
        instance->setStateInformation (blob.getData(), (int) blob.getSize());
        reportWatcher.waitUntilQuiet (stateQuietMs, stateSettleLimitMs, [] {});
    }

    juce::StringArray HostedPlugin::getParameterNames() const
    {
        juce::StringArray names;

        for (auto* parameter : instance->getParameters())
            names.add (getParameterName (*parameter));

        return names;
    }

    juce::Result HostedPlugin::findParameter (const juce::String& name, juce::AudioProcessorParameter*& found) const
    {
        for (auto* parameter : instance->getParameters())
        {
            if (getParameterName (*parameter).equalsIgnoreCase (name))
            {
                found = parameter;
                return juce::Result::ok();
            }
        }

        return juce::Result::fail ("the plug-in has no parameter \"" + name + "\"; its parameters are: "
                                   + getParameterNames().joinIntoString (", "));
    }

    juce::Result HostedPlugin::setParameter (const juce::String& name, const juce::String& valueText, juce::String& report)
    {
        juce::AudioProcessorParameter* parameter = nullptr;

        if (auto result = findParameter (name, parameter); result.failed())
            return result;

        parameter->setValueNotifyingHost (parameter->getValueForText (valueText));
        report = getParameterName (*parameter) + " = " + getValueText (*parameter);
        return juce::Result::ok();
    }

    juce::Result HostedPlugin::scheduleParameter (double seconds, const juce::String& name, const juce::String& valueText,
                                                  juce::String& report)
    {
        juce::AudioProcessorParameter* parameter = nullptr;

        if (auto result = findParameter (name, parameter); result.failed())
            return result;

        const TimedChange change { (juce::int64) std::llround (seconds * sampleRate), parameter, parameter->getValueForText (valueText) };
        const auto later = std::upper_bound (timedChanges.begin(), timedChanges.end(), change.sample,
                                             [] (juce::int64 sample, const TimedChange& c) { return sample < c.sample; });
        timedChanges.insert (later, change);

        const auto text = parameter->getText (change.value, 1024), label = parameter->getLabel();
        const auto bareNumber = text.trim().containsOnly ("0123456789.-+eE") && text.trim().isNotEmpty();
        report = juce::String (seconds, 3) + " s: " + getParameterName (*parameter) + " = "
                 + (label.isNotEmpty() && bareNumber ? text + " " + label : text);
        return juce::Result::ok();
    }

    juce::String HostedPlugin::listParameters() const
    {
        juce::String list;
        const auto& parameters = instance->getParameters();

        for (int i = 0; i < parameters.size(); ++i)
            list << juce::String (i).paddedLeft (' ', 4) << "  " << getParameterName (*parameters[i])
                 << ": " << getValueText (*parameters[i]) << "\n";

        return list;
    }

    bool HostedPlugin::hasSidechainBus() const
    {
        return instance->getBusCount (true) > 1;
    }

    juce::Result HostedPlugin::prepare (bool withSidechain)
    {
        jassert (! prepared);

        if (instance->getBusCount (true) < 1 || instance->getBusCount (false) < 1)
            return juce::Result::fail ("the plug-in has no audio input and output");

        if (withSidechain && ! hasSidechainBus())
            return juce::Result::fail ("the plug-in has no sidechain input, so --sidechain cannot be used");

        auto layout = instance->getBusesLayout();

        for (auto* buses : { &layout.inputBuses, &layout.outputBuses })
            for (auto& bus : *buses)
                bus = juce::AudioChannelSet::disabled();

        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

        auto applied = false;

        if (withSidechain)
        {
            for (const auto& sidechainSet : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
            {
                layout.inputBuses.getReference (1) = sidechainSet;

                if ((applied = instance->setBusesLayout (layout)))
                    break;
            }
        }
        else
        {
            applied = instance->setBusesLayout (layout);
        }

        if (! applied)
            return juce::Result::fail (juce::String ("the plug-in does not accept a stereo input and output")
                                       + (withSidechain ? " with a sidechain" : ""));

        sidechainEnabled = withSidechain;
        instance->setNonRealtime (true);
        prepareInstance();

        // Parameter changes reach a VST3 plug-in with its next processed block, and the plug-in
        // may change its latency in reply (a look-ahead setting, say); the host only reads the
        // latency when it activates the plug-in. So deliver the changes with one silent block,
        // then activate afresh: the render starts from a reset plug-in with a known latency.
        {
            juce::AudioBuffer<float> silence (std::max (instance->getTotalNumInputChannels(),
                                                        instance->getTotalNumOutputChannels()), blockSize);
            silence.clear();
            juce::MidiBuffer midi;
            instance->processBlock (silence, midi);
        }

        instance->releaseResources();
        prepareInstance();
        return juce::Result::ok();
    }

    void HostedPlugin::prepareInstance()
    {
        instance->prepareToPlay (sampleRate, blockSize);
        prepared = true;
    }

    int HostedPlugin::getLatencySamples() const
    {
        return instance->getLatencySamples();
    }

    juce::AudioBuffer<float> HostedPlugin::render (const juce::AudioBuffer<float>& input,
                                                   const juce::AudioBuffer<float>* sidechain)
    {
        jassert (prepared);
        jassert (sidechain == nullptr || sidechain->getNumSamples() == input.getNumSamples());

        const auto length = input.getNumSamples();
        const auto latency = std::max (0, getLatencySamples());
        const auto total = (juce::int64) length + latency;

        juce::AudioBuffer<float> output (2, length);
        output.clear();

        juce::AudioBuffer<float> block (std::max (instance->getTotalNumInputChannels(),
                                                  instance->getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;

        // Copies source[sourceStart, +num) into dest, where the source may end early (the
        // render runs on by the latency, fed with silence).
        const auto copyAvailable = [] (const juce::AudioBuffer<float>& source, juce::int64 sourceStart,
                                       juce::AudioBuffer<float>& dest, int num)
        {
            const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) num,
                                                       (juce::int64) source.getNumSamples() - sourceStart);

            for (int ch = 0; ch < dest.getNumChannels() && available > 0; ++ch)
                dest.copyFrom (ch, 0, source, std::min (ch, source.getNumChannels() - 1), (int) sourceStart, available);
        };

        auto nextChange = timedChanges.cbegin();

        for (juce::int64 position = 0, num = 0; position < total; position += num)
        {
            // A change due now goes with this block, which ends before the next one is due.
            for (; nextChange != timedChanges.cend() && nextChange->sample <= position; ++nextChange)
                nextChange->parameter->setValueNotifyingHost (nextChange->value);

            num = std::min ((juce::int64) blockSize, total - position);

            if (nextChange != timedChanges.cend())
                num = std::min (num, nextChange->sample - position);

            const auto count = (int) num;
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), count);
            view.clear();

            auto mainIn = instance->getBusBuffer (view, true, 0);
            copyAvailable (input, position, mainIn, count);

            if (sidechainEnabled && sidechain != nullptr)
            {
                auto sideIn = instance->getBusBuffer (view, true, 1);
                copyAvailable (*sidechain, position, sideIn, count);
            }

            midi.clear();
            instance->processBlock (view, midi);

            // The output sample for input sample n appears at n + latency.
            const auto mainOut = instance->getBusBuffer (view, false, 0);
            const auto firstKept = std::max ((juce::int64) 0, latency - position);

            if (firstKept < count)
            {
                const auto outStart = (int) (position + firstKept - latency);

                for (int ch = 0; ch < output.getNumChannels(); ++ch)
                    output.copyFrom (ch, outStart, mainOut, std::min (ch, mainOut.getNumChannels() - 1),
                                     (int) firstKept, count - (int) firstKept);
            }
        }

        return output;
    }
}
