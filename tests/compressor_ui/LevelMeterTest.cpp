#include "DisplayTest.h"
#include "compressor_ui/AudioLevelIndicator.h"
#include "compressor_ui/CompressorUI.h"
#include "framework/AudioNode.h"
#include "support/RepaintRecorder.h"
#include "ui/WindowRenderer.h"
#include "ui/StyleSheet.h"

namespace
{
    using namespace tw::test;

    /** One block of a constant level on both channels (and the right channel's own, if given),
        measured as while a display shows the strip. */
    void feed (AudioNode& node, float left, float right)
    {
        const AudioNode::DisplayReader shown (node);
        juce::AudioBuffer<float> block (2, 256);
        juce::FloatVectorOperations::fill (block.getWritePointer (0), left, 256);
        juce::FloatVectorOperations::fill (block.getWritePointer (1), right, 256);
        node.updateInputLevels (block);
    }

    /** The top row the meter drew into in column x; the height when it drew nothing there. */
    int topDrawnRow (const juce::Image& image, int x)
    {
        const auto rows = rowsDiffering (image, x, juce::Colours::transparentBlack, 0);
        return rows.empty() ? image.getHeight() : rows.front();
    }

    using LevelMeterTest = DisplayTest;
}

TEST_F (LevelMeterTest, BarTopFollowsTheLevelOnTheVolumeRange)
{
    // -80..6 dB: -20 dB at 60/86 of the height, 0 dB at 80/86. The strip measures a level of
    // at most 1 (0 dB), so a louder block shows as 0 dB; +6 dB would fill the bar.
    const struct { float level; double fromBottom; } rows[] = {
        { 0.0f, 0.0 }, { 0.1f, 60.0 / 86.0 }, { 1.0f, 80.0 / 86.0 }, { 2.0f, 80.0 / 86.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.level);
        AudioNode node;
        feed (node, row.level, row.level);

        AudioLevelIndicator meter (&node, "In", false);
        meter.setSize (40, 166);
        EXPECT_EQ (meter.minDb, -80.0f);
        EXPECT_EQ (meter.maxDb, 6.0f);
        meter.timerCallback();

        const auto image = paintOwn (meter);

        if (row.level == 0.1f)
            savePng (renderComponent (meter), "meter_minus_20_db");

        for (const auto x : { 10, 30 })   // the left and the right channel's bar
            EXPECT_NEAR (166 - topDrawnRow (image, x), row.fromBottom * 166.0, 1.0) << "column " << x;
    }
}

TEST_F (LevelMeterTest, HoldMarkFallsPerTickNotPerPaint)
{
    AudioNode node;
    feed (node, 1.0f, 1.0f);

    AudioLevelIndicator meter (&node, "In", false);
    meter.setSize (40, 166);
    meter.timerCallback();
    EXPECT_NEAR (166 - topDrawnRow (paintOwn (meter), 10), 80.0 / 86.0 * 166.0, 1.0);

    for (int tick = 1; tick <= 5; ++tick)
    {
        // The strip's level falls 5 % a block: silence until it is below the meter's range.
        while (node.inputRms[0] >= 1.0e-4f)
            feed (node, 0.0f, 0.0f);

        meter.timerCallback();

        const auto first = paintOwn (meter);
        const auto expected = (1.0 - 80.0 / 86.0 * std::pow (0.9, tick)) * 166.0;
        EXPECT_NEAR (topDrawnRow (first, 10), expected, 1.0) << "tick " << tick;

        // More paints between ticks move nothing.
        EXPECT_TRUE (sameImage (first, paintOwn (meter)));
        EXPECT_TRUE (sameImage (first, paintOwn (meter)));
    }
}

