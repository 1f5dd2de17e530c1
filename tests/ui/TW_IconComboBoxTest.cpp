/*
 * Exercises the icon picker, the custom items of its popup and the text combo box, partly through
 * their state and partly through rendered pixels. The fixture installs the default look before
 * each test, and expected theme colours are read from that same look rather than written as
 * constants. Popups are tested without a user: a test builds one with createChoicePopup(),
 * inspects its menu and options, and calls onResult with the id that a choice would give. Drawing
 * is tested by rendering a component into an image and then counting, sampling or bounding its
 * pixels.
 */
#include <gtest/gtest.h>
#include "support/DefaultLook.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "ui/CustomMenuItem.h"
#include "ui/StyleSheet.h"
#include "ui/TW_ComboBox.h"
#include "ui/TW_IconComboBox.h"

namespace
{
    class ComboBoxesTest : public ::testing::Test
    {
    protected:
        void SetUp() override       { look = &tw::test::installDefaultLook(); }

        /** A picker of three plain icons at index, listened to. */
        std::unique_ptr<TW_IconComboBox> makePicker (int width, int height, int numIcons, int index)
        {
            auto picker = std::make_unique<TW_IconComboBox> ("filter");

            // Index 0 gets the low-pass icon, 1 the high-pass, and 2 and above the band-pass, so
            // numIcons may be 0 (an empty picker) or more than three.
            for (int i = 0; i < numIcons; ++i)
                picker->addIcon (i == 0 ? look->lowPassIcon : i == 1 ? look->highPassIcon : look->bandPassIcon);

            // The index goes in unchecked, after the icons, so that tests can also pass one
            // without an icon, such as 5 or -1.
            picker->setSelectedIndex (index);
            picker->setSize (width, height);
            return picker;
        }

        // Set by SetUp and not owned here; null until then.
        StyleSheet* look = nullptr;
    };

    // JUCE delivers change messages asynchronously and merges those still pending, so calls is
    // only meaningful after the message loop has been pumped.
    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override     { ++calls; }
        int calls = 0;
    };

    /** A filled square icon in one colour, for finding where an item drew it. */
    juce::DrawablePath squareIcon (juce::Colour colour)
    {
        juce::Path square;
        square.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);

        juce::DrawablePath icon;
        icon.setPath (square);
        icon.setFill (colour);
        // The invisible stroke keeps the drawn area to the fill alone. Its thickness of 3 differs
        // from the 2 expected of a picker's copy, so a test can tell whether the original was
        // altered.
        icon.setStrokeFill (juce::Colours::transparentBlack);
        icon.setStrokeThickness (3.0f);
        return icon;
    }

    /** The picker's fill alone: its inside in colour 10034, the 2-pixel margin clear. */
    ::testing::AssertionResult isBackgroundOnly (const juce::Image& image, juce::Colour background)
    {
        // For a 100 x 50 image the inside is 96 x 46 = 4416 pixels, which leaves a margin of 5000
        // - 4416 = 584.
        const auto inside = image.getBounds().reduced (2);
        const auto filled = tw::test::countInk (image, inside, background, 0);
        const auto clear = tw::test::countInk (image, image.getBounds(), juce::Colours::transparentBlack, 0);
        const auto margin = image.getWidth() * image.getHeight() - inside.getWidth() * inside.getHeight();

        // Both counts must match exactly. An icon drawn inside lowers the filled count, and paint
        // that strays into the margin lowers the clear one.
        if (filled == inside.getWidth() * inside.getHeight() && clear == margin)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << filled << " of the inside filled, " << clear << " of " << margin
                                             << " clear around it";
    }
}

