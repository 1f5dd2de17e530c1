/*
 * Draws each icon by appending sub-paths to the caller's path, leaving what is already there
 * untouched. Small helpers supply rectangles, ellipses, thick lines, frames and rings, and the
 * icon functions combine them with hand-placed points. Filled icons depend on winding: parts
 * turning the same way merge where they overlap, while addHole() turns a part round so that it
 * cancels the one beneath. In the arcs, angles are radians clockwise from twelve o'clock, and y
 * grows downwards.
 */
#include "IconOutlines.h"

namespace
{
    constexpr auto pi = juce::MathConstants<float>::pi;

    // Returned as a path of its own because addHole() mirrors a whole path about the centre of its
    // bounds; the same holds for ellipse().
    juce::Path rectangle (float x, float y, float w, float h)
    {
        juce::Path p;
        p.addRectangle (x, y, w, h);
        return p;
    }

    juce::Path ellipse (float x, float y, float w, float h)
    {
        juce::Path p;
        p.addEllipse (x, y, w, h);
        return p;
    }

    /** A rectangle frame: the rectangle with a hole thickness in from its edge. */
    void addFrame (juce::Path& path, juce::Rectangle<float> area, float thickness)
    {
        // The thickness must stay below half the shorter side for a hole to remain. The folder's
        // 24 by 16 area at (0, 3) with thickness 1.5 gets a hole of 21 by 13 at (1.5, 4.5).
        path.addRectangle (area);
        IconOutlines::addHole (path, rectangle (area.getX() + thickness, area.getY() + thickness,
                                                area.getWidth() - 2.0f * thickness,
                                                area.getHeight() - 2.0f * thickness));
    }

    void addLine (juce::Path& path, float x1, float y1, float x2, float y2, float thickness)
    {
        // Adds a filled bar with flat ends, half the thickness to either side of the line: x = 1
        // with thickness 2 covers 0 to 2. Its outline turns the same way whichever end comes
        // first, so crossing bars merge.
        path.addLineSegment ({ x1, y1, x2, y2 }, thickness);
    }
}

//==============================================================================
void IconOutlines::addHole (juce::Path& path, const juce::Path& shape)
{
    // A mirror image of a shape about its own centre line covers the same ground, turning the
    // other way round.
    const auto centreX = shape.getBounds().getCentreX();
    // Each x becomes 2 * centreX - x: the house door from 4.5 to 7.5 has its centre at 6, so its
    // two sides change places. This fits only shapes that are symmetric left to right, such as the
    // rectangles and ellipses used here; another shape would leave a mirrored hole.
    path.addPath (shape, juce::AffineTransform::scale (-1.0f, 1.0f).translated (2.0f * centreX, 0.0f));
}

void IconOutlines::addRing (juce::Path& path, juce::Rectangle<float> area, float thickness)
{
    // A 20-unit circle with thickness 3 leaves a 14-unit hole at (3, 3).
    path.addEllipse (area);
    addHole (path, ellipse (area.getX() + thickness, area.getY() + thickness,
                            area.getWidth() - 2.0f * thickness, area.getHeight() - 2.0f * thickness));
}

//==============================================================================
void IconOutlines::addPlayTriangle (juce::Path& path)
{
    path.addTriangle (0.0f, 0.0f, 0.0f, 40.0f, 35.0f, 20.0f);
}

void IconOutlines::addPowerSymbol (juce::Path& path)
{
    // The arc runs from 36 to 324 degrees, leaving a 72-degree gap at the top for the upright
    // line. Both parts are open lines, so they need a stroke to show as a symbol.
    path.addCentredArc (10.0f, 11.0f, 8.0f, 8.0f, 0.0f, pi * 0.2f, 2.0f * pi - pi * 0.2f, true);
    path.startNewSubPath (10.0f, 0.0f);
    path.lineTo (10.0f, 10.0f);
}

