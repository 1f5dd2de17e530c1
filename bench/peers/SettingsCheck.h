#pragma once

#include "PeerPlugin.h"

namespace tw::peers
{
    /**
        What a compressor does to a steady 1 kHz tone (both channels alike), measured from its
        output: it shows whether the threshold, ratio and times that were set took effect.

        The tone starts at -40 dBFS, below the threshold, for 1 s, then steps to +8 dBFS peak, back
        to -40 dBFS and to -4 dBFS peak, 0.4 s each. Gain reduction is the drop of the output's
        level below the input's, over 1 ms windows (one period), with the plug-in's latency
        removed, and counted from the gain at rest (the end of the first second), so that a
        constant gain of the plug-in's own does not count as reduction.
    */
    struct CurveMeasurement
    {
        float gainAtRestDb = 0.0f;
        float highReductionDb = 0.0f;   // steady, at +8 dBFS peak (+5 dBFS RMS)
        float lowReductionDb = 0.0f;    // steady, at -4 dBFS peak (-7 dBFS RMS)

        /** From the slope between the two levels: 12 dB in, 12 dB - (high - low) out. */
        float ratio = 0.0f;

        /** The threshold that a 2:1 curve with highReductionDb implies, taking the detector's
            level as the tone's peak or as its RMS (compressors differ in what they detect). */
        float thresholdFromPeakDb = 0.0f, thresholdFromRmsDb = 0.0f;

        /** From the step up until half the steady reduction is reached, and from the step down
            until the reduction is below 1 dB; -1 when it never happened. */
        float attackMs = -1.0f, releaseMs = -1.0f;

        /** Peak over RMS of the output in the steady part at +8 dBFS: 3.01 dB for a sine, which
            a compressor's smooth gain keeps and shaping stages flatten. */
        float crestFactorDb = 0.0f;

        int nonFiniteSamples = 0;

        /** Fails, saying which, unless the figures fit -15 dB, 2:1, 1 ms and 10 ms (with room
            for knees, detectors and the averaging time of RMS detectors). */
        juce::Result check() const;

        /** Fails unless the output's peaks show the shaping stages at work. */
        juce::Result checkShaping() const;

        /** The figures on one line. */
        juce::String describe() const;
    };

    CurveMeasurement measureCurve (PeerPlugin& plugin, double sampleRate);

    /** The largest gain reduction in dB over 10 ms windows on a signal, counted from the gain at
        rest, for the report: how hard each compressor works on the signal the rounds are timed
        with. */
    float measureLargestReduction (PeerPlugin& plugin, const juce::AudioBuffer<float>& signal, double sampleRate,
                                   float gainAtRestDb);
}
