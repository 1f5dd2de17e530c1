/*
 * Paints the chart of the compressor's detector filter into images and looks for its curve, unity
 * line and marker where the filter's own response says they belong. The fixture owns a real
 * processor, and a parent component hands the chart its colours. The drawing tests set the filter,
 * recompute the chart's scaling with measureFit, map a frequency to a pixel through Fit and
 * measure how far the painted stroke lies from it. Other tests drive the pad with the mouse, check
 * the type picker, count repaints and compare pictures; where a result arrives by message or
 * timer, they pump the message loop before reading it.
 */
#include <cmath>
#include "DisplayTest.h"
#include "compressor_ui/BrickWallChart.h"
#include "compressor_ui/ChartHelpers.h"
#include "compressor_ui/FFTGraphView.h"
#include "engine/CompressorProcessor.h"
#include "support/HostRecorder.h"
#include "support/MessagePump.h"
#include "support/PaintCounter.h"
#include "ui/StyleSheet.h"

namespace
{
    using namespace tw::test;

    // An inset of 4 pixels on each side leaves a box of 292 x 192 whose middle is (150, 100). The
    // all pass case relies on that middle row, and its fixed columns assume this width.
    constexpr int width = 300, height = 200;
    const juce::Colour chartColour (0xFF000000), unityColour (0xFFFF0000);

    class BrickWallChartTest : public DisplayTest
    {
    protected:
        void SetUp() override
        {
            DisplayTest::SetUp();
            prepare (processor);

            // The curve stands out light grey on black; the unity line is red; the frame and
            // the marker vanish into the background.
            parent.setColour (StyleSheet::deepBackgroundColourId, chartColour);
            parent.setColour (StyleSheet::panelColourId, unityColour);
            parent.setColour (StyleSheet::buttonColourId, chartColour);
            parent.setColour (StyleSheet::accentColourId, chartColour);
            parent.setSize (600, 400);
            chart = std::make_unique<BrickWallChart> (&filter);
            // With its timer stopped, the chart does not poll the filter by itself while a test
            // changes settings and paints. The repaint test needs a running timer and therefore
            // makes a chart of its own.
            chart->stopTimer();
            parent.addAndMakeVisible (*chart);
            chart->setBounds (20, 20, width, height);
        }

        void setFilter (int type, float hz, float res)
        {
            filter.getParam (AutoFilterProcessor::freqIndex)->setUnnormalisedValue (hz);
            filter.getParam (AutoFilterProcessor::resIndex)->setUnnormalisedValue (res);
            filter.setFilterType (type);   // applies Freq and Res to the equaliser
        }

        /** Where the chart's own paint puts the response at a position u of the Freq axis:
            the 4-pixel fit of the path's bounds (magnitudes over the chart's columns, with 0.5
            and 1.5), then drawChartPanel's 8-pixel fit of those bounds. */
        struct Fit
        {
            // Linear factors, not decibels: 1 is unity and 0.7071 is about -3 dB.
            float magnitudeLow, magnitudeHigh;

            // Rows grow downwards, so the highest magnitude lands on row 4 and the lowest on row
            // 196. With the range 0.5 to 1.5, magnitude 1 gives 4 + 192 * 0.5 = 100.
            float insetRow (float magnitude) const
            {
                return 4.0f + (float) (height - 8) * (1.0f - (magnitude - magnitudeLow) / (magnitudeHigh - magnitudeLow));
            }

            // Expects a row that has already been through insetRow and a Freq position from 0 to
            // 1, which spans x = 4 to 296. The panel transform then adds the second fit, which
            // applies to the curve but not to the unity line.
            static juce::Point<float> drawn (float u, float insetY)
            {
                const juce::Point<float> inset (4.0f + (float) (width - 8) * u, insetY);
                return inset.transformedBy (getChartPanelTransform ({ 4.0f, 4.0f, (float) width - 8.0f, (float) height - 8.0f }, width, height));
            }
        };

