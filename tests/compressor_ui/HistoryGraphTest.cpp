/*
 * Drives the compressor's history graph by hand and checks what it paints and what its mouse
 * handlers change. The path through most tests is the same: level values go into the processor's
 * FIFOs, a direct call of the timer callback moves them into the graph's history, and a painted
 * picture is measured or compared. Values pushed without a tick after them are not in the picture
 * yet, so the order push, tick, paint matters. The fixture holds one processor and one graph and
 * drains the FIFOs before each test.
 */
#include "DisplayTest.h"
#include "compressor_ui/HistoryGraph.h"
#include "support/HostRecorder.h"
#include "support/MessagePump.h"
#include "ui/StyleSheet.h"

namespace
{
    using namespace tw::test;

    // One column shows one value, so width is also the number of values that replaces the whole
    // picture.
    constexpr int width = 480, height = 331;

    // Distinct colours, so each trace can be found by its own.
    const juce::Colour textColour (0xFF00FF00), chartColour (0xFF202020), buttonColour (0xFF802020),
                       accentColour (0xFFFFFF00);

    class HistoryGraphTest : public DisplayTest
    {
    protected:
        void SetUp() override
        {
            DisplayTest::SetUp();
            prepare (processor);
            graph = std::make_unique<HistoryGraph> (&processor);
            graph->stopTimer();   // the tests tick it themselves
            graph->setColour (StyleSheet::textColourId, textColour);
            graph->setColour (StyleSheet::deepBackgroundColourId, chartColour);
            graph->setColour (StyleSheet::buttonColourId, buttonColour);
            graph->setColour (StyleSheet::accentColourId, accentColour);
            graph->setSize (width, height);

            // The first tick takes the values the FIFOs open with.
            graph->timerCallback();
            // With nothing left over here, the counts the tests push are exactly the counts the
            // next tick finds.
            EXPECT_EQ (processor.inputLevelFifos[0].getNumReady(), 0);
        }

        /** n values of varied levels, so that every column of the picture differs. */
        void pushVaried (int n)
        {
            // Inputs run from -10 to -89, the second value lies 0 to 9 below the input, and the
            // third runs from 0 to -49.
            for (int i = 0; i < n; ++i)
            {
                const auto input = -10.0f - (float) random.nextInt (80);
                pushHistory (processor, input, input - (float) random.nextInt (10), -(float) random.nextInt (50));
            }
        }

        juce::Image picture()       { return paintOwn (*graph); }

        /** The colours the input and output traces are stroked in. */
        static juce::Colour inputStroke()    { return textColour.withRotatedHue (0.066f).withBrightness (0.4f).withRotatedHue (-0.07f); }
        // Both strokes derive from the text colour. Brightness 0.8 here against 0.4 for the input
        // is what lets a search by colour tell the two traces apart.
        static juce::Colour outputStroke()   { return textColour.withRotatedHue (0.066f).withBrightness (0.8f); }

        // Declared before the graph, which holds a pointer to it: members are destroyed in reverse
        // order, so the graph goes first.
        CompressorProcessor processor;
        std::unique_ptr<HistoryGraph> graph;
        // The fixed seed gives the same values in every run, so a failing picture can be
        // reproduced.
        juce::Random random { 42 };
    };
}

TEST_F (HistoryGraphTest, ScrollsByTheValuesEachTickTakes)
{
    // Nine new values leave the picture still; from ten on it moves one column per value.
    const struct { int written; int shift; } rows[] = { { 9, 0 }, { 10, 10 }, { 40, 40 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.written);
        // A full width of values first, so no column still shows what the previous row wrote.
        pushVaried (width);
        graph->timerCallback();
        const auto before = picture();

        pushVaried (row.written);
        graph->timerCallback();
        const auto after = picture();
        savePng (after, "history_varied");

        EXPECT_EQ (measureShift (before, after, 60), row.shift);

        // Paints between ticks show the same picture.
        EXPECT_TRUE (sameImage (after, picture()));
        EXPECT_TRUE (sameImage (after, picture()));
    }
}

TEST_F (HistoryGraphTest, MoreValuesThanColumnsDropTheOldest)
{
    // 600 values: the picture shows only the newest 480, exactly as a graph that got only those.
    struct Value { float x, y, z; };
    // Kept in a list because the second graph must later get the very same numbers.
    std::vector<Value> values;

    for (int i = 0; i < 600; ++i)
        values.push_back ({ -10.0f - (float) random.nextInt (80), -20.0f - (float) random.nextInt (70), -(float) random.nextInt (50) });

    for (const auto& v : values)
        pushHistory (processor, v.x, v.y, v.z);

    graph->timerCallback();
    const auto all = picture();
    // The rightmost column maps to the newest value, index 599, and the leftmost to 600 - 480 =
    // 120.
    EXPECT_EQ (graph->inputHistory[graph->getHoverIndex (width - 1)], values[599].x);
    EXPECT_EQ (graph->inputHistory[graph->getHoverIndex (0)], values[120].x);

    CompressorProcessor other;
    prepare (other);
    HistoryGraph fresh (&other);
    fresh.stopTimer();

    for (auto id : { StyleSheet::textColourId, StyleSheet::deepBackgroundColourId, StyleSheet::buttonColourId, StyleSheet::accentColourId })
        fresh.setColour (id, graph->findColour (id));

    fresh.setSize (width, height);
    // Takes the opening values before anything is pushed, as SetUp does for the fixture's graph.
    fresh.timerCallback();

    for (int i = 120; i < 600; ++i)
        pushHistory (other, values[i].x, values[i].y, values[i].z);

    fresh.timerCallback();
    const auto newest = paintOwn (fresh);

    // Column 0 also holds the joint from the value before, which the two graphs do not share.
    EXPECT_TRUE (sameImage (all.getClippedImage ({ 2, 0, width - 2, height }).createCopy(),
                            newest.getClippedImage ({ 2, 0, width - 2, height }).createCopy()));
}

