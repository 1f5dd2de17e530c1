// The compressor's engine alone at 48 kHz, with default settings and with everything that costs
// switched on, against a plain copy-and-gain loop over the same buffers in the same run. The
// ratio is the figure that matters: absolute times depend on the machine. The engine is the DSP
// layer alone: no processor, no shared services, no data folders.
#include "engine/dsp/CompressorEngine.h"
#include "support/CompressorSignal.h"
#include "support/RatioMain.h"

namespace
{
    /** The engine alone, with the settings the processor gives it in each setup: no parameters,
        no base processor around it. */
    void runEngine (benchmark::State& state, Setup setup)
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

}

// Arguments: block length, channels (the worst case has the sidechain's two as well).
BENCHMARK (BM_CopyAndGain)->Args ({ 64, 2 })->Args ({ 512, 2 })->Args ({ 64, 4 })->Args ({ 512, 4 });
BENCHMARK (BM_EngineDefaults)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_EngineWorstCase)->Args ({ 64, 4 })->Args ({ 512, 4 });

int main (int argc, char** argv)
{
    return tw::bench::runWithRatios (argc, argv, "BM_CopyAndGain");
}
