#pragma once

#include <vector>
#include "PeerPlugin.h"

namespace tw::peers
{
    /** One row of the comparison: a plug-in and the settings it is measured with. */
    struct Contestant
    {
        juce::String id;      // short and stable: "calf", "lsp-ms", "tw-default", ...
        juce::String label;   // the row's name in the tables
        juce::String uri;     // an LV2 plug-in's URI; empty for the product's VST3 bundle

        /** Properties of the product's state set first, as a restored session would: mid/side
            is a routing field, not a parameter, and a shaping stage is switched on by the editor
            or by a restored state, not by its parameter. */
        std::vector<StateProperty> stateProperties;

        std::vector<Setting> settings;

        /** True when the settings give the common static curve and times (-15 dB, 2:1, 1 ms,
            10 ms) on a steady tone, so the check measures them; the product's worst case hides
            its gain reduction behind AutoMakeup. */
        bool checkCurve = true;

        /** True when the output shaping stages are on: the check then looks for their flattened
            peaks in the output. */
        bool checkShaping = false;

        /** The latency the settings must give, in samples at 48 kHz (10 ms of lookahead is 480). */
        int expectedLatency = 0;

        /** The parameter a host automates in the run with one change per block: the threshold,
            which every compressor has. */
        juce::String automated = "Threshold";

        /** The product's bundle through JUCE's VST3 hosting instead of the VST3 interfaces, for
            comparison: what JUCE's host adds to every block. */
        bool juceHosting = false;

        /** The product's rows of another build (--compare), timed in the same rounds as this
            build's so that noise from a busy machine weighs on both alike. */
        bool comparedBundle = false;

        bool isProduct() const noexcept   { return uri.isEmpty(); }
    };

    /** Calf Compressor, ZamCompX2, LSP Compressor Stereo and MidSide, and the product with its
        default settings and its worst case, in that order; with JUCE's hosting, the product's two
        rows once more through it; with a compared bundle, its two rows last. */
    std::vector<Contestant> createContestants (bool withJuceHosting, bool withComparedBundle = false);

    /** Sets a loaded plug-in up as the contestant asks: the state properties as a restored
        session would, then the settings, letting it settle after each; fails when the plug-in
        refuses one, or does not report back every setting, state property and the latency. */
    juce::Result applyContestant (PeerPlugin& plugin, const Contestant& contestant);

    /** The rows that the ratios are taken against. */
    constexpr auto calfId = "calf";
    constexpr auto lspMidSideId = "lsp-ms";
    constexpr auto productDefaultId = "tw-default";
    constexpr auto productWorstCaseId = "tw-worst";
    constexpr auto comparedSuffix = "-compared";
}
