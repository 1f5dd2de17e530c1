#pragma once

#include <array>
#include <vector>
#include <juce_graphics/juce_graphics.h>

/**
    The parts of a knob that move with its value (the value arc, the body and its swept part,
    the pointer), composed straight into a window's frame without the edge table that JUCE
    builds for every path at every fill.

    Every one of them is a ring or a disc around a fixed centre, cut by rays from that centre.
    The ring does not move: its coverage is taken once from JUCE's own edge table of the ring's
    path (CoverageMask), so its inner and outer edges are what a fill of the path covers. A frame
    computes only where the rays cut it (Wedge): the share of each pixel on the inner side of a
    straight line through the centre, as an exact area, which the edge table samples at 1/256 of
    a pixel. The colours are composed with JUCE's own pixel operations, so a pixel the part
    covers whole gets exactly what a fill of the path gives it.
*/
class CoverageMask
{
public:
    /** Takes the coverage of path, filled on the whole-pixel grid of its own coordinates (as a
        context whose transform is a whole-pixel translation fills it). */
    void setPath (const juce::Path& path);

    void clear();

    juce::Rectangle<int> getBounds() const noexcept     { return bounds; }

    /** The levels of row y (inside the bounds) from the bounds' left edge: 0 to 255, 255
        covering the pixel whole. */
    const juce::uint8* getRow (int y) const noexcept    { return levels.data() + (size_t) ((y - bounds.getY()) * bounds.getWidth()); }

    /** The columns of row y from the first to the last level above zero, and the widest run of
        zeros between them (a ring's hole; empty where there is none). */
    struct Row
    {
        juce::Range<int> covered, hole;
    };

    const Row& getColumns (int y) const noexcept   { return rows[(size_t) (y - bounds.getY())]; }

    /** The Row of width pixels from column x0 for which isCovered (i) holds of the i-th. */
    template <typename IsCovered>
    static Row findRow (int x0, int width, IsCovered&& isCovered)
    {
        auto first = 0, end = width;

        while (first < end && ! isCovered (first))
            ++first;

        while (end > first && ! isCovered (end - 1))
            --end;

        Row r;
        r.covered = { x0 + first, x0 + end };

        for (auto i = first; i < end;)
        {
            auto gap = i;

            while (gap < end && ! isCovered (gap))
                ++gap;

            if (gap - i > r.hole.getLength())
                r.hole = { x0 + i, x0 + gap };

            i = gap + 1;
        }

        return r;
    }

private:
    juce::Rectangle<int> bounds;
    std::vector<juce::uint8> levels;
    std::vector<Row> rows;
};

/**
    The part of the plane swept clockwise from angle `from` to angle `to` around a centre (the
    angles of juce::Path's arcs: 0 at twelve o'clock, growing clockwise), with the share of every
    pixel it covers.
*/
class Wedge
{
public:
    Wedge() = default;
    Wedge (juce::Point<float> centre, float from, float to) noexcept;

    /** The share (0 to 1) of the pixel centred at (x, y) inside the wedge. */
    float coverageAt (float x, float y) const noexcept
    {
        const auto dx = x - centre.x, dy = y - centre.y;
        return combine (first.cover (first.normal.x * dx + first.normal.y * dy),
                        last.cover (last.normal.x * dx + last.normal.y * dy));
    }

    /** The pixels of the wedge's part between two radii, and one more around. */
    juce::Rectangle<int> getBounds (float innerRadius, float outerRadius) const noexcept;

    bool isEmpty() const noexcept      { return kind == Kind::empty; }

    /** Walks the pixels of one row from left to right: the distances of the pixel centre from
        the two edges move by a constant step, and a share is worked out only near an edge. */
    struct RowWalk
    {
        RowWalk (const Wedge& w, int x, int y) noexcept
            : wedge (w),
              a (w.first.normal.x * ((float) x + 0.5f - w.centre.x) + w.first.normal.y * ((float) y + 0.5f - w.centre.y)),
              b (w.last.normal.x * ((float) x + 0.5f - w.centre.x) + w.last.normal.y * ((float) y + 0.5f - w.centre.y))
        {
        }

        /** The share of the current pixel. */
        float share() const noexcept    { return wedge.combine (wedge.first.cover (a), wedge.last.cover (b)); }

        void next() noexcept            { a += wedge.first.normal.x; b += wedge.last.normal.x; }