        // Reads the filter's present response, so call it after the last change to the filter and
        // before comparing a picture. It samples 294 positions, the last at 293/294 of the Freq
        // axis.
        Fit measureFit()
        {
            // Starting from 0.5 and 1.5 keeps the range at least 1 wide, so insetRow does not
            // divide by zero when the response is flat.
            auto low = 0.5f, high = 1.5f;
            const auto count = width - 6;
            const auto& range = freq()->getNormalisableRange();

            for (int i = 0; i < count; ++i)
            {
                const auto m = (float) filter.getMagnitudeResponse (range.convertFrom0to1 ((float) i / (float) count));
                low = juce::jmin (low, m);
                high = juce::jmax (high, m);
            }

            return { low, high };
        }

        float magnitudeAt (float hz)    { return (float) filter.getMagnitudeResponse (hz); }
        float uOf (float hz)            { return freq()->getNormalisableRange().convertTo0to1 (hz); }
        MidiParam* freq()               { return filter.getParam (AutoFilterProcessor::freqIndex); }
        MidiParam* res()                { return filter.getParam (AutoFilterProcessor::resIndex); }

        /** How far the curve's light stroke in column x lies from row y (1000 without one). */
        static float strokeDistance (const juce::Image& image, int x, float y)
        {
            auto best = 1000.0f;

            for (auto row : rowsDiffering (image, x, chartColour, 60))
            {
                const auto c = image.getPixelAt (x, row);

                // Rows 7 to 193 leave out the edges of the picture, and the saturation limit
                // leaves out the red unity line, so a column where both lie still measures the
                // grey curve. The added 0.5 compares the middle of the pixel with y.
                if (row > 6 && row < height - 6 && c.getSaturation() < 0.3f && c.getBrightness() > 0.25f)
                    best = juce::jmin (best, std::abs ((float) row + 0.5f - y));
            }

            return best;
        }

        /** The row of the unity line in column x (red, turned a little by the colour shift: the
            one strongly coloured thing on the chart), or -1. */
        static int unityRow (const juce::Image& image, int x)
        {
            // The search runs from the top, so a line that covers two rows reports the upper one.
            for (int y = 0; y < image.getHeight(); ++y)
                if (const auto c = image.getPixelAt (x, y); c.getSaturation() > 0.6f && c.getBrightness() > 0.4f)
                    return y;

            return -1;
        }

        CompressorProcessor processor;
        // A reference into processor, so it has to be declared after it. The chart comes last
        // because it points to the filter and is a child of parent; members are destroyed in
        // reverse order, so it goes first.
        AutoFilterProcessor& filter = processor.detectorFilter;
        juce::Component parent;
        std::unique_ptr<BrickWallChart> chart;
    };
}

