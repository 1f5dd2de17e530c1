/*
 * Measures how much CPU time several plug-ins take on the same looped signal. runRounds gives each
 * plug-in its own block buffer and signal position, kept across rounds, and turns the CPU seconds
 * from timeRun into a percentage of the audio's duration. The results come in the order of the
 * plug-ins passed in, and equal positions in two results belong to the same round, which is what
 * lets medianRatio pair them.
 */
#include "PeerRounds.h"
#include <algorithm>
#include <ctime>

namespace tw::peers
{
    namespace
    {
        double threadCpuSeconds() noexcept
        {
            // The clock counts this thread's CPU time, so waiting or being preempted adds nothing,
            // and neither does work a plug-in does on other threads.
            timespec now {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
            return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
        }

        /** Runs the plug-in over numSamples of the looped signal from position, which it
            advances; returns the CPU seconds it took. */
        double timeRun (PeerPlugin& plugin, const juce::AudioBuffer<float>& signal, int& position,
                        juce::AudioBuffer<float>& block, juce::int64 numSamples)
        {
            const auto blockSize = plugin.getBlockSize();
            const auto start = threadCpuSeconds();

            for (juce::int64 done = 0; done < numSamples; done += blockSize)
            {
                // Only whole blocks are taken, so a tail shorter than a block is skipped: 48000
                // samples in blocks of 512 give 93 blocks, then start over. The signal has to hold
                // at least one block.
                if (position + blockSize > signal.getNumSamples())
                    position = 0;

                for (int channel = 0; channel < 2; ++channel)
                    block.copyFrom (channel, 0, signal, channel, position, blockSize);

                plugin.process (block);
                position += blockSize;
            }

            return threadCpuSeconds() - start;
        }

        double medianOf (std::vector<double> values)
        {
            // Sorts its own copy, so the caller's values stay in round order.
            std::sort (values.begin(), values.end());
            const auto n = values.size();

            if (n == 0)
                return 0.0;

            return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
        }
    }

    double CpuShares::median() const
    {
        return medianOf (perRound);
    }

    double CpuShares::lowest() const
    {
        return perRound.empty() ? 0.0 : *std::min_element (perRound.begin(), perRound.end());
    }

    double CpuShares::highest() const
    {
        return perRound.empty() ? 0.0 : *std::max_element (perRound.begin(), perRound.end());
    }

    double medianRatio (const CpuShares& numerator, const CpuShares& denominator)
    {
        jassert (numerator.perRound.size() == denominator.perRound.size());
        std::vector<double> ratios;

        // A round whose denominator is zero is left out rather than divided by.
        for (size_t round = 0; round < std::min (numerator.perRound.size(), denominator.perRound.size()); ++round)
            if (denominator.perRound[round] > 0.0)
                ratios.push_back (numerator.perRound[round] / denominator.perRound[round]);

        return medianOf (ratios);
    }

    std::vector<CpuShares> runRounds (const std::vector<PeerPlugin*>& plugins, const juce::AudioBuffer<float>& signal,
                                      double sampleRate, double secondsPerRun, int rounds)
    {
        jassert (signal.getNumChannels() == 2);

        const auto count = plugins.size();
        const auto samplesPerRun = (juce::int64) std::llround (secondsPerRun * sampleRate);

        std::vector<CpuShares> shares (count);
        std::vector<int> positions (count, 0);
        std::vector<juce::AudioBuffer<float>> blocks;

        for (auto* plugin : plugins)
            blocks.emplace_back (2, plugin->getBlockSize());

        // Round 0 warms up and is not counted; the rounds after it start one plug-in further on.
        for (int round = 0; round <= rounds; ++round)
        {
            const auto warmUp = round == 0;

            for (size_t k = 0; k < count; ++k)
            {
                // With three plug-ins, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1.
                const auto index = (k + (size_t) round) % count;
                auto& plugin = *plugins[index];
                // The warm-up is cut to one second of audio at most.
                const auto numSamples = warmUp ? std::min (samplesPerRun, (juce::int64) sampleRate) : samplesPerRun;

                // Whole blocks only: the run's length is rounded up to the plug-in's block.
                const auto blockSize = plugin.getBlockSize();
                // 48000 samples in blocks of 512 become 94 blocks, 48128 samples. The share is
                // taken over that rounded length, since that is what timeRun processes.
                const auto processed = (numSamples + blockSize - 1) / blockSize * blockSize;
                const auto seconds = timeRun (plugin, signal, positions[index], blocks[index], processed);

                if (! warmUp)
                    shares[index].perRound.push_back (100.0 * seconds / ((double) processed / sampleRate));
            }
        }

        return shares;
    }
}