TEST_F (LevelMeterTest, ATickRepaintsEveryPixelItChangesAndNotTheWholeMeter)
{
    // Bars rising and falling by large and small steps, the right channel apart from the left,
    // the marks falling behind them, silence, and a disabled meter emptying and filling again.
    const struct { float left, right; bool enabled; bool small; } steps[] = {
        { 0.5f, 0.5f, true, false }, { 0.45f, 0.5f, true, true }, { 0.3f, 0.05f, true, false }, { 0.29f, 0.05f, true, true },
        { 0.0f, 0.0f, true, false }, { 0.0f, 0.0f, true, false }, { 0.8f, 0.2f, true, false },
        { 0.8f, 0.2f, false, false }, { 0.8f, 0.2f, true, false } };

    for (const auto scale : { 1.0f, 2.0f })
    {
        AudioNode node;
        juce::Component parent;
        AudioLevelIndicator meter (&node, "In", false);
        parent.addAndMakeVisible (meter);
        meter.setSize (40, 166);
        auto& recorder = RepaintRecorder::installOn (meter);
        const auto paintAtScale = [&]
        {
            return renderWith ((int) (40 * scale), (int) (166 * scale), [&] (juce::Graphics& g)
            {
                g.addTransform (juce::AffineTransform::scale (scale));
                meter.paint (g);
            });
        };

        auto before = paintAtScale();

        for (size_t i = 0; i < std::size (steps); ++i)
        {
            SCOPED_TRACE (juce::String (i) + " at " + juce::String (scale) + "x");
            const auto& step = steps[i];

            // The strip's levels jump only up: silence first where they are to fall.
            for (int block = 0; block < 200 && (node.inputRms[0] > step.left || node.inputRms[1] > step.right); ++block)
                feed (node, 0.0f, 0.0f);

            feed (node, step.left, step.right);
            parent.setEnabled (step.enabled);
            recorder.area.clear();
            meter.timerCallback();

            const auto after = paintAtScale();

            EXPECT_FALSE (recorder.area.isEmpty());
            auto repainted = recorder.area;   // in the meter's points: the image's pixels are scale times as many
            repainted.scaleAll ((int) scale);
            EXPECT_EQ (countChangedOutside (before, after, repainted), 0);

            if (step.small)
                EXPECT_LT (recorder.area.getBounds().getHeight(), 166 / 2) << "a small step repaints a part of the meter";

            before = after;
        }
    }
}

