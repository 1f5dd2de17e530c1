/*
 * Renders JUCE components and single StyleSheet drawing calls into images and checks the pixels.
 * Before each test the fixture installs a look and keeps a pointer to it, so components created
 * afterwards are painted with it. Some checks compare two whole images, others measure one image
 * by its transparency, largest alpha, drawn bounds or the amount of ink in a given colour inside a
 * rectangle. Text is checked by comparing a rectangle with an expected string, font and colour.
 * Expected positions are worked out from the component sizes set in each test, so a changed size
 * needs its numbers changed too.
 */
#include <gtest/gtest.h>
#include "support/DefaultLook.h"
#include "support/Rendering.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

namespace
{
    // GoogleTest makes a fresh fixture for each TEST_F and runs SetUp before the body, so a body
    // can use look straight away. The fixture does not delete the pointer.
    class StyleSheetDrawingTest : public ::testing::Test
    {
    protected:
        void SetUp() override       { look = &tw::test::installDefaultLook(); }

        StyleSheet* look = nullptr;
    };

    /** The largest alpha in image. */
    int maxAlpha (const juce::Image& image)
    {
        // Starting from 0 makes a fully transparent image, or one without pixels, give 0.
        int most = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                most = juce::jmax (most, (int) image.getPixelAt (x, y).getAlpha());

        return most;
    }

}

//==============================================================================
TEST_F (StyleSheetDrawingTest, SmallButtonsDrawNoBackgroundAndNoText)
{
    // Background from 10 px each way, text from 12 px each way.
    const struct { int w, h; bool background, text; } rows[] =
    {
        { 9, 40, false, false }, { 40, 9, false, false }, { 10, 10, true, false },
        { 11, 40, true, false }, { 40, 11, true, false }, { 12, 40, true, true }, { 40, 12, true, true },
    };

    // The smaller side decides: 40 x 9 draws nothing although it is wide enough, 10 x 10 has a
    // background, 40 x 11 still has no text and 40 x 12 has both.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + " x " + juce::String (row.h));

        // The two buttons differ only in their text, so a difference between their images is the
        // text itself.
        juce::TextButton blank, lettered ("W");
        blank.setSize (row.w, row.h);
        lettered.setSize (row.w, row.h);

        const auto blankImage = tw::test::renderComponent (blank);
        EXPECT_EQ (! tw::test::isFullyTransparent (blankImage), row.background);
        EXPECT_EQ (! tw::test::sameImage (tw::test::renderComponent (lettered), blankImage), row.text);

        // No images are set on this button, so whatever it draws is its background, which follows
        // the same 10 px limit.
        juce::DrawableButton drawable ("icon", juce::DrawableButton::ImageFitted);
        drawable.setSize (row.w, row.h);
        EXPECT_EQ (! tw::test::isFullyTransparent (tw::test::renderComponent (drawable)), row.background);
    }
}

TEST_F (StyleSheetDrawingTest, ButtonPropertiesLightAndSquareTheShape)
{
    // Makes a new button for each variant, so a property or toggle state set for one cannot carry
    // over to the next. The caller's function runs after sizing and before painting.
    const auto render = [] (std::function<void (juce::TextButton&)> setUp)
    {
        juce::TextButton button;
        button.setSize (60, 30);
        setUp (button);
        return tw::test::renderComponent (button);
    };

    const auto plain = render ([] (auto&) {});
    const auto toggled = render ([] (auto& b) { b.setToggleState (true, juce::dontSendNotification); });

    // Lit whatever the property's value: its presence is what counts.
    const auto alwaysOnFalse = render ([] (auto& b) { b.getProperties().set ("alwaysOn", false); });
    EXPECT_TRUE (tw::test::sameImage (alwaysOnFalse, toggled));
    // Without this, the check above would also pass if toggling had no visible effect.
    EXPECT_FALSE (tw::test::sameImage (alwaysOnFalse, plain));

    const auto squareFalse = render ([] (auto& b) { b.getProperties().set ("square", false); });
    const auto squareTrue = render ([] (auto& b) { b.getProperties().set ("square", true); });
    // Unlike alwaysOn, this property is read by its value: present but false, it looks like a
    // button without it.
    EXPECT_TRUE (tw::test::sameImage (squareFalse, plain));

    // The shape starts 1 px in; a rounded one leaves its corner pixel clear, a square one fills it.
    EXPECT_EQ (squareFalse.getPixelAt (1, 1).getAlpha(), 0);
    EXPECT_GT (squareTrue.getPixelAt (1, 1).getAlpha(), 0);
    // Even the square shape keeps its 1 px margin.
    EXPECT_EQ (squareTrue.getPixelAt (0, 0).getAlpha(), 0);
}

