// The search field: the hint, the clearing press, the painted face, the hover frame and the
// editor's colours.
#include <gtest/gtest.h>
#include "browser/SearchBox.h"
#include "support/DefaultLook.h"
#include "support/MessagePump.h"
#include "support/MouseEvents.h"
#include "support/Rendering.h"
#include "support/XErrors.h"
#include "ui/StyleSheet.h"

namespace
{
    /** The owner's side: every text the field announced, as it read when announced. */
    struct HeardTexts : public juce::Label::Listener
    {
        void labelTextChanged (juce::Label* label) override     { texts.add (label->getText()); }

        juce::StringArray texts;
    };

    class SearchBoxTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            xErrorsBefore = tw::test::XErrors::count();

            // As in the search panel: the field in a window, so that the editor it opens can take
            // the keyboard focus and the mouse can be over it.
            panel.setBounds (100, 100, 260, 60);
            field.setBounds (20, 20, 200, 20);
            panel.addAndMakeVisible (field);
            panel.addToDesktop (0);
            panel.setVisible (true);
            field.addListener (&owner);
        }

        void TearDown() override
        {
            moveMouseTo ({ -50.0f, -50.0f });
            field.hideEditor (true);
            field.removeListener (&owner);
            panel.removeFromDesktop();
            EXPECT_EQ (tw::test::XErrors::count(), xErrorsBefore) << tw::test::XErrors::describeLast();
        }

        juce::MouseEvent event (float x, juce::ModifierKeys mods)
        {
            return tw::test::mouseEventOn (field, { x, 10.0f }, mods);
        }

        void press (float x)        { field.mouseDown (event (x, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))); }
        void release (float x)      { static_cast<juce::Component&> (field).mouseUp (event (x, {})); }

        /** The main mouse as the window's peer reports it, in the panel's coordinates. */
        void moveMouseTo (juce::Point<float> where)
        {
            if (auto* peer = panel.getPeer())
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where, {},
                                        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                        juce::Time::currentTimeMillis());
        }

        /** The face's text colour: the background's hue at brightness 0.8. */
        juce::Colour faceText() const
        {
            return field.findColour (StyleSheet::backgroundColourId).withBrightness (0.8f);
        }

        juce::Colour face() const   { return field.findColour (StyleSheet::deepBackgroundColourId); }

        /** The place of the left-aligned text, short of the square at the right end. */
        const juce::Rectangle<int> textBox { 4, 2, 170, 16 };

        /** The square at the right end, inside the frame. */
        const juce::Rectangle<int> rightSquare { 181, 1, 18, 18 };

        // The look comes first: the field reads its palette when it is built, as it does in the
        // product, where the editor has installed the look long before.
        StyleSheet* look = &tw::test::installDefaultLook();
        int xErrorsBefore = 0;
        juce::Component panel;
        SearchBox field { "search", "search" };
        HeardTexts owner;
    };
}

TEST_F (SearchBoxTest, StartsWithTheHintAndEditsOnOneClick)
{
    EXPECT_EQ (field.getText(), "search");
    EXPECT_EQ (field.getHint(), "search");
    EXPECT_EQ (field.getJustificationType(), juce::Justification::centred);
    EXPECT_TRUE (field.isEditableOnSingleClick());
    EXPECT_FALSE (field.isEditableOnDoubleClick());
    EXPECT_FALSE (field.doesLossOfFocusDiscardChanges());
    EXPECT_EQ (field.findColour (juce::Label::textColourId), look->findColour (StyleSheet::textColourId));
}

TEST_F (SearchBoxTest, APressInTheRightSquareClearsTheField)
{
    const struct { const char* name; juce::String before; float x; juce::String after; bool heard; } rows[] =
    {
        { "clear mark of a query",       "bass",   185.0f, "search", true },
        { "just left of the square",     "bass",   180.0f, "bass",   false },
        { "middle of a query",           "bass",   100.0f, "bass",   false },
        { "middle, hint shown",          "search", 100.0f, " ",      false },
        { "right square, hint shown",    "search", 199.0f, "search", true },
        { "right square, blank",         " ",      185.0f, "search", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        field.setText (row.before, juce::dontSendNotification);
        owner.texts.clear();

        press (row.x);

        EXPECT_EQ (field.getText(), row.after);

        if (! row.heard)
        {
            EXPECT_TRUE (owner.texts.isEmpty()) << owner.texts.joinIntoString ("|");
            continue;
        }

        // Both the clearing and the hint coming back notify; by the time the owner hears either,
        // the field holds the hint again, so the owner never searches for nothing.
        ASSERT_FALSE (owner.texts.isEmpty());

        for (const auto& heard : owner.texts)
            EXPECT_EQ (heard, "search");
    }
}

TEST_F (SearchBoxTest, CommittedEditsReachTheOwner)
{
    const struct { const char* name; juce::String typed; bool returnKey; juce::String after; } rows[] =
    {
        { "a query, return key",        "bass", true,  "bass" },
        { "a query, focus lost",        "kick", false, "kick" },
        { "emptied, return key",        "",     true,  "search" },
        { "emptied, focus lost",        "",     false, "search" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        field.setText ("old", juce::dontSendNotification);
        owner.texts.clear();

        field.showEditor();
        auto* editor = field.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->setText (row.typed, true);

        if (row.returnKey)
        {
            editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! field.isBeingEdited(); }));
        }
        else
        {
            field.hideEditor (false);
        }

        EXPECT_FALSE (field.isBeingEdited());
        EXPECT_EQ (field.getText(), row.after);
        ASSERT_FALSE (owner.texts.isEmpty());

        for (const auto& heard : owner.texts)
            EXPECT_EQ (heard, row.after);
    }
}

