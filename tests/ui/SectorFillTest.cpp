// The moving parts of a knob composed straight into a window's frame, against JUCE's fill of
// the same paths: the same pixels inside, a few levels apart on the edges.
#include <cmath>
#include <gtest/gtest.h>
#include "ui/SectorFill.h"
#include "ui/WindowRenderer.h"

namespace
{
    constexpr auto pi = juce::MathConstants<float>::pi;
    constexpr auto twoPi = juce::MathConstants<float>::twoPi;

    juce::Path segment (juce::Rectangle<float> box, float from, float to, float inner)
    {
        juce::Path path;
        path.addPieSegment (box, from, to, inner);
        return path;
    }

    /** A frame as a window paints it: opaque, with something under the parts. */
    juce::Image backdrop (int w, int h)
    {
        juce::Image image (juce::Image::ARGB, w, h, false);

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) (40 + x % 7 * 9), (juce::uint8) (50 + y % 5 * 11), (juce::uint8) 70));

        return image;
    }

    struct Difference
    {
        int largest = 0, differing = 0, overFour = 0, edges = 0;
        juce::String where;
    };

    /** a against b, where under is what both were drawn over: the pixels for which inside
        holds must be equal; the others that either drawing touched are its edges. */
    Difference compare (const juce::Image& a, const juce::Image& b, const juce::Image& under, const std::function<bool (int, int)>& inside)
    {
        Difference result;

        for (int y = 0; y < a.getHeight(); ++y)
        {
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y), u = under.getPixelAt (x, y);
                const auto d = juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                           std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()));
                const auto isInside = inside (x, y);
                result.edges += ! isInside && (p != u || q != u) ? 1 : 0;

                if (d == 0)
                    continue;

                ++result.differing;
                result.overFour += d > 4 ? 1 : 0;

                if (isInside)
                    result.where << "(" << x << ", " << y << ") by " << d << " inside; ";

                result.largest = juce::jmax (result.largest, d);
            }
        }

        return result;
    }
}

TEST (SectorFill, PartsComposedInAFrameCoverWhatJucesPathFillsCover)
{
    // Rings of a knob's sizes around centres off the pixel grid, cut from the start of the travel
    // to a value's angle (nothing, a sliver, up to the whole travel) or around a pointer's angle,
    // in an opaque colour, a translucent one (a disabled knob's) and a horizontal gradient, into
    // a frame whose user origin is not the frame's corner. Pixels whose centres lie a pixel or
    // more inside every edge are exactly JUCE's. On the edges the frame's shares are areas and
    // the edge table's are samples of the path's polygon, whose corners fall differently for
    // every arc: no edge pixel further apart than a tenth of the full scale, and only a few
    // further than four levels.
    const auto start = 1.25f * pi, travel = 1.5f * pi;
    const juce::Point<int> origin { 7, 5 };

    struct Cut
    {
        const char* what;
        float from, to;
    };

    std::vector<Cut> values, pointers;

    for (const auto value : { 0.0f, 0.002f, 0.04f, 0.3f, 0.5f, 0.66f, 0.999f, 1.0f })
        values.push_back ({ "a value", start, start + value * travel });

    for (const auto angle : { start, 1.9f * pi, twoPi - 0.02f, twoPi + 0.5f, start + travel })
        pointers.push_back ({ "a pointer", angle - 0.09f, angle + 0.09f });

    struct Ring
    {
        juce::Rectangle<float> box;
        float inner;
        const std::vector<Cut>& cuts;
    };

    const Ring rings[] = {
        { { 4.3f, 3.0f, 68.6f, 68.6f },  0.8f, values },     // a big knob's value arc
        { { 17.8f, 16.5f, 41.7f, 41.7f }, 0.1f, values },    // its body's swept part
        { { 20.55f, 19.2f, 44.0f, 44.0f }, 0.5f, pointers }, // its cap's pointer
        { { 3.0f, 5.0f, 26.0f, 26.0f },  0.8f, values },     // a small knob's value arc
        { { 9.25f, 8.75f, 11.5f, 11.5f }, 0.5f, pointers },  // a reduced knob's pointer
    };

    juce::ColourGradient gradient (juce::Colour (0xff304860), 0.0f, 0.0f, juce::Colour (0xff101820), 37.4f, 0.0f, false);
    gradient.addColour (0.6, juce::Colour (0xff101820));

    struct Fill
    {
        const char* what;
        juce::Colour colour;
        bool gradient;
    };

    const Fill fills[] = {
        { "opaque",      juce::Colour (0xff7fa4d8), false },
        { "translucent", juce::Colour (0x80bf9040), false },
        { "gradient",    {},                        true },
    };

    for (const auto& ring : rings)
    {
        CoverageMask mask;
        mask.setPath (segment (ring.box, start, start + twoPi, ring.inner));
        const auto centre = ring.box.getCentre();
        const auto outer = ring.box.getWidth() * 0.5f, inner = outer * ring.inner;

        for (const auto& cut : ring.cuts)
        {
            for (const auto& fill : fills)
            {
                SCOPED_TRACE (juce::String (cut.what) + " from " + juce::String (cut.from) + " to " + juce::String (cut.to)
                              + ", " + fill.what + ", ring " + ring.box.toString() + " inner " + juce::String (ring.inner));

                auto expected = backdrop (90, 90);
                {
                    juce::LowLevelGraphicsSoftwareRenderer renderer (expected, origin, { expected.getBounds() });
                    juce::Graphics g (renderer);

                    if (fill.gradient)
                        g.setGradientFill (gradient);
                    else
                        g.setColour (fill.colour);

                    g.fillPath (segment (ring.box, cut.from, cut.to, ring.inner));
                }

                auto actual = backdrop (90, 90);
                {
                    WindowRenderer renderer (actual, origin, { actual.getBounds() });
                    juce::Graphics g (renderer);
                    GradientColumns columns;
                    const auto frameOrigin = WindowRenderer::frameOrigin (g);
                    ASSERT_TRUE (frameOrigin.has_value());
                    EXPECT_EQ (*frameOrigin, origin);
                    columns.set (gradient, *frameOrigin, { 0, 90 });

                    const Wedge wedge (centre, cut.from, cut.to);
                    const SectorPaint part { &mask, &wedge, fill.colour.getPixelARGB(), fill.gradient ? &columns : nullptr, {} };
                    ASSERT_TRUE (SectorPaint::fillInFrame (g, wedge.getBounds (inner, outer), { &part }));
                }

                // A pixel at least a pixel inside both circles and both rays.
                const auto inside = [&] (int x, int y)
                {
                    const juce::Point<float> p { (float) (x - origin.x) + 0.5f, (float) (y - origin.y) + 0.5f };
                    const auto r = p.getDistanceFrom (centre);

                    if (r < inner + 1.0f || r > outer - 1.0f || cut.to - cut.from < 0.01f)
                        return false;

                    const auto along = [&] (float angle) { return (p - centre).getDotProduct ({ std::cos (angle), std::sin (angle) }); };
                    const auto span = cut.to - cut.from;
                    const auto afterFrom = along (cut.from) >= 1.0f, beforeTo = -along (cut.to) >= 1.0f;
                    return span <= pi ? afterFrom && beforeTo : afterFrom || beforeTo;
                };

                const auto difference = compare (actual, expected, backdrop (90, 90), inside);
                EXPECT_EQ (difference.where, juce::String());
                EXPECT_LE (difference.largest, 24);
                EXPECT_LE (difference.overFour, 6 + difference.edges / 6) << difference.differing << " pixels differ, "
                                                                          << difference.edges << " on the edges";
            }
        }
    }
}

