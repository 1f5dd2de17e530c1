#include "DisplayTest.h"
#include "compressor_ui/DynamicsCurveGraph.h"
#include "support/HostRecorder.h"
#include "support/MessagePump.h"
#include "ui/MonitorAreas.h"
#include "ui/StyleSheet.h"
#include "ui/WindowRenderer.h"

namespace
{
    using namespace tw::test;

    constexpr int width = 177, height = 135;
    const juce::Colour chartColour (0xFF000000), glowColour (0xFFFFFFFF), accentColour (0xFFFF2000);

    class DynamicsCurveGraphTest : public DisplayTest
    {
    protected:
        void SetUp() override
        {
            DisplayTest::SetUp();
            prepare (processor);
            setHardKnee (processor);

            // The graph shifts its palette from its parent's, so the parent carries the colours.
            parent.setColour (StyleSheet::buttonColourId, juce::Colours::black);
            parent.setColour (StyleSheet::accentColourId, accentColour);
            parent.setColour (StyleSheet::textColourId, juce::Colours::black);
            parent.setSize (400, 300);
            graph = std::make_unique<DynamicsCurveGraph> (&processor);
            graph->stopTimer();   // the tests tick it themselves
            graph->setColour (StyleSheet::deepBackgroundColourId, chartColour);
            parent.addAndMakeVisible (*graph);
            graph->setBounds (100, 80, width, height);
        }

        /** Ticks until the trail the graph opens with has faded away. */
        void settle()
        {
            for (int i = 0; i < DynamicsCurveGraph::trailSettleTicks; ++i)
                graph->timerCallback();
        }

        juce::Image picture()     { return paintOwn (*graph); }

        /** The rows of column x that the curve's light stroke covers (inside the frame). */
        static std::vector<int> strokeRows (const juce::Image& image, int x)
        {
            std::vector<int> bright;

            for (auto y : rowsDiffering (image, x, chartColour, 60))
                if (y > 6 && y < image.getHeight() - 6 && brightnessAt (image, x, y) > 0.25f)
                    bright.push_back (y);

            return bright;
        }

        /** How far the stroke in column x lies from row y: 0 when it covers that row's centre; a
            large figure when there is no stroke. */
        static float strokeDistance (const juce::Image& image, int x, float y)
        {
            auto best = 1000.0f;

            for (auto row : strokeRows (image, x))
                best = juce::jmin (best, std::abs ((float) row + 0.5f - y));

            return best;
        }

        /** The glow alone: the picture with the glow in white less the picture without it. */
        juce::Image glowOnly()
        {
            parent.setColour (StyleSheet::buttonColourId, juce::Colours::black);
            const auto without = picture();
            parent.setColour (StyleSheet::buttonColourId, glowColour);
            const auto with = picture();

            juce::Image glow (juce::Image::ARGB, width, height, true);

            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    glow.setPixelAt (x, y, juce::Colour::greyLevel (juce::jmax (0.0f, brightnessAt (with, x, y) - brightnessAt (without, x, y))));

            return glow;
        }

        CompressorProcessor processor;
        juce::Component parent;
        std::unique_ptr<DynamicsCurveGraph> graph;
    };

    struct CurveCase
    {
        GainComputer::Mode mode;
        float thresholdDb, ratio, knee;
        const char* what;
    };
}