TEST_F (SearchBoxTest, EmptyTextsShowTheMagnifierAndTheCaption)
{
    const juce::String texts[] = { "search", juce::String::fromUTF8 ("Search\xe2\x80\xa6"), " ", "    ",
                                   "Searching for drums", "MY SEARCH" };

    for (const auto& text : texts)
    {
        SCOPED_TRACE ("\"" + text + "\"");
        field.setText (text, juce::dontSendNotification);
        const auto image = tw::test::renderComponent (field);

        // The caption, whatever the text says, and the text stays the field's.
        EXPECT_TRUE (tw::test::showsText (image, textBox, "Search", field.getFont(), faceText(), face(),
                                          juce::Justification::centredLeft));
        EXPECT_EQ (field.getText(), text);

        // The magnifier's outline in the square (w - (h - 10) - 5, 5, h - 10, h - 10), no clear mark.
        EXPECT_GT (tw::test::countInk (image, { 185, 5, 10, 10 }, faceText(), 60), 5);
        EXPECT_EQ (tw::test::countInk (image, rightSquare, SearchBox::getClearMarkColour(), 10), 0);
    }
}

TEST_F (SearchBoxTest, AQueryShowsItsTextAndTheClearMark)
{
    field.setText ("bass", juce::dontSendNotification);
    const auto image = tw::test::renderComponent (field);

    EXPECT_TRUE (tw::test::showsText (image, textBox, "bass", field.getFont(), faceText(), face(),
                                      juce::Justification::centredLeft));

    // The "X" in darkred turned most of the way to grey, centred in the right square, with no
    // magnifier under it.
    const auto mark = SearchBox::getClearMarkColour();
    EXPECT_TRUE (tw::test::isNear (mark, juce::Colours::darkred.interpolatedWith (juce::Colour (0xff555555), 0.66f), 0));

    int ink = 0;
    juce::Rectangle<int> inkBounds;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (tw::test::isNear (image.getPixelAt (x, y), mark, 10))
            {
                ++ink;
                inkBounds = inkBounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                                : inkBounds.getUnion ({ x, y, 1, 1 });
            }

    EXPECT_GE (ink, 8);
    EXPECT_TRUE (rightSquare.contains (inkBounds)) << inkBounds.toString();
    EXPECT_NEAR (inkBounds.getCentreX(), 190, 2);
    EXPECT_NEAR (inkBounds.getCentreY(), 10, 2);
    EXPECT_EQ (tw::test::countInk (image, rightSquare, faceText(), 60), 0);
}

TEST_F (SearchBoxTest, TheFrameLightsUpUnderTheMouse)
{
    field.setText ("bass", juce::dontSendNotification);

    // The outline's top row holds nothing else: the face starts one pixel in.
    const auto topOfFrame = [&]
    {
        const auto image = tw::test::renderComponent (field);
        return image.getPixelAt (100, 0);
    };

    moveMouseTo ({ -50.0f, -50.0f });
    ASSERT_FALSE (field.isMouseOverOrDragging (true));
    const auto away = topOfFrame();
    EXPECT_GT (away.getAlpha(), 0);

    moveMouseTo ({ 120.0f, 30.0f });
    ASSERT_TRUE (field.isMouseOverOrDragging (true));
    const auto over = topOfFrame();
    EXPECT_GT (over.getBrightness(), away.getBrightness() + 0.02f) << away.toDisplayString (true) << " " << over.toDisplayString (true);

    moveMouseTo ({ -50.0f, -50.0f });
    EXPECT_TRUE (tw::test::isNear (topOfFrame(), away, 0));
}

TEST_F (SearchBoxTest, EditorsTakeTheFieldsColours)
{
    // Colours the field holds itself, unlike the look's, so that the editor's must come from the field.
    field.setColour (StyleSheet::backgroundColourId, juce::Colour (0xff203040));
    field.setColour (StyleSheet::textColourId, juce::Colour (0xffe0c060));

    const struct { const char* name; bool paintFirst, byClick; } rows[] =
    {
        { "opened before any paint", false, false },
        { "opened after a paint",    true,  false },
        { "opened by a click",       true,  true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        field.setText ("search", juce::dontSendNotification);

        if (row.paintFirst)
            tw::test::renderComponent (field);

        if (row.byClick)
        {
            press (100.0f);
            EXPECT_FALSE (field.isBeingEdited()) << "the editor opens when the button is released";
            release (100.0f);
        }
        else
        {
            field.showEditor();
        }

        auto* editor = field.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xff203040));
        EXPECT_EQ (editor->findColour (juce::TextEditor::textColourId), juce::Colour (0xffe0c060));

        // A click replaced the hint first, so there is no hint to type over.
        EXPECT_EQ (editor->getText(), row.byClick ? " " : "search");

        field.hideEditor (true);
    }
}
