#include "SectorFill.h"
#include <cmath>
#include <optional>
#include "WindowRenderer.h"

void CoverageMask::clear()
{
    bounds = {};
    levels.clear();
    rows.clear();
}

void CoverageMask::setPath (const juce::Path& path)
{
    clear();
    const auto area = path.getBounds().getSmallestIntegerContainer().expanded (1);

    if (area.isEmpty())
        return;

    const juce::EdgeTable table (area, path, {});
    bounds = area;
    levels.assign ((size_t) (bounds.getWidth() * bounds.getHeight()), 0);
    rows.assign ((size_t) bounds.getHeight(), {});

    // The levels exactly as a fill hands them to its pixels.
    struct Writer
    {
        CoverageMask& mask;
        juce::uint8* line = nullptr;

        void setEdgeTableYPos (int y) noexcept
        {
            line = mask.levels.data() + (size_t) ((y - mask.bounds.getY()) * mask.bounds.getWidth()) - mask.bounds.getX();
        }

        void handleEdgeTablePixel (int x, int level) const noexcept      { line[x] = (juce::uint8) juce::jmin (255, level); }
        void handleEdgeTablePixelFull (int x) const noexcept             { line[x] = 255; }
        void handleEdgeTableLine (int x, int width, int level) const noexcept
        {
            std::fill (line + x, line + x + width, (juce::uint8) juce::jmin (255, level));
        }
        void handleEdgeTableLineFull (int x, int width) const noexcept   { std::fill (line + x, line + x + width, (juce::uint8) 255); }
    };

    Writer writer { *this };
    table.iterate (writer);

    for (int row = 0; row < bounds.getHeight(); ++row)
    {
        const auto* line = levels.data() + (size_t) (row * bounds.getWidth());
        rows[(size_t) row] = findRow (bounds.getX(), bounds.getWidth(), [line] (int i) { return line[i] != 0; });
    }
}

//==============================================================================
Wedge::Edge::Edge (juce::Point<float> n) noexcept
    : normal (n)
{
    // A unit square's share on one side of a line, by the line's distance s from its centre:
    // a corner's triangle (quadratic in s) where the line cuts two neighbouring sides, linear in
    // between where it cuts two opposite ones.
    const auto a = std::abs (n.x), b = std::abs (n.y);
    const auto big = juce::jmax (a, b), small = juce::jmin (a, b);
    half = 0.5f * (big + small);
    invBig = 1.0f / big;

    if (small < 1.0e-6f)
    {
        flat = half;
        invTwoBigSmall = 0.0f;
    }
    else
    {
        flat = 0.5f * (big - small);
        invTwoBigSmall = 0.5f / (big * small);
    }
}

float Wedge::Edge::coverNear (float s) const noexcept
{
    if (s > flat)
    {
        const auto u = half - s;
        return 1.0f - u * u * invTwoBigSmall;
    }

    if (s < -flat)
    {
        const auto u = s + half;
        return u * u * invTwoBigSmall;
    }

    return 0.5f + s * invBig;
}

Wedge::Wedge (juce::Point<float> c, float f, float t) noexcept
    : centre (c), from (f), to (t)
{
    const auto span = t - f;
    using juce::MathConstants;

    if (! (span > 0.0f))
    {
        kind = Kind::empty;
        return;
    }

    if (span >= MathConstants<float>::twoPi)
    {
        kind = Kind::whole;
        return;
    }

    // The side of angles above `from` (towards (cos from, sin from) on the screen, where y grows
    // downwards) and the side below `to`.
    first = Edge ({ std::cos (f), std::sin (f) });
    last = Edge ({ -std::cos (t), -std::sin (t) });
    const auto quarter = MathConstants<float>::halfPi;
    kind = span <= quarter ? Kind::thin
         : span <= 2.0f * quarter ? Kind::narrow
         : span < 3.0f * quarter ? Kind::wide
         : Kind::thick;
}

juce::Rectangle<int> Wedge::getBounds (float innerRadius, float outerRadius) const noexcept
{
    if (kind == Kind::empty)
        return {};

    const auto pointAt = [this] (float radius, float angle)
    {
        return centre.getPointOnCircumference (radius, angle);
    };

    if (kind == Kind::whole)
        return juce::Rectangle<float> (2.0f * outerRadius, 2.0f * outerRadius).withCentre (centre)
                   .getSmallestIntegerContainer().expanded (1);

    // The points where the wedge's edges meet the two circles, and where the outer arc reaches
    // furthest: where it passes twelve, three, six or nine o'clock. (Kept as corners: a union
    // of rectangles ignores a rectangle of no size.)
    auto left = centre.x, right = centre.x, top = centre.y, bottom = centre.y;
    auto first = true;

    const auto add = [&] (juce::Point<float> p)
    {
        left = first ? p.x : juce::jmin (left, p.x);
        right = first ? p.x : juce::jmax (right, p.x);
        top = first ? p.y : juce::jmin (top, p.y);
        bottom = first ? p.y : juce::jmax (bottom, p.y);
        first = false;
    };

    for (const auto radius : { innerRadius, outerRadius })
    {
        add (pointAt (radius, from));
        add (pointAt (radius, to));
    }

    const auto quarter = juce::MathConstants<float>::halfPi;

    for (auto k = std::ceil (from / quarter); k * quarter <= to; k += 1.0f)
        add (pointAt (outerRadius, k * quarter));

    return juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom).getSmallestIntegerContainer().expanded (1);
}