TEST_F (DynamicsCurveGraphTest, CurvePassesThroughTheGainComputersPoints)
{
    const CurveCase cases[] = {
        { GainComputer::downwardCompression, -15.0f, 1.0f, 0.0f, "downward compression, hard knee" },
        { GainComputer::downwardCompression, -15.0f, 0.5f, 0.5f, "downward compression, knee 0.5" },
        { GainComputer::upwardCompression, -15.0f, 0.5f, 0.0f, "upward compression" },
        { GainComputer::downwardExpansion, -15.0f, 0.5f, 0.0f, "downward expansion" },
        { GainComputer::upwardExpansion, -15.0f, 1.0f, 0.0f, "upward expansion: -5 dB lies past the end" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.setCompressorMode (c.mode);
        set (processor, CompressorProcessor::thresholdIndex, c.thresholdDb);
        set (processor, CompressorProcessor::ratioIndex, c.ratio);
        set (processor, CompressorProcessor::kneeIndex, c.knee);
        processor.curveDirty = true;
        settle();
        EXPECT_FALSE (processor.curveDirty.load());

        const auto image = picture();

        for (const auto inputDb : { -50.0f, -30.0f, -15.0f, -5.0f })
        {
            const auto outputDb = inputDb - processor.computeGain (CompressorTest::dbToGain (inputDb));
            const auto expected = graph->getCurvePoint (inputDb, outputDb);
            const auto x = (int) std::lround (expected.x);

            if (outputDb >= 0.0f)
                EXPECT_TRUE (strokeRows (image, x).empty()) << inputDb << " dB: no stroke past the curve's end";
            else if (outputDb > -60.0f)   // (below -60 dB the curve runs along the frame)
                EXPECT_LE (strokeDistance (image, x, expected.y), 1.5f) << inputDb << " dB in, " << outputDb << " dB out";
        }
    }
}

TEST_F (DynamicsCurveGraphTest, GlowLiesOnTheSideTheModeWorksOn)
{
    for (const auto mode : { GainComputer::downwardCompression, GainComputer::upwardCompression,
                             GainComputer::downwardExpansion, GainComputer::upwardExpansion })
    {
        SCOPED_TRACE ((int) mode);
        processor.setCompressorMode (mode);
        set (processor, CompressorProcessor::thresholdIndex, -30.0f);
        set (processor, CompressorProcessor::ratioIndex, 0.5f);
        settle();

        // The glow is cut off by the curve stretched over the whole chart (no margin): sum it
        // on either side of that curve, leaving out a few rows around it and the frame, which
        // is drawn in the same colour.
        const auto glow = glowOnly();
        auto above = 0.0f, below = 0.0f;

        for (int x = 6; x < width - 6; ++x)
        {
            const auto inputDb = (float) x * 100.0f / (float) width * CompressorProcessor::curveDbPerStep - 60.0f;
            const auto outputDb = juce::jlimit (-60.0f, 0.0f, inputDb - processor.computeGain (CompressorTest::dbToGain (inputDb)));
            const auto curveY = -outputDb / 60.0f * (float) height;

            for (int y = 6; y < height - 6; ++y)
            {
                const auto b = brightnessAt (glow, x, y);

                if ((float) y < curveY - 3.0f)
                    above += b;
                else if ((float) y > curveY + 3.0f)
                    below += b;
            }
        }

        const bool upward = mode == GainComputer::upwardCompression || mode == GainComputer::upwardExpansion;
        EXPECT_GT (upward ? below : above, 20.0f) << "above " << above << ", below " << below;
        EXPECT_LT (upward ? above : below, 0.05f * (upward ? below : above)) << "above " << above << ", below " << below;

        if (mode == GainComputer::downwardCompression)
            savePng (glow, "curve_glow_downward");
    }
}

TEST_F (DynamicsCurveGraphTest, OperatingPointSitsOnTheCurveAndFadesPerTick)
{
    set (processor, CompressorProcessor::thresholdIndex, -15.0f);
    set (processor, CompressorProcessor::ratioIndex, 0.5f);
    settle();
    const auto curve = picture();

    // A point of the curve: -30 dB in, -30 dB out (below the threshold).
    processor.detInLevel = CompressorTest::dbToGain (-30.0f);
    processor.postGainReductionLevel = CompressorTest::dbToGain (-30.0f);
    graph->timerCallback();
    processor.detInLevel = 0.0f;   // silence from now on: no new dots
    processor.postGainReductionLevel = 0.0f;

    const auto withDot = picture();
    const auto expected = graph->getCurvePoint (-30.0f, -30.0f);
    EXPECT_LE (strokeDistance (curve, (int) std::lround (expected.x), expected.y), 2.0f);
    savePng (curve, "curve_mode0");

    // The dot: the pixels that changed, centred on the curve's point.
    juce::Rectangle<int> changed;

    for (int y = 0; y < height; ++y)
        for (int x = 20; x < width; ++x)
            if (! isNear (curve.getPixelAt (x, y), withDot.getPixelAt (x, y), 6))
                changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : changed.getUnion ({ x, y, 1, 1 });

    ASSERT_FALSE (changed.isEmpty());
    EXPECT_NEAR (changed.toFloat().getCentreX(), expected.x, 2.0f);
    EXPECT_NEAR (changed.toFloat().getCentreY(), expected.y, 2.0f);

    // Its contrast falls by 0.85 a tick; paints in between change nothing.
    const auto cx = (int) std::lround (expected.x), cy = (int) std::lround (expected.y) - 2;
    const auto contrast = [&] (const juce::Image& image)
    {
        const auto a = image.getPixelAt (cx, cy), b = curve.getPixelAt (cx, cy);
        return (float) (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()));
    };

    savePng (withDot, "curve_with_point");
    auto previous = contrast (withDot);
    ASSERT_GT (previous, 40.0f);

    for (int tick = 1; tick <= 4; ++tick)
    {
        graph->timerCallback();
        const auto now = picture();
        EXPECT_TRUE (sameImage (now, picture()));
        EXPECT_NEAR (contrast (now) / previous, DynamicsCurveGraph::trailFade, 0.05f) << "tick " << tick;
        previous = contrast (now);
    }
}

