#pragma once

#include <juce_core/juce_core.h>

namespace tw::peers
{
    /** What the peer benchmark was asked to do, read from its command line. */
    struct PeerBenchOptions
    {
        juce::File bundle;           // the product's .vst3 bundle; empty: the one in this build tree
        juce::File compareBundle;    // another build of the product timed beside it; empty: none
        int rounds = 15;             // counted rounds, at least 9; the median of these is reported
        double secondsPerRun = 20.0; // audio per plug-in, block size and round
        bool listParameters = false;
        bool juceHosting = false;    // also time the product through JUCE's VST3 hosting
        bool countInstructions = false; // count instructions under callgrind instead of timing
        bool showHelp = false;

        /** Reads the arguments (without the program's own name); relative paths are taken from
            the current working folder. On failure the result says which option was wrong. */
        static juce::Result parse (const juce::StringArray& arguments, PeerBenchOptions& result);

        static juce::String getUsage();
    };
}
