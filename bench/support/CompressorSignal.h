#pragma once

// The signal, buffers and baseline the compressor's benchmarks share (EngineBench.cpp,
// CompressorBench.cpp): each program runs the copy-and-gain loop as its own baseline.
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int signalLength = 48000;

    /** A second of noise whose level steps from -5 to -45 dBFS RMS in 10 dB steps every 50 ms,
        so the detector passes through the flat part, the knee and the slope, and both
        ballistics directions. Channels 2 and 3 (the sidechain) are the same noise 6 dB up. */
    juce::AudioBuffer<float> makeSignal (int numChannels)
    {
        juce::AudioBuffer<float> signal (numChannels, signalLength);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < signalLength; ++i)
                signal.setSample (channel, i, noise (random) * std::pow (10.0f, -0.5f * (float) ((i / 2400) % 5))
                                                  * (channel < 2 ? 1.0f : 2.0f));

        return signal;
    }

    /** The buffers both loops work on: the block walks through the signal. */
    struct Buffers
    {
        Buffers (int numChannels, int blockSize)
            : signal (makeSignal (numChannels)), audio (numChannels, blockSize), blockSize (blockSize)
        {
        }

        void nextBlock()
        {
            if (position + blockSize > signalLength)
                position = 0;

            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                audio.copyFrom (channel, 0, signal, channel, position, blockSize);

            position += blockSize;
        }

        juce::AudioBuffer<float> signal, audio;
        int blockSize, position = 0;
    };

    /** Seconds of audio processed per second of CPU time (its inverse is the CPU time one
        second of audio costs). */
    void reportPerSecondOfAudio (benchmark::State& state, int blockSize)
    {
        state.SetItemsProcessed (state.iterations() * blockSize);
        state.counters["xRealTime"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
    }

    void BM_CopyAndGain (benchmark::State& state)
    {
        Buffers buffers ((int) state.range (1), (int) state.range (0));
        constexpr float gain = 0.7f;

        for (auto _ : state)
        {
            buffers.nextBlock();

            for (int channel = 0; channel < buffers.audio.getNumChannels(); ++channel)
            {
                auto* samples = buffers.audio.getWritePointer (channel);

                for (int i = 0; i < buffers.blockSize; ++i)
                    samples[i] *= gain;
            }

            benchmark::DoNotOptimize (buffers.audio.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        reportPerSecondOfAudio (state, buffers.blockSize);
    }

    enum class Setup { defaults, worstCase };
}
