#include "DisplayTest.h"
#include "compressor_ui/AudioLevelIndicator.h"
#include "compressor_ui/BrickWallChart.h"
#include "compressor_ui/CPU_Monitor.h"
#include "compressor_ui/CompressorUI.h"
#include "compressor_ui/DynamicsCurveGraph.h"
#include "compressor_ui/FFTGraphView.h"
#include "compressor_ui/HistoryGraph.h"
#include "compressor_ui/MetronomeWidget.h"
#include "compressor_ui/WaveGeneratorGraph.h"
#include "support/AllocationCounter.h"
#include "support/MessagePump.h"

namespace
{
    using namespace tw::test;
    class DisplayThreadsTest : public DisplayTest
    {
    protected:
        /** Prepared behind a host whose transport plays at 120 bpm. */
        void preparePlaying (CompressorProcessor& p)
        {
            host.info.setIsPlaying (true);
            host.info.setBpm (120.0);
            prepare (p);
        }
    };

    /** Noise through the processor on a thread standing in for the audio thread, while the
        message thread delivers messages: half a second of wall time, and at least a second of
        audio however slow the build (a sanitizer's) makes it. afterBlock runs on that thread
        after each block. Returns the allocations made there. */
    int playNoise (CompressorProcessor& processor, int seed, const std::function<void()>& afterBlock = {})
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (seed);

        return countAllocationsWhileMessagesFlow ([&]
        {
            const auto end = juce::Time::getMillisecondCounter() + 500;

            for (int blocks = 0; blocks < 100 || juce::Time::getMillisecondCounter() < end; ++blocks)
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < block.getNumSamples(); ++i)
                        block.setSample (channel, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f);

                processor.processBlock (block, midi);

                if (afterBlock)
                    afterBlock();
            }
        });
    }

    /** Paints each of the displays every 20 ms, as a shown window would ask for. */
    struct Painter : public juce::Timer
    {
        explicit Painter (std::vector<juce::Component*> toPaint) : displays (std::move (toPaint))
        {
            startTimer (20);
        }

        void timerCallback() override
        {
            for (auto* c : displays)
                renderComponent (*c);

            ++paints;
        }

        std::vector<juce::Component*> displays;
        int paints = 0;
    };
}

TEST_F (DisplayThreadsTest, DisplaysFollowTheAudioThreadWithoutTouchingIt)
{
    CompressorProcessor processor;
    preparePlaying (processor);

    // The four displays on their own timers, as the panel holds them; a paint of each every
    // 20 ms besides, as the host's window would ask for.
    HistoryGraph history (&processor);
    DynamicsCurveGraph curve (&processor);
    AudioLevelIndicator meter (&processor.audioNode, "In", false);
    CompressorUI::RMSLabel readout ("in", { processor.audioNode.inputRms, 0 }, { processor.envDisplay[0] });
    CompressorUI::ShaperLED lamp (processor.clipLoss);
    history.setSize (480, 331);
    curve.setSize (177, 135);
    meter.setSize (40, 166);
    readout.setSize (102, 15);
    lamp.setSize (9, 9);

    Painter painter ({ &history, &curve, &meter, &readout, &lamp });

    const auto allocations = playNoise (processor, 7);

    painter.stopTimer();
    EXPECT_EQ (allocations, 0);
    EXPECT_GT (painter.paints, 0);

    // The displays see the audio on their own timers: the meter rises, and the history takes
    // what the audio thread queued for it (its write position alone can wrap back to 0 when a
    // slow build lets a whole ring's worth wait for one tick).
    EXPECT_TRUE (pumpUntil ([&] { return meter.getLevelPosition (0) > 0.0f; }));
    EXPECT_TRUE (pumpUntil ([&] { return processor.inputLevelFifos[0].getNumReady() < HistoryGraph::minValuesPerTick; }));
}

TEST_F (DisplayThreadsTest, EqualiserViewsReadTheSweepAndTheAnalyserWithoutTouchingTheAudioThread)
{
    CompressorProcessor processor;
    auto& filter = processor.detectorFilter;
    prepare (processor);
    filter.getParam (AutoFilterProcessor::lfoAmpIndex)->setValueInternal (1.0f, false, 0.0);
    filter.lfo.getParam (WaveGenProcessor::freqIndex)->setValueInternal (1.0f, false, 0.0);

    // The response pad with its spectrum view, and the LFO's pad, as the equaliser's editor
    // holds them; their ticks and a paint of each every 20 ms, as a shown editor has them.
    BrickWallChart chart (&filter);
    WaveGeneratorGraph wave (&filter.lfo.oscillator);
    wave.stopTimer();
    wave.xParam = filter.lfo.getParam (WaveGenProcessor::freqIndex);
    wave.yParam = filter.lfo.getParam (WaveGenProcessor::ampIndex);
    chart.setSize (177, 135);
    wave.setSize (153, 104);
    auto* spectrum = dynamic_cast<FFTGraphView*> (chart.analyserView.get());
    ASSERT_NE (spectrum, nullptr);
    spectrum->stopTimer();

    struct Painter : public juce::Timer
    {
        void timerCallback() override
        {
            spectrum->tick();
            brightest = juce::jmax (brightest, spectrum->level);
            drawn += wave->advanceTrace();
            renderComponent (*chart);
            renderComponent (*wave);
            ++paints;
        }

        BrickWallChart* chart = nullptr;
        FFTGraphView* spectrum = nullptr;
        WaveGeneratorGraph* wave = nullptr;
        int paints = 0, drawn = 0;
        float brightest = 0.0f;
    } painter;

    painter.chart = &chart;
    painter.spectrum = spectrum;
    painter.wave = &wave;
    painter.startTimer (20);

    auto lowestCutoff = 20000.0, highestCutoff = 0.0;

    const auto allocations = playNoise (processor, 3, [&]
    {
        const auto cutoff = filter.getEqualiser().getFrequency();
        lowestCutoff = juce::jmin (lowestCutoff, cutoff);
        highestCutoff = juce::jmax (highestCutoff, cutoff);
    });

    painter.stopTimer();
    EXPECT_EQ (allocations, 0);
    EXPECT_GT (painter.paints, 0);
    EXPECT_GT (highestCutoff, lowestCutoff * 1.5) << "the LFO swept the cutoff";

    // The views saw the audio: the spectrum lit up (it fades again once a slow build's audio
    // falls behind its ticks) and the trace moved on.
    EXPECT_GT (painter.brightest, 0.0f);
    EXPECT_GT (painter.drawn, 0);
}

TEST_F (DisplayThreadsTest, TopBarWidgetsReadTheLoadAndTheTransportWhileTheAudioThreadWritesThem)
{
    CompressorProcessor processor;
    preparePlaying (processor);

    // Both on their own timers, as the top bar holds them, and painted every 20 ms besides.
    CPU_Monitor cpu (&processor);
    MetronomeWidget tempo;
    tempo.setSize (130, 18);

    Painter painter ({ &cpu, &tempo });

    // The audio thread measures each block's load and moves the shared transport on.
    double ppq = 0.0;
    const auto allocations = playNoise (processor, 5, [&]
    {
        host.info.setPpqPosition (ppq += 0.05);
        processor.sharedData->playHead.syncFrom (&host);
    });

    painter.stopTimer();
    EXPECT_EQ (allocations, 0);
    EXPECT_GT (painter.paints, 0);
    EXPECT_TRUE (pumpUntil ([&] { return cpu.getShownLevel() > 0.0f; }));
    EXPECT_TRUE (pumpUntil ([&] { return tempo.beatDisplay.getBeat() > 0; }));
}