//==============================================================================
void GradientColumns::set (const juce::ColourGradient& gradient, juce::Point<int> origin, juce::Range<int> columns)
{
    // What the software renderer does for a gradient fill through a translation: the points
    // moved to the device and half a pixel back, a table of three entries per pixel of length,
    // and the column's index in 20.12 fixed point.
    jassert (! gradient.isRadial && gradient.point1.y == gradient.point2.y);
    const auto toDevice = juce::AffineTransform::translation ((float) origin.x, (float) origin.y).translated (-0.5f, -0.5f);
    const auto p1 = gradient.point1.transformedBy (toDevice), p2 = gradient.point2.transformedBy (toDevice);

    auto entries = juce::jlimit (1, juce::jmax (1, (gradient.getNumColours() - 1) << 8), 3 * (int) p1.getDistanceFrom (p2));
    entries = juce::jmin (entries, (int) table.size());
    gradient.createLookupTable (table.data(), entries);

    const auto last = entries - 1;
    const auto scale = juce::roundToInt ((double) ((juce::int64) last << 12) / (double) (p2.x - p1.x));
    const auto start = juce::roundToInt (p1.x * (float) scale);

    firstColumn = columns.getStart();
    colours.resize ((size_t) juce::jmax (0, columns.getLength()));

    for (auto x = columns.getStart(); x < columns.getEnd(); ++x)
        colours[(size_t) (x - firstColumn)] = table[(size_t) juce::jlimit (0, last, ((x + origin.x) * scale - start) >> 12)];
}

//==============================================================================
template <bool cut, bool shaded>
void SectorPaint::fillSpan (juce::PixelARGB* dest, int y, int from, int to) const noexcept
{
    // dest points at the frame's pixel of column `from`.
    const auto* levels = mask->getRow (y) - mask->getBounds().getX();
    std::optional<Wedge::RowWalk> walk;

    if constexpr (cut)
        walk.emplace (*wedge, from, y);

    for (auto px = from; px < to; ++px, ++dest)
    {
        int level = levels[px];

        if constexpr (cut)
        {
            if (level != 0)
            {
                // A share of a whole pixel is a share of the edge table's 256 levels.
                if (const auto share = walk->share(); share < 1.0f)
                    level = share > 0.0f ? (int) ((float) (level == 255 ? 256 : level) * share) : 0;
            }

            walk->next();
        }

        if (level == 0)
            continue;

        juce::PixelARGB source;

        if constexpr (shaded)
            source = gradient->colourAt (px);
        else
            source = colour;

        // An opaque colour over a whole pixel is the colour itself, as blend makes it.
        if (level >= 255)
        {
            if (source.getAlpha() == 255)
                *dest = source;
            else
                dest->blend (source);
        }
        else
        {
            dest->blend (source, (juce::uint32) level);
        }
    }
}

void SectorPaint::fillRun (juce::PixelARGB* dest, int x, int y, int n) const noexcept
{
    const auto maskBounds = mask->getBounds();

    if (y < maskBounds.getY() || y >= maskBounds.getBottom() || (wedge != nullptr && wedge->isEmpty()))
        return;

    const auto& columns = mask->getColumns (y);
    const auto covered = columns.covered.getIntersectionWith ({ x, x + n });

    if (covered.isEmpty())
        return;

    const auto fill = [&] (int from, int to)
    {
        if (from >= to)
            return;

        auto* d = dest + (from - x);

        if (wedge != nullptr)
        {
            if (gradient != nullptr) fillSpan<true, true> (d, y, from, to);
            else                     fillSpan<true, false> (d, y, from, to);
        }
        else
        {
            if (gradient != nullptr) fillSpan<false, true> (d, y, from, to);
            else                     fillSpan<false, false> (d, y, from, to);
        }
    };

    // Around the ring's hole and the pixels left out, which on a knob lie inside each other or
    // apart.
    std::array<juce::Range<int>, 2> gaps { columns.hole, {} };

    if (y >= skipped.getY() && y < skipped.getBottom())
        gaps[1] = { skipped.getX(), skipped.getRight() };

    if (gaps[0].intersects (gaps[1]))
        gaps = { gaps[0].getUnionWith (gaps[1]), {} };
    else if (gaps[1].getStart() < gaps[0].getStart())
        std::swap (gaps[0], gaps[1]);

    auto from = covered.getStart();

    for (const auto& gap : gaps)
    {
        if (gap.isEmpty())
            continue;

        fill (from, juce::jmin (covered.getEnd(), gap.getStart()));
        from = juce::jmax (from, gap.getEnd());
    }

    fill (from, covered.getEnd());
}

bool SectorPaint::fillInFrame (juce::Graphics& g, juce::Rectangle<int> area, std::initializer_list<const SectorPaint*> parts)
{
    // The row writer draws at full opacity only; the parts carry their own. (A saved state would
    // cost a copy of the whole context state for every part.)
    g.setColour (juce::Colours::black);

    return WindowRenderer::writeRows (g, area, [&parts] (juce::PixelARGB* dest, int x, int y, int n)
    {
        for (const auto* part : parts)
            part->fillRun (dest, x, y, n);
    });
}
