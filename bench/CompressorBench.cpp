// The compressor's engine alone and its whole block hook (CompressorProcessor::process) at 48 kHz, with default
// settings and with everything that costs switched on, against a plain copy-and-gain loop over
// the same buffers in the same run. The ratio is the figure that matters: absolute times depend
// on the machine.
#include <benchmark/benchmark.h>
#include <random>
#include "engine/CompressorProcessor.h"
#include "engine/dsp/DetectorEqualiser.h"
#include "tests/support/FakePlayHead.h"
#include "framework/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "support/RatioMain.h"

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


    void setParameter (CompressorProcessor& p, int index, float rangeValue)
    {
        auto* param = p.getParam (index);
        param->setValueNotifyingHost (param->getNormalisableRange().convertTo0to1 (rangeValue));
    }

    enum class Setup { defaults, worstCase };

    /** What the detector equaliser does in a run: off, a steady low pass, or a cutoff the LFO
        sweeps at full depth (its filter gliding all the time). */
    enum class Equaliser { asBuilt, off, sweeping };

    void runCompressor (benchmark::State& state, Setup setup, bool wholeBlock = false, Equaliser equaliser = Equaliser::asBuilt)
    {
        const auto blockSize = (int) state.range (0);
        Buffers buffers ((int) state.range (1), blockSize);

        tw::test::FakePlayHead host = tw::test::FakePlayHead::playing();
        CompressorProcessor p;
        p.setPlayHead (&host);
        p.sharedData->playHead.syncFrom (&host);
        p.prepareToPlay (sampleRate, blockSize);

        if (setup == Setup::worstCase)
        {
            setParameter (p, CompressorProcessor::usePeakIndex, 0.0f);
            setParameter (p, CompressorProcessor::windowIndex, 1000.0f);
            setParameter (p, CompressorProcessor::autoReleaseIndex, 1.0f);
            setParameter (p, CompressorProcessor::feedbackModeIndex, 1.0f);
            setParameter (p, CompressorProcessor::lookaheadIndex, 10.0f);
            setParameter (p, CompressorProcessor::autoMakeupIndex, 1.0f);
            setParameter (p, CompressorProcessor::sidechainIndex, 1.0f);
            setParameter (p, CompressorProcessor::filterEnableIndex, 1.0f);

            for (auto index : { CompressorProcessor::softClipIndex, CompressorProcessor::saturationIndex,
                                CompressorProcessor::tanhSaturationIndex })
            {
                p.getParam (index)->setEnabled (true);
                setParameter (p, index, 50.0f);
            }

            p.useMidSideMode = true;
        }

        if (equaliser == Equaliser::off)
            setParameter (p, CompressorProcessor::filterEnableIndex, 0.0f);

        if (equaliser == Equaliser::sweeping)
        {
            setParameter (p, CompressorProcessor::filterEnableIndex, 1.0f);
            p.detectorFilter.getParam (AutoFilterProcessor::lfoAmpIndex)->setValueNotifyingHost (1.0f);
            p.detectorFilter.getParam (AutoFilterProcessor::lfoFreqIndex)->setValueNotifyingHost (1.0f);
        }

        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            buffers.nextBlock();

            if (wholeBlock)
                p.processBlock (buffers.audio, midi);
            else
                p.process (buffers.audio, midi);

            benchmark::DoNotOptimize (buffers.audio.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        reportPerSecondOfAudio (state, blockSize);
    }

    /** The detector equaliser's filter alone in the engine's hook, as the compressor runs it:
        a low pass at 8 kHz, held or moved every block (so it glides all the time). */
    struct EqualiserHook : CompressorEngine::DetectorHook
    {
        explicit EqualiserHook (bool moving) : moving (moving)
        {
            equaliser.setSampleRate (sampleRate);
            equaliser.setFrequency (8000.0);
            equaliser.setResonance (1.0);
        }

        void processDetectorSignal (const juce::dsp::AudioBlock<float>& signal) override
        {
            if (moving)
                equaliser.setFrequency (4000.0 + 3000.0 * std::sin (0.01 * ++blocks));

            float* channels[] { signal.getChannelPointer (0), signal.getChannelPointer (1) };
            equaliser.process (channels, 2, (int) signal.getNumSamples());
        }

        DetectorEqualiser equaliser;
        bool moving;
        int blocks = 0;
    };

    /** The engine alone, with the settings the processor gives it in each setup: no parameters,
        no base processor around it. */
    void runEngine (benchmark::State& state, Setup setup, EqualiserHook* hook = nullptr)
    {
        const auto blockSize = (int) state.range (0);
        Buffers buffers ((int) state.range (1), blockSize);

        CompressorEngine::Settings settings;

        if (setup == Setup::worstCase)
        {
            settings.windowLength = 1000.0f;
            settings.automaticRelease = true;
            settings.feedback = true;
            settings.lookaheadSamples = 480;
            settings.automaticMakeup = true;
            settings.sidechainChannel = 2;
            settings.shaping = { 0.5f, 0.5f, 0.5f };
            settings.midSide = true;
        }

        CompressorEngine engine;
        engine.setDetectorHook (hook);
        engine.setSettings (settings);
        engine.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });

        for (auto _ : state)
        {
            buffers.nextBlock();
            juce::dsp::AudioBlock<float> block (buffers.audio);
            engine.process (juce::dsp::ProcessContextReplacing<float> (block));

            benchmark::DoNotOptimize (buffers.audio.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        reportPerSecondOfAudio (state, blockSize);
    }

    void BM_EngineDefaults (benchmark::State& state)        { runEngine (state, Setup::defaults); }
    void BM_EngineWorstCase (benchmark::State& state)       { runEngine (state, Setup::worstCase); }

    void BM_EngineEqualiser (benchmark::State& state)
    {
        EqualiserHook hook (false);
        runEngine (state, Setup::defaults, &hook);
    }

    void BM_EngineEqualiserGliding (benchmark::State& state)
    {
        EqualiserHook hook (true);
        runEngine (state, Setup::defaults, &hook);
    }

    void BM_CompressorDefaults (benchmark::State& state)    { runCompressor (state, Setup::defaults); }
    void BM_CompressorWorstCase (benchmark::State& state)   { runCompressor (state, Setup::worstCase); }

    /** Defaults with the detector equaliser switched off (it is on as the compressor is built),
        and the worst case with its LFO sweeping the cutoff at full depth. */
    void BM_CompressorEqualiserOff (benchmark::State& state)   { runCompressor (state, Setup::defaults, false, Equaliser::off); }
    void BM_CompressorWorstCaseSweeping (benchmark::State& state) { runCompressor (state, Setup::worstCase, false, Equaliser::sweeping); }

    /** The whole plug-in path a host runs (the base's processBlock around the hook). */
    void BM_PluginDefaults (benchmark::State& state)        { runCompressor (state, Setup::defaults, true); }
}