TEST_F (LevelMeterTest, BarsAndMarksLookAsTheyDidDrawnAsLines)
{
    // The meter used to draw its bars and hold marks as lines (JUCE's drawLine, a path); it fills
    // them as rectangles now. Against that drawing, kept here: the same pixels wherever a bar
    // covers whole pixels, at most two levels apart along the edges of bars and marks. Sizes from the
    // panel's meter to narrow and odd ones, levels from empty to full, at 1x, 2x and 1.5x, and
    // in a window's frame, where the bars' whole rows are copied from a picture, at 1x and at a
    // place in the window.
    const auto drawnAsLines = [] (juce::Graphics& g, const AudioLevelIndicator& meter)
    {
        const auto w = (float) meter.getWidth(), h = (float) meter.getHeight();
        const auto& gradient = meter.getLevelGradient();

        for (int c = 0; c < 2; ++c)
        {
            const auto x = c == 0 ? w * 0.25f : w * 3.0f * 0.25f;

            if (const auto f = meter.getLevelPosition (c); f > 0.0f)
            {
                g.setGradientFill (gradient);
                g.drawLine (x, h, x, (1.0f - f) * h, w * 0.5f - 1.0f);
            }

            const auto hold = meter.getHoldPosition (c);
            const auto top = (1.0f - hold) * h;
            g.setColour (gradient.getColourAtPosition (hold).withBrightness (juce::jlimit (0.0f, 1.0f, 1.5f * hold)));
            g.drawLine (x, top, x, top + AudioLevelIndicator::holdHeight, w * 0.5f);
        }
    };

    const struct { int width, height; float left, right; } cases[] = {
        { 40, 166, 0.1f, 0.5f }, { 40, 166, 1.0f, 0.0f }, { 40, 166, 0.0f, 0.0f },
        { 33, 97, 0.013f, 0.77f }, { 11, 31, 0.3f, 0.9f }, { 7, 50, 0.6f, 0.2f } };

    const struct { float scale; bool inAFrame; } targets[] = { { 1.0f, false }, { 2.0f, false }, { 1.5f, false }, { 1.0f, true } };

    for (const auto& c : cases)
        for (const auto [scale, inAFrame] : targets)
        {
            SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + ", " + juce::String (c.left) + " / "
                          + juce::String (c.right) + " at " + juce::String (scale) + "x" + (inAFrame ? " in a frame" : ""));
            AudioNode node;

            // A louder block first: the hold marks then stand above the bars.
            feed (node, juce::jmin (1.0f, c.left * 1.5f), juce::jmin (1.0f, c.right * 1.5f));
            AudioLevelIndicator meter (&node, "In", false);
            meter.setSize (c.width, c.height);
            meter.timerCallback();

            for (int block = 0; block < 200 && (node.inputRms[0] > c.left || node.inputRms[1] > c.right); ++block)
                feed (node, 0.0f, 0.0f);

            feed (node, c.left, c.right);
            meter.timerCallback();

            const auto pw = (int) std::ceil ((float) c.width * scale), ph = (int) std::ceil ((float) c.height * scale);
            const auto render = [&] (const std::function<void (juce::Graphics&)>& paint)
            {
                if (inAFrame)
                {
                    // The meter at (3, 5) of a window's frame; the picture shows the meter's part.
                    juce::Image frame (juce::Image::ARGB, pw + 6, ph + 9, true);
                    {
                        WindowRenderer context (frame, {}, juce::RectangleList<int> (frame.getBounds()));
                        juce::Graphics g (context);
                        g.fillAll (juce::Colour (0xFF202830));
                        g.setOrigin (3, 5);
                        paint (g);
                    }
                    return frame.getClippedImage ({ 3, 5, pw, ph }).createCopy();
                }

                return renderWith (pw, ph, [&] (juce::Graphics& g)
                {
                    g.fillAll (juce::Colour (0xFF202830));
                    g.addTransform (juce::AffineTransform::scale (scale));
                    paint (g);
                });
            };

            const auto drawn = render ([&] (juce::Graphics& g) { meter.paint (g); });
            const auto expected = render ([&] (juce::Graphics& g) { drawnAsLines (g, meter); });

            // The pixels each bar covers whole, less where its mark (which may be translucent)
            // lies over it, in device pixels.
            juce::RectangleList<int> interior;
            const auto w = (float) c.width, h = (float) c.height;
            const auto toDevice = juce::AffineTransform::scale (scale);

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto x = ch == 0 ? w * 0.25f : w * 0.75f, half = std::abs (w * 0.5f - 1.0f) * 0.5f;
                const auto f = meter.getLevelPosition (ch);
                const auto bar = juce::Rectangle<float> (x - half, (1.0f - f) * h, 2.0f * half, f * h).transformedBy (toDevice);
                const auto inside = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (bar.getX()), (int) std::ceil (bar.getY()),
                                                                              (int) std::floor (bar.getRight()), (int) std::floor (bar.getBottom()));

                if (! inside.isEmpty())
                    interior.add (inside);
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto top = (1.0f - meter.getHoldPosition (ch)) * h;
                interior.subtract (juce::Rectangle<float> (0.0f, top, w, AudioLevelIndicator::holdHeight)
                                       .transformedBy (toDevice).getSmallestIntegerContainer());
            }

            auto differing = 0;

            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    if (const auto a = drawn.getPixelAt (x, y), b = expected.getPixelAt (x, y); a != b)
                    {
                        ++differing;
                        EXPECT_FALSE (interior.containsPoint ({ x, y })) << "pixel " << x << ", " << y << " inside a bar";
                        EXPECT_TRUE (isNear (a, b, 2)) << "pixel " << x << ", " << y;
                    }

            EXPECT_LE (largestDifference (drawn, expected), 2);

            // In a frame the bars are copied from a picture: against the bars' fill, the same
            // pixels but for a level at the sides of their partly covered top rows.
            if (inAFrame)
            {
                const auto filled = renderWith (pw, ph, [&] (juce::Graphics& g)
                {
                    g.fillAll (juce::Colour (0xFF202830));
                    meter.paint (g);
                });

                const auto isTopRow = [&] (int y)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        if (y == (int) std::floor ((1.0f - meter.getLevelPosition (ch)) * h))
                            return true;

                    return false;
                };

                for (int y = 0; y < ph; ++y)
                    for (int x = 0; x < pw; ++x)
                        if (const auto a = drawn.getPixelAt (x, y), b = filled.getPixelAt (x, y); a != b)
                            EXPECT_TRUE (isTopRow (y) && isNear (a, b, 1)) << "pixel " << x << ", " << y;
            }

            // Silence shows nothing; everything else draws something to compare.
            EXPECT_EQ (sameImage (expected, render ([] (juce::Graphics&) {})), c.left == 0.0f && c.right == 0.0f);
            EXPECT_LT (differing, pw * ph / 10);
        }
}

