// The displays on a window while their sources hold still: each tick finds nothing new to show
// and repaints nothing, and what does change repaints (only its own area, where a display has
// parts). Repaints are counted by a transparent child painted over the view on the desktop.
#include <cmath>
#include "DisplayTest.h"
#include "compressor_ui/AudioLevelIndicator.h"
#include "compressor_ui/CPU_Monitor.h"
#include "compressor_ui/CompressorUI.h"
#include "compressor_ui/DynamicsCurveGraph.h"
#include "compressor_ui/FFTGraphView.h"
#include "engine/FFTProcessor.h"
#include "framework/AudioNode.h"
#include "support/MessagePump.h"
#include "support/PaintCounter.h"

namespace
{
    using namespace tw::test;

    /** A view on the desktop for the test's lifetime. */
    struct OnDesktop
    {
        explicit OnDesktop (juce::Component& v, juce::Rectangle<int> bounds) : view (v)
        {
            view.setBounds (bounds);
            view.addToDesktop (0);
            view.setVisible (true);
        }

        ~OnDesktop()    { view.removeFromDesktop(); }

        juce::Component& view;
    };

    /** Turns the message loop until no counter has been painted for 150 ms (a late expose of a
        new window, a repaint still on its way), at most two seconds. */
    void waitUntilPaintsStop (std::initializer_list<PaintCounter*> counters)
    {
        const auto total = [&] { int n = 0; for (auto* c : counters) n += c->paints; return n; };

        for (int i = 0; i < 13; ++i)
        {
            const auto before = total();
            pumpFor (150);

            if (total() == before)
                return;
        }
    }

    /** How often counter was painted while tick ran n times, the message loop turning between
        the ticks (the view's own timer may tick too: it sees the same sources). */
    int paintsWhile (PaintCounter& counter, const std::function<void (int)>& tick, int n)
    {
        waitUntilPaintsStop ({ &counter });
        counter.paints = 0;

        for (int i = 0; i < n; ++i)
        {
            tick (i);
            pumpFor (5);
        }

        pumpFor (60);
        return counter.paints;
    }

    void feed (AudioNode& node, float level)
    {
        juce::AudioBuffer<float> block (2, 256);
        juce::FloatVectorOperations::fill (block.getWritePointer (0), level, 256);
        juce::FloatVectorOperations::fill (block.getWritePointer (1), level, 256);
        node.updateInputLevels (block);
    }

    using DisplayIdleTest = DisplayTest;
}

TEST_F (DisplayIdleTest, CpuMeterRepaintsForANewFigureNotForAWobblingLoad)
{
    CompressorProcessor p;
    CPU_Monitor meter (&p);
    meter.stopTimer();
    OnDesktop shown (meter, { 100, 100, 50, 18 });
    PaintCounter counter (meter);
    ASSERT_TRUE (pumpUntil ([&] { return counter.paints > 0; })) << "the first paint";

    // An idle processor: about 1.5 % of each block's time, a little more or less every block.
    p.cpuLoad = 0.015f;

    for (int i = 0; i < 100; ++i)
        meter.timerCallback();

    EXPECT_EQ (paintsWhile (counter, [&] (int i) { p.cpuLoad = i % 2 == 0 ? 0.0165f : 0.0135f; meter.timerCallback(); }, 30), 0);
    EXPECT_NEAR (meter.getDrawnLevel(), meter.getShownLevel(), CPU_Monitor::visibleStep);

    // A peak shows at once, and the level sinking from it repaints tick by tick.
    EXPECT_GT (paintsWhile (counter, [&] (int) { p.cpuLoad = 0.4f; meter.timerCallback(); }, 1), 0);
    EXPECT_GT (paintsWhile (counter, [&] (int) { p.cpuLoad = 0.01f; meter.timerCallback(); }, 10), 0);
    EXPECT_NEAR (meter.getDrawnLevel(), meter.getShownLevel(), CPU_Monitor::visibleStep);
}