TEST_F (DynamicsCurveGraphTest, TheTrailsAreaHoldsEveryPixelItShows)
{
    // The fade and the paint touch only the trail's area: a pixel of the trail outside it would
    // never fade and never show. Each case ticks its levels; after every tick, every pixel that is
    // not transparent must lie inside the area. At the end the area is as small as what is left.
    const auto steady = [] (int) { return -20.0f; };
    const auto moving = [] (int tick) { return tick < 30 ? -50.0f + 1.5f * (float) tick : -200.0f; };
    const auto twoPlaces = [] (int tick) { return tick % 2 == 0 ? -40.0f : -10.0f; };
    const auto silent = [] (int) { return -200.0f; };

    struct Case
    {
        const char* what;
        std::function<float (int)> inputDb;   // -200: silence
        int ticks;
        bool resizedHalfway;
        int largestSideAtTheEnd;              // 0: nothing left
    };

    const Case cases[] = {
        { "a new graph's opening fill, in silence",      silent,    DynamicsCurveGraph::trailSettleTicks + 2, false, 0 },
        { "a point that moves, then silence",            moving,    30 + DynamicsCurveGraph::trailSettleTicks + 2, false, 0 },
        { "a point that comes to rest",                  steady,    3 * DynamicsCurveGraph::trailSettleTicks, false, 12 },
        { "a point between two places",                  twoPlaces, 60, false, width },
        { "a resize while the trail shows, then silence", moving,   30 + DynamicsCurveGraph::trailSettleTicks + 2, true, 0 },
    };

    const auto strayPixels = [this]
    {
        const auto area = graph->getTrailArea();
        const juce::Image::BitmapData pixels (graph->trailImage, juce::Image::BitmapData::readOnly);
        auto stray = 0;

        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                if (pixels.getPixelColour (x, y).getAlpha() != 0 && ! area.contains (x, y))
                    ++stray;

        return stray;
    };

    for (const auto& c : cases)
    {
        graph = std::make_unique<DynamicsCurveGraph> (&processor);
        graph->stopTimer();
        parent.addAndMakeVisible (*graph);
        graph->setBounds (100, 80, width, height);

        for (int tick = 0; tick < c.ticks; ++tick)
        {
            const auto db = c.inputDb (tick);
            processor.detInLevel = db < -100.0f ? 0.0f : CompressorTest::dbToGain (db);
            processor.postGainReductionLevel = processor.detInLevel.load();

            if (c.resizedHalfway && tick == 20)
                graph->setSize (width + 40, height - 30);

            graph->timerCallback();
            ASSERT_EQ (strayPixels(), 0) << c.what << ", tick " << tick;
        }

        const auto area = graph->getTrailArea();
        EXPECT_LE (juce::jmax (area.getWidth(), area.getHeight()), c.largestSideAtTheEnd) << c.what;

        if (c.largestSideAtTheEnd > 0)
            EXPECT_FALSE (area.isEmpty()) << c.what;
    }
}