TEST_F (StyleSheetDrawingTest, DisabledTextAndArrowsFade)
{
    // With a transparent background the largest alpha in the image is that of the text, and
    // letters this size have pixels that are fully covered.
    juce::TextButton button ("WWW");
    button.setSize (80, 30);
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);   // text alone
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);

    EXPECT_EQ (maxAlpha (tw::test::renderComponent (button)), 255);
    button.setEnabled (false);
    // Disabled text is at half strength: 255 / 2 = 127.5, rounded up.
    EXPECT_EQ (maxAlpha (tw::test::renderComponent (button)), 128);

    juce::ComboBox box;
    box.setSize (80, 20);
    box.setColour (StyleSheet::textColourId, juce::Colours::white);

    // Captures the box by reference, so a later call draws it in its state at that time, enabled
    // or disabled.
    const auto arrows = [&]
    {
        return tw::test::renderWith (80, 20, [&] (juce::Graphics& g) { drawComboBoxArrows (g, box); });
    };

    const auto enabled = arrows();
    EXPECT_EQ (maxAlpha (enabled), 255);
    // In the square at the right end, one up and one down.
    EXPECT_EQ (tw::test::drawnBounds (enabled).getX(), 60 + 20 * 3 / 10);
    // The square is as wide as the box is high, so it runs from x = 60 to 80 and 70 is its middle.
    // Rows 7 and 12 lie on either side of the middle height, 10, one in each arrow.
    EXPECT_GT (enabled.getPixelAt (70, 7).getAlpha(), 200);
    EXPECT_GT (enabled.getPixelAt (70, 12).getAlpha(), 200);

    box.setEnabled (false);
    // Arrows fade further than button text: 255 * 0.3 = 76.5, so a largest alpha of 76 or 77
    // passes.
    EXPECT_NEAR (maxAlpha (arrows()), 255 * 0.3, 1);
}

TEST_F (StyleSheetDrawingTest, PasswordLabelsMaskTheirText)
{
    // The name decides; the text is shown in clear only when the label marks it as its own
    // placeholder, whatever it says.
    const struct { const char* name; const char* text; bool placeholder; const char* shown; bool editorMasks; } rows[] =
    {
        { "password",       "secret",               false, "******",             true },
        { "Password field", "password",             false, "********",           true },    // typed, the word itself
        { "userPASSWORD",   "PassWord",             false, "********",           true },
        { "password",       "mypassword1",          false, "***********",        true },    // contains the word, still hidden
        { "password",       "p\xc3\xa4sse",         false, "*****",              true },    // one star per character
        { "password",       "password",             true,  "password",           true },
        { "password2",      "password (confirm)",   true,  "password (confirm)", true },
        { "password",       "secret",               true,  "secret",             true },    // the form's word, not the text, decides
        { "user name",      "secret",               false, "secret",             false },
        { "user name",      "password",             false, "password",           false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.name) + ": " + juce::String::fromUTF8 (row.text) + (row.placeholder ? " (placeholder)" : ""));

        // The texts are UTF-8. In the row with the escaped bytes six bytes make five characters,
        // hence five stars.
        juce::Label label (row.name, juce::String::fromUTF8 (row.text));
        // Set in every row, also to false, so the value is what is tested and not the mere
        // presence of the property.
        label.getProperties().set (labelShowsPlaceholderProperty, row.placeholder);
        label.setBounds (0, 0, 200, 30);
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setJustificationType (juce::Justification::centredLeft);

        // The text area is the label's 200 x 30 less 3 px on each side, 194 x 24.
        EXPECT_TRUE (tw::test::showsText (tw::test::renderComponent (label), { 3, 3, 194, 24 }, row.shown,
                                          label.getFont(), juce::Colours::white, juce::Colours::transparentBlack,
                                          juce::Justification::centredLeft));

        // An editor takes the keyboard focus, so the label must be on the screen.
        label.addToDesktop (0);
        // Being added to the desktop does not make a component visible, so this has to follow.
        label.setVisible (true);
        label.showEditor();
        auto* editor = label.getCurrentTextEditor();
        // Stops here on a null editor, since the next line reads through the pointer.
        ASSERT_NE (editor, nullptr);
        // The name alone decides for the editor: a placeholder shown in clear on the label is
        // still masked once editing starts. A password character of 0 means plain text.
        EXPECT_EQ (editor->getPasswordCharacter(), row.editorMasks ? (juce::juce_wchar) '*' : 0);
        // Passing true discards the editor's contents, so the label's text is left as it was.
        label.hideEditor (true);
    }
}

