#include "ChartHelpers.h"
#include "ui/MonitorAreas.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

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

void drawChartPanel (juce::Graphics& g, juce::Component& comp, juce::Path curve)
{
    const auto w = comp.getWidth(), h = comp.getHeight();

    if (w < 20)
        return;

    const auto background = comp.findColour (StyleSheet::deepBackgroundColourId);
    g.setColour (background);
    g.fillRect (0, 0, w, h);

    curve.applyTransform (getChartPanelTransform (curve.getBounds(), w, h));

    // Half a turn of brightness away from the background: light on a dark chart, dark on a light one.
    const auto cA = background.withBrightness (std::fmod (background.getBrightness() + 0.5f, 1.0f));
    const auto cB = cA.withRotatedHue (0.2f).withAlpha (0.2f);

    juce::ColourGradient gradient (cA, (float) w * 0.5f, (float) h * 0.5f, cB, 0.0f, 0.0f, true);
    gradient.addColour (0.7, cA.withAlpha (0.8f));
    g.setGradientFill (gradient);
    g.strokePath (curve, juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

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

    if (picture.getWidth() != pw || picture.getHeight() != ph || s != scale || now != colours || curve != drawnCurve
         || overKey != drawnOverKey)
    {
        scale = s;
        colours = now;
        drawnCurve = curve;
        drawnOverKey = overKey;
        const auto opaque = juce::Colour (now[0]).isOpaque();
        picture = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB, pw, ph, true);
        juce::Graphics pg (picture);
        pg.addTransform (juce::AffineTransform::scale (s));
        drawChartPanel (pg, comp, curve);

        if (drawOver != nullptr)
            drawOver (pg);
    }

    if (s == 1.0f)
        g.drawImageAt (picture, 0, 0);
    else
        g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / s));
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

bool isOnAVisibleWindow (const juce::Component& comp)
{
    for (auto* c = &comp; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    return comp.getPeer() != nullptr;
}