TEST_F (HistoryGraphTest, TracesSitOnTheirScales)
{
    const auto ih = (float) height;

    // Equal values in every column make each trace a level line, so the column measured below is
    // not critical.
    for (int i = 0; i < width; ++i)
        pushHistory (processor, -20.0f, -30.0f, -10.0f);

    graph->timerCallback();
    const auto image = picture();
    savePng (image, "history_constant_levels");
    const auto x = width - 3;

    // Levels span 100 dB over half the height, starting a third of the way down: at height 331,
    // -20 dB is at 110.3 + 0.2 * 165.5 = 143.4 and -30 dB at 160.0. The gain has its own scale of
    // 60 dB from row 4 to mid-height, so -10 dB is at 4 + 161.5 / 6 = 30.9.
    const auto inputY = ih / 3.0f + 0.2f * ih / 2.0f;
    const auto outputY = ih / 3.0f + 0.3f * ih / 2.0f;
    const auto gainY = 4.0f + (ih / 2.0f - 4.0f) / 6.0f;

    // The two level traces are about 16.5 rows apart, so a search 8 rows either way does not reach
    // the other one.
    EXPECT_NEAR (rowNearest (image, x, inputStroke(), (int) inputY - 8, (int) inputY + 8), inputY, 2.0f);
    EXPECT_NEAR (rowNearest (image, x, outputStroke(), (int) outputY - 8, (int) outputY + 8), outputY, 2.0f);
    EXPECT_NEAR (rowNearest (image, x, accentColour, (int) gainY - 8, (int) gainY + 8), gainY, 2.0f);
}

TEST_F (HistoryGraphTest, GainScaleWidensInTheUpwardModes)
{
    const auto band = (float) height / 2.0f - 4.0f;
    // The same -30 dB of gain is 30 / 60 = 0.5 of the downward scale and (40 + 30) / 80 = 0.875 of
    // the upward one.
    const struct { GainComputer::Mode mode; float share; } rows[] = {
        { GainComputer::downwardCompression, 0.5f },    // 0..-60 dB
        { GainComputer::upwardCompression, 0.875f } };  // +40..-40 dB

    for (const auto& row : rows)
    {
        SCOPED_TRACE ((int) row.mode);
        processor.setCompressorMode (row.mode);

        for (int i = 0; i < width; ++i)
            pushHistory (processor, -20.0f, -30.0f, -30.0f);

        graph->timerCallback();
        const auto expected = 4.0f + band * row.share;
        EXPECT_NEAR (rowNearest (picture(), width - 3, accentColour, (int) expected - 10, (int) expected + 10), expected, 2.0f);
    }
}

TEST_F (HistoryGraphTest, ZoomDragSetsTheDisplayRate)
{
    // A pixel is worth 10, with right and up counted as positive: 200 + 50 * 10 = 700. Results are
    // held to 100..2000, so 1950 + 100 ends at 2000 and 300 - 500 at 100.
    const struct { float start; float dx, dy; float rate; } rows[] = {
        { 200.0f, 50.0f, 0.0f, 700.0f },     // right raises it
        { 1950.0f, 0.0f, -10.0f, 2000.0f },  // up raises it, to the limit
        { 300.0f, -50.0f, 0.0f, 100.0f },    // left lowers it, to the limit
        { 200.0f, 20.0f, 20.0f, 200.0f } };  // down takes back what right gave

    auto& zoom = graph->zoomButton;
    EXPECT_EQ (zoom.getBounds(), juce::Rectangle<int> (width - 25, 3, 22, 22));

    for (const auto& row : rows)
    {
        // Set before the press, so each row starts from its own rate and not from the last row's
        // result.
        processor.displayRate = row.start;
        const juce::Point<float> down (11.0f, 11.0f);
        zoom.mouseDown (mouseAt (zoom, down));
        zoom.mouseDrag (mouseAt (zoom, down + juce::Point<float> (row.dx, row.dy), down));

        EXPECT_EQ (processor.displayRate.load(), row.rate) << row.start << " " << row.dx << " " << row.dy;
    }

    // The plus sign grows with the rate.
    const auto inkAt = [&] (float rate)
    {
        processor.displayRate = rate;
        return drawnBounds (renderComponent (zoom)).getWidth();
    };

    EXPECT_GT (inkAt (2000.0f), inkAt (100.0f) + 5);
}

