#include <gtest/gtest.h>
#include "compressor_ui/ChartHelpers.h"
#include "support/DefaultLook.h"
#include "support/Rendering.h"
#include "ui/MonitorAreas.h"
#include "ui/StyleSheet.h"

namespace
{
    using namespace tw::test;

    /** A chart that paints with one helper, in colours of its own. */
    struct Chart : public juce::Component
    {
        explicit Chart (std::function<void (juce::Graphics&, juce::Component&)> helperToUse)
            : helper (std::move (helperToUse))
        {
            setColour (StyleSheet::deepBackgroundColourId, juce::Colour (0xFF203040));
            setColour (StyleSheet::buttonColourId, juce::Colour (0xFF30C050));
            setColour (StyleSheet::accentColourId, juce::Colour (0xFFE04020));
        }

        void paint (juce::Graphics& g) override     { helper (g, *this); }

        std::function<void (juce::Graphics&, juce::Component&)> helper;
    };

    const juce::Colour background (0xFF101010);

    /** The chart's own paint over an opaque background, for blending measurements. */
    juce::Image paintOver (juce::Component& c, juce::Colour under)
    {
        return renderWith (c.getWidth(), c.getHeight(), [&] (juce::Graphics& g)
        {
            g.fillAll (under);
            c.paint (g);
        });
    }

    /** Rows from the top of column x that the frame drew into. */
    int frameDepthAt (const juce::Image& image, int x)
    {
        int depth = 0;

        while (depth < image.getHeight() && image.getPixelAt (x, depth).getAlpha() > 0)
            ++depth;

        return depth;
    }

    class ChartHelpersTest : public ::testing::Test
    {
    protected:
        void SetUp() override       { installDefaultLook(); }
    };
}

TEST_F (ChartHelpersTest, ChartPanelNeedsTwentyPixelsAndFillsTheBackground)
{
    Chart narrow ([] (juce::Graphics& g, juce::Component& c) { drawChartPanel (g, c, {}); });
    narrow.setSize (19, 100);
    EXPECT_TRUE (isFullyTransparent (renderComponent (narrow)));

    Chart wide ([] (juce::Graphics& g, juce::Component& c) { drawChartPanel (g, c, {}); });
    wide.setSize (20, 100);
    const auto image = renderComponent (wide);

    // The panel frame lights only the top-left corner; below it is the bare background.
    const auto fill = wide.findColour (StyleSheet::deepBackgroundColourId);
    EXPECT_TRUE (pixelIs (image, 12, 60, fill));
    EXPECT_TRUE (pixelIs (image, 18, 98, fill));
    EXPECT_TRUE (pixelIs (image, 19, 99, fill));
}

TEST_F (ChartHelpersTest, ChartPanelStretchesTheCurveIntoItsMargin)
{
    // A diagonal from the curve's top-left to its bottom-right corner, in units of its own.
    juce::Path diagonal;
    diagonal.startNewSubPath (0.0f, 0.0f);
    diagonal.lineTo (100.0f, 60.0f);
    const auto original = diagonal;

    Chart chart ([&] (juce::Graphics& g, juce::Component& c) { drawChartPanel (g, c, diagonal); });
    chart.setSize (216, 136);
    const auto image = renderComponent (chart);
    const auto fill = chart.findColour (StyleSheet::deepBackgroundColourId);

    // x 8..208 and y 8..128: at x 108 the stroke is at y 68; the caller's path is unchanged.
    const auto rows = rowsDiffering (image, 108, fill, 20);
    ASSERT_FALSE (rows.empty());
    EXPECT_NEAR ((rows.front() + rows.back()) * 0.5, 68.0, 1.0);
    EXPECT_EQ (diagonal, original);

    // The stroke stands out from the background by half a turn of brightness.
    EXPECT_GT (brightnessAt (image, 108, 68), fill.getBrightness() + 0.3f);
}

TEST_F (ChartHelpersTest, FrameDepthFollowsTheShorterSideWithinItsLimits)
{
    const struct { int w, h; int depth; } rows[] = { { 50, 300, 2 }, { 100, 100, 4 }, { 500, 300, 5 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + " x " + juce::String (row.h));
        Chart chart ([] (juce::Graphics& g, juce::Component& c) { drawChartFrame (g, c, juce::Colours::white); });
        chart.setSize (row.w, row.h);

        EXPECT_NEAR (frameDepthAt (renderComponent (chart), row.w / 2), row.depth, 1);
    }

    EXPECT_FLOAT_EQ (getChartFrameDepth (50, 300), 2.0f);
    EXPECT_FLOAT_EQ (getChartFrameDepth (100, 100), 4.0f);
    EXPECT_FLOAT_EQ (getChartFrameDepth (500, 300), 5.32f);
}

