/*
 * Checks how a view recolours itself as it paints: a hue turn that grows with its distance from
 * the display's centre, slightly more saturation, less brightness. Most tests fix the displays for
 * their scope, place a view, paint it and compare its own colours with a shift worked out by hand
 * from the look or the parent. The order matters, because a view holds its shifted colours only
 * after a paint, and that paint reads the displays and the view's place on screen.
 */
#include <gtest/gtest.h>
#include "support/DefaultLook.h"
#include "support/Rendering.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/MonitorAreas.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

namespace
{
    /** A view that shifts its colours in paint, as the product's views do, and counts the
        colour changes it is told about. */
    struct ShiftingView : public ColorShiftingComponent
    {
        void paint (juce::Graphics&) override       { shiftColours(); }
        // JUCE calls this from setColour only when the stored value really changes, so the counter
        // ignores a colour set again to the same value.
        void colourChanged() override               { ++colourChanges; }

        float getHueShift() const                   { return hueShift; }

        int colourChanges = 0;
    };

    /** A shifting view in a plain parent. */
    struct ViewInParent
    {
        // The parent has no window, so its bounds count as screen coordinates and the view's are
        // relative to them.
        ViewInParent (juce::Rectangle<int> parentBounds, juce::Rectangle<int> viewBounds)
        {
            parent.addAndMakeVisible (view);
            parent.setBounds (parentBounds);
            view.setBounds (viewBounds);
        }

        // Tests unpack this struct with a structured binding, which goes by declaration order:
        // parent first, then view.
        juce::Component parent;
        ShiftingView view;
    };

    /** Paints the view's whole tree, as a window would. */
    void paint (juce::Component& c)
    {
        // The picture is dropped; what counts is the colours that painting leaves on the views.
        tw::test::renderComponent (c);
    }

    // Its centre is (960, 540), so a 100 x 100 view at (910, 490) has no distance to it.
    const juce::Rectangle<int> fullHd (0, 0, 1920, 1080);

    class ColorShiftingComponentTest : public ::testing::Test
    {
    protected:
        void SetUp() override       { look = &tw::test::installDefaultLook(); }

        /** c turned by hue, 1 % more saturated (at most 1), 5 % darker: the shift with its defaults. */
        static juce::Colour shiftedByHand (juce::Colour c, float hue)
        {
            // The steps and their order must match the shift exactly: a juce::Colour rounds to 8
            // bits per channel after each one, and the tests compare for equality. The saturation
            // is read after the turn for the same reason.
            const auto turned = c.withRotatedHue (hue);
            return turned.withSaturation (juce::jmin (1.0f, 1.01f * turned.getSaturation()))
                         .withMultipliedBrightness (0.95f);
        }

        StyleSheet* look = nullptr;
    };
}

TEST_F (ColorShiftingComponentTest, TheHueShiftGrowsWithTheDistanceFromTheDisplaysCentre)
{
    // The turn is 0.02 plus 0.15 times distance over display width. At the left edge the view's
    // centre is x = 0, so 960 / 1920 * 0.15 + 0.02 = 0.095. On the 960 px display a centre at x =
    // -480 is 960 px from 480, a whole width, giving 0.17.
    const struct { juce::Rectangle<int> display, bounds; float expected; const char* why; } rows[] =
    {
        { fullHd,                     { 910, 490, 100, 100 },  0.02f,  "at the centre: the offset alone" },
        { fullHd,                     { -50, 490, 100, 100 },  0.095f, "at the left edge: 960 px out of 1920" },
        { fullHd,                     { 1870, 490, 100, 100 }, 0.095f, "at the right edge" },
        { { 0, 0, 1920, 2000 },       { -50, 950, 100, 100 },  0.095f, "a taller display changes nothing" },
        { { 0, 0, 960, 1080 },        { -50, 490, 100, 100 },  0.095f, "half the width, half the distance" },
        { { 0, 0, 960, 1080 },        { -530, 490, 100, 100 }, 0.17f,  "half the width, the same distance: twice the turn" },
        { { 1920, 0, 1920, 1080 },    { 2830, 490, 100, 100 }, 0.02f,  "the centre of a second display" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.why);
        // Lives for one row, and has to exist before the paint, which is when the display is
        // looked at.
        const MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single (row.display) };

        ShiftingView view;
        view.setBounds (row.bounds);
        paint (view);

        EXPECT_NEAR (view.getHueShift(), row.expected, 1.0e-6f);
    }
}

