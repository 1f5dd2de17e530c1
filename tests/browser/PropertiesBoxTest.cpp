#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include "ResultsViewTest.h"
#include "browser/PropertiesBox.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/WebViewTest.h"
#include "ui/StyleSheet.h"

using tw::test::makeRow;
using tw::test::pumpFor;
using tw::test::renderComponent;
using tw::test::showsText;
using tw::test::valueSent;

namespace
{
    constexpr int changeTolerance = 8;
    const juce::String userInfoPath ("registration/get_user_info/");

    bool differs (const juce::Image& a, const juce::Image& b, int x, int y)
    {
        return ! tw::test::isNear (a.getPixelAt (x, y), b.getPixelAt (x, y), changeTolerance);
    }

    /** Runs of consecutive columns of row y (or rows of column x) where two renders differ. */
    juce::Array<juce::Range<int>> runsOf (const juce::Array<int>& positions)
    {
        juce::Array<juce::Range<int>> runs;

        for (auto p : positions)
        {
            if (! runs.isEmpty() && runs.getReference (runs.size() - 1).getEnd() == p)
                runs.getReference (runs.size() - 1).setEnd (p + 1);
            else
                runs.add ({ p, p + 1 });
        }

        return runs;
    }

    juce::Array<juce::Range<int>> columnRunsChanged (const juce::Image& a, const juce::Image& b, int y)
    {
        juce::Array<int> columns;

        for (int x = 0; x < a.getWidth(); ++x)
            if (differs (a, b, x, y))
                columns.add (x);

        return runsOf (columns);
    }

    juce::Array<juce::Range<int>> rowRunsChanged (const juce::Image& a, const juce::Image& b, int x, int toRow)
    {
        juce::Array<int> rows;

        for (int y = 0; y < toRow; ++y)
            if (differs (a, b, x, y))
                rows.add (y);

        return runsOf (rows);
    }

    bool sameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (differs (a, b, x, y))
                    return false;

        return true;
    }

    /** What a chip's word takes across in the box's font: its text width, rounded up. */
    int chipWidth (const juce::String& word)
    {
        return (int) std::ceil (juce::Font (22.0f).getStringWidthFloat (word));
    }

    std::string describe (const juce::Array<juce::Range<int>>& runs)
    {
        juce::StringArray texts;

        for (const auto& r : runs)
            texts.add ("[" + juce::String (r.getStart()) + ", " + juce::String (r.getEnd()) + ")");

        return texts.joinIntoString (" ").toStdString();
    }
}

//==============================================================================
/**
    Details boxes over the web double (their author cards ask it for users), rendered off-screen.
    A box's chips and texts are found by rendering it once more with the property in question
    removed: what changes is what the property drew.
*/
class PropertiesBoxTest : public tw::test::WebViewTest
{
protected:
    PropertiesBox& makeBox (const juce::ValueTree& item, int w = 300, int h = 600)
    {
        box = std::make_unique<PropertiesBox> (item);
        box->setBounds (0, 0, w, h);
        return *box;
    }

    /** The box rendered, then rendered again without property: the two pictures. */
    std::pair<juce::Image, juce::Image> renderWithAndWithout (const juce::Identifier& property)
    {
        auto with = renderComponent (*box);
        box->item.removeProperty (property, nullptr);
        return { with, renderComponent (*box) };
    }

    /** Waits until neither the card's client nor its picture's has a request under way. */
    static bool settled (PropertiesBox& b)
    {
        return tw::test::pumpUntil ([&] { return ! b.authorCard->webClient.isThreadRunning()
                                                 && ! b.authorCard->picture.getWebClient().isThreadRunning(); });
    }

    juce::Colour textColour() const     { return findOwnOrLookColour (*box, StyleSheet::textColourId); }
    juce::Colour panelColour() const    { return findOwnOrLookColour (*box, StyleSheet::panelColourId); }

    std::unique_ptr<PropertiesBox> box;
};

