#include "ChartHelpers.h"
#include <cstring>
#include "ui/MonitorAreas.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"
#include "ui/WindowRenderer.h"

void drawSectionHeader (juce::Graphics& g, juce::Component& comp, juce::String title, juce::Rectangle<float> r)
{
    g.setGradientFill (juce::ColourGradient (comp.findColour (StyleSheet::buttonColourId), r.getCentreX(), r.getY(),
                                             comp.findColour (StyleSheet::panelColourId), r.getX(), r.getY(), true));
    g.fillRect (r);

    g.setColour (comp.findColour (StyleSheet::translucentTextColourId));
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), "Italic", 10.0f));
    g.drawText (title.toUpperCase(), juce::Rectangle<int> ((int) r.getX(), (int) r.getY(), (int) r.getWidth(), (int) r.getHeight()),
                juce::Justification::centred, true);

    g.setColour (comp.findColour (StyleSheet::textColourId).withAlpha (0.5f));
    g.drawLine (r.getX(), r.getBottom(), r.getRight(), r.getBottom(), 1.0f);
}

juce::AffineTransform getChartPanelTransform (juce::Rectangle<float> curveBounds, int width, int height)
{
    if (curveBounds.getWidth() <= 0.0f || curveBounds.getHeight() <= 0.0f)
        return juce::AffineTransform::translation (chartPanelMargin - curveBounds.getX(), chartPanelMargin - curveBounds.getY());

    const auto sx = ((float) width - 2.0f * chartPanelMargin) / curveBounds.getWidth();
    const auto sy = ((float) height - 2.0f * chartPanelMargin) / curveBounds.getHeight();

    return juce::AffineTransform::translation (-curveBounds.getX(), -curveBounds.getY())
             .scaled (sx, sy)
             .translated (chartPanelMargin, chartPanelMargin);
}

namespace
{
    void fillChartBackground (juce::Graphics& g, juce::Component& comp)
    {
        g.setColour (comp.findColour (StyleSheet::deepBackgroundColourId));
        g.fillRect (0, 0, comp.getWidth(), comp.getHeight());
    }

    /** The outline Graphics::strokePath fills for the curve stretched into the chart's margin, at
        this pixel scale (the stroke's accuracy follows it). */
    juce::Path getCurveStroke (juce::Component& comp, juce::Path curve, float pixelScale)
    {
        curve.applyTransform (getChartPanelTransform (curve.getBounds(), comp.getWidth(), comp.getHeight()));
        juce::Path stroke;
        juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createStrokedPath (stroke, curve, {}, pixelScale);
        return stroke;
    }

    void fillCurveStroke (juce::Graphics& g, juce::Component& comp, const juce::Path& stroke)
    {
        const auto w = comp.getWidth(), h = comp.getHeight();
        const auto background = comp.findColour (StyleSheet::deepBackgroundColourId);

        // Half a turn of brightness away from the background: light on a dark chart, dark on a light one.
        const auto cA = background.withBrightness (std::fmod (background.getBrightness() + 0.5f, 1.0f));
        const auto cB = cA.withRotatedHue (0.2f).withAlpha (0.2f);

        juce::ColourGradient gradient (cA, (float) w * 0.5f, (float) h * 0.5f, cB, 0.0f, 0.0f, true);
        gradient.addColour (0.7, cA.withAlpha (0.8f));
        g.setGradientFill (gradient);
        g.fillPath (stroke);
    }

    /** Whether an edge table covers any pixel at all. */
    struct AnyCoverage
    {
        bool found = false;

        void setEdgeTableYPos (int) noexcept                    {}
        void handleEdgeTablePixel (int, int level) noexcept     { found = found || level > 0; }
        void handleEdgeTablePixelFull (int) noexcept            { found = true; }
        void handleEdgeTableLine (int, int n, int level) noexcept { found = found || (n > 0 && level > 0); }
        void handleEdgeTableLineFull (int, int n) noexcept      { found = found || n > 0; }
    };