TEST_F (ChartHelpersTest, FrameIsLitFromWhereTheChartSitsOnTheMonitor)
{
    // The real path: Xvfb's monitor, as JUCE reports it.
    ASSERT_TRUE (MonitorAreas::foundRealDisplay());
    const auto monitor = MonitorAreas::getPrimaryUserArea();
    const auto colour = juce::Colour (0xFF4080FF);   // brightness 1

    Chart chart ([&] (juce::Graphics& g, juce::Component& c) { drawChartFrame (g, c, colour); });
    chart.setBounds (monitor.getCentreX() - 100, monitor.getY() + 2, 200, 100);
    auto image = renderComponent (chart);

    // Centred at the top: the top edge at 0.2 of the colour, the bottom at 1.0, the sides at 0.6.
    EXPECT_NEAR (brightnessAt (image, 100, 0), 0.2f, 0.03f);
    EXPECT_NEAR (brightnessAt (image, 100, 99), 1.0f, 0.03f);
    EXPECT_NEAR (brightnessAt (image, 0, 50), 0.6f, 0.03f);
    EXPECT_NEAR (brightnessAt (image, 199, 50), 0.6f, 0.03f);

    // Right of the monitor's centre: the right edge brighter than the left.
    chart.setTopLeftPosition (monitor.getCentreX() + monitor.getWidth() / 4, monitor.getCentreY());
    image = renderComponent (chart);
    EXPECT_GT (brightnessAt (image, 199, 50), brightnessAt (image, 0, 50) + 0.2f);
}

TEST_F (ChartHelpersTest, FrameTakesTheGivenColourOrTheChartsOwn)
{
    const MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1000, 800 }) };

    const struct { juce::Colour given; float hue; } rows[] = {
        { juce::Colour (0xFFE00000), 0.0f },                 // red, not the chart's green
        { juce::Colours::transparentBlack, juce::Colour (0xFF30C050).getHue() } };

    for (const auto& row : rows)
    {
        Chart chart ([&] (juce::Graphics& g, juce::Component& c) { drawChartFrame (g, c, row.given); });
        chart.setBounds (400, 300, 200, 100);
        const auto image = renderComponent (chart);

        EXPECT_NEAR (hueAt (image, 100, 99), row.hue, 0.01f) << row.given.toDisplayString (true);
    }
}

TEST_F (ChartHelpersTest, PadMarkerIsATranslucentDotInsideThePadsBorder)
{
    Chart pad ([] (juce::Graphics& g, juce::Component& c) { drawXYPadMarker (g, c, 0.25f, 0.75f); });
    pad.setSize (200, 100);
    const auto accent = pad.findColour (StyleSheet::accentColourId);
    auto image = paintOver (pad, background);

    EXPECT_NEAR (alphaOver (image, 50, 25, accent, background), 0x99 / 255.0f, 0.02f);
    EXPECT_TRUE (pixelIs (image, 50, 31, background));   // just outside the dot and its outline

    // At the corner (0, 0) the dot is cut at the pad's border: column 0 and the last row stay.
    pad.helper = [] (juce::Graphics& g, juce::Component& c) { drawXYPadMarker (g, c, 0.0f, 0.0f); };
    image = paintOver (pad, background);
    EXPECT_FALSE (pixelIs (image, 2, 97, background));

    for (int y = 0; y < 100; ++y)
        EXPECT_TRUE (pixelIs (image, 0, y, background));

    for (int x = 0; x < 200; ++x)
        EXPECT_TRUE (pixelIs (image, x, 99, background));

    // A pad under ten pixels gets no marker at all.
    Chart tiny ([] (juce::Graphics& g, juce::Component& c) { drawXYPadMarker (g, c, 0.5f, 0.5f); });
    tiny.setSize (9, 50);
    EXPECT_TRUE (isFullyTransparent (renderComponent (tiny)));
}