void IconOutlines::addDownloadArrow (juce::Path& path)
{
    // The numbers after the line are shaft thickness, head width and head length: the head takes
    // the last 7 of the 15 units, with its tip at y = 15.
    path.addArrow ({ 10.0f, 0.0f, 10.0f, 15.0f }, 3.0f, 9.0f, 7.0f);

    // The open tray.
    addLine (path, 1.0f, 11.0f, 1.0f, 20.0f, 2.0f);
    addLine (path, 0.0f, 19.0f, 20.0f, 19.0f, 2.0f);
    addLine (path, 19.0f, 20.0f, 19.0f, 11.0f, 2.0f);
}

void IconOutlines::addFolder (juce::Path& path)
{
    addFrame (path, { 0.0f, 3.0f, 24.0f, 16.0f }, 1.5f);

    // The tab on the top left.
    path.startNewSubPath (0.0f, 0.0f);
    // The tab reaches down to y = 3.5 while the frame starts at y = 3, so they overlap and no seam
    // shows. It runs clockwise like the frame; the other way round, the overlap would cancel out.
    path.lineTo (9.0f, 0.0f);
    path.lineTo (11.5f, 3.5f);
    path.lineTo (0.0f, 3.5f);
    path.closeSubPath();
}

void IconOutlines::addPlusSign (juce::Path& path, juce::Rectangle<float> box, float thickness)
{
    addLine (path, box.getCentreX(), box.getY(), box.getCentreX(), box.getBottom(), thickness);
    addLine (path, box.getX(), box.getCentreY(), box.getRight(), box.getCentreY(), thickness);
}

void IconOutlines::addSlashedCircle (juce::Path& path)
{
    addRing (path, { 0.0f, 0.0f, 20.0f, 20.0f }, 3.0f);
    // The ends lie about 9.2 from the centre, between the ring's radii of 7 and 10, so the slash
    // joins the ring without sticking out.
    addLine (path, 3.5f, 3.5f, 16.5f, 16.5f, 3.0f);
}

void IconOutlines::addOppositeArrows (juce::Path& path)
{
    // The heads are 7 wide, covering y from 2.5 to 9.5 and from 10.5 to 17.5, which keeps one unit
    // between the arrows.
    path.addArrow ({ 0.0f, 6.0f, 20.0f, 6.0f }, 1.5f, 7.0f, 6.0f);
    path.addArrow ({ 20.0f, 14.0f, 0.0f, 14.0f }, 1.5f, 7.0f, 6.0f);
}

void IconOutlines::addFramedSquare (juce::Path& path)
{
    addFrame (path, { 0.0f, 0.0f, 20.0f, 20.0f }, 2.0f);
    path.addRectangle (5.0f, 5.0f, 10.0f, 10.0f);
}

void IconOutlines::addListRows (juce::Path& path)
{
    for (auto y : { 3.0f, 10.0f, 17.0f })
    {
        addLine (path, 0.0f, y, 3.0f, y, 3.0f);
        addLine (path, 6.0f, y, 20.0f, y, 3.0f);
    }
}

void IconOutlines::addMenuBars (juce::Path& path)
{
    // A corner radius of 1.5 is half the bar height, so the ends are half circles.
    for (auto y : { 0.0f, 10.0f, 20.0f })
        path.addRoundedRectangle (0.0f, y, 25.0f, 3.0f, 1.5f);
}

void IconOutlines::addCardStack (juce::Path& path)
{
    path.addRectangle (0.0f, 10.0f, 20.0f, 20.0f);

    // Of the cards behind, only the top and right edges show.
    for (auto step : { 5.0f, 10.0f })
    {
        // The extra 0.75 is half the line thickness: it carries the top edge to the outer side of
        // the right edge and fills the corner. For step 5 the top runs from x = 5 to 25.75 at y =
        // 5, and the right edge down x = 25 to y = 25.
        addLine (path, step, 10.0f - step, 20.0f + step + 0.75f, 10.0f - step, 1.5f);
        addLine (path, 20.0f + step, 10.0f - step, 20.0f + step, 30.0f - step, 1.5f);
    }
}

