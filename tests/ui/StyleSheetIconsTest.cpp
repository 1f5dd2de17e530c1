/*
 * Checks the icons that a StyleSheet holds as DrawablePath members: their colours and strokes,
 * outlines, reaction to a new colour scheme, and behaviour when they are built again. A table of
 * names and member pointers lets the tests walk over the icons of whichever StyleSheet they have
 * just made, with the name shown on failure. Outlines are compared as lists of points, while holes
 * and crossings are checked by drawing an icon into a picture and reading single pixels. Each test
 * builds its own StyleSheet, so a scheme changed in one does not reach another.
 */
#include <gtest/gtest.h>
#include "support/Rendering.h"
#include "ui/StyleSheet.h"

namespace
{
    using IconMember = juce::DrawablePath StyleSheet::*;

    // Ties an icon's member pointer to a readable name. The member pointer belongs to no
    // particular object, so one static table serves each StyleSheet the tests create.
    struct NamedIcon
    {
        const char* name;
        IconMember member;
    };

    // Other code here relies on this table. The first test looks up a name for each of its rows
    // without handling a miss, so an icon used there must be listed here. The rebuild test expects
    // randomWaveIcon at index 23, counted from 0, so an entry added or removed before it shifts
    // that index.
    const NamedIcon allIcons[] =
    {
        { "playIcon", &StyleSheet::playIcon },                { "powerIcon", &StyleSheet::powerIcon },
        { "downloadIcon", &StyleSheet::downloadIcon },        { "savePresetIcon", &StyleSheet::savePresetIcon },
        { "slashedCircleIcon", &StyleSheet::slashedCircleIcon }, { "invertIcon", &StyleSheet::invertIcon },
        { "desktopIcon", &StyleSheet::desktopIcon },          { "listIcon", &StyleSheet::listIcon },
        { "listOnIcon", &StyleSheet::listOnIcon },            { "menuIcon", &StyleSheet::menuIcon },
        { "packIcon", &StyleSheet::packIcon },                { "homeIcon", &StyleSheet::homeIcon },
        { "keyboardIcon", &StyleSheet::keyboardIcon },        { "gridIcon", &StyleSheet::gridIcon },
        { "plusIcon", &StyleSheet::plusIcon },                { "lockIcon", &StyleSheet::lockIcon },
        { "dollarIcon", &StyleSheet::dollarIcon },            { "tickIcon", &StyleSheet::tickIcon },
        { "searchIcon", &StyleSheet::searchIcon },            { "zoomIcon", &StyleSheet::zoomIcon },
        { "cloudIcon", &StyleSheet::cloudIcon },              { "userIcon", &StyleSheet::userIcon },
        { "fadersIcon", &StyleSheet::fadersIcon },            { "randomWaveIcon", &StyleSheet::randomWaveIcon },
        { "automationIcon", &StyleSheet::automationIcon },    { "coloursIcon", &StyleSheet::coloursIcon },
        { "cogIcon", &StyleSheet::cogIcon },                  { "lowPassIcon", &StyleSheet::lowPassIcon },
        { "highPassIcon", &StyleSheet::highPassIcon },        { "bandPassIcon", &StyleSheet::bandPassIcon },
        { "bandStopIcon", &StyleSheet::bandStopIcon },        { "lowShelfIcon", &StyleSheet::lowShelfIcon },
        { "highShelfIcon", &StyleSheet::highShelfIcon },      { "bandShelfIcon", &StyleSheet::bandShelfIcon },
    };

    /** The points of a path, element by element, for comparing outlines. */
    std::vector<juce::Point<float>> pointsOf (const juce::Path& path)
    {
        std::vector<juce::Point<float>> points;
        juce::Path::Iterator i (path);

        while (i.next())
        {
            // Added for every element whatever its kind, so a closing element counts as well. The
            // kinds are not recorded: two equal lists mean the same points in the same order.
            points.push_back ({ i.x1, i.y1 });

            // A curve carries its control points first and its end point last, and they are added
            // in that order. A move, a line and a cubic curve together give 1 + 1 + 3 = 5 points.
            if (i.elementType == juce::Path::Iterator::quadraticTo || i.elementType == juce::Path::Iterator::cubicTo)
                points.push_back ({ i.x2, i.y2 });

            if (i.elementType == juce::Path::Iterator::cubicTo)
                points.push_back ({ i.x3, i.y3 });
        }

        return points;
    }