TEST_F (DisplayIdleTest, LevelMeterRestsOnASteadyLevelAndItsMarksLandInSilence)
{
    AudioNode node;
    AudioLevelIndicator meter (&node, "In", false);
    OnDesktop shown (meter, { 100, 100, 40, 166 });
    PaintCounter counter (meter);
    ASSERT_TRUE (pumpUntil ([&] { return counter.paints > 0; })) << "the first paint";

    EXPECT_GT (paintsWhile (counter, [&] (int) { feed (node, 0.5f); meter.timerCallback(); }, 3), 0);

    // A steady level whose measurement wobbles by a hundredth of a dB.
    EXPECT_EQ (paintsWhile (counter, [&] (int i) { feed (node, i % 2 == 0 ? 0.5006f : 0.4994f); meter.timerCallback(); }, 30), 0);

    // Silence: the bars fall, the marks after them, and then they land on the floor for good.
    EXPECT_GT (paintsWhile (counter, [&] (int) { feed (node, 0.0f); meter.timerCallback(); }, 3), 0);

    for (int i = 0; i < 400; ++i)
    {
        feed (node, 0.0f);
        meter.timerCallback();
    }

    EXPECT_EQ (meter.getLevelPosition (0), 0.0f);
    EXPECT_EQ (meter.getHoldPosition (0), 0.0f);
    EXPECT_EQ (meter.getHoldPosition (1), 0.0f);
    EXPECT_EQ (paintsWhile (counter, [&] (int) { feed (node, 0.0f); meter.timerCallback(); }, 30), 0);
}

TEST_F (DisplayIdleTest, CurveRestsOnASteadyPointAndMovesWithIt)
{
    CompressorProcessor processor;
    DynamicsCurveGraph graph (&processor);
    graph.stopTimer();
    OnDesktop shown (graph, { 100, 100, 177, 135 });
    PaintCounter counter (graph);
    ASSERT_TRUE (pumpUntil ([&] { return counter.paints > 0; })) << "the first paint";

    const auto setPoint = [&] (float inDb, float outDb, float envelopeDb)
    {
        processor.detInLevel = CompressorTest::dbToGain (inDb);
        processor.postGainReductionLevel = CompressorTest::dbToGain (outDb);
        processor.envDisplay[0] = CompressorTest::dbToGain (envelopeDb);
    };

    // The opening fade and the point's own trail come to rest.
    setPoint (-30.0f, -30.0f, -20.0f);

    for (int i = 0; i < 2 * DynamicsCurveGraph::trailSettleTicks; ++i)
        graph.timerCallback();

    // A steady signal wobbles by a few hundredths of a dB: nothing moves by half a pixel.
    EXPECT_EQ (paintsWhile (counter, [&] (int i)
    {
        const auto wobble = i % 2 == 0 ? 0.02f : -0.02f;
        setPoint (-30.0f + wobble, -30.0f + wobble, -20.0f + wobble);
        graph.timerCallback();
    }, 30), 0);

    // A louder signal moves the point (and the trail fades behind it); the envelope bar alone
    // moves too.
    EXPECT_GT (paintsWhile (counter, [&] (int) { setPoint (-20.0f, -22.0f, -20.0f); graph.timerCallback(); }, 1), 0);

    for (int i = 0; i < DynamicsCurveGraph::trailSettleTicks; ++i)
        graph.timerCallback();

    EXPECT_GT (paintsWhile (counter, [&] (int) { setPoint (-20.0f, -22.0f, -10.0f); graph.timerCallback(); }, 1), 0);

    // Silence: the trail fades out, then the graph rests.
    setPoint (-200.0f, -200.0f, -200.0f);
    EXPECT_GT (paintsWhile (counter, [&] (int) { graph.timerCallback(); }, 3), 0);

    for (int i = 0; i < DynamicsCurveGraph::trailSettleTicks; ++i)
        graph.timerCallback();

    EXPECT_EQ (paintsWhile (counter, [&] (int) { graph.timerCallback(); }, 30), 0);
}

