#pragma once

#include <memory>
#include "PeerPlugin.h"

namespace tw::peers
{
    /**
        An LV2 plug-in hosted through lilv, as LV2 hosts do: instantiated by URI from the bundles
        lilv finds (LV2_PATH, else ~/.lv2, /usr/local/lib/lv2 and /usr/lib/lv2), every port
        connected, activated, and run a block at a time. Parameters are its control input ports,
        named as the ports are; a host changes one by writing the port before the run.
    */
    class Lv2PeerPlugin final : public PeerPlugin
    {
    public:
        /** Instantiates the plug-in with the URI for stereo in and out at the rate and largest
            block, or returns nullptr with the reason. */
        static std::unique_ptr<Lv2PeerPlugin> load (const juce::String& uri, double sampleRate, int blockSize,
                                                    juce::String& error);

        ~Lv2PeerPlugin() override;

        juce::String getDescription() const override;
        juce::String listParameters() const override;
        juce::Result set (const Setting&) override;
        juce::Result checkSetting (const Setting&) const override;
        void settle() override;
        int getLatencySamples() const override;
        juce::Result startAutomation (const juce::String& parameterName) override;
        void stopAutomation() override;
        void process (juce::AudioBuffer<float>& stereo) override;

    private:
        struct Implementation;

        Lv2PeerPlugin (std::unique_ptr<Implementation>, double sampleRate, int blockSize);

        std::unique_ptr<Implementation> impl;
    };
}