TEST_F (StyleSheetDrawingTest, TableHeaderNamesAndSortTriangles)
{
    juce::TableHeaderComponent header;
    header.setSize (200, 24);

    const juce::Font italic (juce::Font::getDefaultSansSerifFontName(), "Italic", 13.0f);
    const auto textColour = look->findColour (StyleSheet::textColourId).withMultipliedAlpha (0.5f);

    // The heading is the part before the underscore with a capital first letter and the rest in
    // lower case, so USER_NAME gives User.
    const struct { const char* column; const char* heading; } names[] =
    {
        { "user_name", "User" }, { "USER_NAME", "User" }, { "name", "Name" }, { "x", "X" },
    };

    for (const auto& row : names)
    {
        SCOPED_TRACE (row.column);
        const auto image = tw::test::renderWith (120, 24, [&] (juce::Graphics& g)
        {
            look->drawTableHeaderColumn (g, header, row.column, 1, 120, 24, false, false, 0);
        });

        // The heading sits 4 px in from each side: 120 - 8 = 112 wide and 24 - 8 = 16 high.
        EXPECT_TRUE (tw::test::showsText (image, { 4, 4, 112, 16 }, row.heading, italic, textColour,
                                          juce::Colours::transparentBlack, juce::Justification::centredLeft));
    }

    // The triangle in the accent colour at the right end: most of its ink is where its base is.
    const auto accent = look->findColour (StyleSheet::accentColourId);

    for (auto [flag, pointsUp] : { std::pair (juce::TableHeaderComponent::sortedForwards, true),
                                   std::pair (juce::TableHeaderComponent::sortedBackwards, false) })
    {
        SCOPED_TRACE (pointsUp ? "forwards" : "backwards");
        const auto image = tw::test::renderWith (120, 40, [&] (juce::Graphics& g)
        {
            // An empty column name draws no heading, so the ink counted below belongs to the
            // triangle.
            look->drawTableHeaderColumn (g, header, "", 1, 120, 40, false, false, flag);
        });

        const auto upper = tw::test::countInk (image, { 80, 0, 40, 20 }, accent, 10);
        const auto lower = tw::test::countInk (image, { 80, 20, 40, 20 }, accent, 10);
        EXPECT_GT (upper + lower, 50);
        // A triangle cut at half its height has three quarters of its area on the side of the
        // base, about three times the tip's share. Asking for more than twice tells the two
        // directions apart with room for soft edges. Forwards has its base below.
        EXPECT_EQ (lower > 2 * upper, pointsUp) << upper << " above, " << lower << " below";
        EXPECT_EQ (upper > 2 * lower, ! pointsUp) << upper << " above, " << lower << " below";
    }

    const auto unsorted = tw::test::renderWith (120, 40, [&] (juce::Graphics& g)
    {
        look->drawTableHeaderColumn (g, header, "", 1, 120, 40, false, false, 0);
    });
    EXPECT_EQ (tw::test::countInk (unsorted, unsorted.getBounds(), accent, 10), 0);
}

TEST_F (StyleSheetDrawingTest, AScrollBarWithoutThumbDrawsOnlyItsSlot)
{
    juce::ScrollBar bar (true);
    bar.setSize (10, 100);

    const auto thumbColour = bar.findColour (juce::ScrollBar::thumbColourId);
    // Only the thumb's length varies; its start stays at 20. With 40 it covers y from 20 to 60,
    // with 0 there is no thumb.
    const auto draw = [&] (int thumbSize)
    {
        return tw::test::renderWith (10, 100, [&] (juce::Graphics& g)
        {
            look->drawScrollbar (g, bar, 0, 0, 10, 100, true, 20, thumbSize, false, false);
        });
    };

    // The rectangle checked next holds 3 x 36 = 108 pixels well inside the thumb, of which more
    // than 60 must match its colour.
    const auto withThumb = draw (40);
    // Its near half, which the shade does not reach.
    EXPECT_GT (tw::test::countInk (withThumb, { 2, 22, 3, 36 }, thumbColour, 2), 60);

    // The slot's shade alone: a faint darkening of its far side, inside the slot.
    const auto slotOnly = draw (0);
    EXPECT_EQ (tw::test::countInk (slotOnly, slotOnly.getBounds(), thumbColour, 10), 0);
    // 0x19 is 25 of 255, about a tenth.
    EXPECT_LE (maxAlpha (slotOnly), 0x19);
    EXPECT_TRUE (juce::Rectangle<int> (6, 1, 3, 98).contains (tw::test::drawnBounds (slotOnly)))
        << tw::test::drawnBounds (slotOnly).toString();
}