TEST_F (DynamicsCurveGraphTest, SilenceDrawsNoPoint)
{
    settle();
    const auto before = picture();
    processor.detInLevel = 0.0f;
    processor.postGainReductionLevel = 0.0f;
    graph->timerCallback();
    EXPECT_TRUE (sameImage (before, picture()));
}

TEST_F (DynamicsCurveGraphTest, EnvelopeBarReachesItsLevelOnTheThresholdsScale)
{
    settle();
    EXPECT_FLOAT_EQ (graph->getEnvelopeRange(), 48.0f);

    processor.envDisplay[0] = CompressorTest::dbToGain (-24.0f);
    graph->timerCallback();

    // The bar at x 7..17 runs from y 5 down to (H - 10) x 0.5 + 5.
    const auto image = picture();
    const auto rows = rowsDiffering (image, 12, chartColour, 3);
    ASSERT_FALSE (rows.empty());

    int bottom = 0;

    for (auto y : rows)
        if (y < height - 16 && isNear (image.getPixelAt (12, y), image.getPixelAt (12, y - 1), 40))
            bottom = y;

    EXPECT_NEAR (bottom, (height - 10) * 0.5 + 5.0, 1.5);
}

TEST_F (DynamicsCurveGraphTest, PadSetsThresholdAndRatioWithGestures)
{
    HostRecorder host;
    processor.addListener (&host);
    auto* threshold = processor.getParam (CompressorProcessor::thresholdIndex);
    auto* ratio = processor.getParam (CompressorProcessor::ratioIndex);

    graph->mouseDown (mouseAt (*graph, { 0.0f, 0.0f }));
    EXPECT_NEAR (threshold->getNormalisedValue(), 1.0f, 1.0e-5f);
    EXPECT_NEAR (threshold->getUnnormalisedValue(), 0.0f, 1.0e-3f);
    EXPECT_NEAR (ratio->getNormalisedValue(), 0.0f, 1.0e-5f);

    graph->mouseDrag (mouseAt (*graph, { -50.0f, (float) height + 50.0f }, {}));
    EXPECT_NEAR (threshold->getNormalisedValue(), 0.0f, 1.0e-5f);
    EXPECT_NEAR (ratio->getNormalisedValue(), 0.0f, 1.0e-5f);

    pumpUntilPolledUpdatesDelivered();

    for (const auto index : { (int) CompressorProcessor::thresholdIndex, (int) CompressorProcessor::ratioIndex })
    {
        EXPECT_EQ (host.count (index, HostCall::gestureBegin), 1u) << index;
        EXPECT_EQ (host.count (index, HostCall::gestureEnd), 0u) << index;
    }

    graph->mouseUp (mouseAt (*graph, { -50.0f, (float) height + 50.0f }, {}));
    pumpUntilPolledUpdatesDelivered();
    processor.removeListener (&host);

    for (const auto index : { (int) CompressorProcessor::thresholdIndex, (int) CompressorProcessor::ratioIndex })
        EXPECT_EQ (host.count (index, HostCall::gestureEnd), 1u) << index;
}