void IconOutlines::addHouse (juce::Path& path)
{
    // Starts at the roof's peak and runs clockwise, which the door needs to cut through. The door
    // ends at y = 15, level with the bottom wall, so it is open below.
    path.startNewSubPath (6.0f, 0.0f);
    path.lineTo (12.0f, 6.0f);
    path.lineTo (10.5f, 6.0f);
    path.lineTo (10.5f, 15.0f);
    path.lineTo (1.5f, 15.0f);
    path.lineTo (1.5f, 6.0f);
    path.lineTo (0.0f, 6.0f);
    path.closeSubPath();

    addHole (path, rectangle (4.5f, 10.0f, 3.0f, 5.0f));   // the door
}

void IconOutlines::addPianoKeys (juce::Path& path)
{
    const auto keyWidth = 20.0f / 3.0f;

    addFrame (path, { 0.0f, 0.0f, 20.0f, 20.0f }, 1.5f);

    for (auto i : { 1, 2 })
    {
        // The dividers fall at about 6.67 and 13.33, and each short key is 4 wide, centred on its
        // divider.
        const auto x = keyWidth * (float) i;
        addLine (path, x, 0.0f, x, 20.0f, 1.2f);
        path.addRectangle (x - 2.0f, 0.0f, 4.0f, 12.0f);
    }
}

void IconOutlines::addGrid (juce::Path& path)
{
    // A rounded square of 15 cut by lines 0.5 thick at 5 and 10: nine tiles, the outer corners
    // rounded.
    const float edges[] = { 0.0f, 4.75f, 5.25f, 9.75f, 10.25f, 15.0f };

    for (int row = 0; row < 3; ++row)
    {
        for (int column = 0; column < 3; ++column)
        {
            // Even entries of edges start a tile and odd ones end it: column 1 runs from 5.25 to
            // 9.75. The flags round the top left, top right, bottom left and bottom right corners,
            // so only the four corner tiles get one each.
            const auto x = edges[2 * column], y = edges[2 * row];
            path.addRoundedRectangle (x, y, edges[2 * column + 1] - x, edges[2 * row + 1] - y, 2.0f, 2.0f,
                                      row == 0 && column == 0, row == 0 && column == 2,
                                      row == 2 && column == 0, row == 2 && column == 2);
        }
    }
}

void IconOutlines::addPadlock (juce::Path& path)
{
    path.addRoundedRectangle (0.0f, 12.0f, 20.0f, 20.0f, 3.0f);

    // The shackle: a half ring over the body.
    path.startNewSubPath (3.0f, 12.5f);
    // Passing false continues the same sub-path: out along radius 7, back along radius 4.5, giving
    // a band 2.5 thick that needs no separate hole. The legs end at y = 12.5, half a unit inside
    // the body.
    path.addCentredArc (10.0f, 12.0f, 7.0f, 7.0f, 0.0f, -0.5f * pi, 0.5f * pi, false);
    path.lineTo (17.0f, 12.5f);
    path.lineTo (14.5f, 12.5f);
    path.addCentredArc (10.0f, 12.0f, 4.5f, 4.5f, 0.0f, 0.5f * pi, -0.5f * pi, false);
    path.lineTo (5.5f, 12.5f);
    path.closeSubPath();

    addHole (path, ellipse (8.0f, 18.0f, 4.0f, 4.0f));   // the keyhole
}

void IconOutlines::addGlyph (juce::Path& path, const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    // The baseline is at y = 0, so the letters stand mostly at negative y, unlike the other icons;
    // scale by the path's bounds.
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);

    juce::Path glyphPath;
    glyphs.createPath (glyphPath);
    path.addPath (glyphPath);
}

void IconOutlines::addTick (juce::Path& path)
{
    addLine (path, 0.0f, 5.0f, 5.0f, 10.0f, 2.0f);
    addLine (path, 5.0f, 10.0f, 10.0f, 0.0f, 2.0f);
    path.addEllipse (4.0f, 9.0f, 2.0f, 2.0f);   // rounds the corner where the two strokes meet
}