TEST (SectorFill, ABodyDiscWithAPixelSquareLeftOutMatchesTheClippedFill)
{
    // The body: a disc of JUCE's ellipse in a gradient that moves, with the square under the
    // opaque cap left out. The disc's mask is JUCE's own, so every pixel is JUCE's.
    const juce::Rectangle<float> body { 17.83f, 16.5f, 41.7f, 41.7f };
    const juce::Rectangle<int> hidden { 28, 27, 20, 21 };

    for (const auto stop : { 0.2f, 0.55f, 0.99f })
    {
        for (const auto origin : { juce::Point<int> (0, 0), juce::Point<int> (13, 3), juce::Point<int> (-4, 9) })
        {
            SCOPED_TRACE (juce::String (stop) + " at " + origin.toString());
            juce::ColourGradient gradient (juce::Colour (0xc0406080), 0.0f, 0.0f, juce::Colour (0xff081018), stop * 85.0f, 0.0f, false);
            gradient.addColour (0.2 + 0.79 * stop, juce::Colour (0xff081018));

            auto expected = backdrop (80, 80);
            {
                juce::LowLevelGraphicsSoftwareRenderer renderer (expected, origin, { expected.getBounds() });
                juce::Graphics g (renderer);
                g.excludeClipRegion (hidden);
                g.setGradientFill (gradient);
                g.fillEllipse (body);
            }

            auto actual = backdrop (80, 80);
            {
                WindowRenderer renderer (actual, origin, { actual.getBounds() });
                juce::Graphics g (renderer);
                CoverageMask disc;
                juce::Path path;
                path.addEllipse (body);
                disc.setPath (path);
                GradientColumns columns;
                columns.set (gradient, origin, { disc.getBounds().getX(), disc.getBounds().getRight() });
                const SectorPaint part { &disc, nullptr, {}, &columns, hidden };
                ASSERT_TRUE (SectorPaint::fillInFrame (g, disc.getBounds(), { &part }));
            }

            const auto difference = compare (actual, expected, backdrop (80, 80), [] (int, int) { return true; });
            EXPECT_EQ (difference.differing, 0) << difference.where;
        }
    }
}

TEST (SectorFill, OutsideAWindowsFrameNothingIsDrawn)
{
    // The knob's own picture and a scaled frame are filled as paths: the composer must refuse
    // them and leave the pixels alone.
    CoverageMask mask;
    mask.setPath (segment ({ 2.0f, 2.0f, 30.0f, 30.0f }, 0.0f, twoPi, 0.5f));
    const Wedge wedge ({ 17.0f, 17.0f }, 0.0f, 2.0f);
    const SectorPaint part { &mask, &wedge, juce::Colour (0xffffffff).getPixelARGB(), nullptr, {} };

    auto image = backdrop (40, 40);
    const auto before = image.createCopy();

    {
        juce::Graphics g (image);
        EXPECT_FALSE (WindowRenderer::frameOrigin (g).has_value());
        EXPECT_FALSE (SectorPaint::fillInFrame (g, mask.getBounds(), { &part }));
    }

    {
        WindowRenderer renderer (image, {}, { image.getBounds() });
        juce::Graphics g (renderer);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        EXPECT_FALSE (WindowRenderer::frameOrigin (g).has_value());
        EXPECT_FALSE (SectorPaint::fillInFrame (g, mask.getBounds(), { &part }));
    }

    EXPECT_EQ (compare (image, before, before, [] (int, int) { return true; }).differing, 0);
}