    /** The icon drawn as it is (fill and stroke) into a size x size picture. */
    juce::Image picture (const juce::DrawablePath& icon, int size = 100)
    {
        // The icon is scaled to fit the square and centred with its proportions kept, whatever
        // units its path uses. At the default size of 100, pixel positions therefore read as
        // percentages of the picture.
        return tw::test::renderWith (size, size, [&] (juce::Graphics& g)
        {
            icon.drawWithin (g, juce::Rectangle<float> ((float) size, (float) size), juce::RectanglePlacement::centred, 1.0f);
        });
    }

    // Opaque black is what a JUCE drawable shape starts with, so this is true for an icon whose
    // fill was not set. It is equally true for one set to black on purpose.
    bool isDefaultFill (const juce::FillType& f)      { return f == juce::FillType (juce::Colours::black); }
}

TEST (StyleSheetIcons, FillsStrokesAndThicknesses)
{
    auto look = std::make_unique<StyleSheet>();

    // The last of these has every channel at 0, alpha included, and stands for a stroke that does
    // not show.
    const juce::Colour white (0xffffffff), green (0xff008000), grey (0xff808080), gold (0xffffd700),
                       lightBlue (0xffadd8e6), lightGrey (0xffd3d3d3), beige (0xfff5f5dc), none (0x00000000);
    // Read from the look and not written as numbers, because the icons that use these two follow
    // the colour scheme.
    const auto text = look->findColour (StyleSheet::textColourId);
    const auto accent = look->findColour (StyleSheet::accentColourId);

    // Stroke alphas are given in 255ths: 76 is about 0.3, 84 about 0.33, 128 about a half and 153
    // is 0.6. The plus icon's stroke has alpha 0 but keeps the accent's red, green and blue, so it
    // is not equal to none.
    const struct { IconMember icon; juce::Colour fill, stroke; float thickness; } rows[] =
    {
        { &StyleSheet::playIcon,          green,                     juce::Colour (0xff006400),           3.0f },
        { &StyleSheet::downloadIcon,      white,                     none,                                1.0f },
        { &StyleSheet::savePresetIcon,    white,                     none,                                1.5f },
        { &StyleSheet::slashedCircleIcon, juce::Colour (0xffff0000), none,                                3.0f },
        { &StyleSheet::desktopIcon,       text,                      none,                                1.0f },
        { &StyleSheet::listIcon,          grey,                      none,                                4.0f },
        { &StyleSheet::listOnIcon,        gold,                      none,                                4.0f },
        { &StyleSheet::menuIcon,          lightBlue,                 lightBlue,                           1.5f },
        { &StyleSheet::packIcon,          grey,                      grey.withAlpha ((juce::uint8) 84),   2.0f },
        { &StyleSheet::homeIcon,          lightBlue,                 lightBlue.withAlpha ((juce::uint8) 76), 2.0f },
        { &StyleSheet::keyboardIcon,      juce::Colour (0xff90ee90), none,                                1.0f },
        { &StyleSheet::gridIcon,          lightGrey,                 none,                                1.0f },
        { &StyleSheet::plusIcon,          accent,                    accent.withAlpha ((juce::uint8) 0),  0.0f },
        { &StyleSheet::lockIcon,          gold,                      gold.withAlpha ((juce::uint8) 128),  2.0f },
        { &StyleSheet::dollarIcon,        green,                     green,                               0.0f },
        { &StyleSheet::tickIcon,          green,                     green,                               0.0f },
        { &StyleSheet::searchIcon,        white,                     none,                                1.0f },
        { &StyleSheet::zoomIcon,          white,                     none,                                1.0f },
        { &StyleSheet::cloudIcon,         beige,                     beige.withAlpha ((juce::uint8) 153), 2.0f },
        { &StyleSheet::userIcon,          lightGrey,                 grey.withAlpha ((juce::uint8) 128),  1.0f },
        { &StyleSheet::fadersIcon,        lightGrey,                 none,                                2.0f },
        { &StyleSheet::automationIcon,    white,                     none,                                1.0f },
        { &StyleSheet::cogIcon,           grey,                      grey.withAlpha ((juce::uint8) 153),  1.2f },
    };

    for (const auto& row : rows)
    {
        const auto& icon = (*look).*(row.icon);
        // The result of the search is used at once, without a test for the end of the table, so
        // each row's icon has to be in allIcons.
        SCOPED_TRACE (std::find_if (std::begin (allIcons), std::end (allIcons),
                                    [&] (auto& n) { return n.member == row.icon; })->name);

        // Compared as text with the alpha included, so a failure prints readable hex values.
        EXPECT_EQ (icon.getFill().colour.toDisplayString (true), row.fill.toDisplayString (true));
        EXPECT_EQ (icon.getStrokeFill().colour.toDisplayString (true), row.stroke.toDisplayString (true));
        EXPECT_FLOAT_EQ (icon.getStrokeType().getStrokeThickness(), row.thickness);
    }

    // The two gradient fills.
    const auto& invert = look->invertIcon.getFill();
    // Only a gradient fill has a gradient object; for a plain colour the pointer is null and the
    // lines below would read through it.
    ASSERT_TRUE (invert.isGradient());
    EXPECT_EQ (invert.gradient->getColourAtPosition (0.0), juce::Colour (0xffcccccc));
    EXPECT_EQ (invert.gradient->getColourAtPosition (1.0), juce::Colour (0xff333333));
    EXPECT_EQ (invert.gradient->point1, juce::Point<float> (0.0f, 0.0f));
    // Both points have x = 0, so the gradient runs straight down over 20 units of the path's own
    // coordinates, from light grey to dark.
    EXPECT_EQ (invert.gradient->point2, juce::Point<float> (0.0f, 20.0f));
    EXPECT_TRUE (isDefaultFill (look->invertIcon.getStrokeFill()));
    EXPECT_FLOAT_EQ (look->invertIcon.getStrokeType().getStrokeThickness(), 1.0f);

    // Fill and stroke carry the same red to blue gradient, so one set of checks serves both.
    for (const auto* fill : { &look->coloursIcon.getFill(), &look->coloursIcon.getStrokeFill() })
    {
        ASSERT_TRUE (fill->isGradient());
        EXPECT_EQ (fill->gradient->getColourAtPosition (0.0), juce::Colour (0xffff0000));
        EXPECT_EQ (fill->gradient->getColourAtPosition (1.0), juce::Colour (0xff0000ff));
        EXPECT_EQ (fill->gradient->point2, juce::Point<float> (10.0f, 10.0f));
        EXPECT_FALSE (fill->gradient->isRadial);
    }

    EXPECT_FLOAT_EQ (look->coloursIcon.getStrokeType().getStrokeThickness(), 2.0f);

    // The random wave and the filter curves carry no colours of their own.
    for (auto member : { &StyleSheet::randomWaveIcon, &StyleSheet::lowPassIcon, &StyleSheet::highPassIcon,
                         &StyleSheet::bandPassIcon, &StyleSheet::bandStopIcon, &StyleSheet::lowShelfIcon,
                         &StyleSheet::highShelfIcon, &StyleSheet::bandShelfIcon })
    {
        const auto& icon = (*look).*member;
        EXPECT_TRUE (isDefaultFill (icon.getFill()) && isDefaultFill (icon.getStrokeFill()));
        // At thickness 0 JUCE draws no stroke, so the default black one does not show.
        EXPECT_EQ (icon.getStrokeType().getStrokeThickness(), 0.0f);
    }
}