TEST_F (BrickWallChartTest, CurveFollowsTheFiltersMagnitudeAndTheUnityLineItsRow)
{
    struct Case
    {
        int type;
        float hz, res;
        std::vector<float> probes;   // frequencies where the curve is checked
        const char* what;
    };

    const Case cases[] = {
        { AutoFilterProcessor::lowPass, 1000.0f, 0.7071f, { 1000.0f, 300.0f, 4000.0f }, "low pass: -3 dB at its cutoff" },
        { AutoFilterProcessor::bandPass2, 2000.0f, 1.0f, { 2000.0f, 600.0f, 8000.0f }, "band pass: unity at its centre" },
        { AutoFilterProcessor::allPass, 1000.0f, 1.0f, { 100.0f, 1000.0f, 10000.0f }, "all pass: flat on the unity line" },
        { AutoFilterProcessor::lowPass, 1000.0f, 2.0f, { 1000.0f, 500.0f, 3000.0f }, "low pass at the top of Res: a peak above 2" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setFilter (c.type, c.hz, c.res);
        const auto fit = measureFit();
        const auto image = paintOwn (*chart);
        savePng (image, "response_type" + juce::String (c.type) + "_res" + juce::String (c.res));

        for (const auto hz : c.probes)
        {
            const auto m = magnitudeAt (hz);
            const auto at = Fit::drawn (uOf (hz), fit.insetRow (m));
            EXPECT_LE (strokeDistance (image, (int) at.x, at.y), 1.5f) << hz << " Hz, magnitude " << m;
        }

        const auto row = unityRow (image, width / 2);
        // The line's row comes straight from insetRow, without the panel transform that drawn adds
        // for the curve. The cast picks the pixel row that contains the position.
        EXPECT_EQ (row, (int) fit.insetRow (1.0f));

        if (c.type == AutoFilterProcessor::bandPass2)
        {
            EXPECT_NEAR (magnitudeAt (c.hz), 1.0f, 1.0e-3f);
            const auto centre = Fit::drawn (uOf (c.hz), fit.insetRow (1.0f));
            // The curve has been through one fit more than the line, so the two can sit slightly
            // apart at the same magnitude; 2.5 rows are allowed here instead of 1.5.
            EXPECT_LE (strokeDistance (image, (int) centre.x, (float) row + 0.5f), 2.5f) << "the peak on the unity line";
        }

        if (c.type == AutoFilterProcessor::allPass)
        {
            // A flat response at 1 leaves the range at its starting values 0.5 and 1.5, which puts
            // unity exactly halfway, at row 100. The curve must then lie on that row in columns
            // near both ends as well as in the middle.
            EXPECT_EQ (row, height / 2) << "the middle of the inset box";

            for (const auto x : { 40, 150, 260 })
                EXPECT_LE (strokeDistance (image, x, (float) height / 2.0f), 1.5f) << x;
        }

        // The peak passes the starting value of 1.5, so this case also covers a scale that the
        // response itself has stretched.
        if (c.res == 2.0f)
            EXPECT_GT (fit.magnitudeHigh, 2.0f);
    }
}

TEST_F (BrickWallChartTest, DrawnCutoffFollowsTheLfoSweepNotFreq)
{
    setFilter (AutoFilterProcessor::lowPass, 1000.0f, 0.7071f);
    filter.getParam (AutoFilterProcessor::lfoAmpIndex)->setValueInternal (1.0f, false, 0.0);
    filter.lfo.getParam (WaveGenProcessor::freqIndex)->setValueInternal (1.0f, false, 0.0);   // 10 Hz

    // Blocks until the sweep has moved the cutoff well away from "Freq".
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    auto swept = 1000.0f;

    // Stops at the first block that has moved the cutoff by a tenth of the axis, about 29 of the
    // 292 pixels, so the two positions compared below are clearly apart. The limit of 200 blocks
    // ends the loop if the sweep does not move, and the assertion after it then fails.
    for (int b = 0; b < 200 && std::abs (uOf (swept) - uOf (1000.0f)) < 0.1f; ++b)
    {
        block.clear();
        processor.processBlock (block, midi);
        swept = (float) filter.getEqualiser().getFrequency();
    }

    ASSERT_GT (std::abs (uOf (swept) - uOf (1000.0f)), 0.1f);
    EXPECT_NEAR (freq()->getUnnormalisedValue(), 1000.0f, 1.0f);

    // The response is read at the swept cutoff, because no further block runs between here and the
    // painting. With Res at 0.7071 a low pass has magnitude 0.7071 at its cutoff, whatever that
    // frequency is.
    const auto fit = measureFit();
    const auto image = paintOwn (*chart);
    const auto atSwept = Fit::drawn (uOf (swept), fit.insetRow (0.7071f));
    EXPECT_LE (strokeDistance (image, (int) atSwept.x, atSwept.y), 1.5f);

    // The counter-check: had the curve been drawn from the Freq setting, it would pass through
    // this point, so it has to stay more than 4 rows away.
    const auto atFreq = Fit::drawn (uOf (1000.0f), fit.insetRow (0.7071f));
    EXPECT_GT (strokeDistance (image, (int) atFreq.x, atFreq.y), 4.0f);
}

TEST_F (BrickWallChartTest, PadSetsFreqAndResWithinTheirLimitsInPairedGestures)
{
    // As the compressor's panel shows it: the host knows the equaliser through the compressor.
    chart->xParam = processor.getParam (CompressorProcessor::filterFreqIndex);
    chart->yParam = processor.getParam (CompressorProcessor::filterResIndex);
    HostRecorder host;
    processor.addListener (&host);

    // The top left corner means the lowest Freq and the highest Res: x runs from 20 Hz to 20000
    // Hz, while y is turned over and runs from 2 down to 0.1.
    chart->mouseDown (mouseAt (*chart, { 0.0f, 0.0f }));
    EXPECT_NEAR (freq()->getUnnormalisedValue(), 20.0f, 0.01f);
    EXPECT_NEAR (res()->getUnnormalisedValue(), 2.0f, 1.0e-4f);

    // Dragging 60 pixels outside the pad must hold the values at the corner's limits. The same is
    // done past the opposite corner below.
    chart->mouseDrag (mouseAt (*chart, { -60.0f, -60.0f }, {}));
    EXPECT_NEAR (freq()->getUnnormalisedValue(), 20.0f, 0.01f);
    EXPECT_NEAR (res()->getUnnormalisedValue(), 2.0f, 1.0e-4f);

    chart->mouseDrag (mouseAt (*chart, { (float) width + 60.0f, (float) height + 60.0f }, {}));
    EXPECT_NEAR (freq()->getUnnormalisedValue(), 20000.0f, 1.0f);
    EXPECT_NEAR (res()->getUnnormalisedValue(), 0.1f, 1.0e-4f);

    chart->mouseUp (mouseAt (*chart, { (float) width + 60.0f, (float) height + 60.0f }, {}));

    // A press whose focus goes elsewhere ends there, and its release ends nothing more.
    chart->mouseDown (mouseAt (*chart, { 150.0f, 100.0f }));
    chart->focusLost (juce::Component::focusChangedDirectly);
    chart->mouseUp (mouseAt (*chart, { 150.0f, 100.0f }));

    // The host has to receive what is still pending before it is removed, and it must be removed
    // before it goes out of scope, since the fixture's processor outlives it.
    pumpUntilPolledUpdatesDelivered();
    processor.removeListener (&host);

    for (const auto index : { (int) CompressorProcessor::filterFreqIndex, (int) CompressorProcessor::filterResIndex })
    {
        // Two presses make two gestures. The first ends with the mouse button, the second with the
        // lost focus, so a third end here would mean that the late mouseUp closed a gesture again.
        EXPECT_EQ (host.count (index, HostCall::gestureBegin), 2u) << index;
        EXPECT_EQ (host.count (index, HostCall::gestureEnd), 2u) << index;
        EXPECT_GE (host.count (index, HostCall::value), 1u) << index;
    }

    const auto values = host.getCalls (CompressorProcessor::filterFreqIndex, HostCall::value);
    ASSERT_FALSE (values.empty());
    // The press at x = 150 of 300 gives the normalised value 0.5, although the drag before it
    // ended at 1.
    EXPECT_NEAR (values.back().newValue, 0.5f, 0.01f) << "the last press, at the middle";
}

TEST_F (BrickWallChartTest, PickerFollowsTheStoredTypeAndOnlyAChoiceChangesIt)
{
    struct Case { int type, index; };
    // Types count from 1 and icons from 0, with types 3 and 9 left out. Type 2 is therefore icon
    // 1, but type 4 is icon 2 and type 8 is icon 6.
    const Case cases[] = { { 1, 0 }, { 2, 1 }, { 3, -1 }, { 4, 2 }, { 5, 3 }, { 6, 4 }, { 7, 5 }, { 8, 6 }, { 9, -1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        filter.setFilterType (c.type);
        pumpFor (30);
        EXPECT_EQ (chart->typeCombo.selectedIndex, c.index);
        EXPECT_EQ (filter.getFilterType(), c.type) << "the picker's own report changed the type";
    }

    // Types 3 and 9 show no icon at all.
    filter.setFilterType (3);
    pumpFor (30);
    auto& picker = chart->typeCombo;
    picker.setVisible (true);
    const auto blank = paintOwn (picker);
    filter.setFilterType (1);
    pumpFor (30);
    EXPECT_FALSE (sameImage (blank, paintOwn (picker)));

    // Each choice differs from the type before it (1 to 4, 4 to 8, 8 to 1), so each wait proves a
    // real change. The copy t is needed because C++17 does not let a lambda capture a structured
    // binding by reference.
    for (const auto [index, type] : { std::pair { 2, 4 }, std::pair { 6, 8 }, std::pair { 0, 1 } })
    {
        picker.setSelectedIndex (index);
        EXPECT_TRUE (pumpUntil ([&, t = type] { return filter.getFilterType() == t; })) << index;
    }
}

TEST_F (BrickWallChartTest, RestoredTypeWithoutIconSurvivesAnOpenChart)
{
    // The state is saved with type 3 and the filter then set to type 1, so finding 3 again can
    // come only from the restored state.
    filter.setFilterType (3);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    filter.setFilterType (1);
    pumpFor (30);

    // The equaliser's own part of the state arrives through the load/save thread.
    processor.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return filter.getFilterType() == 3 && ! processor.isBusy(); }));

    // One more change message gives the open picker another occasion to report its selection of
    // -1, which must not overwrite the stored type.
    filter.sendChangeMessage();
    pumpFor (100);
    EXPECT_EQ (filter.getFilterType(), 3);
    EXPECT_EQ (chart->typeCombo.selectedIndex, -1);
}