TEST_F (ChartHelpersTest, SectionHeaderShowsItsTitleInCapitals)
{
    Chart header ([] (juce::Graphics& g, juce::Component& c)
    {
        drawSectionHeader (g, c, "Mode", { 0.0f, 0.0f, 120.0f, 16.0f });
    });
    header.setSize (120, 20);
    header.setColour (StyleSheet::translucentTextColourId, juce::Colours::white);
    header.setColour (StyleSheet::buttonColourId, juce::Colours::black);
    header.setColour (StyleSheet::panelColourId, juce::Colours::black);
    const auto image = renderComponent (header);

    const juce::Font font (juce::Font::getDefaultSansSerifFontName(), "Italic", 10.0f);
    EXPECT_TRUE (showsText (image, { 0, 0, 120, 16 }, "MODE", font, juce::Colours::white, juce::Colours::black,
                            juce::Justification::centred));

    // The line along the bottom edge.
    EXPECT_GT (image.getPixelAt (60, 16).getAlpha(), 0);
}

TEST_F (ChartHelpersTest, APanelPictureLooksAsDrawnDirectlyAndFollowsCurveColoursAndScale)
{
    ChartPanelPicture picture;
    juce::Path curve;
    curve.startNewSubPath (0.0f, 60.0f);
    curve.lineTo (30.0f, 30.0f);
    curve.lineTo (60.0f, 20.0f);

    Chart viaPicture ([&] (juce::Graphics& g, juce::Component& c) { picture.draw (g, c, curve); });
    Chart direct ([&] (juce::Graphics& g, juce::Component& c) { drawChartPanel (g, c, curve); });

    struct Step
    {
        const char* what;
        std::function<void()> change;
        float scale;
    };

    const Step steps[] =
    {
        { "first paint",        [] {},                                                                       1.0f },
        { "twice the pixels",   [] {},                                                                       2.0f },
        { "a scale between",    [] {},                                                                       1.5f },
        { "a new curve",        [&] { curve.lineTo (90.0f, 0.0f); },                                         1.0f },
        // The panel frame lies over the curve: a curve through the frame's corner is drawn under
        // it, and the frame is whole again when the curve leaves.
        { "a new curve through the frame", [&] { curve.clear(); curve.startNewSubPath (0.0f, 0.0f); curve.lineTo (60.0f, 60.0f); }, 1.0f },
        { "twice the pixels through the frame", [] {},                                                       2.0f },
        { "a new curve along the frame", [&] { curve.clear(); curve.startNewSubPath (0.0f, 60.0f); curve.lineTo (0.0f, 0.0f);
                                                curve.lineTo (90.0f, 0.0f); },                              1.0f },
        { "a new curve clear of the frame", [&] { curve.clear(); curve.startNewSubPath (0.0f, 60.0f); curve.lineTo (60.0f, 0.0f); }, 1.0f },
        { "a new background",   [&] { for (auto* c : { &viaPicture, &direct })
                                          c->setColour (StyleSheet::deepBackgroundColourId, juce::Colour (0xFF402010)); }, 1.0f },
        { "a new text colour",  [&] { for (auto* c : { &viaPicture, &direct })
                                          c->setColour (StyleSheet::textColourId, juce::Colour (0xFFF0F080)); }, 1.0f },
        { "a new size",         [&] { viaPicture.setSize (150, 90); direct.setSize (150, 90); },             2.0f },
    };

    viaPicture.setSize (120, 100);
    direct.setSize (120, 100);
    auto previous = renderComponent (viaPicture);

    for (const auto& step : steps)
    {
        step.change();
        const auto drawn = renderComponent (viaPicture, step.scale);
        EXPECT_EQ (largestDifference (drawn, renderComponent (direct, step.scale)), 0) << step.what;

        // Every change shows (the faint sheen of the text colour too): the picture is not the one
        // kept from before.
        if (step.scale == 1.0f && drawn.getBounds() == previous.getBounds() && juce::String (step.what).startsWith ("a new"))
            EXPECT_GT (largestDifference (drawn, previous), 3) << step.what;

        if (step.scale == 1.0f)
            previous = drawn;
    }
}

