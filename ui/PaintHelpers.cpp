#include "PaintHelpers.h"
#include <cmath>
#include <limits>
#include "ColorShiftingComponent.h"
#include "StyleSheet.h"

namespace
{
    // Hue turns that grow with a width or a position: a 300 px wide view turns by 0.02.
    float hueDrift (float pixels)     { return pixels / 15000.0f; }
}

juce::Path getPanelFrameBand (float w, float h)
{
    // A band 12 px wide, 6 px in from the top and left edges, rounding off inside.
    juce::Path band;
    band.startNewSubPath (6.0f, h - 6.0f);
    band.lineTo (6.0f, 12.0f);
    band.quadraticTo (4.0f, 4.0f, 12.0f, 6.0f);
    band.lineTo (w - 6.0f, 6.0f);
    band.lineTo (w - 6.0f, 18.0f);
    band.lineTo (w / 3.0f, 18.0f);
    band.quadraticTo (12.0f, 12.0f, 18.0f, h / 3.0f);
    band.lineTo (18.0f, h - 6.0f);
    band.closeSubPath();
    return band;
}

void drawPanelFrame (juce::Graphics& g, juce::Component& c)
{
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    const auto sheen = findOwnOrLookColour (c, StyleSheet::textColourId).interpolatedWith (juce::Colours::white, 0.5f)
                                                              .withAlpha (0.1f);

    const auto band = getPanelFrameBand (w, h);

    // Each fill fades to nothing at its gradient's end, 6x + 24y = 612 (and 24x + 6y = 612): within
    // a hundred pixels of the corner along one edge and twenty-six along the other. Past that it
    // would only blend transparent pixels, all along the band; a rectangle around the corner is
    // the cheapest clip (a clip shaped like the gradient's visible part costs what it saves).
    for (const auto end : { juce::Point<float> (6.0f, 24.0f), juce::Point<float> (24.0f, 6.0f) })
    {
        const auto reach = end.getDotProduct (end);
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, 0, (int) std::ceil (reach / end.x) + 6, (int) std::ceil (reach / end.y) + 6);
        g.setGradientFill ({ sheen, 0.0f, 0.0f, sheen.withAlpha ((juce::uint8) 0), end.x, end.y, false });
        g.fillPath (band);
    }
}

juce::Path getVisiblePartOf (const juce::ColourGradient& gradient, juce::Rectangle<float> area)
{
    juce::Path part;
    const auto along = gradient.point2 - gradient.point1;
    const auto lengthSquared = along.getDotProduct (along);

    // Three pixels to spare, here and below: more than the renderer's colour table is coarse and
    // an edge's smoothing reaches (a clip's smoothed edge would dim a shape's own smoothed edge).
    constexpr auto margin = 3.0f;

    if (gradient.isRadial || lengthSquared <= 0.0f || gradient.getNumColours() == 0)
    {
        part.addRectangle (area.expanded (margin));
        return part;
    }

    // Where along the gradient (0 at point1, 1 at point2) anything shows: from the stop before
    // the first visible colour to the one after the last; beyond the ends the end colours go on.
    const auto last = gradient.getNumColours() - 1;
    auto first = -1, final = -1;

    for (int i = 0; i <= last; ++i)
    {
        if (gradient.getColour (i).getAlpha() != 0)
        {
            if (first < 0)
                first = i;

            final = i;
        }
    }

    if (first < 0)
        return part;

    // The positions of area's corners along the gradient and across it.
    const auto length = std::sqrt (lengthSquared);
    const juce::Point<float> across (-along.y / length, along.x / length);
    auto areaFrom = std::numeric_limits<float>::max(), areaTo = -areaFrom, side = 0.0f;

    for (const auto corner : { area.getTopLeft(), area.getTopRight(), area.getBottomLeft(), area.getBottomRight() })
    {
        const auto offset = corner - gradient.point1;
        const auto t = offset.getDotProduct (along) / lengthSquared;
        areaFrom = juce::jmin (areaFrom, t);
        areaTo = juce::jmax (areaTo, t);
        side = juce::jmax (side, std::abs (offset.getDotProduct (across)));
    }

    const auto spare = margin / length;
    const auto from = first == 0 ? areaFrom - spare : juce::jmax (areaFrom, (float) gradient.getColourPosition (first - 1)) - spare;
    const auto to = final == last ? areaTo + spare : juce::jmin (areaTo, (float) gradient.getColourPosition (final + 1)) + spare;

    if (from > to)
        return part;

    side += margin;
    const auto at = [&] (float t, float s) { return gradient.point1 + along * t + across * s; };
    const auto a = at (from, -side), b = at (to, -side), c = at (to, side), d = at (from, side);
    part.addQuadrilateral (a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y);
    return part;
}