//==============================================================================
TEST_F (ComboBoxesTest, ThePopupOffersEveryIconAndAnswersOnce)
{
    // Menu ids are the icon index plus one, because JUCE reports a dismissed menu as 0. A message
    // is expected only when the index really changes.
    const struct { int before, result, after, messages; } rows[] =
    {
        { 0, 3, 2, 1 },     // item 3 is index 2
        { 2, 3, 2, 0 },     // the one already chosen
        { 1, 0, 1, 0 },     // dismissed
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("result " + juce::String (row.result));
        auto picker = makePicker (100, 30, 3, row.before);
        ChangeCounter counter;
        picker->addChangeListener (&counter);

        auto popup = picker->createChoicePopup();
        popup.onResult (row.result);
        // The change message is posted, not sent directly, so without this pump the counter would
        // still read 0 in the first row.
        tw::test::pumpFor (30);

        EXPECT_EQ (picker->selectedIndex, row.after);
        EXPECT_EQ (counter.calls, row.messages);
        // The counter is destroyed before the picker at the end of the pass, so it must be
        // unregistered while both exist.
        picker->removeChangeListener (&counter);
    }

    // Items 1 to 3 in order, each an icon item without text.
    auto picker = makePicker (100, 30, 3, 0);
    auto popup = picker->createChoicePopup();
    // The iterator walks the menu held by popup, so popup has to outlive it.
    juce::PopupMenu::MenuItemIterator items (popup.menu);
    int expectedId = 1;

    while (items.next())
    {
        const auto& item = items.getItem();
        EXPECT_EQ (item.itemID, expectedId++);
        auto* custom = dynamic_cast<CustomMenuItem*> (item.customComponent.get());
        // A fatal check, since the next lines dereference the pointer.
        ASSERT_NE (custom, nullptr);
        EXPECT_TRUE (custom->getText().isEmpty());
        EXPECT_FALSE (custom->isTicked());
    }

    // Three items move the id from 1 to 4; a missing or extra item would end elsewhere.
    EXPECT_EQ (expectedId, 4);
    EXPECT_EQ (popup.options.getTargetComponent(), picker.get());
    EXPECT_EQ (popup.options.getMinimumWidth(), 100);
    EXPECT_EQ (popup.options.getMaximumNumColumns(), 1);

    // An answer that arrives after the picker has gone is dropped.
    picker.reset();
    // Id 2 would select index 1 in a live picker. Here the check is simply that the callback copes
    // with the picker's absence, so there is nothing to compare afterwards.
    popup.onResult (2);
}

TEST_F (ComboBoxesTest, TheItemHeightFollowsTheBoxWithinLimits)
{
    // The rows match the box height held between 12 and 24: 30 comes down to 24, 20 passes through
    // and 8 is raised to 12.
    const struct { int height, itemHeight; } rows[] = { { 30, 24 }, { 20, 20 }, { 8, 12 } };

    for (const auto& row : rows)
    {
        auto picker = makePicker (100, row.height, 3, 0);
        EXPECT_EQ (picker->createChoicePopup().options.getStandardItemHeight(), row.itemHeight) << row.height;
    }
}