    /** Whether a path filled through transform covers any of these pixels. */
    bool touches (const juce::Path& path, const juce::AffineTransform& transform, const juce::RectangleList<int>& pixels)
    {
        if (pixels.isEmpty())
            return false;

        juce::EdgeTable covered (pixels.getBounds(), path, transform);
        covered.clipToEdgeTable (juce::EdgeTable (pixels));
        AnyCoverage any;
        covered.iterate (any);
        return any.found;
    }
}

void drawChartPanel (juce::Graphics& g, juce::Component& comp, juce::Path curve)
{
    if (comp.getWidth() < 20)
        return;

    fillChartBackground (g, comp);
    fillCurveStroke (g, comp, getCurveStroke (comp, std::move (curve), g.getInternalContext().getPhysicalPixelScaleFactor()));
    drawPanelFrame (g, comp);
}

void ChartPanelPicture::draw (juce::Graphics& g, juce::Component& comp, const juce::Path& curve,
                              const std::function<void (juce::Graphics&)>& drawOver, juce::uint64 overKey)
{
    const auto w = comp.getWidth(), h = comp.getHeight();
    const auto s = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (w < 20 || s != std::floor (s) || s < 1.0f)
    {
        drawChartPanel (g, comp, curve);

        if (drawOver != nullptr)
            drawOver (g);

        return;
    }

    const std::array<juce::uint32, 2> now { comp.findColour (StyleSheet::deepBackgroundColourId).getARGB(),
                                            comp.findColour (StyleSheet::textColourId).getARGB() };
    const auto pw = juce::roundToInt ((float) w * s), ph = juce::roundToInt ((float) h * s);
    const auto toPixels = juce::AffineTransform::scale (s);

    if (ground.getWidth() != pw || ground.getHeight() != ph || s != scale || now != colours)
    {
        scale = s;
        colours = now;
        drawnCurve.reset();

        const auto format = juce::Colour (now[0]).isOpaque() ? juce::Image::RGB : juce::Image::ARGB;
        ground = juce::Image (format, pw, ph, true);
        juce::Graphics gg (ground);
        gg.addTransform (toPixels);
        fillChartBackground (gg, comp);
        drawPanelFrame (gg, comp);

        // The pixels the frame blends anything into, row by row (drawn alone on a transparent
        // picture, the ones it leaves at zero are the ones it leaves alone).
        juce::Image frameAlone (juce::Image::ARGB, pw, ph, true);
        {
            juce::Graphics fg (frameAlone);
            fg.addTransform (toPixels);
            drawPanelFrame (fg, comp);
        }

        framePixels.clear();
        const juce::Image::BitmapData frameData (frameAlone, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < ph; ++y)
        {
            int first = pw, last = -1;

            for (int x = 0; x < pw; ++x)
                if (frameData.getPixelColour (x, y).getAlpha() > 0)
                {
                    first = juce::jmin (first, x);
                    last = x;
                }

            // Two pixels to spare on every side: the test whether the curve reaches the frame
            // need not agree with the renderer to the last edge, and the pixels along the clip's
            // edge are ones the frame leaves alone.
            if (last >= first)
                framePixels.add (juce::Rectangle<int> (first, y, last - first + 1, 1).expanded (2).getIntersection (ground.getBounds()));
        }

        framePixels.consolidate();

        if (picture.getFormat() != format || picture.getBounds() != ground.getBounds())
            picture = juce::Image (format, pw, ph, false);
    }

    if (! drawnCurve.has_value() || curve != *drawnCurve || overKey != drawnOverKey)
    {
        drawnCurve = curve;
        drawnOverKey = overKey;

        {
            // The kept ground (background and panel frame) into the kept storage.
            const juce::Image::BitmapData from (ground, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData to (picture, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < ph; ++y)
                std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (pw * from.pixelStride));
        }

        // The frame lies over the curve: where the curve crosses it, the background is put back
        // under the curve, and the frame drawn again over it.
        const auto stroke = getCurveStroke (comp, curve, s);
        const auto throughFrame = touches (stroke, toPixels, framePixels);

        if (throughFrame)
            for (const auto& r : framePixels)
                picture.clear (r, juce::Colour (colours[0]));

        juce::Graphics pg (picture);

        {
            juce::Graphics::ScopedSaveState state (pg);
            pg.addTransform (toPixels);
            fillCurveStroke (pg, comp, stroke);
        }

        // Only the frame is clipped: a clip's edge can change the coverage of the pixels along
        // it, and those are pixels the frame leaves alone.
        if (throughFrame)
        {
            juce::Graphics::ScopedSaveState state (pg);
            pg.reduceClipRegion (framePixels);
            pg.addTransform (toPixels);
            drawPanelFrame (pg, comp);
        }

        if (drawOver != nullptr)
        {
            pg.addTransform (toPixels);
            drawOver (pg);
        }
    }

    // An image is drawn at the opacity of the colour set last.
    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);

    if (s == 1.0f)
    {
        if (! WindowRenderer::drawImageAt (g, picture, 0, 0))
            g.drawImageAt (picture, 0, 0);
    }
    else
    {
        g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / s));
    }
}

