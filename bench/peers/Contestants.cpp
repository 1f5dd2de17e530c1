#include "Contestants.h"

namespace tw::peers
{
    namespace
    {
        // The common settings: threshold about -15 dB, ratio 2:1, attack 1 ms, release 10 ms.
        // Calf and LSP take the threshold as a gain factor, ZamCompX2 and the product in dB; the
        // product reads its "Ratio" as a ratio, as it shows it ("2" or "2:1"). Everything else
        // (knee, detection, stereo link) stays at each plug-in's default.
        constexpr auto thresholdGain = "0.177828";   // -15 dB

        std::vector<Setting> lspSettings (const juce::String& suffix)
        {
            return { { "Attack threshold" + suffix, thresholdGain },
                     { "Ratio" + suffix, "2" },
                     { "Attack time" + suffix, "1" },
                     { "Release time" + suffix, "10" } };
        }

        std::vector<Setting> productCommonSettings()
        {
            return { { "Threshold", "-15" }, { "Ratio", "2" }, { "Attack", "1" }, { "Release", "10" } };
        }
    }

    std::vector<Contestant> createContestants (bool withJuceHosting, bool withComparedBundle)
    {
        std::vector<Contestant> contestants;

        contestants.push_back ({ calfId, "Calf Compressor (calf-plugins)", "http://calf.sourceforge.net/plugins/Compressor", {},
                                 { { "Threshold", thresholdGain }, { "Ratio", "2" }, { "Attack", "1" }, { "Release", "10" } } });

        contestants.push_back ({ "zam", "ZamCompX2 (zam-plugins)", "urn:zamaudio:ZamCompX2", {},
                                 { { "Threshold", "-15" }, { "Ratio", "2" }, { "Attack", "1" }, { "Release", "10" } } });

        Contestant lspStereo { "lsp-stereo", "LSP Compressor Stereo (lsp-plugins-lv2)",
                               "http://lsp-plug.in/plugins/lv2/compressor_stereo", {}, lspSettings ({}) };
        lspStereo.automated = "Attack threshold";
        contestants.push_back (lspStereo);

        // Mid and side each with 10 ms of lookahead and a sidechain band-pass (high-pass 40 Hz,
        // low-pass 16 kHz, 12 dB/oct each): the nearest peer to the product's worst case.
        Contestant lspMidSide { lspMidSideId, "LSP Compressor MidSide, lookahead 10 ms, sidechain high-pass and low-pass",
                                "http://lsp-plug.in/plugins/lv2/compressor_ms", {}, {} };

        for (auto suffix : { " Mid", " Side" })
        {
            for (auto& setting : lspSettings (suffix))
                lspMidSide.settings.push_back (setting);

            for (auto setting : std::initializer_list<Setting> { { "Sidechain lookahead", "10" },
                                                                 { "High-pass filter mode", "12 dB/oct" },
                                                                 { "High-pass filter frequency", "40" },
                                                                 { "Low-pass filter mode", "12 dB/oct" },
                                                                 { "Low-pass filter frequency", "16000" } })
            {
                setting.name << suffix;
                lspMidSide.settings.push_back (setting);
            }
        }

        lspMidSide.expectedLatency = 480;
        lspMidSide.automated = "Attack threshold Mid";
        contestants.push_back (lspMidSide);

        contestants.push_back ({ productDefaultId, "this compressor, default settings", {}, {}, productCommonSettings() });

        // Everything that costs: RMS over 1000 samples, automatic release, feedback, mid/side,
        // 10 ms of lookahead, AutoMakeup, the three shaping stages at 50 % and the detector
        // equaliser on. Mid/side and the stages' switches go through the state. Older versions
        // name both AutoMakeup and AutoRelease "Auto", in that order.
        Contestant worstCase { productWorstCaseId,
                               "this compressor, worst case (RMS window 1000, automatic release, feedback, mid/side, "
                               "lookahead 10 ms, AutoMakeup, three shaping stages at 50 %, detector equaliser on)",
                               {}, { { {}, "useMidSideMode", true } }, productCommonSettings() };

        // The stages' host names, and the names of their children in the state.
        for (auto [stage, stateName] : { std::pair { "Soft Clip", "SoftClip" }, std::pair { "Saturation", "Saturation" },
                                         std::pair { "TanH Saturation", "TanHSaturation" } })
        {
            worstCase.stateProperties.push_back ({ stateName, "enabled", true });
            worstCase.settings.push_back ({ stage, "50" });
        }

        for (auto setting : std::initializer_list<Setting> { { "Peak", "0" }, { "Window", "1000" }, { "AutoRelease|Auto#2", "1" },
                                                             { "Feedback", "1" }, { "Lookahead", "10" },
                                                             { "AutoMakeup|Auto#1", "1" }, { "Enabled", "1" } })
            worstCase.settings.push_back (setting);

        worstCase.checkCurve = false;
        worstCase.checkShaping = true;
        worstCase.expectedLatency = 480;
        contestants.push_back (worstCase);

        const auto products = { contestants[contestants.size() - 2], contestants.back() };

        if (withJuceHosting)
        {
            for (auto product : products)
            {
                product.id << "-juce";
                product.label << ", through JUCE's VST3 hosting";
                product.juceHosting = true;
                contestants.push_back (product);
            }
        }

        if (withComparedBundle)
        {
            for (auto product : products)
            {
                product.id << comparedSuffix;
                product.label << ", the compared bundle";
                product.comparedBundle = true;
                contestants.push_back (product);
            }
        }

        return contestants;
    }

    juce::Result applyContestant (PeerPlugin& plugin, const Contestant& contestant)
    {
        if (! contestant.stateProperties.empty())
        {
            if (auto result = plugin.setStateProperties (contestant.stateProperties); result.failed())
                return result;

            plugin.settle();
        }

        for (const auto& setting : contestant.settings)
            if (auto result = plugin.set (setting); result.failed())
                return result;

        plugin.settle();

        // What the plug-in reports back: every setting, the state and the latency.
        juce::StringArray faults;

        for (const auto& setting : contestant.settings)
            if (auto result = plugin.checkSetting (setting); result.failed())
                faults.add (result.getErrorMessage());

        // A property that the plug-in's state does not hold is one this version does not save.
        for (const auto& property : contestant.stateProperties)
            if (const auto stored = plugin.getStateProperty (property); stored.has_value() && *stored != property.value)
                faults.add ("the state's " + property.describe() + " did not take: it holds " + stored->toString());

        if (plugin.getLatencySamples() != contestant.expectedLatency)
            faults.add ("the latency is " + juce::String (plugin.getLatencySamples()) + " samples, not "
                        + juce::String (contestant.expectedLatency));

        return faults.isEmpty() ? juce::Result::ok() : juce::Result::fail (faults.joinIntoString ("; "));
    }
}
