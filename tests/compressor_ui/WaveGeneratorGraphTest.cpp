#include <cmath>
#include <map>
#include "DisplayTest.h"
#include "compressor_ui/WaveGeneratorGraph.h"
#include "engine/WaveGenProcessor.h"
#include "support/HostRecorder.h"
#include "support/MessagePump.h"
#include "ui/StyleSheet.h"

namespace
{
    using namespace tw::test;

    constexpr int width = 400, height = 100;
    const juce::Colour chartColour (0xFF000000);

    /** A colour per column of a stripe picture, so a column's colour says where it came from. */
    juce::Colour stripeColour (int x)
    {
        return juce::Colour ((juce::uint8) (x & 0xFF), (juce::uint8) (20 + 50 * (x >> 8)), (juce::uint8) 200);
    }

    /** The column a stripe colour was painted in, or -1 for any other colour. */
    int stripeColumn (juce::Colour c)
    {
        if (c.getBlue() != 200 || (c.getGreen() - 20) % 50 != 0)
            return -1;

        return c.getRed() + ((c.getGreen() - 20) / 50 << 8);
    }

    class WaveGeneratorGraphTest : public DisplayTest
    {
    protected:
        void SetUp() override
        {
            DisplayTest::SetUp();
            lfo.prepareToPlay (48000.0, 512);   // a display queue of a quarter second: 600 values

            parent.setColour (StyleSheet::deepBackgroundColourId, chartColour);
            parent.setSize (600, 300);
            graph = std::make_unique<WaveGeneratorGraph> (&lfo.oscillator);
            graph->stopTimer();   // the tests tick it themselves
            parent.addAndMakeVisible (*graph);
            graph->setBounds (10, 10, width, height);
            paintOwn (*graph);    // takes the parent's palette
        }

        /** What the audio thread would push: n display values of value(k). */
        void push (int n, const std::function<float (int)>& value)
        {
            for (int k = 0; k < n; ++k)
            {
                const auto v = value (k);
                lfo.oscillator.getDisplayFifo().write (&v, 1);
            }
        }

        void fillWithStripes()
        {
            for (int x = 0; x < width; ++x)
                graph->image.clear ({ x, 0, 1, height }, stripeColour (x));
        }

        /** The top and bottom rows that the trace's stroke covers, over all columns. */
        static juce::Range<int> traceRows (const juce::Image& image, int fromColumn)
        {
            auto top = image.getHeight(), bottom = -1;

            for (int x = fromColumn; x < image.getWidth(); ++x)
                for (int y = 0; y < image.getHeight(); ++y)
                    if (brightnessAt (image, x, y) > 0.27f)   // brighter than the fill reaches
                    {
                        top = juce::jmin (top, y);
                        bottom = juce::jmax (bottom, y);
                    }

            return { top, bottom };
        }

        WaveGenProcessor lfo;
        juce::Component parent;
        std::unique_ptr<WaveGeneratorGraph> graph;
    };
}

TEST_F (WaveGeneratorGraphTest, ScrollsByTheShareOfTheValuesTaken)
{
    struct Case { int ready, columns; };
    const Case cases[] = { { 10, 0 }, { 11, 8 }, { 512, 400 }, { 590, 400 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ready);
        fillWithStripes();
        graph->lastY = (float) height / 2.0f;   // the trace starts at the centre line, clear of row 0
        push (c.ready, [] (int) { return 0.0f; });

        const auto taken = graph->advanceTrace();
        const auto& image = graph->image;

        // Row 0 holds what scrolled (stripes, moved left by the scroll) and the cleared strip.
        int cleared = 0;

        for (int x = 0; x < width; ++x)
        {
            const auto from = stripeColumn (image.getPixelAt (x, 0));

            if (from < 0)
                ++cleared;
            else
                EXPECT_EQ (from, x + c.columns) << "column " << x;
        }

        EXPECT_EQ (cleared, c.columns);
        EXPECT_EQ (taken, c.ready <= 10 ? 0 : juce::jmin (c.ready, WaveGeneratorGraph::ringLength));

        // What a short tick left waits for the next one.
        lfo.oscillator.getDisplayFifo().readInto (graph->ring, 0);
    }
}