void IconOutlines::addMagnifyingGlass (juce::Path& path)
{
    addRing (path, { 0.0f, 0.0f, 10.0f, 10.0f }, 1.5f);
    // The handle starts about 4.5 from the ring's centre, between its radii of 3.5 and 5, so its
    // flat end is hidden in the ring.
    addLine (path, 8.2f, 8.2f, 15.0f, 15.0f, 2.5f);
}

void IconOutlines::addCloud (juce::Path& path)
{
    // 24 wide and 15 high, on a flat bottom at y = 20.
    path.startNewSubPath (5.0f, 20.0f);
    // The three arcs form one outline: up the left side, over the middle, down the right. Their
    // ends differ in height, (5, 10) against (5, 12) for instance, and are joined by short lines
    // hidden in the shape.
    path.addCentredArc (5.0f, 15.0f, 5.0f, 5.0f, 0.0f, pi, 2.0f * pi, false);
    path.addCentredArc (12.0f, 12.0f, 7.0f, 7.0f, 0.0f, -0.5f * pi, 0.5f * pi, false);
    path.addCentredArc (19.0f, 15.0f, 5.0f, 5.0f, 0.0f, 0.0f, pi, false);
    path.closeSubPath();
}

void IconOutlines::addUser (juce::Path& path)
{
    path.addEllipse (6.0f, 0.0f, 8.0f, 9.0f);

    path.startNewSubPath (0.0f, 22.0f);
    // The shoulders are a half disc with its top at y = 12, three units below the head.
    path.addCentredArc (10.0f, 22.0f, 10.0f, 10.0f, 0.0f, -0.5f * pi, 0.5f * pi, false);
    path.closeSubPath();
}

void IconOutlines::addFaders (juce::Path& path)
{
    const float xs[] = { 2.5f, 7.5f, 12.5f, 17.5f };
    const float knobs[] = { 12.0f, 4.0f, 9.0f, 15.0f };

    for (int i = 0; i < 4; ++i)
    {
        addLine (path, xs[i], 0.0f, xs[i], 20.0f, 1.0f);
        // Each knob is 5 wide and centred on its track, so the four fill the width of 20 edge to
        // edge; knobs holds their top edges.
        path.addRoundedRectangle (xs[i] - 2.5f, knobs[i], 5.0f, 3.0f, 1.0f);
    }
}

void IconOutlines::addRandomWave (juce::Path& path, juce::Random& random)
{
    // Built apart from path, as the scaling below would otherwise stretch shapes already in it.
    juce::Path wave;
    wave.startNewSubPath (0.0f, 0.0f);

    for (int j = 0; j < 40; ++j)
        wave.lineTo ((float) j, random.nextFloat() * 200.0f - 100.0f);

    wave.lineTo (41.0f, 0.0f);
    // Width and height are stretched separately, so the highest and lowest points touch the 200 by
    // 100 box whatever values were drawn. Each call takes 40 values from random.
    wave.scaleToFit (0.0f, 0.0f, 200.0f, 100.0f, false);
    path.addPath (wave);
}

void IconOutlines::addSineWave (juce::Path& path)
{
    // A little over one cycle through 20 points, drawn as a line 1.5 thick.
    juce::Path wave;

    for (int x = 0; x < 20; ++x)
    {
        // One cycle is 16 units: the crest is at x = 4 (y = 0), the trough at x = 12 (y = 20). The
        // sine is subtracted because y grows downwards.
        const auto y = 10.0f - 10.0f * std::sin (2.0f * pi * (float) x / 16.0f);

        if (x == 0)
            wave.startNewSubPath (0.0f, y);
        else
            wave.lineTo ((float) x, y);
    }

    // The open line is turned into its stroked outline, so the icon can be filled like the others.
    juce::Path outline;
    juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (outline, wave);
    path.addPath (outline);
}