TEST_F (ComboBoxesTest, PickerPaintAndShape)
{
    const auto background = look->findColour (StyleSheet::deepBackgroundColourId);

    enum Expect { nothing, backgroundOnly, iconShown };
    // The first two rows have no icons and differ in size: at 14 x 7 not even the background is
    // painted, at 20 x 10 it is. The 100 x 50 rows sit exactly at the height limit tested below,
    // so their size stays as given.
    const struct { int w, h, icons, index; Expect expect; } rows[] =
    {
        { 14, 7, 0, 0, nothing },
        { 20, 10, 0, 0, backgroundOnly },
        { 100, 50, 3, 5, backgroundOnly },     // stored, though no icon has that index
        { 100, 50, 3, -1, backgroundOnly },
        { 100, 50, 3, 1, iconShown },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + " x " + juce::String (row.h) + ", index " + juce::String (row.index));
        auto picker = makePicker (row.w, row.h, row.icons, row.index);
        EXPECT_EQ (picker->selectedIndex, row.index);

        const auto image = tw::test::renderComponent (*picker);

        switch (row.expect)
        {
            case nothing:           EXPECT_TRUE (tw::test::isFullyTransparent (image)); break;
            case backgroundOnly:    EXPECT_TRUE (isBackgroundOnly (image, background)); break;
            case iconShown:
            {
                // Proves only that something beyond the plain fill was drawn; the saved PNG is
                // there for looking at the icon itself.
                EXPECT_FALSE (isBackgroundOnly (image, background));
                tw::test::savePng (image, "icon-picker");
                break;
            }
        }
    }

    // Never higher than half its width.
    const struct { int w, h, expectedH; } sizes[] = { { 100, 80, 50 }, { 100, 40, 40 }, { 100, 50, 50 }, { 101, 60, 50 } };

    // The limit is half the width rounded down: 101 wide allows 50, so 60 becomes 50, while 40 at
    // width 100 is kept. The position (5, 7) must survive the adjustment.
    for (const auto& size : sizes)
    {
        TW_IconComboBox picker ("shape");
        picker.setBounds (5, 7, size.w, size.h);
        EXPECT_EQ (picker.getBounds(), juce::Rectangle<int> (5, 7, size.w, size.expectedH));
    }
}

TEST_F (ComboBoxesTest, IconCopiesAreOutlinedInTheSchemesColours)
{
    auto original = squareIcon (juce::Colours::red);
    TW_IconComboBox picker ("shape");
    picker.addIcon (original);

    ASSERT_EQ (picker.icons.size(), 1);
    // Held across the later setColour call, so the last check sees this very icon recoloured in
    // place.
    auto* copy = picker.icons[0];
    EXPECT_TRUE (copy->getPath() == original.getPath());
    EXPECT_FLOAT_EQ (copy->getStrokeType().getStrokeThickness(), 2.0f);
    EXPECT_TRUE (copy->getFill().isInvisible());
    // Before any colour change the outline comes from the scheme colour, not from the red fill of
    // the given drawing.
    EXPECT_EQ (copy->getStrokeFill().colour, look->findColour (StyleSheet::schemeColourId).withBrightness (0.8f));

    // The given drawing is left as it was.
    EXPECT_EQ (original.getFill().colour, juce::Colours::red);
    EXPECT_FLOAT_EQ (original.getStrokeType().getStrokeThickness(), 3.0f);

    // From the first colour change on, the text colour.
    picker.setColour (StyleSheet::textColourId, juce::Colours::orange);
    EXPECT_EQ (copy->getStrokeFill().colour, juce::Colours::orange.withBrightness (0.8f));
}

