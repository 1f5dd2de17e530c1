#pragma once

#include <memory>
#include "PeerPlugin.h"

namespace tw::peers
{
    /**
        A VST3 bundle hosted through the VST3 interfaces themselves, as a DAW hosts it: the
        module's factory, the component and its edit controller connected to each other, a
        minimal host context, stereo bus arrangements, and IAudioProcessor::process with the
        block's parameter changes (none, or one point per changed parameter) and empty event
        lists. Nothing of JUCE's plug-in hosting runs between the caller and the plug-in.
    */
    class Vst3PeerPlugin final : public PeerPlugin
    {
    public:
        /** The input buses the host switches on: the first alone (as the peer benchmark runs
            every plug-in), or every one, the others fed silence (a sidechain that is connected). */
        enum class InputBuses { first, all };

        /** Loads the bundle (a folder "<name>.vst3" holding Contents/<arch>-linux/<name>.so),
            creates its first audio effect, sets it up for stereo in and out at the rate and
            largest block, and activates it; or returns nullptr with the reason. */
        static std::unique_ptr<Vst3PeerPlugin> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& error, InputBuses activeInputs = InputBuses::first);

        ~Vst3PeerPlugin() override;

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

        /** Sends a parameter change with the next block only: what the edit controller holds is
            left alone, so only the block's IParameterChanges carries it to the plug-in. */
        juce::Result sendWithNextBlock (const Setting& setting);

    private:
        struct Implementation;

        Vst3PeerPlugin (std::unique_ptr<Implementation>, double sampleRate, int blockSize);

        std::unique_ptr<Implementation> impl;
    };
}
