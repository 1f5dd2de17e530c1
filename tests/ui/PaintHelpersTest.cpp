#include <optional>
#include <gtest/gtest.h>
#include "support/MessagePump.h"
#include "support/DefaultLook.h"
#include "support/Rendering.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

namespace
{
    /** A component that paints with one of the helpers. */
    struct HelperView : public juce::Component
    {
        explicit HelperView (std::function<void (juce::Graphics&, juce::Component&)> helperToUse)
            : helper (std::move (helperToUse)) {}

        void paint (juce::Graphics& g) override     { helper (g, *this); }

        std::function<void (juce::Graphics&, juce::Component&)> helper;
    };

    class PaintHelpersTest : public ::testing::Test
    {
    protected:
        void SetUp() override       { look = &tw::test::installDefaultLook(); }

        StyleSheet* look = nullptr;
    };
}

TEST_F (PaintHelpersTest, HoverOutlineNeedsEightPixelsEachWay)
{
    const struct { int w, h; bool drawn; } rows[] = { { 7, 20, false }, { 20, 7, false }, { 7, 7, false },
                                                       { 8, 8, true }, { 40, 8, true } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + " x " + juce::String (row.h));
        HelperView view (drawHoverBackground);
        view.setSize (row.w, row.h);

        const auto image = tw::test::renderComponent (view);

        if (! row.drawn)
        {
            EXPECT_TRUE (tw::test::isFullyTransparent (image));
            continue;
        }

        // A line one pixel wide drawn inside (0.5, 0.5, w - 1, h - 1): it covers half of the two
        // outermost rows and columns, and nothing further in.
        for (auto [x, y] : { std::pair (row.w / 2, 0), std::pair (row.w / 2, 1), std::pair (0, row.h / 2),
                             std::pair (row.w - 2, row.h / 2), std::pair (row.w / 2, row.h - 1) })
            EXPECT_NEAR (image.getPixelAt (x, y).getAlpha(), 128, 2) << x << ", " << y;

        EXPECT_EQ (tw::test::countInk (image, image.getBounds().reduced (2), juce::Colours::transparentBlack, 0),
                   (row.w - 4) * (row.h - 4));
    }
}