TEST_F (ComboBoxesTest, MenuItemsDrawTheirIconAndText)
{
    const auto iconColour = juce::Colour (0xffff0000);
    // Returns the bounding box of the pixels that are exactly the icon's colour, or an empty
    // rectangle if there are none. Blended edge pixels don't match and are left out.
    const auto inkOf = [&] (const juce::Image& image)
    {
        juce::Rectangle<int> bounds;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (tw::test::isNear (image.getPixelAt (x, y), iconColour, 0))
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });

        return bounds;
    };

    CustomMenuItem withText (squareIcon (iconColour), "Low pass", false);
    int w = 0, h = 0;
    withText.getIdealSize (w, h);
    EXPECT_EQ (juce::Point<int> (w, h), juce::Point<int> (100, 25));

    withText.setSize (120, 25);
    const auto texted = tw::test::renderComponent (withText);
    // Centred in the height: 6 + 13 + 6 = 25.
    EXPECT_EQ (inkOf (texted), juce::Rectangle<int> (6, 6, 13, 13)) << "a square icon at the left";
    // The text area begins at x = 25, clear of the icon, and its 95 pixels reach the item's right
    // edge at 120.
    EXPECT_TRUE (tw::test::showsText (texted, { 25, 0, 95, 25 }, "Low pass", juce::Font(),
                                      look->findColour (StyleSheet::textColourId), juce::Colours::transparentBlack,
                                      juce::Justification::centredLeft));

    CustomMenuItem iconOnly (squareIcon (iconColour), {}, false);
    iconOnly.setSize (120, 25);
    // Without text the square loses its proportions and fills the item but for borders of 10 at
    // the sides and 3 above and below: 10 + 100 + 10 = 120 and 3 + 19 + 3 = 25.
    EXPECT_EQ (inkOf (tw::test::renderComponent (iconOnly)), juce::Rectangle<int> (10, 3, 100, 19)) << "stretched";

    // Both fills, the tick's over the highlight's.
    const auto highlight = look->findColour (StyleSheet::foregroundColourId).withAlpha ((juce::uint8) 128);
    const auto tick = look->findColour (StyleSheet::foregroundColourId).withRotatedHue (0.15f).withAlpha ((juce::uint8) 128);
    // Blends the two colours through a real one-pixel render, so the expected value goes through
    // the same kind of drawing as the item instead of separate arithmetic.
    const auto layered = [] (juce::Colour first, juce::Colour second)
    {
        return tw::test::renderWith (1, 1, [&] (juce::Graphics& g)
        {
            g.fillAll (first);
            g.fillAll (second);
        }).getPixelAt (0, 0);
    };

    const struct { bool ticked, highlighted; juce::Colour expected; } fills[] =
    {
        { false, false, juce::Colours::transparentBlack },
        { false, true,  highlight },
        { true,  false, tick },
        { true,  true,  layered (highlight, tick) },
    };

    // If both orders gave the same colour, the last row could not show which fill lies on top.
    ASSERT_NE (layered (highlight, tick), layered (tick, highlight));

    for (const auto& row : fills)
    {
        SCOPED_TRACE (juce::String (row.ticked ? "ticked" : "") + (row.highlighted ? " highlighted" : ""));
        CustomMenuItem item (squareIcon (iconColour), {}, row.ticked);
        item.setSize (120, 25);
        item.setHighlighted (row.highlighted);

        const auto image = tw::test::renderComponent (item);
        // x = 4 lies inside the 2-pixel margin yet left of the icon, which starts at x = 10, so
        // only the fills can colour this pixel.
        EXPECT_TRUE (tw::test::pixelIs (image, 4, 12, row.expected, 3));   // premultiplied at half alpha
        EXPECT_TRUE (tw::test::pixelIs (image, 1, 12, juce::Colours::transparentBlack)) << "a 2-pixel margin";
    }
}

TEST_F (ComboBoxesTest, TheTextComboBoxKeepsItsNameLabelHidden)
{
    TW_ComboBox box ("Pack");
    // The constructor's argument becomes the label's text; the component's own name is a fixed
    // one.
    EXPECT_EQ (box.getName(), "LT combobox");
    EXPECT_EQ (box.nameLabel.getText(), "Pack");
    EXPECT_EQ (box.nameLabel.getName(), "namelabel");
    EXPECT_FALSE (box.nameLabel.isVisible());
    // With no parent the label would not be drawn within the box even if it were made visible.
    EXPECT_EQ (box.nameLabel.getParentComponent(), nullptr);

    // A colour set on the box reaches its text label, which is kept rather than rebuilt.
    ASSERT_EQ (box.getNumChildComponents(), 1);
    // The address is remembered so that the check after setColour can tell the same label from a
    // replacement; the count of one child alone could not.
    auto* textLabel = box.getChildComponent (0);
    box.setColour (juce::Label::textColourId, juce::Colours::orange);
    ASSERT_EQ (box.getNumChildComponents(), 1);
    EXPECT_EQ (box.getChildComponent (0), textLabel);
    EXPECT_EQ (textLabel->findColour (juce::Label::textColourId), juce::Colours::orange);
}