        const Wedge& wedge;
        float a, b;
    };

private:
    /** A straight line through the centre, with the unit normal towards the wedge's side. */
    struct Edge
    {
        Edge() = default;
        explicit Edge (juce::Point<float> normal) noexcept;

        /** The share of a pixel whose centre lies at distance s inside the line. */
        float cover (float s) const noexcept
        {
            if (s >= half)
                return 1.0f;

            if (s <= -half)
                return 0.0f;

            return coverNear (s);
        }

        float coverNear (float s) const noexcept;

        juce::Point<float> normal;
        float half = 0.5f, flat = 0.5f, invBig = 1.0f, invTwoBigSmall = 0.0f;
    };

    enum class Kind { empty, thin, narrow, wide, thick, whole };

    float combine (float a, float b) const noexcept
    {
        // Up to half a turn the wedge is where both sides are; beyond it, where either is. Where
        // only one edge crosses a pixel the other share is 0 or 1 and every rule below is exact.
        // Where both do (near the centre, or along a thin wedge), the rule follows how the two
        // lines lie: side by side, facing each other (a thin wedge, or the thin gap of a wedge
        // of nearly a whole turn), the shares add up as areas do; nearly along one line (a
        // wedge of about half a turn), the smaller or larger share is the better guess.
        switch (kind)
        {
            case Kind::thin:    return juce::jmax (0.0f, a + b - 1.0f);
            case Kind::narrow:  return juce::jmin (a, b);
            case Kind::wide:    return juce::jmax (a, b);
            case Kind::thick:   return juce::jmin (1.0f, a + b);
            case Kind::whole:   return 1.0f;
            case Kind::empty:   break;
        }

        return 0.0f;
    }

    juce::Point<float> centre;
    float from = 0.0f, to = 0.0f;
    Edge first { { 1.0f, 0.0f } }, last { { 1.0f, 0.0f } };
    Kind kind = Kind::empty;
};

/**
    The colours a horizontal linear gradient gives the columns of a frame, as JUCE's software
    renderer computes them: the same lookup table, indexed the same way from the device column.
*/
class GradientColumns
{
public:
    /** gradient: in the user space of a frame whose user origin lies at device pixel origin;
        its two points must lie on one row. Works out the colours of the given columns (user
        space); their storage grows only when more columns are asked for than ever before. */
    void set (const juce::ColourGradient& gradient, juce::Point<int> origin, juce::Range<int> columns);

    /** The colour of column x, one of those set. */
    juce::PixelARGB colourAt (int x) const noexcept     { return colours[(size_t) (x - firstColumn)]; }

private:
    std::array<juce::PixelARGB, 1024> table;
    std::vector<juce::PixelARGB> colours;
    int firstColumn = 0;
};

/** One part to compose: a mask, cut by a wedge or whole, in one colour or a gradient's. */
struct SectorPaint
{
    const CoverageMask* mask = nullptr;
    const Wedge* wedge = nullptr;                  ///< nullptr: the mask whole
    juce::PixelARGB colour;                        ///< premultiplied, where gradient is null
    const GradientColumns* gradient = nullptr;
    juce::Rectangle<int> skipped;                  ///< pixels left out (under an opaque cap)

    /** Composes the part over n pixels of row y from column x (user space), dest pointing at
        the frame's pixel of (x, y), as JUCE's fill of the part's path would. */
    void fillRun (juce::PixelARGB* dest, int x, int y, int n) const noexcept;

    /** Composes the parts, in their order, into the frame g renders to over area (user space),
        where g is a window's frame (WindowRenderer::writeRows); false, drawing nothing,
        otherwise. Leaves g's fill an opaque colour. */
    static bool fillInFrame (juce::Graphics& g, juce::Rectangle<int> area, std::initializer_list<const SectorPaint*> parts);

private:
    template <bool cut, bool shaded>
    void fillSpan (juce::PixelARGB* dest, int y, int from, int to) const noexcept;
};

/** What a rotary knob keeps to compose its moving parts: the rings and the disc they are cut
    from, for the geometry under key, and the gradients' columns of the current frame. */
class KnobSectors
{
public:
    std::array<juce::uint32, 16> key {};
    CoverageMask arc, body, swept, pointer;
    GradientColumns bodyColumns, sweptColumns;
};