TEST (StyleSheetIcons, EveryIconHasAnOutlineAndTheFilledOnesShowIt)
{
    auto look = std::make_unique<StyleSheet>();

    for (const auto& named : allIcons)
    {
        SCOPED_TRACE (named.name);
        const auto& icon = (*look).*(named.member);

        // Applies to every icon in the table, including those whose fill gets no check of its own
        // below.
        EXPECT_FALSE (icon.getPath().getBounds().isEmpty());

        const auto& fill = icon.getFill();

        // A plain colour is searched for only if it was set and can be seen. Icons with the
        // default black fill skip both branches. A gradient has no single colour to count, so
        // there any ink will do.
        if (fill.isColour() && ! isDefaultFill (fill) && ! fill.isInvisible())
        {
            const auto image = picture (icon);
            // With a tolerance of 0 at least one pixel must have exactly the fill colour, which
            // takes a spot that is fully covered and not blended at an edge.
            EXPECT_GT (tw::test::countInk (image, image.getBounds(), fill.colour, 0), 0)
                << "no pixel in the icon's own fill colour";
        }
        else if (fill.isGradient())
        {
            EXPECT_FALSE (tw::test::isFullyTransparent (picture (icon)));
        }
    }

    // Outlines whose holes and crossings must come out right.
    const struct { const char* name; IconMember icon; float x, y; bool filled; } probes[] =
    {
        { "the slash crosses the ring's middle",   &StyleSheet::slashedCircleIcon, 50, 50, true },
        { "the ring is hollow beside the slash",   &StyleSheet::slashedCircleIcon, 72, 30, false },
        { "the ring itself",                       &StyleSheet::slashedCircleIcon, 50, 3,  true },
        { "the lens is clear",                     &StyleSheet::searchIcon,        33, 33, false },
        { "the zoom lens holds a plus",            &StyleSheet::zoomIcon,          33, 33, true },
        { "the house has a door",                  &StyleSheet::homeIcon,          50, 90, false },
        { "the cog has a hub hole",                &StyleSheet::cogIcon,           50, 50, false },
        { "the cog's body",                        &StyleSheet::cogIcon,           50, 25, true },
        { "the folder is hollow",                  &StyleSheet::savePresetIcon,    20, 60, false },
        { "the folder holds a plus",               &StyleSheet::savePresetIcon,    50, 55, true },
    };

    for (const auto& probe : probes)
    {
        SCOPED_TRACE (probe.name);
        // Drawn at the default size, which the probe positions rely on: x = 50, y = 50 is the
        // centre of the picture. Another size would need other positions.
        const auto image = picture ((*look).*(probe.icon));
        // Filled means more than about half opaque, so a soft edge or a faint stroke does not
        // count. The home icon's stroke, with an alpha of 76, cannot by itself make a pixel
        // filled.
        EXPECT_EQ (image.getPixelAt ((int) probe.x, (int) probe.y).getAlpha() > 128, probe.filled);
    }
}