TEST_F (LevelMeterTest, DisabledMeterShowsEmptyBarsAndKeepsItsHoldMarks)
{
    AudioNode node;
    feed (node, 1.0f, 1.0f);

    juce::Component parent;
    AudioLevelIndicator meter (&node, "Out", false);
    parent.addAndMakeVisible (meter);
    meter.setSize (40, 166);
    meter.timerCallback();

    const auto hold = meter.getHoldPosition (0);
    parent.setEnabled (false);

    for (int tick = 0; tick < 3; ++tick)
        meter.timerCallback();

    EXPECT_EQ (meter.getHoldPosition (0), hold);
    EXPECT_EQ (meter.getLevelPosition (0), 0.0f);

    // Only the 2-pixel hold mark is drawn, where it was.
    const auto rows = rowsDiffering (paintOwn (meter), 10, juce::Colours::transparentBlack, 0);
    ASSERT_FALSE (rows.empty());
    EXPECT_NEAR (rows.front(), (1.0 - hold) * 166.0, 1.0);
    EXPECT_LE (rows.back() - rows.front(), 3);
}

TEST_F (LevelMeterTest, SliderEditsTheVolumeAndShowsFromElevenByThirtyOne)
{
    AudioNode node;
    AudioLevelIndicator meter (&node, "In", false);

    auto* slider = meter.getSlider();
    ASSERT_NE (slider, nullptr);
    EXPECT_EQ (slider->getParameter(), node.volumeParam.get());
    EXPECT_EQ (slider->style, 1);
    EXPECT_EQ (slider->getName(), "In");

    // Resetting the slider brings the volume back to 0 dB.
    auto* volume = node.volumeParam.get();
    EXPECT_NEAR (volume->getNormalisableRange().convertFrom0to1 (volume->getDefaultValue()), 0.0f, 0.05f);

    const struct { int w, h; bool shown; } rows[] = { { 10, 166, false }, { 11, 30, false }, { 11, 31, true }, { 40, 166, true } };

    for (const auto& row : rows)
    {
        meter.setSize (row.w, row.h);
        EXPECT_EQ (slider->isVisible(), row.shown) << row.w << " x " << row.h;
    }
}

TEST_F (LevelMeterTest, ReadoutShowsBothLevelsInDecibels)
{
    const struct { float level; const char* text; } rows[] = { { 0.0f, "-100.0" }, { 1.0f, "0.0" }, { 0.5f, "-6.0" } };
    const auto text = juce::Colour (0xFFFFFFFF), box = juce::Colour (0xFF000000);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        AudioNode node;
        feed (node, row.level, row.level);

        CompressorUI::RMSLabel label ("in", { node.inputRms, 0 }, { node.inputRms, 1 });
        label.setColour (StyleSheet::textColourId, text);
        label.setColour (StyleSheet::backgroundColourId, box);
        label.setColour (StyleSheet::buttonColourId, juce::Colour (0xFF8080FF));
        label.setSize (102, 15);
        label.timerCallback();

        const auto image = renderComponent (label);
        const juce::Font font (8.0f);
        EXPECT_TRUE (showsText (image, { 25, 0, 25, 15 }, row.text, font, text, box, juce::Justification::centredLeft));
        EXPECT_TRUE (showsText (image, { 52, 0, 23, 15 }, row.text, font, text, box, juce::Justification::centredRight));
    }

    EXPECT_EQ (CompressorUI::RMSLabel::formatLevel (std::numeric_limits<float>::quiet_NaN()), "-100.0");
}