TEST_F (BrickWallChartTest, RepaintsOnlyWhenTheResponseOrTheMarkerMovesAndTheSpectrumOnlyWhileOn)
{
    // Unlike the fixture's chart, this one keeps its timer and has its own window, so real ticks
    // and real paints are counted. Its spectrum is inset by 3 pixels: 177 - 6 = 171 and 135 - 6 =
    // 129.
    BrickWallChart onDesktop (&filter);
    onDesktop.setBounds (100, 100, 177, 135);
    onDesktop.addToDesktop (0);
    onDesktop.setVisible (true);
    auto* spectrum = dynamic_cast<FFTGraphView*> (onDesktop.analyserView.get());
    ASSERT_NE (spectrum, nullptr);
    EXPECT_EQ (spectrum->getBounds(), juce::Rectangle<int> (3, 3, 171, 129));

    PaintCounter counter (onDesktop);
    ASSERT_TRUE (pumpUntil ([&] { return counter.paints > 0; }));
    pumpFor (120);
    counter.paints = 0;
    pumpFor (500);
    EXPECT_EQ (counter.paints, 0) << "on, with nothing new to show (no audio, the same settings)";
    EXPECT_TRUE (spectrum->isTimerRunning());

    // The marker and the response follow Freq, as the host or the pad sets it.
    auto moveFreq = [this, step = 0] () mutable
    {
        freq()->setValueInternal (0.2f + 0.1f * (float) (++step % 5), false, 0.0);
    };

    moveFreq();
    EXPECT_TRUE (pumpUntil ([&] { return counter.paints > 0; })) << "on: a moved marker repaints";

    filter.enableParam.setValueInternal (0.0f, false, 0.0);
    pumpFor (120);   // the tick that sees it
    // Cleared after the switch has been noticed, so that a repaint caused by switching off is not
    // counted as an idle one.
    counter.paints = 0;
    const auto level = spectrum->level;
    pumpFor (300);
    EXPECT_EQ (counter.paints, 0) << "off, with nothing new to show";

    // Off, the spectrum stands still, but the pad shows the settings a preset or the host gives.
    moveFreq();
    EXPECT_TRUE (pumpUntil ([&] { return counter.paints > 0; })) << "off: a moved marker repaints";
    EXPECT_FALSE (spectrum->isTimerRunning());
    EXPECT_EQ (spectrum->level, level);

    filter.enableParam.setValueInternal (1.0f, false, 0.0);
    moveFreq();
    EXPECT_TRUE (pumpUntil ([&] { return counter.paints > 0 && spectrum->isTimerRunning(); }));
    onDesktop.removeFromDesktop();
}