void ChartOverlayPicture::draw (juce::Graphics& g, juce::Component& comp, const Key& key,
                                const std::function<void (juce::Graphics&)>& drawOverlay)
{
    const auto w = comp.getWidth(), h = comp.getHeight();
    const auto s = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (w <= 0 || h <= 0 || s != std::floor (s) || s < 1.0f)
    {
        drawOverlay (g);
        return;
    }

    const auto pw = juce::roundToInt ((float) w * s), ph = juce::roundToInt ((float) h * s);

    if (picture.getWidth() != pw || picture.getHeight() != ph || s != scale || key != drawnKey)
    {
        scale = s;
        drawnKey = key;

        if (picture.getWidth() != pw || picture.getHeight() != ph)
            picture = juce::Image (juce::Image::ARGB, pw, ph, true);
        else
            picture.clear (picture.getBounds());

        {
            juce::Graphics og (picture);
            og.addTransform (juce::AffineTransform::scale (s));
            drawOverlay (og);
        }

        // The parts of the picture that hold anything, as a few rectangles of device pixels:
        // runs of a row closer than a few pixels joined, and their ends rounded out to 8 pixels so
        // that rows of the same shape make one rectangle. Blending the transparent pixels they
        // take in changes nothing; the rest of the picture is never blended at all.
        juce::RectangleList<int> covered;
        const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
        constexpr int join = 8;

        for (int y = 0; y < ph; ++y)
        {
            int runStart = -1, runEnd = -1;

            const auto addRun = [&]
            {
                if (runStart >= 0)
                    covered.add (juce::Rectangle<int>::leftTopRightBottom (runStart / join * join, y,
                                                                         juce::jmin (pw, (runEnd + join - 1) / join * join), y + 1));
            };

            for (int x = 0; x < pw; ++x)
            {
                if (data.getPixelColour (x, y).getAlpha() == 0)
                    continue;

                if (runStart >= 0 && x - runEnd < join)
                {
                    runEnd = x + 1;
                    continue;
                }

                addRun();
                runStart = x;
                runEnd = x + 1;
            }

            addRun();
        }

        covered.consolidate();
        pieces.clear();

        for (const auto& r : covered)
            pieces.push_back ({ r, picture.getClippedImage (r) });
    }

    // Each piece is copied onto whole device pixels: no clip region to build, no resampling. An
    // image is drawn at the opacity of the colour set last: whatever the chart drew before.
    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);

    for (const auto& piece : pieces)
    {
        if (s == 1.0f)
        {
            if (! WindowRenderer::drawImageAt (g, piece.image, piece.pixels.getX(), piece.pixels.getY()))
                g.drawImageAt (piece.image, piece.pixels.getX(), piece.pixels.getY());
        }
        else
            g.drawImageTransformed (piece.image, juce::AffineTransform::translation ((float) piece.pixels.getX(), (float) piece.pixels.getY())
                                                     .scaled (1.0f / s));
    }
}

float getChartFrameDepth (int width, int height) noexcept
{
    return juce::jlimit (2.0f, 5.32f, (float) juce::jmin (width, height) / 25.0f);
}