TEST_F (LevelMeterTest, ReadoutFiguresAreTheTextsDrawnInTheirBoxesPixelForPixel)
{
    // The readout formats and lays out its figures itself; each must be what JUCE's own
    // formatting and drawText give, also after a figure changed and after a resize.
    for (int i = 0; i <= 2000; ++i)
    {
        const auto level = std::pow (10.0f, ((float) i * 0.061f - 105.0f) / 20.0f);
        ASSERT_EQ (CompressorUI::RMSLabel::formatLevel (level), juce::String (displayDecibels (level), 1)) << level;
    }

    std::atomic<float> left { 0.5f }, right { 0.25f };
    CompressorUI::RMSLabel label ("in", LevelSource (left), LevelSource (right));
    const auto text = juce::Colour (0xFFF0F0F0), box = juce::Colour (0xFF102030), panel = juce::Colour (0xFF405060);
    label.setColour (StyleSheet::textColourId, text);
    label.setColour (StyleSheet::backgroundColourId, box);
    label.setColour (StyleSheet::panelColourId, panel);
    label.setColour (StyleSheet::buttonColourId, juce::Colour (0xFF8080FF));

    // A caption long enough to reach into the first figure's box.
    const struct { float left, right; int width; const char* caption; } steps[] = {
        { 0.5f, 0.25f, 102, "in" }, { 0.0312f, 0.25f, 102, "in" }, { 0.0312f, 0.999f, 102, "in" }, { 0.0f, 1.0e-7f, 102, "in" },
        { 0.7f, 0.001f, 130, "in" }, { 0.7f, 0.001f, 80, "in" }, { 0.2f, 0.001f, 102, "WWWWWWWWWWWW" } };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.left) + " " + juce::String (step.right) + " at width " + juce::String (step.width));
        label.setSize (step.width, 15);
        label.setName (step.caption);
        left = step.left;
        right = step.right;
        label.timerCallback();

        const auto drawn = paintOwn (label);

        for (int i = 0; i < 2; ++i)
        {
            const auto area = label.getFigureArea (i);
            const auto level = i == 0 ? step.left : step.right;
            const auto expected = renderWith (label.getWidth(), label.getHeight(), [&] (juce::Graphics& g)
            {
                // The box, the rule between the figures, the figure.
                g.fillAll (box);
                g.setColour (label.findColour (StyleSheet::buttonColourId));
                g.fillRect (label.getWidth() / 2, 4, 1, label.getHeight() - 8);
                g.setFont (8.0f);
                g.setColour (text);
                g.drawText (juce::String (displayDecibels (level), 1), area,
                            i == 0 ? juce::Justification::centredLeft : juce::Justification::centredRight, true);
            });

            // A repaint of the figure's box alone paints there what the whole paint does.
            const auto repainted = renderWith (label.getWidth(), label.getHeight(), [&] (juce::Graphics& g)
            {
                g.reduceClipRegion (area);
                label.paint (g);
            });

            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                {
                    ASSERT_EQ (repainted.getPixelAt (x, y), drawn.getPixelAt (x, y)) << "figure " << i << " repainted at " << x << ", " << y;

                    // The long caption's ellipsis lies over the figure: only there is the text not the figure's.
                    if (juce::String (step.caption).length() < 3)
                        ASSERT_EQ (drawn.getPixelAt (x, y), expected.getPixelAt (x, y)) << "figure " << i << " at " << x << ", " << y;
                }
        }
    }
}

TEST_F (LevelMeterTest, LampBrightnessFollowsTheClipLoss)
{
    std::atomic<float> clipLoss { 0.0f };
    CompressorUI::ShaperLED lamp (clipLoss);
    lamp.setColour (StyleSheet::accentColourId, juce::Colour (0xFFFF8000));
    lamp.setSize (9, 9);

    for (const auto value : { 0.0f, 0.5f, 1.0f })
    {
        clipLoss = value;
        lamp.timerCallback();
        EXPECT_NEAR (brightnessAt (renderComponent (lamp), 4, 4), value, 0.02f) << value;
    }
}

TEST_F (LevelMeterTest, SegmentedStyleLightsSegmentsFromTheBottom)
{
    // 40 x 160: four segments 40 high; a level of 0.6 lights two, the third at 40 %.
    const auto image = renderWith (40, 160, [] (juce::Graphics& g) { drawSegmentedLevel (g, 40, 160, 0.6f); });
    const auto centreOf = [] (int segment) { return 160 - segment * 40 - 20; };

    EXPECT_NEAR (brightnessAt (image, 20, centreOf (0)), 1.0f, 0.01f);
    EXPECT_NEAR (brightnessAt (image, 20, centreOf (1)), 1.0f, 0.01f);
    EXPECT_NEAR (brightnessAt (image, 20, centreOf (2)), 0.4f, 0.02f);
    EXPECT_NEAR (brightnessAt (image, 20, centreOf (3)), 0.0f, 0.01f);
    EXPECT_NEAR (hueAt (image, 20, centreOf (0)), juce::Colours::yellow.getHue(), 0.01f);

    // Tall and narrow: never more than twelve segments (a 3-pixel column over 100 pixels).
    const auto tall = renderWith (3, 100, [] (juce::Graphics& g) { drawSegmentedLevel (g, 3, 100, 1.0f); });
    EXPECT_GT (drawnBounds (tall).getHeight(), 90);
}
