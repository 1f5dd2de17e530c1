// The compressor's per-block DSP (detector with gain computer, the gain applied to the audio,
// and the output shaper) at 48 kHz stereo, against a plain copy-and-gain loop over the same
// buffers. The ratio is what matters, since the absolute figures depend on the machine.
#include <benchmark/benchmark.h>
#include <random>
#include "dsp/DynamicsDetector.h"
#include "dsp/OutputShaper.h"
#include "support/RatioMain.h"

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int numChannels = 2;
    constexpr int signalLength = 48000;

    /** A second of noise whose level steps from -5 to -45 dBFS RMS in 10 dB steps every 50 ms,
        so the detector passes through the flat part, the knee and the slope, and both
        ballistics directions. */
    juce::AudioBuffer<float> makeSignal()
    {
        juce::AudioBuffer<float> signal (numChannels, signalLength);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < signalLength; ++i)
                signal.setSample (channel, i, noise (random) * std::pow (10.0f, -0.5f * (float) ((i / 2400) % 5)));

        return signal;
    }

    /** The buffers both loops work on: the input walks through the signal block by block. */
    struct Buffers
    {
        explicit Buffers (int blockSize)
            : signal (makeSignal()), audio (numChannels, blockSize), gains (numChannels, blockSize), blockSize (blockSize)
        {
        }

        /** The next block of the signal, copied into the audio buffer. */
        void nextBlock()
        {
            if (position + blockSize > signalLength)
                position = 0;

            for (int channel = 0; channel < numChannels; ++channel)
                audio.copyFrom (channel, 0, signal, channel, position, blockSize);

            position += blockSize;
        }

        juce::AudioBuffer<float> signal, audio, gains;
        int blockSize, position = 0;
    };

    void BM_CopyAndGain (benchmark::State& state)
    {
        Buffers buffers ((int) state.range (0));
        constexpr float gain = 0.7f;

        for (auto _ : state)
        {
            buffers.nextBlock();

            for (int channel = 0; channel < numChannels; ++channel)
            {
                auto* samples = buffers.audio.getWritePointer (channel);

                for (int i = 0; i < buffers.blockSize; ++i)
                    samples[i] *= gain;
            }

            benchmark::DoNotOptimize (buffers.audio.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        state.SetItemsProcessed (state.iterations() * state.range (0));
    }

    enum class Setup { defaults, everythingOn };

    void runCompressor (benchmark::State& state, Setup setup)
    {
        const auto blockSize = (int) state.range (0);
        Buffers buffers (blockSize);

        DynamicsDetector detector;
        detector.setMode (GainComputer::downwardCompression);
        detector.setThreshold (-15.0f);
        detector.setRatio (0.5f);
        detector.setKnee (0.5f);
        detector.setAttackTime (1.0f);
        detector.setReleaseTime (10.0f);
        detector.setWindowLength (256.0f);

        OutputShaper shaper;

        if (setup == Setup::everythingOn)
        {
            detector.setAutomaticRelease (true);
            detector.setFeedback (true);

            for (auto stage : { OutputShaper::softClipStage, OutputShaper::saturationStage, OutputShaper::tanhSaturationStage })
            {
                shaper.setEnabled (stage, true);
                shaper.setMix (stage, 0.5f);
            }
        }

        detector.prepare ({ sampleRate, (juce::uint32) blockSize, numChannels });

        for (auto _ : state)
        {
            buffers.nextBlock();

            juce::dsp::AudioBlock<float> audio (buffers.audio);
            detector.process (audio, juce::dsp::AudioBlock<float> (buffers.gains));

            for (int channel = 0; channel < numChannels; ++channel)
                juce::FloatVectorOperations::multiply (buffers.audio.getWritePointer (channel),
                                                       buffers.gains.getReadPointer (channel), blockSize);

            shaper.process (juce::dsp::ProcessContextReplacing<float> (audio));

            benchmark::DoNotOptimize (buffers.audio.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        state.SetItemsProcessed (state.iterations() * blockSize);
    }

    void BM_CompressorDefaults (benchmark::State& state)       { runCompressor (state, Setup::defaults); }
    void BM_CompressorEverythingOn (benchmark::State& state)   { runCompressor (state, Setup::everythingOn); }
}

BENCHMARK (BM_CopyAndGain)->Arg (64)->Arg (512);
BENCHMARK (BM_CompressorDefaults)->Arg (64)->Arg (512);
BENCHMARK (BM_CompressorEverythingOn)->Arg (64)->Arg (512);

int main (int argc, char** argv)
{
    return tw::bench::runWithRatios (argc, argv, "BM_CopyAndGain");
}