TEST_F (BrickWallChartTest, ThePadsPictureFollowsEveryMarkItHolds)
{
    // The unity line, the marker and the frame are kept in the pad's picture with its panel. After
    // each change the pad paints as a new pad in the same state paints, and the change shows.
    struct Step
    {
        const char* what;
        std::function<void()> change;
    };

    // The steps build on each other. The marker gets a visible colour first, since moving a black
    // marker on black would not show in the Freq and Res steps. The last step changes just the
    // position, and the picture is expected to differ there too.
    const Step steps[] =
    {
        { "a marker",            [&] { parent.setColour (StyleSheet::accentColourId, juce::Colour (0xFF20E020)); } },
        { "a frame",             [&] { parent.setColour (StyleSheet::buttonColourId, juce::Colour (0xFF8080F0)); } },
        { "Freq",                [&] { freq()->setValueInternal (0.3f, false, 0.0); } },
        { "Res",                 [&] { res()->setValueInternal (0.8f, false, 0.0); } },
        { "the unity colour",    [&] { parent.setColour (StyleSheet::panelColourId, juce::Colour (0xFF00A0FF)); } },
        { "the marker's colour", [&] { parent.setColour (StyleSheet::accentColourId, juce::Colour (0xFFE0E020)); } },
        { "another place",       [&] { chart->setTopLeftPosition (280, 180); } },
    };

    const auto startFreq = freq()->getNormalisedValue(), startRes = res()->getNormalisedValue();

    for (const auto scale : { 1.0f, 2.0f })
    {
        // Calls paint directly, so child components stay out of the picture. The image grows with
        // the scale, to 600 x 400 at 2x, and the transform makes the chart draw at that
        // resolution.
        const auto paintAt = [scale] (BrickWallChart& c)
        {
            return renderWith ((int) ((float) c.getWidth() * scale), (int) ((float) c.getHeight() * scale), [&] (juce::Graphics& g)
            {
                g.addTransform (juce::AffineTransform::scale (scale));
                c.paint (g);
            });
        };

        chart->setTopLeftPosition (20, 20);
        auto previous = paintAt (*chart);

        for (const auto& step : steps)
        {
            SCOPED_TRACE (juce::String (step.what) + " at " + juce::String (scale) + "x");
            step.change();

            // A new chart has no earlier picture to reuse, which makes it the reference for the
            // old one. It needs the same parent and bounds, because colours and position both
            // affect what is painted.
            BrickWallChart fresh (&filter);
            fresh.stopTimer();
            parent.addAndMakeVisible (fresh);
            fresh.setBounds (chart->getBounds());

            const auto drawn = paintAt (*chart);
            EXPECT_TRUE (sameImage (drawn, paintAt (fresh)));
            EXPECT_FALSE (sameImage (drawn, previous)) << "the change shows";
            previous = drawn;
        }

        // Back to the start for the next scale.
        parent.setColour (StyleSheet::panelColourId, unityColour);
        parent.setColour (StyleSheet::buttonColourId, chartColour);
        parent.setColour (StyleSheet::accentColourId, chartColour);
        freq()->setValueInternal (startFreq, false, 0.0);
        res()->setValueInternal (startRes, false, 0.0);
    }
}