TEST_F (PaintHelpersTest, HoverAndFocusLightTheOutlineTogether)
{
    // Hover and focus are what JUCE's mouse sources and focus say, so the view goes on the
    // (virtual) desktop and gets real events.
    HelperView view (drawHoverBackground);
    view.setWantsKeyboardFocus (true);
    view.setBounds (100, 100, 60, 60);
    view.addToDesktop (0);
    view.setVisible (true);

    auto* peer = view.getPeer();
    ASSERT_NE (peer, nullptr);

    const auto moveSource = [&] (juce::MouseInputSource::InputSourceType type, juce::Point<float> where)
    {
        peer->handleMouseEvent (type, where, {}, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };

    const auto base = look->findColour (StyleSheet::buttonColourId);
    const auto w = view.getWidth(), h = view.getHeight();

    const struct { const char* name; bool mouseOver, touchResting, focused; bool hover; } rows[] =
    {
        { "neither",                        false, false, false, false },
        { "a touch resting on it is no hover", false, true, false, false },
        { "hover",                          true,  false, false, true },
        { "focus",                          false, false, true,  false },
        { "hover and focus",                true,  false, true,  true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        moveSource (juce::MouseInputSource::InputSourceType::mouse, row.mouseOver ? juce::Point<float> (10.0f, 10.0f)
                                                                                  : juce::Point<float> (-50.0f, -50.0f));
        if (row.touchResting)
            moveSource (juce::MouseInputSource::InputSourceType::touch, { 20.0f, 20.0f });

        if (row.focused)
            ASSERT_TRUE (tw::test::pumpUntil ([&] { view.grabKeyboardFocus(); return view.hasKeyboardFocus (true); }))
                << "the view never got the keyboard focus";
        else
            view.giveAwayKeyboardFocus();

        ASSERT_EQ (view.isMouseOverOrDragging (true), row.hover);
        ASSERT_EQ (view.hasKeyboardFocus (true), row.focused);

        auto inner = base.withMultipliedBrightness (0.5f);
        auto outer = base.withRotatedHue ((float) w / 15000.0f);

        if (row.hover)
        {
            inner = inner.withMultipliedBrightness (1.2f);
            outer = outer.withMultipliedBrightness (1.25f);
        }

        if (row.focused)
        {
            outer = outer.withMultipliedBrightness (1.5f);
            inner = inner.withMultipliedBrightness (1.4f);
        }

        // The radial gradient starts at the top-left corner and reaches the outer colour at
        // (w, 2h / 3), on the right edge. Painted at twice the size, the line (half a pixel in
        // from the edge, one pixel wide) covers whole pixels.
        const auto image = tw::test::renderComponent (view, 2.0f);
        EXPECT_TRUE (tw::test::pixelIs (image, 2, 1, inner, 3));
        EXPECT_TRUE (tw::test::pixelIs (image, 2 * w - 2, 2 * (2 * h / 3), outer, 3));
    }

    view.removeFromDesktop();
}

TEST_F (PaintHelpersTest, LightSchemeStartsAtABrightnessOfOneHalf)
{
    // 128 / 255 is the first brightness at or above 0.5 that 8-bit channels can make.
    const struct { juce::uint32 seed; bool light; } rows[] = { { 0xff800000, true }, { 0xff7f0000, false },
                                                               { 0xff008080, true }, { 0xff00007f, false },
                                                               { 0xffffffff, true }, { 0xff000000, false } };

    for (const auto& row : rows)
    {
        look->setColourScheme (juce::Colour (row.seed), 1.0f, 0.0f);
        EXPECT_EQ (isLightScheme(), row.light) << juce::String::toHexString ((juce::int64) row.seed);
    }

    // Only the default look counts.
    auto other = std::make_unique<StyleSheet>();
    other->setColourScheme (juce::Colour (0xffffffff), 1.0f, 0.0f);
    look->setColourScheme (juce::Colour (0xff000000), 1.0f, 0.0f);
    EXPECT_FALSE (isLightScheme());

    // A default look without a scheme is dark.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    EXPECT_FALSE (isLightScheme());
    juce::LookAndFeel::setDefaultLookAndFeel (look);
}

TEST_F (PaintHelpersTest, ThePanelFrameSheenUsesTheComponentsOwnTextColour)
{
    HelperView view (drawPanelFrame);
    view.setSize (200, 120);

    const auto sheenAt = [&]
    {
        const auto image = tw::test::renderWith (200, 120, [&] (juce::Graphics& g)
        {
            g.fillAll (juce::Colours::black);
            view.paintEntireComponent (g, false);
        });

        return image.getPixelAt (8, 8);
    };

    const auto fromLook = sheenAt();
    view.setColour (StyleSheet::textColourId, juce::Colour (0xffff0000));
    const auto fromOwn = sheenAt();

    // The look's text is a pale blue grey, the view's own red: the sheen follows the view's.
    EXPECT_GT (fromOwn.getRed(), fromOwn.getGreen() + 5);
    EXPECT_LE (std::abs (fromLook.getRed() - fromLook.getGreen()), 3);
    EXPECT_GT (fromLook.getBlue(), 10) << "a faint sheen, not nothing";

    // The sheen stays in the top-left band.
    const auto image = tw::test::renderComponent (view);
    EXPECT_TRUE (tw::test::pixelIs (image, 100, 60, juce::Colours::transparentBlack));
    EXPECT_TRUE (tw::test::pixelIs (image, 190, 110, juce::Colours::transparentBlack));
}

TEST_F (PaintHelpersTest, ThePanelFrameSheenIsItsBandInTwoFades)
{
    // The sheen as it is seen: the frame's band filled twice, unclipped, with the sheen fading out
    // towards (6, 24) and towards (24, 6). The frame must paint every pixel of those fills,
    // however it saves work, at whole and fractional pixel scales.
    for (const auto size : { juce::Point<int> (200, 120), juce::Point<int> (480, 330), juce::Point<int> (40, 30) })
    {
        HelperView view (drawPanelFrame);
        view.setSize (size.x, size.y);
        const auto w = (float) size.x, h = (float) size.y;

        const auto band = getPanelFrameBand (w, h);

        const auto sheen = view.findColour (StyleSheet::textColourId).interpolatedWith (juce::Colours::white, 0.5f).withAlpha (0.1f);

        for (const auto scale : { 1.0f, 2.0f, 1.37f })
        {
            const auto paint = [&] (const std::function<void (juce::Graphics&)>& draw)
            {
                juce::Image image (juce::Image::ARGB, (int) std::ceil (w * scale), (int) std::ceil (h * scale), true);
                juce::Graphics g (image);
                g.fillAll (juce::Colour (0xff203040));
                g.addTransform (juce::AffineTransform::scale (scale));
                draw (g);
                return image;
            };

            const auto expected = paint ([&] (juce::Graphics& g)
            {
                for (const auto end : { juce::Point<float> (6.0f, 24.0f), juce::Point<float> (24.0f, 6.0f) })
                {
                    g.setGradientFill ({ sheen, 0.0f, 0.0f, sheen.withAlpha ((juce::uint8) 0), end.x, end.y, false });
                    g.fillPath (band);
                }
            });

            const auto drawn = paint ([&] (juce::Graphics& g) { drawPanelFrame (g, view); });
            EXPECT_TRUE (tw::test::sameImage (drawn, expected)) << size.toString() << " at " << scale << "x";
        }
    }
}

TEST_F (PaintHelpersTest, FillingThroughTheVisiblePartPaintsWhatTheFillPaints)
{
    // A shape filled through the clip of the gradient's visible part against the same shape filled
    // without it, on an opaque backdrop, at whole and fractional pixel scales: not a pixel may
    // differ. The point outside shows that the clip leaves out the transparent rest.
    const auto c = juce::Colour (0xffd0e040);

    struct Case
    {
        const char* what;
        juce::ColourGradient gradient;
        std::optional<juce::Point<float>> outside;
    };

    auto withStops = [] (juce::ColourGradient g, std::initializer_list<std::pair<double, juce::Colour>> stops)
    {
        for (const auto& [at, colour] : stops)
            g.addColour (at, colour);

        return g;
    };

    const auto clear = c.withAlpha (0.0f);

    const Case cases[] = {
        { "a sheen fading out near the corner", { c.withAlpha (0.1f), 0, 0, clear, 6, 24, false }, juce::Point<float> (150, 100) },
        { "the same the other way",            { c.withAlpha (0.1f), 0, 0, clear, 24, 6, false }, juce::Point<float> (20, 100) },
        { "a strip past the middle (the curve's glow, downward)",
          withStops ({ clear, 70, 45, clear, 110, 85, false }, { { 0.5, c.withAlpha (0.25f) }, { 0.495, clear } }), juce::Point<float> (20, 110) },
        { "a strip before the middle (upward)",
          withStops ({ clear, 70, 45, clear, 110, 85, false }, { { 0.5, c.withAlpha (0.25f) }, { 0.505, clear } }), juce::Point<float> (150, 20) },
        { "visible at the end, going on past it", { clear, 40, 0, c, 80, 0, false }, juce::Point<float> (10, 60) },
        { "visible at the start, upwards",        { c, 0, 100, clear, 0, 60, false }, juce::Point<float> (80, 20) },
        { "a steep short fade",                  { c, 100, 50, clear, 101, 53, false }, juce::Point<float> (150, 110) },
        { "nothing visible",                     { clear, 0, 0, clear, 100, 100, false }, juce::Point<float> (60, 60) },
        { "radial: all of it",                   { c, 80, 60, clear, 100, 60, true }, std::nullopt },
        { "opaque all along",                    { c, 0, 0, c.withRotatedHue (0.3f), 160, 0, false }, std::nullopt },
    };

    juce::Path shape;
    shape.addEllipse (4.0f, 6.0f, 150.0f, 110.0f);
    shape.addStar ({ 80.0f, 60.0f }, 7, 20.0f, 58.0f);
    shape.setUsingNonZeroWinding (false);
    const auto area = shape.getBounds();

    for (const auto& row : cases)
    {
        const auto part = getVisiblePartOf (row.gradient, area);

        if (row.outside.has_value())
            EXPECT_FALSE (part.contains (*row.outside)) << row.what;

        for (const auto scale : { 1.0f, 2.0f, 1.37f })
        {
            const auto fill = [&] (bool throughThePart)
            {
                juce::Image image (juce::Image::ARGB, (int) std::ceil (160.0f * scale), (int) std::ceil (120.0f * scale), true);
                juce::Graphics g (image);
                g.fillAll (juce::Colour (0xff203040));
                g.addTransform (juce::AffineTransform::scale (scale));

                if (throughThePart)
                    g.reduceClipRegion (part);

                g.setGradientFill (row.gradient);
                g.fillPath (shape);
                return image;
            };

            const auto direct = fill (false);
            EXPECT_TRUE (tw::test::sameImage (fill (true), direct)) << row.what << " at " << scale << "x";
        }
    }
}

TEST_F (PaintHelpersTest, ThePanelShadesFromLeftToRightInTheComponentsColours)
{
    HelperView view (drawPanel);
    view.setSize (300, 100);
    view.setColour (StyleSheet::panelColourId, juce::Colour (0xff4060a0));
    view.setColour (StyleSheet::foregroundColourId, juce::Colour (0xff20c040));

    const auto image = tw::test::renderComponent (view);

    // Fill: the panel colour at the left, 0.75 of its brightness, turned by 300 / 15000, at the right.
    EXPECT_TRUE (tw::test::pixelIs (image, 2, 50, juce::Colour (0xff4060a0), 2));
    EXPECT_TRUE (tw::test::pixelIs (image, 297, 50, juce::Colour (0xff4060a0).withMultipliedBrightness (0.75f)
                                                                              .withRotatedHue (0.02f), 3));

    // Outline: the foreground colour along the left edge, inside the rounded corner.
    const auto edge = image.getPixelAt (0, 50);
    EXPECT_GT (edge.getGreen(), edge.getRed() + 40);
    EXPECT_GT (edge.getGreen(), edge.getBlue());
}

TEST_F (PaintHelpersTest, TheFramedBoxShadingIsMeasuredFromTheContextsOrigin)
{
    // Grey does not change under a hue turn, so only the gradient's centre can tell the boxes apart.
    const juce::Colour grey (0xff808080);
    const auto light = juce::Colour (0xffadadad);   // grey 128 x 1.35

    const auto boxAt = [&] (float x, float y)
    {
        return tw::test::renderWith (200, 200, [&] (juce::Graphics& g) { drawFramedBox (g, { x, y, 50.0f, 50.0f }, grey); });
    };

    const auto atOrigin = boxAt (0.0f, 0.0f);
    const auto away = boxAt (100.0f, 100.0f);

    // Inside, the colour itself.
    EXPECT_TRUE (tw::test::pixelIs (atOrigin, 25, 25, grey));
    EXPECT_TRUE (tw::test::pixelIs (away, 125, 125, grey));

    // The box away from the origin lies wholly beyond the gradient's end (at (45, 45), 49.5 from
    // its centre at (10, 10)): its outer ring is the light colour all round.
    for (auto [x, y] : { std::pair (100, 125), std::pair (125, 100), std::pair (149, 125), std::pair (125, 149) })
        EXPECT_TRUE (tw::test::pixelIs (away, x, y, light, 2));

    // The same place on the box at the origin is shaded along the gradient instead.
    EXPECT_FALSE (tw::test::pixelIs (atOrigin, 0, 25, light, 8));
    EXPECT_NE (atOrigin.getPixelAt (0, 25), away.getPixelAt (100, 125));
}