TEST_F (WaveGeneratorGraphTest, TraceIsScaledByTheDepthParameter)
{
    graph->xParam = lfo.getParam (WaveGenProcessor::freqIndex);
    graph->yParam = lfo.getParam (WaveGenProcessor::ampIndex);
    const auto sine = [] (int k) { return std::sin ((float) k * juce::MathConstants<float>::twoPi / 128.0f); };

    for (const auto amp : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (amp);
        graph->yParam->setValueInternal (amp, false, 0.0);
        graph->lastY = (float) height / 2.0f;
        push (WaveGeneratorGraph::ringLength, sine);
        ASSERT_EQ (graph->advanceTrace(), WaveGeneratorGraph::ringLength);

        // Four cycles over the whole picture: the stroke reaches both peaks.
        const auto rows = traceRows (graph->image, 0);
        const auto quarter = (float) height / 4.0f;
        savePng (graph->image, amp == 0.0f ? "wave_depth_0" : "wave_depth_1");

        if (amp == 0.0f)
        {
            EXPECT_NEAR ((float) rows.getStart(), 2.0f * quarter, 1.0f);
            EXPECT_NEAR ((float) rows.getEnd(), 2.0f * quarter, 1.0f);
        }
        else
        {
            EXPECT_NEAR ((float) rows.getStart(), quarter, 1.0f);
            EXPECT_NEAR ((float) rows.getEnd(), 3.0f * quarter, 1.0f);
        }
    }

    savePng (renderComponent (*graph), "wave_pad");
}

TEST_F (WaveGeneratorGraphTest, WithoutAnOscillatorShowsAPlainPanelAndIgnoresPicksAndPresses)
{
    auto* freq = lfo.getParam (WaveGenProcessor::freqIndex);
    auto* amp = lfo.getParam (WaveGenProcessor::ampIndex);
    const auto freqBefore = freq->getNormalisedValue(), ampBefore = amp->getNormalisedValue();

    WaveGeneratorGraph bare (nullptr);
    bare.stopTimer();
    parent.addAndMakeVisible (bare);
    bare.setBounds (10, 150, width, height);
    push (200, [] (int) { return 1.0f; });
    bare.timerCallback();

    const auto before = paintOwn (bare);
    const auto centre = before.getPixelAt (width / 2, height / 2);
    EXPECT_TRUE (isNear (centre, chartColour, 8)) << centre.toDisplayString (true);
    EXPECT_TRUE (rowsDiffering (before, width / 2, chartColour, 4).size() > 0) << "the frame";

    bare.waveCombo.setSelectedIndex (3);
    pumpFor (20);
    bare.mouseDown (mouseAt (bare, { 100.0f, 20.0f }));
    bare.mouseUp (mouseAt (bare, { 100.0f, 20.0f }));

    // A pad without an x parameter sets nothing either, even with a y parameter.
    bare.yParam = amp;
    bare.mouseDown (mouseAt (bare, { 100.0f, 20.0f }));
    bare.mouseDrag (mouseAt (bare, { 300.0f, 80.0f }, { 100.0f, 20.0f }));
    bare.mouseUp (mouseAt (bare, { 300.0f, 80.0f }, { 100.0f, 20.0f }));

    EXPECT_TRUE (sameImage (before, paintOwn (bare)));
    EXPECT_EQ (freq->getNormalisedValue(), freqBefore);
    EXPECT_EQ (amp->getNormalisedValue(), ampBefore);
    EXPECT_EQ (lfo.oscillator.getWaveType(), (int) BlepOscillator::sineWaveType);
}