TEST_F (ColorShiftingComponentTest, WithoutAnyDisplayTheShiftAndThePaintHelpersStillWork)
{
    const MonitorAreas::ScopedDisplays none {};

    struct PanelView : public ShiftingView
    {
        void paint (juce::Graphics& g) override
        {
            // Shifting comes first, so the view already has its own colours when the helpers draw.
            shiftColours();
            drawPanel (g, *this);
            drawHoverBackground (g, *this);
        }
    };

    juce::Component parent;
    PanelView view;
    parent.addAndMakeVisible (view);
    parent.setBounds (0, 0, 1920, 1080);
    view.setBounds (910, 490, 100, 100);   // the stand-in display's centre

    const auto image = tw::test::renderComponent (parent);

    EXPECT_NEAR (view.getHueShift(), 0.02f, 1.0e-6f);
    // The parent is a plain component that draws nothing, so any visible pixel comes from the
    // view's helpers.
    EXPECT_FALSE (tw::test::isFullyTransparent (image));
    EXPECT_EQ (view.findColour (StyleSheet::panelColourId),
               shiftedByHand (look->findColour (StyleSheet::panelColourId), 0.02f));
}

TEST_F (ColorShiftingComponentTest, GreyStaysGreyAndSaturationIsCappedAtOne)
{
    const MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single (fullHd) };

    ViewInParent scene ({ 910, 490, 100, 100 }, { 0, 0, 100, 100 });
    auto& [parent, view] = scene;

    // The colours go on the parent before the paint, since the view derives its own from there.
    parent.setColour (StyleSheet::textColourId, juce::Colour (0xffc8c8c8));    // grey 200
    parent.setColour (StyleSheet::accentColourId, juce::Colour (0xffff0101));  // saturation 254/255
    paint (view);

    const auto grey = view.findColour (StyleSheet::textColourId);
    EXPECT_EQ (grey.getRed(), grey.getGreen());
    EXPECT_EQ (grey.getGreen(), grey.getBlue());
    // 200 * 0.95 = 190 in each channel; a grey has saturation 0, so neither the turn nor the 1.01
    // factor affects it.
    EXPECT_EQ (grey.getRed(), 190) << "5 % darker";

    const auto saturated = view.findColour (StyleSheet::accentColourId);
    // 254 / 255 * 1.01 is about 1.006, which the cap brings back to 1.
    EXPECT_EQ (saturated.getSaturation(), 1.0f);
    EXPECT_EQ (saturated.getAlpha(), 255);
}

TEST_F (ColorShiftingComponentTest, APaintAtTheSamePlaceChangesNoColour)
{
    const MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single (fullHd) };

    ViewInParent scene ({ 300, 200, 400, 300 }, { 20, 20, 100, 100 });
    auto& [parent, view] = scene;

    paint (view);
    EXPECT_EQ (view.colourChanges, 13) << "one change per shifted id";

    view.colourChanges = 0;
    paint (view);
    // The second paint starts again from the parent's or look's colours. If it started from the
    // view's own, each repaint would shift them further.
    EXPECT_EQ (view.colourChanges, 0);

    // Moved: new colours.
    parent.setTopLeftPosition (1200, 700);
    // Only the parent moved, taking the view's centre from (370, 270) to (1270, 770) on screen
    // while its own bounds stayed the same.
    paint (view);
    // Not necessarily all 13: a grey comes out the same whatever the turn.
    EXPECT_GT (view.colourChanges, 0);
}

TEST_F (ColorShiftingComponentTest, NestedViewsCompound)
{
    const MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single (fullHd) };

    // All three centred on the display, so each turns by the offset alone.
    ShiftingView outer, middle, inner;
    outer.setBounds (660, 340, 600, 400);
    outer.addAndMakeVisible (middle);
    middle.setBounds (100, 100, 400, 200);
    middle.addAndMakeVisible (inner);
    inner.setBounds (150, 50, 100, 100);

    // One paint is enough for all three, because JUCE paints a parent before its children, so each
    // view finds its parent already shifted.
    paint (outer);

    // The casts give ids from different enums one type, which the braced list needs.
    for (auto id : { (int) StyleSheet::textColourId, (int) StyleSheet::buttonColourId, (int) juce::ComboBox::outlineColourId })
    {
        SCOPED_TRACE (id);
        const auto once = shiftedByHand (look->findColour (id), 0.02f);
        const auto twice = shiftedByHand (once, 0.02f);
        const auto thrice = shiftedByHand (twice, 0.02f);

        EXPECT_EQ (outer.findColour (id), once);
        EXPECT_EQ (middle.findColour (id), twice);
        EXPECT_EQ (inner.findColour (id), thrice);
        // Guards against ids whose colour the shift leaves alone, for which the three checks above
        // would prove nothing.
        EXPECT_NE (thrice, once);
    }
}

