#pragma once

#include <memory>
#include <optional>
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

        /** How the host hands over one block's buffers where it departs from the buses set up at
            load, as some hosts do between blocks: for checking what the plug-in's wrapper makes
            of it. */
        struct BlockBuffers
        {
            int numInputBuses = -1, numOutputBuses = -1;   ///< -1: every bus
            int mainInputChannels = -1;                    ///< -1: as arranged
            int nullInputBus = -1, nullInputChannel = 0;   ///< an input channel handed as a null pointer
            int nullOutputChannel = -1;                    ///< a main output channel handed as a null pointer
            std::optional<float> outputBefore;             ///< what the main output holds before the call
            const juce::AudioBuffer<float>* sidechain = nullptr;   ///< the second input bus's signal; else silence
        };

        /** process() with the block's buffers handed over as described; afterwards the host's
            arrangement is as set up again. */
        void process (juce::AudioBuffer<float>& stereo, const BlockBuffers& buffers);

        /** Switches an audio bus on or off between blocks (IComponent::activateBus), as a host
            does: with the plug-in deactivated meanwhile. */
        juce::Result setBusActive (bool isInput, int bus, bool active);

    private:
        struct Implementation;

        Vst3PeerPlugin (std::unique_ptr<Implementation>, double sampleRate, int blockSize);

        std::unique_ptr<Implementation> impl;
    };
}