void drawPanel (juce::Graphics& g, juce::Component& c)
{
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    const auto drift = hueDrift (w);

    const auto fillLeft = findOwnOrLookColour (c, StyleSheet::panelColourId);
    juce::ColourGradient gradient (fillLeft, 0.0f, 0.0f,
                                   fillLeft.withMultipliedBrightness (0.75f).withRotatedHue (drift), w, 0.0f,
                                   false);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto outlineLeft = findOwnOrLookColour (c, StyleSheet::foregroundColourId);
    gradient.clearColours();
    gradient.addColour (0.0, outlineLeft);
    gradient.addColour (1.0, outlineLeft.withRotatedHue (drift));
    g.setGradientFill (gradient);
    g.drawRoundedRectangle (0.0f, 0.0f, w, h, 4.0f, 1.0f);
}

void drawFramedBox (juce::Graphics& g, const juce::Rectangle<float>& box, juce::Colour colour)
{
    const auto x = box.getX(), w = box.getWidth(), h = box.getHeight();

    g.setColour (colour);
    g.fillRoundedRectangle (box.reduced (1.0f), 4.0f);

    const auto light = colour.withMultipliedBrightness (1.35f).withRotatedHue (hueDrift (x));
    const auto dark = colour.withMultipliedBrightness (0.75f).withRotatedHue (hueDrift (x + w));

    // The centre is a fraction of the box's size from the context's origin, wherever the box is.
    const juce::Point<float> centre (0.2f * w, 0.2f * h), edge (0.9f * w, 0.9f * h);

    g.setGradientFill ({ light, centre, dark, edge, true });
    g.drawRoundedRectangle (box.reduced (1.5f), 4.0f, 1.5f);

    g.setGradientFill ({ dark, centre, light, edge, true });
    g.drawRoundedRectangle (box.reduced (0.75f), 4.0f, 1.5f);
}

void drawHoverBackground (juce::Graphics& g, juce::Component& c)
{
    const auto w = c.getWidth(), h = c.getHeight();

    if (w < 8 || h < 8)
        return;

    const auto base = findOwnOrLookColour (c, StyleSheet::buttonColourId);
    auto inner = base.withMultipliedBrightness (0.5f);
    auto outer = base.withRotatedHue (hueDrift ((float) w));

    if (c.isMouseOverOrDragging (true))
    {
        inner = inner.withMultipliedBrightness (1.2f);
        outer = outer.withMultipliedBrightness (1.25f);
    }

    if (c.hasKeyboardFocus (true))
    {
        outer = outer.withMultipliedBrightness (1.5f);
        inner = inner.withMultipliedBrightness (1.4f);
    }

    g.setGradientFill ({ inner, 0.0f, 0.0f, outer, (float) w, 2.0f * (float) h / 3.0f, true });
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f), 1.0f);
}

bool isLightScheme()
{
    const auto& look = juce::LookAndFeel::getDefaultLookAndFeel();

    return look.isColourSpecified (StyleSheet::schemeColourId)
        && look.findColour (StyleSheet::schemeColourId).getBrightness() >= 0.5f;
}

bool isPasswordLabel (const juce::Component& c)
{
    return c.getName().containsIgnoreCase ("password");
}

juce::String labelTextAsShown (const juce::Label& label)
{
    const auto text = label.getText();

    // Only the form knows whether a text is its own: a typed "password" is a password too.
    if (isPasswordLabel (label) && ! (bool) label.getProperties()[labelShowsPlaceholderProperty])
        return juce::String::repeatedString ("*", text.length());

    return text;
}