TEST_F (HistoryGraphTest, DragSetsTheThresholdInsideOneGesture)
{
    HostRecorder host;
    processor.addListener (&host);
    auto* threshold = processor.getParam (CompressorProcessor::thresholdIndex);

    graph->mouseDown (mouseAt (*graph, { 100.0f, 100.0f }));
    // The bottom edge is the parameter's minimum and the top edge its maximum.
    graph->mouseDrag (mouseAt (*graph, { 100.0f, (float) height }, { 100.0f, 100.0f }));
    EXPECT_NEAR (threshold->getNormalisedValue(), 0.0f, 1.0e-5f);

    graph->mouseDrag (mouseAt (*graph, { 100.0f, 0.0f }, { 100.0f, 100.0f }));
    EXPECT_NEAR (threshold->getNormalisedValue(), 1.0f, 1.0e-5f);
    graph->mouseUp (mouseAt (*graph, { 100.0f, 0.0f }, { 100.0f, 100.0f }));

    // Must come before the listener is removed, so that pending updates still reach the recorder.
    pumpUntilPolledUpdatesDelivered();
    // The recorder is local and is destroyed before the fixture's processor, which must not keep a
    // pointer to it.
    processor.removeListener (&host);

    // Two drags between one press and one release still make a single gesture.
    EXPECT_EQ (host.count (CompressorProcessor::thresholdIndex, HostCall::gestureBegin), 1u);
    EXPECT_EQ (host.count (CompressorProcessor::thresholdIndex, HostCall::gestureEnd), 1u);

    // Opened before the first value and closed after the last.
    const auto calls = host.getCalls();
    // Ends the test before front() and back() are used on an empty list.
    ASSERT_FALSE (calls.empty());
    EXPECT_EQ (calls.front().kind, HostCall::gestureBegin);
    EXPECT_EQ (calls.back().kind, HostCall::gestureEnd);
}

TEST_F (HistoryGraphTest, ShrinkKeepsTheHistoryMoving)
{
    pushVaried (400);
    graph->timerCallback();
    // Position 400 lies beyond the 200 columns set next, so the resize has to bring it back into
    // range.
    ASSERT_EQ (graph->writePos, 400);

    graph->setSize (200, height);
    EXPECT_EQ (graph->historyLength, 200);
    EXPECT_TRUE (juce::isPositiveAndBelow (graph->writePos, 200));

    pushVaried (200);
    graph->timerCallback();
    const auto before = picture();

    pushVaried (20);
    graph->timerCallback();
    EXPECT_EQ (measureShift (before, picture(), 60), 20);

    // Positions left and right of the graph must give a valid index too, since the result
    // subscripts the history.
    for (const auto x : { -5, 0, 199, 250 })
        EXPECT_TRUE (juce::isPositiveAndBelow (graph->getHoverIndex (x), 200)) << x;
}

TEST_F (HistoryGraphTest, HoverIndexPointsAtTheColumnsValue)
{
    pushVaried (width);
    graph->timerCallback();

    juce::Array<float> written;

    // Inputs fall from -10 to -49, each different, so a column that is off by one shows a wrong
    // value. The first lands at column 480 - 40 = 440, the last at 479.
    for (int i = 0; i < 40; ++i)
    {
        const auto input = -10.0f - (float) i;
        written.add (input);
        pushHistory (processor, input, -50.0f, -5.0f);
    }

    graph->timerCallback();
    EXPECT_EQ (graph->inputHistory[graph->getHoverIndex (width - 1)], written.getLast());
    EXPECT_EQ (graph->inputHistory[graph->getHoverIndex (width - 40)], written.getFirst());
}

TEST_F (HistoryGraphTest, PlayingSignalScrollsInAtItsLevel)
{
    // A 1 kHz sine at -20 dBFS RMS for half a second, while the transport plays.
    setHardKnee (processor);
    setPlaying (processor, true);
    // A sine's RMS is its peak divided by the square root of 2, so a peak of 0.1414 gives 0.1,
    // which is -20 dB.
    const auto amplitude = 0.1f * std::sqrt (2.0f);
    auto sine = makeSignal (2, 24000, [amplitude] (int, int i)
    {
        return amplitude * std::sin (juce::MathConstants<float>::twoPi * 1000.0f * (float) i / 48000.0f);
    });
    run (processor, sine);

    graph->timerCallback();
    const auto image = picture();
    // The same row as for a constant -20 dB, 143.4.
    const auto inputY = (float) height / 3.0f + 0.2f * (float) height / 2.0f;
    EXPECT_NEAR (rowNearest (image, width - 3, inputStroke(), (int) inputY - 10, (int) inputY + 10), inputY, 2.0f);

    // Stopped: nothing arrives, nothing moves.
    setPlaying (processor, false);
    run (processor, sine);
    graph->timerCallback();
    EXPECT_TRUE (sameImage (image, picture()));
}