void IconOutlines::addSquare (juce::Path& path)
{
    path.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
}

void IconOutlines::addCog (juce::Path& path)
{
    // Five teeth reaching radius 10, the gaps between them down to radius 7, and a hub hole.
    constexpr float cx = 10.0f, cy = 10.0f, inner = 7.0f, outer = 10.0f;
    // Half angles of a tooth in radians, at the inner and outer radius. Teeth are about 1.257
    // apart, so toothBase must stay below 0.628 or neighbours would run into each other.
    constexpr float toothBase = 0.38f, toothTop = 0.25f;

    const auto point = [] (float radius, float angle)
    {
        // Measures angles clockwise from the top as addCentredArc() does, so the arcs meet the
        // tooth corners and the first tooth points straight up.
        return juce::Point<float> (cx, cy).getPointOnCircumference (radius, angle);
    };

    for (int k = 0; k < 5; ++k)
    {
        const auto centre = 2.0f * pi * (float) k / 5.0f;
        const auto next = 2.0f * pi * (float) (k + 1) / 5.0f;

        if (k == 0)
            path.startNewSubPath (point (inner, centre - toothBase));
        else
            path.lineTo (point (inner, centre - toothBase));

        path.lineTo (point (outer, centre - toothTop));
        path.lineTo (point (outer, centre + toothTop));
        path.lineTo (point (inner, centre + toothBase));
        // Follows the inner circle to the next tooth's base. After the fifth tooth it ends where
        // the outline began, ready to be closed.
        path.addCentredArc (cx, cy, inner, inner, 0.0f, centre + toothBase, next - toothBase, false);
    }

    path.closeSubPath();
    addHole (path, ellipse (cx - 2.5f, cy - 2.5f, 5.0f, 5.0f));
}

//==============================================================================
void IconOutlines::addLowPassCurve (juce::Path& path)
{
    path.startNewSubPath (0.0f, 6.0f);
    path.lineTo (18.0f, 6.0f);
    // Control points level with the curve's ends keep the joins smooth: flat at y = 6, up to a
    // hump at y = 2, then down to y = 20.
    path.cubicTo (23.0f, 6.0f, 25.0f, 2.0f, 28.0f, 2.0f);
    path.cubicTo (31.0f, 2.0f, 32.0f, 10.0f, 36.0f, 20.0f);
}

void IconOutlines::addLowShelfCurve (juce::Path& path)
{
    path.startNewSubPath (0.0f, 5.0f);
    path.lineTo (12.0f, 5.0f);
    // Both control points sit at x = 20, halfway across, so the step from y = 5 to 15 is even and
    // passes through (20, 10).
    path.cubicTo (20.0f, 5.0f, 20.0f, 15.0f, 28.0f, 15.0f);
    path.lineTo (40.0f, 15.0f);
}

void IconOutlines::addBandPassCurve (juce::Path& path)
{
    path.startNewSubPath (0.0f, 25.0f);
    path.lineTo (10.0f, 25.0f);
    // The two halves mirror each other about x = 20: 10 pairs with 30 and 16 with 24. Change them
    // together to keep the peak symmetric.
    path.cubicTo (16.0f, 25.0f, 16.0f, 5.0f, 20.0f, 5.0f);
    path.cubicTo (24.0f, 5.0f, 24.0f, 25.0f, 30.0f, 25.0f);
    path.lineTo (40.0f, 25.0f);
}

void IconOutlines::addBandShelfCurve (juce::Path& path)
{
    path.startNewSubPath (0.0f, 15.0f);
    path.lineTo (16.0f, 15.0f);
    // The same mirrored pair about x = 20, but 8 units wide instead of 20 and rising 10 instead of
    // 20.
    path.cubicTo (18.0f, 15.0f, 18.0f, 5.0f, 20.0f, 5.0f);
    path.cubicTo (22.0f, 5.0f, 22.0f, 15.0f, 24.0f, 15.0f);
    path.lineTo (40.0f, 15.0f);
}
