#include "DisplayTest.h"
#include "compressor_ui/AudioLevelIndicator.h"
#include "compressor_ui/CompressorUI.h"
#include "compressor_ui/DynamicsCurveGraph.h"
#include "compressor_ui/HistoryGraph.h"
#include "support/AllocationCounter.h"
#include "support/MessagePump.h"

namespace
{
    using namespace tw::test;
    using DisplayThreadsTest = DisplayTest;
}

TEST_F (DisplayThreadsTest, DisplaysFollowTheAudioThreadWithoutTouchingIt)
{
    CompressorProcessor processor;
    host.info.setIsPlaying (true);
    host.info.setBpm (120.0);
    prepare (processor);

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

    struct Painter : public juce::Timer
    {
        void timerCallback() override
        {
            for (auto* c : displays)
                renderComponent (*c);

            ++paints;
        }

        std::vector<juce::Component*> displays;
        int paints = 0;
    } painter;

    painter.displays = { &history, &curve, &meter, &readout, &lamp };
    painter.startTimer (20);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);

    // Noise for half a second of wall time, and at least a second of audio however slow the
    // build (a sanitizer's) makes it.
    const auto allocations = countAllocationsWhileMessagesFlow ([&]
    {
        const auto end = juce::Time::getMillisecondCounter() + 500;

        for (int blocks = 0; blocks < 100 || juce::Time::getMillisecondCounter() < end; ++blocks)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample (channel, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f);

            processor.processBlock (block, midi);
        }
    });

    painter.stopTimer();
    EXPECT_EQ (allocations, 0);
    EXPECT_GT (painter.paints, 0);

    // The displays see the audio on their own timers: the meter rises, the history moves on
    // from where its opening values left it.
    EXPECT_TRUE (pumpUntil ([&] { return meter.getLevelPosition (0) > 0.0f && history.writePos != 0; }));
}