TEST (StyleSheetIcons, PaletteIconsFollowTheScheme)
{
    auto look = std::make_unique<StyleSheet>();
    // The address of the member and not a copy, as a view would hold it. The check through it
    // below passes only if the rebuild changes the icon in place.
    const auto* desktop = &look->desktopIcon;   // taken before the rebuild

    look->setColourScheme (juce::Colour (0xffe8a87c), 0.5f, 0.3f);

    // Both colours must be read after the scheme has changed; read earlier, they would be those of
    // the old scheme.
    const auto text = look->findColour (StyleSheet::textColourId);
    const auto accent = look->findColour (StyleSheet::accentColourId);
    // Shows that the scheme really changed. If it had not, the icons would still match the palette
    // and the checks below would prove nothing.
    ASSERT_EQ (text, juce::Colour (0xff0a0a0a)) << "the light scheme's text";

    EXPECT_EQ (desktop->getFill().colour, text);
    EXPECT_EQ (look->plusIcon.getFill().colour, accent);
    // The stroke follows the accent too, although its alpha of 0 keeps it out of sight.
    EXPECT_EQ (look->plusIcon.getStrokeFill().colour, accent.withAlpha ((juce::uint8) 0));
    // White is this icon's own colour and not one of the palette's, so a new scheme leaves it
    // alone.
    EXPECT_EQ (look->searchIcon.getFill().colour, juce::Colour (0xffffffff));
}

TEST (StyleSheetIcons, ARebuildRenewsOnlyTheRandomWaveInPlace)
{
    auto look = std::make_unique<StyleSheet>();

    // Holds full copies, independent of the look, in the order of allIcons, so that before[i] is
    // the earlier state of allIcons[i].
    std::vector<std::unique_ptr<juce::Drawable>> before;

    for (const auto& named : allIcons)
        before.push_back (((*look).*(named.member)).createCopy());

    const auto* wave = &look->randomWaveIcon;
    // Runs the building step again with the scheme unchanged, so fills and strokes must come out
    // as before.
    look->createIcons();

    for (size_t i = 0; i < std::size (allIcons); ++i)
    {
        SCOPED_TRACE (allIcons[i].name);
        const auto& now = (*look).*(allIcons[i].member);
        // createCopy returns the base type, so a cast is needed to reach the path. Being a cast to
        // a reference, it throws on a wrong type and does not give null.
        const auto& old = dynamic_cast<const juce::DrawablePath&> (*before[i]);

        // Checks both directions at once: the outlines must be equal for every icon but the random
        // wave, and must differ for that one.
        EXPECT_EQ (now.getPath() == old.getPath(), allIcons[i].member != &StyleSheet::randomWaveIcon);
        EXPECT_TRUE (now.getFill() == old.getFill());
        EXPECT_TRUE (now.getStrokeFill() == old.getStrokeFill());
        EXPECT_EQ (now.getStrokeType(), old.getStrokeType());
    }

    // A view pointing at the member sees the new wave; a copy keeps the old one.
    const auto& oldWave = dynamic_cast<const juce::DrawablePath&> (*before[23]);
    // Guards the fixed index used above: if the table is reordered, this fails with the name found
    // there, and the checks on the wave do not run against another icon.
    ASSERT_STREQ (allIcons[23].name, "randomWaveIcon");
    EXPECT_TRUE (wave->getPath() == look->randomWaveIcon.getPath());
    EXPECT_FALSE (wave->getPath() == oldWave.getPath());
}

