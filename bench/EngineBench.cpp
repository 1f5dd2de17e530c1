// The compressor's engine alone at 48 kHz, with default settings and with everything that costs
// switched on, against a plain copy-and-gain loop over the same buffers in the same run. The
// ratio is the figure that matters: absolute times depend on the machine. The engine is the DSP
// layer alone: no processor, no shared services, no data folders.
#include "dsp/CompressorEngine.h"
#include "dsp/DetectorEqualiser.h"
#include "support/CompressorSignal.h"
#include "support/RatioMain.h"

namespace
{
    /** The detector equaliser's filter alone in the engine's hook, as the compressor runs it:
        a low pass at 8 kHz, held or moved every block (so it glides all the time). */
    struct EqualiserHook : CompressorEngine::DetectorHook
    {
        explicit EqualiserHook (bool movesEveryBlock) : moving (movesEveryBlock)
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
}

// Arguments: block length, channels (the worst case has the sidechain's two as well).
BENCHMARK (BM_CopyAndGain)->Args ({ 64, 2 })->Args ({ 512, 2 })->Args ({ 64, 4 })->Args ({ 512, 4 });
BENCHMARK (BM_EngineDefaults)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_EngineWorstCase)->Args ({ 64, 4 })->Args ({ 512, 4 });
BENCHMARK (BM_EngineEqualiser)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_EngineEqualiserGliding)->Args ({ 64, 2 })->Args ({ 512, 2 });

int main (int argc, char** argv)
{
    return tw::bench::runWithRatios (argc, argv, "BM_CopyAndGain");
}