TEST_F (ChartHelpersTest, AnOverlayPictureLooksAsDrawnDirectlyAndFollowsItsKeySizeAndScale)
{
    // A frame and a caption over a chart whose content changes at every paint (as the curve's
    // trail does): the picture blends the same pixels the direct paint blends, and is drawn anew
    // with every change of what it depends on.
    const MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1000, 800 }) };
    ChartOverlayPicture overlay;
    auto paints = 0;

    const auto drawUnder = [&paints] (juce::Graphics& g, juce::Component& c)
    {
        g.fillAll (juce::Colour (0xFF203040));
        g.setColour (juce::Colour (0xFFE0C040).withAlpha (0.7f));
        g.fillEllipse (juce::Rectangle<float> (0.0f, 0.0f, 30.0f, 30.0f).withCentre ({ (float) (paints % 5) * 20.0f, 10.0f }));
        g.drawLine (0.0f, (float) c.getHeight(), (float) c.getWidth(), 0.0f, 3.0f);
    };

    const auto drawOverlay = [] (juce::Graphics& g, juce::Component& c)
    {
        g.setFont (9.0f);
        g.setColour (c.findColour (StyleSheet::textColourId).withAlpha (0.5f));
        g.drawText ("-60 dB", 5, c.getHeight() - 15, 30, 10, juce::Justification::left, false);
        drawChartFrame (g, c, juce::Colours::transparentBlack);
    };

    const auto keyOf = [] (juce::Component& c) -> ChartOverlayPicture::Key
    {
        const auto screen = c.getScreenBounds();
        return { c.findColour (StyleSheet::textColourId).getARGB(), c.findColour (StyleSheet::buttonColourId).getARGB(),
                 (juce::uint32) screen.getX(), (juce::uint32) screen.getY() };
    };

    Chart viaPicture ([&] (juce::Graphics& g, juce::Component& c)
    {
        drawUnder (g, c);
        overlay.draw (g, c, keyOf (c), [&] (juce::Graphics& og) { drawOverlay (og, c); });
    });

    Chart direct ([&] (juce::Graphics& g, juce::Component& c)
    {
        drawUnder (g, c);
        drawOverlay (g, c);
    });

    struct Step
    {
        const char* what;
        std::function<void (Chart&)> change;
        float scale;
    };

    const Step steps[] =
    {
        { "first paint",          [] (Chart&) {},                                                              1.0f },
        { "twice the pixels",     [] (Chart&) {},                                                              2.0f },
        { "a scale between",      [] (Chart&) {},                                                              1.5f },
        { "a new frame colour",   [] (Chart& c) { c.setColour (StyleSheet::buttonColourId, juce::Colour (0xFFF08030)); }, 1.0f },
        { "a new text colour",    [] (Chart& c) { c.setColour (StyleSheet::textColourId, juce::Colour (0xFFF0F080)); },   1.0f },
        { "a new place",          [] (Chart& c) { c.setTopLeftPosition (700, 600); },                          1.0f },
        { "a new size",           [] (Chart& c) { c.setSize (150, 90); },                                      1.0f },
        { "twice the pixels again", [] (Chart&) {},                                                            2.0f },
    };

    for (auto* c : { &viaPicture, &direct })
    {
        c->setColour (StyleSheet::textColourId, juce::Colour (0xFF80F0F0));
        c->setBounds (100, 50, 120, 100);
    }

    juce::Image previous;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change (viaPicture);
        step.change (direct);
        ++paints;

        const auto drawn = renderComponent (viaPicture, step.scale);
        const auto expected = renderComponent (direct, step.scale);
        EXPECT_LE (largestDifference (drawn, expected), 2);

        // The change shows below the top rows, where nothing underneath changes.
        if (juce::String (step.what).startsWith ("a new") && previous.getBounds() == drawn.getBounds())
        {
            const juce::Rectangle<int> still (0, 30, drawn.getWidth(), drawn.getHeight() - 30);
            EXPECT_GT (largestDifference (drawn.getClippedImage (still), previous.getClippedImage (still)), 3);
        }

        previous = drawn;
    }
}

