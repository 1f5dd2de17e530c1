#pragma once

#include <atomic>
#include <functional>
#include <juce_audio_processors/juce_audio_processors.h>

namespace tw::offline
{
    /**
        Stands in for a host's audio thread: loops a signal through a prepared processor's
        processBlock in blocks of a fixed length, paced to real time at the given sample rate.
        The snapshot tool, the editor benchmark and the editor tests play the default signal
        through it while the editor is open.

        The buffer is sized once; each block's samples are copied from the signal, wrapping at
        its end, so the loop itself allocates nothing. beforeBlock (optional) runs on the player's
        thread before every block, with the block's start in the signal.
    */
    class SignalPlayer : private juce::Thread
    {
    public:
        SignalPlayer (juce::AudioProcessor& processorToPlay, juce::AudioBuffer<float> signalToLoop,
                      double sampleRate, int blockSize);
        ~SignalPlayer() override;

        void start (std::function<void (int)> beforeBlock = {});

        /** Waits for the current block to end. */
        void stop();

        /** Blocks played since start. Any thread. */
        int getBlocksPlayed() const noexcept                { return blocksPlayed.load(); }

        /** The player's own CPU time in seconds during its last run (when stopped). */
        double getCpuSeconds() const noexcept               { return cpuSeconds.load(); }

    private:
        void run() override;

        juce::AudioProcessor& processor;
        const juce::AudioBuffer<float> signal;
        const double sampleRate;
        const int blockSize;
        std::function<void (int)> hook;
        std::atomic<int> blocksPlayed { 0 };
        std::atomic<double> cpuSeconds { 0.0 };
    };
}