TEST (StyleSheetIcons, OutlinesBuiltFromOthers)
{
    auto look = std::make_unique<StyleSheet>();

    // The zoom glass is the search glass plus a plus sign.
    const auto search = pointsOf (look->searchIcon.getPath());
    const auto zoom = pointsOf (look->zoomIcon.getPath());
    // Needed before the comparison below, which reads as many points from the second list as the
    // first one has and would run past the end of a shorter one.
    ASSERT_GT (zoom.size(), search.size());
    // The shared glass must come first in the zoom icon's path, with the plus sign added after it.
    EXPECT_TRUE (std::equal (search.begin(), search.end(), zoom.begin()));

    // The outlines are identical; the two differ in colour, grey and gold.
    EXPECT_TRUE (look->listOnIcon.getPath() == look->listIcon.getPath());

    // The dollar is the regular face's glyph at height 25.
    juce::GlyphArrangement glyphs;
    // The glyph is laid out with its baseline at the origin, so the positions have to match as
    // well as the shape. The lists are compared exactly, with no tolerance.
    glyphs.addLineOfText (juce::Font (look->typefaces->regular).withHeight (25.0f), "$", 0.0f, 0.0f);
    juce::Path dollar;
    glyphs.createPath (dollar);
    EXPECT_EQ (pointsOf (look->dollarIcon.getPath()), pointsOf (dollar));

    // The random wave: 42 points scaled into 200 x 100.
    // Path::scaleToFit multiplies in float, so the far edges land within a rounding step.
    const auto waveBounds = look->randomWaveIcon.getPath().getBounds();

    for (auto [edge, expected] : { std::pair (waveBounds.getX(), 0.0f), std::pair (waveBounds.getY(), 0.0f),
                                   std::pair (waveBounds.getRight(), 200.0f), std::pair (waveBounds.getBottom(), 100.0f) })
        EXPECT_NEAR (edge, expected, 1.0e-3f) << waveBounds.toString();
    // Counts points as pointsOf collects them, so a curve or a closing element added to the wave
    // would change this number too.
    EXPECT_EQ (pointsOf (look->randomWaveIcon.getPath()).size(), 42u);

    // The filter curves made by flipping others.
    const struct { const char* name; IconMember from, to; std::function<juce::Point<float> (juce::Point<float>)> map; } flips[] =
    {
        { "high pass: low pass mirrored left to right", &StyleSheet::lowPassIcon, &StyleSheet::highPassIcon,
          [] (juce::Point<float> p) { return juce::Point<float> (-p.x, p.y - 20.0f); } },
        { "band stop: band pass upside down in 30", &StyleSheet::bandPassIcon, &StyleSheet::bandStopIcon,
          [] (juce::Point<float> p) { return juce::Point<float> (p.x, 30.0f - p.y); } },
        { "high shelf: low shelf upside down in 20", &StyleSheet::lowShelfIcon, &StyleSheet::highShelfIcon,
          [] (juce::Point<float> p) { return juce::Point<float> (p.x, 20.0f - p.y); } },
    };

    // Each map takes a point of the source icon to the place expected in the flipped one. A low
    // pass point (4, 3) becomes (-4, -17), mirrored and also moved up by 20. A band pass point (4,
    // 10) becomes (4, 20), and a low shelf point (4, 5) becomes (4, 15).
    for (const auto& flip : flips)
    {
        SCOPED_TRACE (flip.name);
        auto expected = pointsOf (((*look).*(flip.from)).getPath());
        const auto actual = pointsOf (((*look).*(flip.to)).getPath());
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ (expected.size(), actual.size());

        for (size_t i = 0; i < expected.size(); ++i)
        {
            // Points are paired by position, so a flipped icon must keep the order of its source's
            // elements and not merely look the same.
            const auto e = flip.map (expected[i]);
            // The small tolerance allows for float rounding when a path is transformed.
            EXPECT_NEAR (actual[i].x, e.x, 1.0e-4f);
            EXPECT_NEAR (actual[i].y, e.y, 1.0e-4f);
        }
    }
}