TEST_F (DynamicsCurveGraphTest, ItsPicturesFollowEveryChangeTheyDependOn)
{
    // The panel (background, curve and glow) and the captions with the frame over the trail are
    // kept as pictures. After each change the graph paints as a new graph in the same state
    // paints, at 1x and 2x, and the change shows.
    const MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1000, 800 }) };

    const auto paintAt = [] (DynamicsCurveGraph& g, float scale)
    {
        return renderWith ((int) ((float) g.getWidth() * scale), (int) ((float) g.getHeight() * scale), [&] (juce::Graphics& gr)
        {
            gr.addTransform (juce::AffineTransform::scale (scale));
            g.paint (gr);
        });
    };

    const auto newCurve = [this] (GainComputer::Mode mode, float thresholdDb, float ratio)
    {
        processor.setCompressorMode (mode);
        set (processor, CompressorProcessor::thresholdIndex, thresholdDb);
        set (processor, CompressorProcessor::ratioIndex, ratio);
        processor.curveDirty = true;
    };

    struct Step
    {
        const char* what;
        std::function<void()> change;
    };

    const Step steps[] =
    {
        { "a curve",               [&] { newCurve (GainComputer::downwardCompression, -20.0f, 0.6f); } },
        { "a curve at the top",    [&] { newCurve (GainComputer::downwardCompression, -45.0f, 1.0f); } },
        { "the mode",              [&] { newCurve (GainComputer::upwardCompression, -45.0f, 1.0f); } },
        { "the caption colour",    [&] { parent.setColour (StyleSheet::textColourId, juce::Colour (0xFFF0F080)); } },
        { "the frame colour",      [&] { parent.setColour (StyleSheet::buttonColourId, juce::Colour (0xFF6090F0)); } },
        { "the background",        [&] { graph->setColour (StyleSheet::deepBackgroundColourId, juce::Colour (0xFF102818)); } },
        { "another place",         [&] { graph->setTopLeftPosition (5, 160); } },
        { "another size",          [&] { graph->setSize (width + 31, height - 17); } },
    };

    for (const auto scale : { 1.0f, 2.0f })
    {
        parent.setColour (StyleSheet::textColourId, juce::Colours::black);
        parent.setColour (StyleSheet::buttonColourId, juce::Colours::black);
        graph->setColour (StyleSheet::deepBackgroundColourId, chartColour);
        graph->setBounds (100, 80, width, height);
        newCurve (GainComputer::downwardCompression, -30.0f, 0.5f);
        settle();
        auto previous = paintAt (*graph, scale);

        for (const auto& step : steps)
        {
            SCOPED_TRACE (juce::String (step.what) + " at " + juce::String (scale) + "x");
            step.change();
            settle();

            DynamicsCurveGraph fresh (&processor);
            fresh.stopTimer();
            fresh.setColour (StyleSheet::deepBackgroundColourId, graph->findColour (StyleSheet::deepBackgroundColourId));
            parent.addAndMakeVisible (fresh);
            fresh.setBounds (graph->getBounds());

            for (int i = 0; i < DynamicsCurveGraph::trailSettleTicks; ++i)
                fresh.timerCallback();

            const auto drawn = paintAt (*graph, scale);
            EXPECT_TRUE (sameImage (drawn, paintAt (fresh, scale)));
            EXPECT_FALSE (sameImage (drawn, previous)) << "the change shows";
            previous = drawn;
        }
    }
}

