// The compressor's whole block hook (CompressorProcessor::process) and the plug-in path around it
// at 48 kHz, with default settings and with everything that costs switched on, against a plain
// copy-and-gain loop over the same buffers in the same run. The ratio is the figure that
// matters: absolute times depend on the machine. The engine alone is EngineBench.cpp.
#include "engine/CompressorProcessor.h"
#include "tests/support/FakePlayHead.h"
#include "framework/MySharedData.h"
#include "support/CompressorSignal.h"
#include "support/GuiBenchMain.h"

namespace
{
    void setParameter (CompressorProcessor& p, int index, float rangeValue)
    {
        auto* param = p.getParam (index);
        param->setValueNotifyingHost (param->getNormalisableRange().convertTo0to1 (rangeValue));
    }

    /** What the detector equaliser does in a run: as built (on, a steady low pass), off, or a
        cutoff its LFO sweeps at full depth (its filter gliding all the time). */
    enum class Equaliser { asBuilt, off, sweeping };

    void runCompressor (benchmark::State& state, Setup setup, bool wholeBlock = false, Equaliser equaliser = Equaliser::asBuilt,
                        bool automated = false)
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
        auto* threshold = p.getParam (CompressorProcessor::thresholdIndex);
        const auto thresholdValue = threshold->getValue();
        auto lowered = false;

        for (auto _ : state)
        {
            buffers.nextBlock();

            // A host automating the threshold: a new value with every block.
            if (automated)
            {
                lowered = ! lowered;
                threshold->setValueNotifyingHost (thresholdValue - (lowered ? 0.001f : 0.0f));
            }

            if (wholeBlock)
                p.processBlock (buffers.audio, midi);
            else
                p.process (buffers.audio, midi);

            benchmark::DoNotOptimize (buffers.audio.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        reportPerSecondOfAudio (state, blockSize);
    }

    void BM_CompressorDefaults (benchmark::State& state)    { runCompressor (state, Setup::defaults); }
    void BM_CompressorWorstCase (benchmark::State& state)   { runCompressor (state, Setup::worstCase); }

    /** Defaults with the detector equaliser switched off (it is on as the compressor is built),
        and the worst case with its LFO sweeping the cutoff at full depth. */
    void BM_CompressorEqualiserOff (benchmark::State& state)   { runCompressor (state, Setup::defaults, false, Equaliser::off); }
    void BM_CompressorWorstCaseSweeping (benchmark::State& state) { runCompressor (state, Setup::worstCase, false, Equaliser::sweeping); }

    /** The whole plug-in path a host runs (the base's processBlock around the hook). */
    void BM_PluginDefaults (benchmark::State& state)        { runCompressor (state, Setup::defaults, true); }

    /** The same with the threshold automated: one change with every block, so the curve
        always glides. */
    void BM_PluginAutomated (benchmark::State& state)       { runCompressor (state, Setup::defaults, true, Equaliser::asBuilt, true); }
    /** The worst case on the plug-in path, held and automated as above. */
    void BM_PluginWorstCase (benchmark::State& state)          { runCompressor (state, Setup::worstCase, true); }
    void BM_PluginWorstCaseAutomated (benchmark::State& state) { runCompressor (state, Setup::worstCase, true, Equaliser::asBuilt, true); }
}

// Arguments: block length, channels (the worst case has the sidechain's two as well).
BENCHMARK (BM_CopyAndGain)->Args ({ 64, 2 })->Args ({ 512, 2 })->Args ({ 64, 4 })->Args ({ 512, 4 });
BENCHMARK (BM_CompressorDefaults)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_CompressorWorstCase)->Args ({ 64, 4 })->Args ({ 512, 4 });
BENCHMARK (BM_CompressorEqualiserOff)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_CompressorWorstCaseSweeping)->Args ({ 64, 4 })->Args ({ 512, 4 });
BENCHMARK (BM_PluginDefaults)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_PluginAutomated)->Args ({ 64, 2 })->Args ({ 512, 2 });
BENCHMARK (BM_PluginWorstCase)->Args ({ 64, 4 })->Args ({ 512, 4 });
BENCHMARK (BM_PluginWorstCaseAutomated)->Args ({ 64, 4 })->Args ({ 512, 4 });

int main (int argc, char** argv)
{
    return tw::bench::runGuiBenchmarks (argc, argv, "BM_CopyAndGain");
}