TEST_F (StyleSheetDrawingTest, DrawableButtonsDrawTheShapeAndRecolourTheirIcon)
{
    juce::DrawableButton bare ("bare", juce::DrawableButton::ImageFitted);
    bare.setSize (40, 30);
    // Draws the shape directly as the reference: a button without an image must paint exactly this
    // and nothing more.
    const auto shapeOnly = tw::test::renderWith (40, 30, [&] (juce::Graphics& g)
    {
        StyleSheet::drawButtonShape (g, bare, false, false, false);
    });
    EXPECT_TRUE (tw::test::sameImage (tw::test::renderComponent (bare), shapeOnly));

    // The default scheme is a dark one.
    ASSERT_NEAR (look->findColour (StyleSheet::backgroundColourId).getBrightness(), 0.1f, 0.01f);

    const struct { bool toggled; float fill, stroke; } rows[] = { { false, 0.544f, 0.235f }, { true, 0.658f, 0.326f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.toggled ? "toggled" : "off");
        juce::DrawableButton button ("icon", juce::DrawableButton::ImageFitted);
        // The button keeps its own copy of the drawable, so the icon read back below is the
        // button's and not the look's member.
        button.setImages (&look->desktopIcon);
        button.setToggleState (row.toggled, juce::dontSendNotification);
        button.setSize (40, 30);

        // The returned image is not needed. The checks below read the colours and the stroke left
        // on the button's icon after painting.
        tw::test::renderComponent (button);

        auto* icon = dynamic_cast<juce::DrawableShape*> (button.getNormalImage());
        ASSERT_NE (icon, nullptr);
        EXPECT_NEAR (icon->getFill().colour.getBrightness(), row.fill, 0.01f);
        EXPECT_NEAR (icon->getStrokeFill().colour.getBrightness(), row.stroke, 0.01f);
        EXPECT_FLOAT_EQ (icon->getStrokeType().getStrokeThickness(), 1.5f);
    }
}

TEST_F (StyleSheetDrawingTest, ToggleButtonsShowTheirStateInGoldWithoutATickBox)
{
    juce::ToggleButton toggle ("Sync");
    toggle.setSize (80, 24);

    const auto off = tw::test::renderComponent (toggle);
    // Off, the button has no gold at all; the next check makes sure that this is not because
    // nothing was drawn.
    EXPECT_EQ (tw::test::countInk (off, off.getBounds(), juce::Colours::gold, 30), 0);
    EXPECT_FALSE (tw::test::isFullyTransparent (off));

    toggle.setToggleState (true, juce::dontSendNotification);
    const auto on = tw::test::renderComponent (toggle);
    // This rectangle is the middle of the button, 4 px clear of the top and bottom edges, so the
    // frame does not add to the count.
    EXPECT_GT (tw::test::countInk (on, { 20, 4, 40, 16 }, juce::Colours::gold, 30), 20) << "the text";

    // No box: the left end holds only the frame, one thin line.
    EXPECT_EQ (tw::test::countInk (on, { 4, 4, 12, 16 }, juce::Colours::gold, 30), 0);
}

TEST_F (StyleSheetDrawingTest, ThePopupMenuBackgroundLeavesItsCornersClear)
{
    const auto image = tw::test::renderWith (100, 60, [&] (juce::Graphics& g)
    {
        look->drawPopupMenuBackground (g, 100, 60);
    });

    for (auto [x, y] : { std::pair (0, 0), std::pair (99, 0), std::pair (0, 59), std::pair (99, 59) })
        EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;

    EXPECT_EQ (image.getPixelAt (50, 30).getAlpha(), 255);
    // The top edge is opaque at its middle, so the background reaches the border and the clear
    // corners come from rounding, not from a margin.
    EXPECT_EQ (image.getPixelAt (50, 0).getAlpha(), 255);
}