//==============================================================================
TEST_F (PropertiesBoxTest, TheBackgroundShadesAlongTheDiagonalAndLightsUpUnderThePointer)
{
    // A saturated panel colour, so the turn of its hue shows.
    look->setColour (StyleSheet::panelColourId, juce::Colour (0xff2060c0));

    // Hover is what JUCE's mouse sources say, so the box goes on the (virtual) desktop.
    auto& b = makeBox (makeRow ({ { "preset_name", "Glue" }, { "userId", 12 } }));
    b.setTopLeftPosition (100, 100);
    b.addToDesktop (0);
    b.setVisible (true);

    auto* peer = b.getPeer();
    ASSERT_NE (peer, nullptr);

    const auto moveSource = [&] (juce::MouseInputSource::InputSourceType type, juce::Point<float> where)
    {
        peer->handleMouseEvent (type, where, {}, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };

    const struct { const char* name; juce::Point<float> mouse; bool touchResting; bool lit; } rows[] =
    {
        { "pointer elsewhere",              { -50.0f, -50.0f }, false, false },
        { "pointer over the box",           { 150.0f, 60.0f },  false, true },
        { "pointer over the author card",   { 150.0f, 500.0f }, false, true },
        { "a touch resting on it is no hover", { -50.0f, -50.0f }, true, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        moveSource (juce::MouseInputSource::InputSourceType::mouse, row.mouse);

        if (row.touchResting)
            moveSource (juce::MouseInputSource::InputSourceType::touch, { 150.0f, 60.0f });

        const auto image = renderComponent (b);

        // From the panel colour at the top-left corner to it turned by (w + h) / 15000 at the
        // bottom-right; the start is brighter under the pointer, the end is not.
        const auto panel = panelColour();
        const auto start = row.lit ? panel.withMultipliedBrightness (1.3f) : panel;
        const auto end = panel.withRotatedHue (900.0f / 15000.0f);

        EXPECT_TRUE (tw::test::pixelIs (image, 4, 4, start, 3));
        EXPECT_TRUE (tw::test::pixelIs (image, 295, 595, end, 3));
    }

    b.removeFromDesktop();
}

TEST_F (PropertiesBoxTest, TagsBecomeOneChipPerWordWithQuotedPhrasesKeptWhole)
{
    struct Case { const char* tags; juce::StringArray words; };

    const Case cases[] = {
        { "warm bass \"lo fi\"",        { "warm", "bass", "lo fi" } },
        { "  warm\n\tbass\r\n",         { "warm", "bass" } },
        { "\"\" warm \" \"  ",          { "warm" } },
        { "wave",                       { "wave" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tags);
        makeBox (makeRow ({ { "preset_name", "Glue" }, { "tags", c.tags } }));
        const auto [with, without] = renderWithAndWithout ("tags");

        // Row 44 crosses every chip of the first row (38 to 50) below the title.
        const auto chips = columnRunsChanged (with, without, 44);
        ASSERT_EQ (chips.size(), c.words.size()) << describe (chips);

        // Each chip is its word's width and a pixel either side; they stand 5 apart.
        int sum = 0;

        for (int i = 0; i < chips.size(); ++i)
        {
            EXPECT_EQ (chips[i].getLength(), chipWidth (c.words[i]) + 2) << c.words[i];
            sum += chipWidth (c.words[i]) + 10;
        }

        for (int i = 1; i < chips.size(); ++i)
            EXPECT_EQ (chips[i].getStart(), chips[i - 1].getEnd() + 3);

        // One row that fits is centred on the box.
        EXPECT_EQ (chips[0].getStart() + 1, 150 - sum / 2) << describe (chips);
    }
}

TEST_F (PropertiesBoxTest, OneFortyPixelTagInABoxThreeHundredWideStartsAt125)
{
    // A word whose text is 40 pixels wide once rounded up: chips of 40 + 10 centre at 150 - 25.
    // Searched among short words of a few letters, as the font's widths decide which one it is.
    juce::String word;
    const juce::String letters ("aemnorsuw");

    std::function<void (const juce::String&)> tryWords = [&] (const juce::String& stem)
    {
        for (int i = 0; i < letters.length() && word.isEmpty(); ++i)
        {
            const auto candidate = stem + letters[i];

            if (chipWidth (candidate) == 40)
                word = candidate;
            else if (candidate.length() < 5)
                tryWords (candidate);
        }
    };

    tryWords ({});
    ASSERT_TRUE (word.isNotEmpty()) << "no word of 40 pixels in this font";

    makeBox (makeRow ({ { "preset_name", "Glue" }, { "tags", word } }));
    const auto [with, without] = renderWithAndWithout ("tags");
    const auto chips = columnRunsChanged (with, without, 44);

    ASSERT_EQ (chips.size(), 1) << word << ": " << describe (chips);
    EXPECT_EQ (chips[0], juce::Range<int> (124, 166)) << word;   // the fill reaches a pixel out

    // The chip's word is drawn in the text colour within it.
    EXPECT_GT (tw::test::countInk (with, { 124, 38, 42, 14 }, textColour(), 40), 0);
}

TEST_F (PropertiesBoxTest, TagsTooWideForOneRowStartAtTheLeftAndWrapTwelvePixelsApart)
{
    // Words of letters without ascenders or descenders, so a word's ink stays inside its chip:
    // one short, one long (which cannot follow it on the first row), one short (which cannot
    // follow the long one).
    const juce::String shortWord ("a wave"), longWord ("no census across oceans now");
    const auto shortWidth = chipWidth (shortWord), longWidth = chipWidth (longWord);

    ASSERT_GT (10 + shortWidth + 5 + longWidth, 290) << shortWidth << ", " << longWidth;
    ASSERT_LT (longWidth, 280);
    ASSERT_GT (longWidth, shortWidth + 20);

    makeBox (makeRow ({ { "preset_name", "Glue" },
                        { "tags", "\"" + shortWord + "\" \"" + longWord + "\" \"" + shortWord + "\"" } }));
    const auto [with, without] = renderWithAndWithout ("tags");

    // Every row starts at the left margin: each chip's fill begins at x = 9.
    for (auto y : { 44, 56, 68 })
    {
        const auto chips = columnRunsChanged (with, without, y);
        ASSERT_FALSE (chips.isEmpty()) << y;
        EXPECT_EQ (chips[0].getStart(), 9) << y << ": " << describe (chips);
    }

    // Where only the long chip reaches, the second row alone: 50 to 62, its fill from 49 to 63.
    const auto onlySecondRow = rowRunsChanged (with, without, 10 + shortWidth + 10, 100);
    ASSERT_EQ (onlySecondRow.size(), 1) << describe (onlySecondRow);
    EXPECT_EQ (onlySecondRow[0], juce::Range<int> (49, 64));

    // Where all three reach, the rows at 38, 50 and 62 overlap into one band.
    const auto allRows = rowRunsChanged (with, without, 20, 100);
    ASSERT_EQ (allRows.size(), 1) << describe (allRows);
    EXPECT_EQ (allRows[0], juce::Range<int> (37, 76));
}

TEST_F (PropertiesBoxTest, AChipThatWouldEndWithinTenPixelsOfTheRightEdgeGoesToTheNextRow)
{
    // Two words too wide together for a centred row, so the first chip starts at 10 and the
    // second would end at 10 + a + 5 + b: in a box a + b + 25 wide that is exactly 10 from the edge.
    const juce::String first ("warm"), second ("saw wave");
    const auto a = chipWidth (first), b = chipWidth (second);

    struct Case { int w; bool wraps; };
    const Case cases[] = { { a + b + 25, true }, { a + b + 26, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.w);
        makeBox (makeRow ({ { "preset_name", "Glue" }, { "tags", first + " \"" + second + "\"" } }), c.w, 600);
        const auto [with, without] = renderWithAndWithout ("tags");

        const auto firstRow = columnRunsChanged (with, without, 44);
        ASSERT_FALSE (firstRow.isEmpty());
        EXPECT_EQ (firstRow[0], juce::Range<int> (9, 9 + a + 2)) << describe (firstRow);
        EXPECT_EQ (firstRow.size(), c.wraps ? 1 : 2) << describe (firstRow);

        // Below the first row's fill (which ends at 51), only a wrapped chip is drawn.
        const auto secondRow = columnRunsChanged (with, without, 56);

        if (c.wraps)
        {
            ASSERT_EQ (secondRow.size(), 1) << describe (secondRow);
            EXPECT_EQ (secondRow[0], juce::Range<int> (9, 9 + b + 2));
        }
        else
        {
            EXPECT_TRUE (secondRow.isEmpty()) << describe (secondRow);
        }
    }
}

TEST_F (PropertiesBoxTest, CommentsAreDrawnUnlessTheyAreThePlaceholderWord)
{
    struct Case { const char* comments; bool drawn; };

    const Case cases[] = {
        { "comments",       false },
        { "Comments",       true },
        { "comments below", true },
        { "Soft knee glue", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.comments);
        makeBox (makeRow ({ { "preset_name", "Glue" }, { "comments", c.comments } }));
        const auto [with, without] = renderWithAndWithout ("comments");
        const juce::Rectangle<int> commentsArea (10, 100, 280, 40);

        EXPECT_EQ (! sameArea (with, without, commentsArea), c.drawn);

        if (c.drawn)
        {
            EXPECT_TRUE (showsText (with, commentsArea, c.comments, juce::Font (14.0f), textColour(),
                                    panelColour(), juce::Justification::centredTop));
        }
    }
}

TEST_F (PropertiesBoxTest, AnItemWithoutPropertiesShowsTheWelcomeTextAndHidesTheCard)
{
    struct Case { const char* name; juce::ValueTree emptyItem; };

    const Case cases[] = {
        { "a tree without properties",  juce::ValueTree ("preset") },
        { "an invalid tree",            juce::ValueTree() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& shown = makeBox (makeRow ({ { "preset_name", "Glue" }, { "tags", "warm" }, { "userId", 12 } }));
        ASSERT_TRUE (shown.authorCard->isVisible());

        const auto withResult = renderComponent (shown);
        EXPECT_FALSE (showsText (withResult, { 10, 45, 280, 20 }, "Welcome to the Preset Browser!",
                                 juce::Font (16.0f), textColour(), panelColour(), juce::Justification::centredTop));

        shown.setItem (c.emptyItem);
        const auto welcome = renderComponent (shown);

        EXPECT_FALSE (shown.authorCard->isVisible());
        EXPECT_TRUE (showsText (welcome, { 10, 45, 280, 20 }, "Welcome to the Preset Browser!",
                                juce::Font (16.0f), textColour(), panelColour(), juce::Justification::centredTop));

        // The rest of the text wraps onto the lines below; no chip or title is left.
        EXPECT_GT (tw::test::countInk (welcome, { 10, 80, 280, 60 }, textColour(), 40), 0);
        EXPECT_EQ (tw::test::countInk (welcome, { 10, 4, 280, 34 }, textColour(), 40), 0);
    }
}

TEST_F (PropertiesBoxTest, TheAuthorCardTakesTheLowerThird)
{
    struct Case { int w, h; juce::Rectangle<int> card; };

    const Case cases[] = {
        { 300, 600, { 4, 420, 292, 172 } },
        { 450, 700, { 4, 486, 442, 206 } },
        { 200, 91,  { 4, 80, 192, 3 } },
    };

    for (const auto& c : cases)
    {
        auto& b = makeBox (makeRow ({ { "preset_name", "Glue" } }), c.w, c.h);
        EXPECT_EQ (b.authorCard->getBounds(), c.card) << c.w << " x " << c.h;
    }
}

TEST_F (PropertiesBoxTest, TheCardAsksForTheResultsAuthorNotForTheResultItself)
{
    struct Case { const char* name; juce::ValueTree result; juce::String userIdSent; };

    // The double knows user 12; 99 is a preset's id and must never be asked for as a user.
    const Case cases[] = {
        { "userId",                 makeRow ({ { "id", 99 }, { "userId", 12 } }),                       "12" },
        { "user_id",                makeRow ({ { "id", 99 }, { "user_id", 12 } }),                      "12" },
        { "userId before user_id",  makeRow ({ { "id", 99 }, { "userId", 12 }, { "user_id", 13 } }),    "12" },
        { "userId as text",         makeRow ({ { "id", 99 }, { "userId", "12" } }),                     "12" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        auto& b = makeBox (c.result);

        ASSERT_TRUE (service->waitForRequests (1, 5000, userInfoPath, true));

        // The card shows the reply: the author's record.
        EXPECT_TRUE (tw::test::pumpUntil ([&] { return (int) b.authorCard->shownRecord["userId"] == 12; }))
            << b.authorCard->shownRecord.toXmlString();
        ASSERT_TRUE (settled (b));

        // Whoever asked (the card, then its picture for the record it shows), only the author.
        for (const auto& request : service->getRequests (userInfoPath))
            EXPECT_EQ (valueSent (request, "user_id"), c.userIdSent);
    }
}

TEST_F (PropertiesBoxTest, AResultWithoutAnAuthorShowsNoUserAndAsksForNone)
{
    struct Case { const char* name; juce::ValueTree result; };

    // Each follows a result by user 12, whose record the card shows until then.
    const Case cases[] = {
        { "neither userId nor user_id", makeRow ({ { "id", 99 }, { "preset_name", "Glue" } }) },
        { "userId no number",           makeRow ({ { "id", 99 }, { "userId", "twelve" } }) },
        { "userId beyond an int",       makeRow ({ { "id", 99 }, { "userId", 1.0e20 } }) },
        { "negative user_id",           makeRow ({ { "id", 99 }, { "user_id", -5 } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        auto& b = makeBox (makeRow ({ { "id", 99 }, { "userId", 12 } }));
        ASSERT_TRUE (service->waitForRequests (1, 5000, userInfoPath, true));
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return b.authorCard->shownRecord.getNumProperties() > 0; }));
        ASSERT_TRUE (settled (b));
        ASSERT_TRUE (service->reset());

        b.setItem (c.result);
        pumpFor (300);

        EXPECT_TRUE (service->getRequests (userInfoPath).isEmpty());
        EXPECT_TRUE (b.authorCard->shownRecord.isValid());
        EXPECT_EQ (b.authorCard->shownRecord.getNumProperties(), 0) << b.authorCard->shownRecord.toXmlString();
        EXPECT_EQ (b.authorCard->picture.getUserId(), -1);
        EXPECT_TRUE (b.authorCard->isVisible());
    }
}

TEST_F (PropertiesBoxTest, TheClipViewShowsTheThumbnailAndThePacksPictureFromTheService)
{
    struct Case { const char* name; juce::ValueTree clip; juce::String thumb, packImage; };

    const auto thumbLink = addressOf ("media/images/night_drums.png");

    const Case cases[] = {
        { "thumbnail and pack", makeRow ({ { "title", "Night drums" }, { "thumb_link", thumbLink },
                                           { "pack_id", 7 }, { "pack", "Night" } }, "clip"),
          thumbLink, addressOf ("pack/get_pack_image/?pack_id=7") },
        { "pack id as text",    makeRow ({ { "title", "Night drums" }, { "pack_id", "31" } }, "clip"),
          {}, addressOf ("pack/get_pack_image/?pack_id=31") },
        { "neither",            makeRow ({ { "title", "Night drums" } }, "clip"), {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& b = makeBox (c.clip, 300, 600);
        b.viewKind = 0;
        ASSERT_FALSE (b.thumbnail.isVisible());
        ASSERT_FALSE (b.packImage.isVisible());

        renderComponent (b);

        EXPECT_EQ (b.thumbnail.getImageSource(), c.thumb);
        EXPECT_EQ (b.thumbnail.isVisible(), c.thumb.isNotEmpty());
        EXPECT_EQ (b.packImage.getImageSource(), c.packImage);
        EXPECT_EQ (b.packImage.isVisible(), c.packImage.isNotEmpty());

        if (c.thumb.isNotEmpty())
        {
            EXPECT_EQ (b.thumbnail.getBounds(), juce::Rectangle<int> (10, 30, 280, 30));
        }

        if (c.packImage.isNotEmpty())
        {
            EXPECT_EQ (b.packImage.getBounds(), juce::Rectangle<int> (10, 222, 280, 80));
        }

        // Another result hides both until the clip view draws them again.
        b.setItem (makeRow ({ { "title", "Other" } }, "clip"));
        EXPECT_FALSE (b.thumbnail.isVisible());
        EXPECT_FALSE (b.packImage.isVisible());
    }
}