TEST_F (DynamicsCurveGraphTest, AFrameOfAWindowShowsWhatJuceDraws)
{
    // The trail, the curve's panel and its overlay drawn straight into a window's frame (as the
    // window's renderer does at 1x) must be JUCE's own bytes, after a point has moved about and
    // while it fades; through a clip of scattered rectangles, as a window's repaint gives.
    const auto moving = [] (int tick) { return -50.0f + 3.0f * (float) (tick % 15); };
    juce::Random random (9);
    juce::RectangleList<int> clip;

    for (auto r : { juce::Rectangle<int> (0, 0, 90, 60), { 95, 10, 82, 70 }, { 20, 70, 120, 65 } })
        clip.addWithoutMerging (r);

    for (int tick = 0; tick < 40; ++tick)
    {
        const auto db = moving (tick);
        processor.detInLevel = CompressorTest::dbToGain (db);
        processor.postGainReductionLevel = processor.detInLevel.load();
        graph->timerCallback();

        if (tick % 10 != 9)
            continue;

        ASSERT_FALSE (graph->getTrailArea().isEmpty());

        // Under the graph, what a frame holds there already.
        juce::Image under (juce::Image::ARGB, width, height, false);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                under.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                      (juce::uint8) random.nextInt (256), (juce::uint8) 255));

        const auto paintFrame = [&] (bool window)
        {
            auto frame = under.createCopy();
            const auto context = window ? std::unique_ptr<juce::LowLevelGraphicsContext> (std::make_unique<WindowRenderer> (frame, juce::Point<int>(), clip))
                                        : std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (frame, juce::Point<int>(), clip);
            juce::Graphics g (*context);
            graph->paintEntireComponent (g, false);
            return frame;
        };

        const auto viaWindow = paintFrame (true), viaJuce = paintFrame (false);
        auto differing = 0, changed = 0;

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                differing += viaWindow.getPixelAt (x, y) != viaJuce.getPixelAt (x, y) ? 1 : 0;
                changed += viaJuce.getPixelAt (x, y) != under.getPixelAt (x, y) ? 1 : 0;
            }

        EXPECT_EQ (differing, 0) << "tick " << tick;
        EXPECT_GT (changed, width * height / 4) << "the graph was drawn at all";
    }
}

// The curve shows the settings it is given from the first paint on: of a graph opened on a
// processor that was restored before anything prepared it (a host opening the editor before it
// plays), and of a graph already showing when a state is restored.
TEST_F (DynamicsCurveGraphTest, ARestoredCurveShowsAtTheFirstPaint)
{
    juce::MemoryBlock state;

    {
        CompressorProcessor source;
        set (source, CompressorProcessor::thresholdIndex, -30.0f);
        set (source, CompressorProcessor::ratioIndex, 0.75f);
        set (source, CompressorProcessor::kneeIndex, 0.0f);
        source.getStateInformation (state);
    }

    // -6 dB in comes out at -30 + 24 / 4 = -24 dB, far from where the straight line lies.
    const auto inCurveUnits = [] (float inputDb, float outputDb)
    {
        return juce::Point<float> ((inputDb + 60.0f) / CompressorProcessor::curveDbPerStep, -outputDb);
    };

    const auto distanceToCurve = [] (const juce::Path& curve, juce::Point<float> point)
    {
        juce::Point<float> nearest;
        curve.getNearestPoint (point, nearest);
        return nearest.getDistanceFrom (point);
    };

    CompressorProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return ! restored.isBusy(); }));

    // The first paint of a graph opened on it draws the restored curve.
    DynamicsCurveGraph opened (&restored);
    opened.stopTimer();
    opened.setBounds (0, 0, width, height);
    paintOwn (opened);
    EXPECT_FALSE (restored.curveDirty.load());
    EXPECT_LE (distanceToCurve (restored.curvePath, inCurveUnits (-6.0f, -24.0f)), 0.7f);
    EXPECT_GT (distanceToCurve (restored.curvePath, inCurveUnits (-6.0f, -6.0f)), 5.0f);
    EXPECT_NEAR (restored.computeGain (CompressorTest::dbToGain (-6.0f)), 18.0f, 0.01f);

    // The graph of the fixture shows its processor's curve; a restore reaches its next paint.
    settle();
    processor.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.isBusy(); }));

    const auto image = picture();
    savePng (image, "curve_after_restore");
    const auto onCurve = graph->getCurvePoint (-6.0f, -24.0f), onLine = graph->getCurvePoint (-6.0f, -6.0f);
    const auto x = (int) std::lround (onCurve.x);
    EXPECT_LE (strokeDistance (image, x, onCurve.y), 1.5f);
    EXPECT_GT (strokeDistance (image, x, onLine.y), 5.0f);
}