TEST_F (WaveGeneratorGraphTest, PickerSetsTheWaveAndKeepsItsShape)
{
    EXPECT_EQ (graph->waveCombo.selectedIndex, (int) BlepOscillator::sineWaveType);
    graph->waveCombo.setSelectedIndex (5);
    EXPECT_TRUE (pumpUntil ([&] { return lfo.oscillator.getWaveType() == 5; }));

    WaveformComboBox picker ("wave");
    picker.setBounds (0, 0, 40, 40);
    EXPECT_EQ (picker.getBounds(), juce::Rectangle<int> (0, 0, 40, 20));
    ASSERT_EQ (picker.icons.size(), 6);

    // The drawn waves, one point per column, y = -20 x value: four cycles of 10 columns, so
    // the columns sample each wave at tenths of its cycle.
    for (int i = 0; i < 5; ++i)
    {
        const auto bounds = picker.icons[i]->getPath().getBounds();
        EXPECT_GE (bounds.getY(), -20.001f) << i;
        EXPECT_LE (bounds.getBottom(), 20.001f) << i;
        EXPECT_GT (bounds.getHeight(), 30.0f) << i;
        EXPECT_NEAR (bounds.getWidth(), 39.0f, 0.01f) << i;
    }

    // The square: +1 (drawn up) for the first half of each cycle, 10 columns to a cycle.
    std::map<int, float> squareAt;

    for (juce::Path::Iterator it (picker.icons[4]->getPath()); it.next();)
        squareAt[(int) it.x1] = it.y1;

    EXPECT_EQ (squareAt[2], -20.0f);
    EXPECT_EQ (squareAt[7], 20.0f);
    EXPECT_EQ (squareAt[12], -20.0f);
}

TEST_F (WaveGeneratorGraphTest, PadSetsRateAndDepthInOneGestureEach)
{
    HostRecorder host;
    lfo.addListener (&host);
    graph->xParam = lfo.getParam (WaveGenProcessor::freqIndex);
    graph->yParam = lfo.getParam (WaveGenProcessor::ampIndex);

    graph->mouseDown (mouseAt (*graph, { 100.0f, 25.0f }));
    EXPECT_NEAR (graph->xParam->getNormalisedValue(), 0.25f, 1.0e-5f);
    EXPECT_NEAR (graph->yParam->getNormalisedValue(), 0.75f, 1.0e-5f);

    graph->mouseDrag (mouseAt (*graph, { -40.0f, (float) height + 30.0f }, { 100.0f, 25.0f }));
    EXPECT_EQ (graph->xParam->getNormalisedValue(), 0.0f);
    EXPECT_EQ (graph->yParam->getNormalisedValue(), 0.0f);

    graph->mouseDrag (mouseAt (*graph, { (float) width + 40.0f, -30.0f }, { 100.0f, 25.0f }));
    EXPECT_EQ (graph->xParam->getNormalisedValue(), 1.0f);
    EXPECT_EQ (graph->yParam->getNormalisedValue(), 1.0f);

    pumpUntilPolledUpdatesDelivered();

    for (const auto index : { (int) WaveGenProcessor::freqIndex, (int) WaveGenProcessor::ampIndex })
    {
        EXPECT_EQ (host.count (index, HostCall::gestureBegin), 1u) << index;
        EXPECT_EQ (host.count (index, HostCall::gestureEnd), 0u) << index;
        EXPECT_GE (host.count (index, HostCall::value), 1u) << index;
    }

    graph->mouseUp (mouseAt (*graph, { (float) width + 40.0f, -30.0f }, { 100.0f, 25.0f }));
    pumpUntilPolledUpdatesDelivered();
    lfo.removeListener (&host);

    for (const auto index : { (int) WaveGenProcessor::freqIndex, (int) WaveGenProcessor::ampIndex })
        EXPECT_EQ (host.count (index, HostCall::gestureEnd), 1u) << index;
}