// Arguments: block length, channels (the worst case has the sidechain's two as well).
BENCHMARK (BM_CopyAndGain)->Args ({ 64, 2 })->Args ({ 512, 2 })->Args ({ 64, 4 })->Args ({ 512, 4 });
BENCHMARK (BM_EngineDefaults)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_EngineWorstCase)->Args ({ 64, 4 })->Args ({ 512, 4 });
BENCHMARK (BM_EngineEqualiser)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_EngineEqualiserGliding)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_CompressorDefaults)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_CompressorWorstCase)->Args ({ 64, 4 })->Args ({ 512, 4 });
BENCHMARK (BM_CompressorEqualiserOff)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_CompressorWorstCaseSweeping)->Args ({ 64, 4 })->Args ({ 512, 4 });
BENCHMARK (BM_PluginDefaults)->Args ({ 64, 2 })->Args ({ 512, 2 });

int main (int argc, char** argv)
{
    // The processor reads and writes its data folders: keep them out of the real home folders.
    const auto root = juce::File::createTempFile ("tw-bench");
    root.getChildFile ("share").createDirectory();
    root.getChildFile ("config").createDirectory();
    AppFolders::setRootsForTesting (root.getChildFile ("share"), root.getChildFile ("config"));

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = tw::bench::runWithRatios (argc, argv, "BM_CopyAndGain");
    }

    AppFolders::setRootsForTesting ({}, {});
    root.deleteRecursively();
    return result;
}