TEST_F (ColorShiftingComponentTest, ColoursComeFromTheParentAloneOrFromTheLook)
{
    const MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single (fullHd) };

    // A grandparent's own colour is not inherited: the parent has none, so its look answers.
    juce::Component grandparent, parent;
    ShiftingView view;
    grandparent.addAndMakeVisible (parent);
    parent.addAndMakeVisible (view);
    grandparent.setBounds (860, 440, 200, 200);
    parent.setBounds (50, 50, 100, 100);
    view.setBounds (0, 0, 100, 100);
    // Red would show up in the result if the lookup climbed past the parent.
    grandparent.setColour (StyleSheet::panelColourId, juce::Colours::red);

    paint (view);
    EXPECT_EQ (view.findColour (StyleSheet::panelColourId),
               shiftedByHand (look->findColour (StyleSheet::panelColourId), 0.02f));

    // Without a parent, the look's own colours are shifted.
    ShiftingView alone;
    alone.setBounds (910, 490, 100, 100);
    paint (alone);
    EXPECT_EQ (alone.findColour (StyleSheet::accentColourId),
               shiftedByHand (look->findColour (StyleSheet::accentColourId), 0.02f));
    EXPECT_EQ (alone.findColour (juce::ComboBox::outlineColourId),
               shiftedByHand (look->findColour (juce::ComboBox::outlineColourId), 0.02f));
}

TEST_F (ColorShiftingComponentTest, ShiftColourAndItsSettings)
{
    ShiftingView view;
    const juce::Colour c (0xff336699);

    // extraHue adds to the turn, amount scales the turn and the saturation.
    EXPECT_EQ (view.shiftColour (c, 0.0f, 1.0f), shiftedByHand (c, 0.01f)) << "the initial hue shift";
    EXPECT_EQ (view.shiftColour (c, 0.1f, 1.0f), shiftedByHand (c, 0.1f + 0.01f));

    // Half the amount gives a turn of 0.11 * 0.5 = 0.055 and a saturation factor of 0.505, but the
    // brightness factor stays 0.95.
    const auto half = c.withRotatedHue ((0.1f + 0.01f) * 0.5f);
    EXPECT_EQ (view.shiftColour (c, 0.1f, 0.5f),
               half.withSaturation (0.5f * 1.01f * half.getSaturation()).withMultipliedBrightness (0.95f));

    const MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single (fullHd) };
    view.setColourShift (0.3f, 1.5f);
    view.setBounds (910, 490, 100, 100);
    paint (view);
    // At the display's centre the distance adds nothing, so the new offset is the whole turn.
    EXPECT_NEAR (view.getHueShift(), 0.3f, 1.0e-6f);

    const auto turned = c.withRotatedHue (0.3f);
    // The saturation of c is 102 / 153, about 0.667, and 1.5 times that lands right at 1, hence
    // the cap.
    EXPECT_EQ (view.shiftColour (c, 0.0f, 1.0f),
               turned.withSaturation (juce::jmin (1.0f, 1.5f * turned.getSaturation())).withMultipliedBrightness (0.95f));
}

TEST_F (ColorShiftingComponentTest, TheKeptNamesFindWhatFindColourFinds)
{
    // A component with some colours of its own, one that shifted its copies in a paint, and a
    // component whose look is another: each id answers as juce::Component::findColour does.
    juce::Component own;
    own.setColour (StyleSheet::buttonColourId, juce::Colour (0x80123456));
    own.setColour (juce::Label::textColourId, juce::Colours::orange);

    const MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single (fullHd) };
    ViewInParent shifted ({ 100, 100, 300, 200 }, { 10, 10, 80, 40 });
    // Gives the view its own shifted colours, while its parent keeps none and answers from the
    // look.
    paint (shifted.view);

    // Declared before the component that uses it, so that it outlives it.
    juce::LookAndFeel_V4 otherLook;
    juce::Component looked;
    looked.setLookAndFeel (&otherLook);

    // JUCE's own look knows only JUCE's ids.
    const std::vector<int> juceIds { juce::Label::textColourId, juce::Slider::thumbColourId, juce::TextEditor::backgroundColourId };
    auto allIds = juceIds;
    allIds.insert (allIds.end(), { StyleSheet::buttonColourId, StyleSheet::textColourId, StyleSheet::deepBackgroundColourId,
                                   StyleSheet::panelColourId });

    const std::pair<const juce::Component*, const std::vector<int>*> cases[] =
        { { &own, &allIds }, { &shifted.view, &allIds }, { &shifted.parent, &allIds }, { &looked, &juceIds } };

    for (const auto& [c, ids] : cases)
        for (int round = 0; round < 2; ++round)   // the name made, then the name kept
            for (auto id : *ids)
                EXPECT_EQ (findOwnOrLookColour (*c, id), c->findColour (id)) << "id " << juce::String::toHexString (id) << ", round " << round;

    // A colour set after a name was kept is found.
    own.setColour (StyleSheet::deepBackgroundColourId, juce::Colours::green);
    // The look answered for this id in both rounds above, so what is kept must be the name alone,
    // not the colour found with it.
    EXPECT_EQ (findOwnOrLookColour (own, StyleSheet::deepBackgroundColourId), juce::Colours::green);
    looked.setLookAndFeel (nullptr);
}
