#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "PeerPlugin.h"
#include "PluginReportWatcher.h"

namespace tw::peers
{
    /**
        A VST3 bundle hosted through JUCE's plug-in hosting (juce::VST3PluginFormat), for
        comparison with the direct host: JUCE's host walks every parameter's flags on every block,
        which a host talking to the VST3 interfaces does not.
    */
    class JucePeerPlugin final : public PeerPlugin
    {
    public:
        /** Loads the bundle, chooses stereo in and out (every other bus off) and prepares it for
            real-time processing, or returns nullptr with the reason. */
        static std::unique_ptr<JucePeerPlugin> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& error);

        ~JucePeerPlugin() override;

        juce::String getDescription() const override;
        juce::String listParameters() const override;
        juce::Result set (const Setting&) override;
        juce::Result checkSetting (const Setting&) const override;
        juce::Result setStateProperties (const std::vector<StateProperty>&) override;
        std::optional<juce::var> getStateProperty (const StateProperty&) const override;
        void settle() override;
        int getLatencySamples() const override;
        juce::Result startAutomation (const juce::String& parameterName) override;
        void stopAutomation() override;
        void process (juce::AudioBuffer<float>& stereo) override;

    private:
        JucePeerPlugin (std::unique_ptr<juce::AudioPluginInstance>, double sampleRate, int blockSize);

        juce::Result prepare();
        juce::AudioProcessorParameter* findParameter (const Setting&) const;
        void restart();

        /** The plug-in's own bytes inside a JUCE VST3 host's state blob. */
        juce::MemoryBlock getComponentState() const;

        static constexpr int quietMs = 150, settleLimitMs = 3000;

        // Declared before the instance, so the instance goes first.
        offline::PluginReportWatcher reportWatcher;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::AudioBuffer<float> work;
        juce::MidiBuffer midi;
        bool prepared = false;

        juce::AudioProcessorParameter* automated = nullptr;
        float automatedValue = 0.0f;
    };
}