TEST_F (ChartHelpersTest, AVerticalLineFilledAsARectangleMatchesTheDrawnLine)
{
    // The reference is JUCE's own drawLine (a path). The rectangle must give the same pixels
    // wherever the bar covers a whole pixel, and at most a level or two of difference on the
    // partly covered ones along its edges: at whole and fractional places, thicknesses and
    // scales, with a colour and a gradient, through a clip of rectangles (a window's repaint)
    // and one cut by a path (a reduced clip). JUCE rasterises a rectangle's partly covered rows
    // at its ends one unit of coverage apart from a path's, and, with a colour through a clip of
    // rectangles, its partly covered columns on either side too.
    const struct { float x, y1, y2, thickness, scale; } lines[] = {
        { 10.0f, 40.0f, 5.0f, 4.0f, 1.0f },      // whole pixels: no partly covered pixel
        { 10.5f, 40.0f, 7.3f, 19.0f, 1.0f },     // a meter's bar: from the bottom up to a fraction
        { 10.25f, 12.7f, 14.7f, 20.0f, 1.0f },   // a hold mark: two rows, both ends inside pixels
        { 12.0f, 5.0f, 31.45f, 10.0f, 1.0f },    // the envelope bar: downwards
        { 9.6f, 3.1f, 3.4f, 6.3f, 1.0f },        // both ends inside one row
        { 10.5f, 40.0f, 7.3f, 19.0f, 2.0f },
        { 10.25f, 12.7f, 14.7f, 20.0f, 2.0f },
        { 10.5f, 40.0f, 7.3f, 19.0f, 1.5f },
        { 10.25f, 12.7f, 14.7f, 20.0f, 1.25f },
        { 7.0f, 20.0f, 30.0f, 0.6f, 1.0f },      // thinner than a pixel
        { 7.0f, 20.0f, 30.0f, 0.0f, 1.0f },      // nothing at all
        { 7.0f, 20.0f, 30.0f, -1.5f, 1.5f },     // a meter narrower than two pixels
    };

    juce::ColourGradient gradient (juce::Colour (0x00106010), 0.0f, 40.0f, juce::Colour (0xFFF02020), 0.0f, 0.0f, false);
    gradient.addColour (0.5, juce::Colour (0xFFE0E020));

    const auto under = juce::Colour (0xFF303848);
    const auto tolerance = 2;

    for (const auto& line : lines)
        for (const auto useGradient : { false, true })
            for (const auto clipByPath : { false, true })
            {
                SCOPED_TRACE (juce::String (line.x) + " " + juce::String (line.y1) + ".." + juce::String (line.y2) + " x"
                              + juce::String (line.thickness) + " at " + juce::String (line.scale)
                              + (useGradient ? " gradient" : " colour") + (clipByPath ? " path clip" : ""));
                const auto size = (int) std::ceil (48.0f * line.scale);
                const auto draw = [&] (bool asRectangle)
                {
                    return renderWith (size, size, [&] (juce::Graphics& g)
                    {
                        g.fillAll (under);
                        g.addTransform (juce::AffineTransform::scale (line.scale));

                        if (clipByPath)
                        {
                            juce::Path clip;
                            clip.addEllipse (0.0f, 0.0f, 48.0f, 48.0f);
                            g.reduceClipRegion (clip);
                        }

                        if (useGradient)
                            g.setGradientFill (gradient);
                        else
                            g.setColour (juce::Colour (0xC0E0A040));

                        if (asRectangle)
                            fillVerticalLine (g, line.x, line.y1, line.y2, line.thickness);
                        else
                            g.drawLine (line.x, line.y1, line.x, line.y2, line.thickness);
                    });
                };

                const auto expected = draw (false), drawn = draw (true);

                // In device pixels: the ones the bar covers whole.
                const auto halfWidth = std::abs (line.thickness) * 0.5f;
                const auto bar = juce::Rectangle<float>::leftTopRightBottom (line.x - halfWidth, juce::jmin (line.y1, line.y2),
                                                                             line.x + halfWidth, juce::jmax (line.y1, line.y2))
                                     .transformedBy (juce::AffineTransform::scale (line.scale));
                const auto isCoveredWhole = [&] (int x, int y)
                {
                    return (float) x >= bar.getX() && (float) (x + 1) <= bar.getRight()
                        && (float) y >= bar.getY() && (float) (y + 1) <= bar.getBottom();
                };
                auto differing = 0;

                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                    {
                        const auto a = drawn.getPixelAt (x, y), b = expected.getPixelAt (x, y);

                        if (a == b)
                            continue;

                        ++differing;
                        EXPECT_FALSE (isCoveredWhole (x, y)) << "pixel " << x << ", " << y << " inside the bar";
                        EXPECT_TRUE (isNear (a, b, tolerance)) << "pixel " << x << ", " << y << ": "
                                                               << a.toDisplayString (true) << " against " << b.toDisplayString (true);
                    }

                // The table's bars are drawn at all (but the one of no thickness), so the
                // comparison compares something.
                EXPECT_EQ (sameImage (expected, renderWith (size, size, [&] (juce::Graphics& g) { g.fillAll (under); })),
                           line.thickness == 0.0f);
                EXPECT_LE (differing, 2 * (int) std::ceil (bar.getWidth() + bar.getHeight() + 4.0f));
            }
}
