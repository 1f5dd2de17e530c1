#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "PluginReportWatcher.h"

namespace tw::offline
{
    /**
        One VST3 plug-in loaded from its bundle through JUCE's VST3 hosting, driven offline from
        the message thread: parameters and a preset are applied first, then prepare() fixes the
        bus layout and render() runs a whole signal through it in blocks.

        Nothing here opens an editor, so no display is needed.
    */
    class HostedPlugin
    {
    public:
        /** Loads the first audio effect in the bundle, or returns nullptr with the reason. */
        static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                   juce::String& error);

        ~HostedPlugin();

        /** "name version (maker)" as the bundle describes itself. */
        juce::String getDescription() const;

        /** Restores the state stored in a preset file (an XML "Preset" element whose "state"
            attribute holds the processor state as hexadecimal bytes). On success the report
            says how much state was handed over. */
        juce::Result loadPresetFile (const juce::File& file, juce::String& report);

        /** Sets the parameter whose name matches (letter case ignored) from its value as text,
            as the plug-in itself parses it. On success the report holds the resulting value as
            the plug-in shows it; an unknown name fails with the list of the names there are. */
        juce::Result setParameter (const juce::String& name, const juce::String& valueText, juce::String& report);

        /** Changes the parameter (found and read as setParameter does) when the render reaches
            the input sample at `seconds`: the block that moment falls in is split there, so the
            plug-in gets the change with the block that starts at that sample. The report holds
            the value as the plug-in shows it. */
        juce::Result scheduleParameter (double seconds, const juce::String& name, const juce::String& valueText,
                                        juce::String& report);

        /** One line per parameter: index, name, current value as text and unit. */
        juce::String listParameters() const;

        /** True when the plug-in has a second input bus, which JUCE plug-ins use as sidechain. */
        bool hasSidechainBus() const;

        /** Sets a stereo main layout (and a stereo or mono sidechain when asked, every other bus
            disabled) and prepares the plug-in for an offline render. */
        juce::Result prepare (bool withSidechain);

        /** The latency the plug-in reports once prepared, in samples. */
        int getLatencySamples() const;

        /** Runs the input (and the sidechain, of the same length, when the sidechain bus was
            enabled) through the plug-in and returns the stereo output, shifted by the plug-in's
            latency so that it lines up with the input and has its length. */
        juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input,
                                         const juce::AudioBuffer<float>* sidechain);

    private:
        HostedPlugin (std::unique_ptr<juce::AudioPluginInstance>, double sampleRate, int blockSize);

        void prepareInstance();

        /** Hands the blob to the plug-in and runs the message loop until the plug-in has sent
            no report for stateQuietMs, and stateSettleLimitMs at most. */
        void restoreAndSettle (const juce::MemoryBlock& blob);

        static constexpr int stateQuietMs = 150, stateSettleLimitMs = 3000;
        juce::StringArray getParameterNames() const;

        /** The parameter of that name (letter case ignored), or a failure that lists the names. */
        juce::Result findParameter (const juce::String& name, juce::AudioProcessorParameter*& found) const;

        struct TimedChange
        {
            juce::int64 sample;
            juce::AudioProcessorParameter* parameter;
            float value;
        };

        /** Sorted by sample; changes at the same sample in the order they were scheduled. */
        std::vector<TimedChange> timedChanges;

        // Declared before the instance, so the instance goes first.
        PluginReportWatcher reportWatcher;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        const double sampleRate;
        const int blockSize;
        bool sidechainEnabled = false;
        bool prepared = false;

        JUCE_DECLARE_NON_COPYABLE (HostedPlugin)
    };
}