void drawChartFrame (juce::Graphics& g, juce::Component& comp, juce::Colour colour)
{
    if (colour == juce::Colours::transparentBlack)
        colour = comp.findColour (StyleSheet::buttonColourId);

    const auto w = (float) comp.getWidth(), h = (float) comp.getHeight();
    const auto t = getChartFrameDepth (comp.getWidth(), comp.getHeight());

    // The light: from the chart's place on the screen towards the top centre of its monitor.
    // MonitorAreas answers a stand-in display when there is none, where JUCE's own
    // getParentMonitorArea would read through a null display.
    const auto centre = comp.getScreenBounds().toFloat().getCentre();
    const auto monitorCentreX = (float) MonitorAreas::getUserAreaFor (comp).getCentreX();
    const auto angle = std::atan2 (centre.x - monitorCentreX, -centre.y) + juce::MathConstants<float>::pi;
    const auto s = std::sin (angle), k = std::cos (angle);

    const auto fillSide = [&] (std::initializer_list<juce::Point<float>> corners, juce::Point<float> from,
                               juce::Point<float> to, float factor)
    {
        const auto edge = colour.withBrightness (juce::jmin (1.0f, colour.getBrightness() * factor));
        juce::ColourGradient gradient (edge, from, colour.withAlpha (0.0f), to, false);
        gradient.addColour (0.6, edge);

        juce::Path side;
        auto point = corners.begin();
        side.startNewSubPath (*point);

        while (++point != corners.end())
            side.lineTo (*point);

        side.closeSubPath();
        g.setGradientFill (gradient);
        g.fillPath (side);
    };

    fillSide ({ { 0, 0 }, { t, t }, { w - t, t }, { w, 0 } },         { 0, 0 }, { 0, t },     0.6f - 0.4f * k);
    fillSide ({ { 0, h }, { t, h - t }, { w - t, h - t }, { w, h } }, { 0, h }, { 0, h - t }, 0.6f + 0.4f * k);
    fillSide ({ { w, 0 }, { w - t, t }, { w - t, h - t }, { w, h } }, { w, 0 }, { w - t, 0 }, 0.6f - 0.4f * s);
    fillSide ({ { 0, 0 }, { t, t }, { t, h - t }, { 0, h } },         { 0, 0 }, { t, 0 },     0.6f + 0.4f * s);
}

void drawXYPadMarker (juce::Graphics& g, juce::Component& comp, float x, float y)
{
    const auto w = comp.getWidth(), h = comp.getHeight();

    if (w < 10 || h < 10)
        return;

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (1, 1, w - 2, h - 2);

    const auto centre = juce::Point<float> ((float) w * x, (float) h - (float) h * y);
    const auto dot = juce::Rectangle<float> (10.0f, 10.0f).withCentre (centre);
    const auto accent = comp.findColour (StyleSheet::accentColourId);

    g.setColour (accent.withAlpha ((juce::uint8) 0x99));
    g.fillEllipse (dot);
    g.setColour (accent);
    g.drawEllipse (dot, 1.3f);
}

void fillVerticalLine (juce::Graphics& g, float x, float y1, float y2, float thickness)
{
    // The corners as Path::addLineSegment works them out (the same arithmetic, so the same
    // floats), which is what drawLine fills.
    const juce::Line<float> line (x, y1, x, y2);
    const auto half = thickness * 0.5f;
    const auto a = line.getPointAlongLine (0.0f, half), b = line.getPointAlongLine (0.0f, -half);
    const auto c = line.reversed().getPointAlongLine (0.0f, half);
    const auto area = juce::Rectangle<float>::leftTopRightBottom (juce::jmin (a.x, b.x), juce::jmin (a.y, c.y),
                                                                  juce::jmax (a.x, b.x), juce::jmax (a.y, c.y));

    if (! area.isEmpty())
        g.fillRect (area);
}

bool isOnAVisibleWindow (const juce::Component& comp)
{
    for (auto* c = &comp; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    return comp.getPeer() != nullptr;
}
