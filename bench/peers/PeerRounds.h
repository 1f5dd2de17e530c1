#pragma once

#include <vector>
#include "PeerPlugin.h"

namespace tw::peers
{
    /** One plug-in's CPU share of one core per round, in percent. */
    struct CpuShares
    {
        std::vector<double> perRound;

        double median() const;
        double lowest() const;
        double highest() const;
    };

    /** The median over the rounds of the ratio of two plug-ins' shares in the same round: a
        machine whose load changes during the run moves both alike, so this is steadier than the
        ratio of the two medians. */
    double medianRatio (const CpuShares& numerator, const CpuShares& denominator);

    /**
        Times plug-ins against each other in interleaved rounds: each round runs every plug-in
        once, over the same amount of the signal (looped; each plug-in goes on where its last run
        stopped), starting with a different plug-in each round, so that a machine that gets busier
        or cooler during the run weighs on all of them alike. A first round warms the caches and
        is not counted.

        The CPU share is the CPU time of the calling thread while it processes, copying each block
        in and out included, over the duration of the audio processed. Call it on a thread that
        does nothing else (not the message thread).
    */
    std::vector<CpuShares> runRounds (const std::vector<PeerPlugin*>& plugins, const juce::AudioBuffer<float>& signal,
                                      double sampleRate, double secondsPerRun, int rounds);
}