TEST_F (DisplayIdleTest, ReadoutRepaintsOnlyTheFigureThatChanged)
{
    std::atomic<float> left { 0.5f }, right { 0.25f };
    CompressorUI::RMSLabel label ("in", LevelSource (left), LevelSource (right));
    OnDesktop shown (label, { 100, 100, 102, 15 });

    PaintCounter overLeft (label), overRight (label);
    overLeft.setBounds (label.getFigureArea (0).reduced (2, 0));
    overRight.setBounds (label.getFigureArea (1).reduced (2, 0));

    ASSERT_TRUE (pumpUntil ([&] { return overLeft.paints > 0 && overRight.paints > 0; })) << "the first paint";
    label.timerCallback();
    waitUntilPaintsStop ({ &overLeft, &overRight });
    overLeft.paints = overRight.paints = 0;

    // Below the shown decimal: nothing.
    left = 0.50001f;
    label.timerCallback();
    pumpFor (60);
    EXPECT_EQ (overLeft.paints + overRight.paints, 0);

    // A steady tone whose level wobbles by a hundredth of a dB across the rounding edge of the
    // last decimal (-6.05 dB): the figure stands.
    for (int i = 0; i < 10; ++i)
    {
        left = std::pow (10.0f, (i % 2 == 0 ? -6.045f : -6.055f) / 20.0f);
        label.timerCallback();
        pumpFor (5);
    }

    pumpFor (60);
    EXPECT_EQ (overLeft.paints + overRight.paints, 0);

    // A figure that changes repaints its own box only. A loaded display server now and then
    // sends an expose that repaints the whole window, so a step is tried up to three times, each
    // with a new figure: a readout that repaints the other box as well does so every time.
    const auto onlyItsBoxRepaints = [&] (PaintCounter& changed, PaintCounter& other, std::atomic<float>& level, float start)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            waitUntilPaintsStop ({ &overLeft, &overRight });
            overLeft.paints = overRight.paints = 0;
            level = start * std::pow (0.5f, (float) attempt);
            label.timerCallback();
            const auto repainted = pumpUntil ([&] { return changed.paints > 0; });
            pumpFor (60);

            if (repainted && other.paints == 0)
                return true;
        }

        return false;
    };

    EXPECT_TRUE (onlyItsBoxRepaints (overLeft, overRight, left, 0.4f));
    EXPECT_TRUE (onlyItsBoxRepaints (overRight, overLeft, right, 0.1f));
}

TEST_F (DisplayIdleTest, SpectrumRestsOnceItsTrailHasFadedAway)
{
    FFTProcessor analyser;
    analyser.prepareToPlay (48000.0, 512);
    juce::uint32 now = 1000;
    FFTGraphView view (&analyser);
    view.stopTimer();
    view.clock = [&] { return now; };
    OnDesktop shown (view, { 100, 100, 171, 129 });
    PaintCounter counter (view);
    ASSERT_TRUE (pumpUntil ([&] { return counter.paints > 0; })) << "the first paint";

    // Nothing has reached the analyser: nothing to show.
    EXPECT_EQ (paintsWhile (counter, [&] (int) { now += 50; view.timerCallback(); }, 10), 0);

    // A tone arrives: the trail moves every tick.
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int b = 0; b < 20; ++b)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                block.setSample (channel, i, 0.5f * (float) std::sin (0.13 * (double) (b * 512 + i)));

        analyser.process (block, midi);
    }

    now = analyser.lastBlockTime.load();
    EXPECT_GE (paintsWhile (counter, [&] (int) { view.timerCallback(); }, 5), 1);

    // It stops: the intensity falls, the trail greys and fades, and then the ticks rest.
    analyser.signalPresent = false;
    now += 200;
    EXPECT_GE (paintsWhile (counter, [&] (int) { now += 50; view.timerCallback(); }, 5), 1);

    for (int i = 0; i < 20 + FFTGraphView::settleTicks; ++i)
    {
        now += 50;
        view.tick();
    }

    EXPECT_FLOAT_EQ (view.level, 0.0f);
    EXPECT_EQ (paintsWhile (counter, [&] (int) { now += 50; view.timerCallback(); }, 10), 0);

    for (int y = 0; y < view.image.getHeight(); ++y)
        for (int x = 0; x < view.image.getWidth(); ++x)
            ASSERT_EQ (view.image.getPixelAt (x, y).getAlpha(), 0) << "the picture at rest is empty";
}
