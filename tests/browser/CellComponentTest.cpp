/*
 * Checks single table cells: the text a row gives in a column, the colours painted, the buy
 * button, the store's right-click menu and what a drag carries. The tests build a row with
 * makeRow, put it in a cell with makeCell, and read the outcome from the cell, from a rendered
 * picture or from the requests the web double recorded. A row is a juce::ValueTree, a handle whose
 * copies share their data, so what a cell writes into its row shows in the test's own variable.
 * Dialogs, clicks and replies need the message loop, so tests that depend on them pump it before
 * they look.
 */
#include <algorithm>
#include <set>
#include <gtest/gtest.h>
#include "ResultsViewTest.h"
#include "browser/PurchaseConfirmation.h"
#include "core/GlobalConstants.h"
#include "web/ServiceLinks.h"

using tw::test::countInk;
using tw::test::findConfirmation;
using tw::test::inHouseUser;
using tw::test::makeRow;
using tw::test::mouseEventOn;
using tw::test::ordinaryUser;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::renderComponent;
using tw::test::textsOf;
using tw::test::valueSent;

namespace
{
    juce::Colour lookColour (int id)    { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); }

    /** Writes a small file, making its folder. */
    void writeFile (const juce::File& file, const juce::String& text = "data")
    {
        // A failed ASSERT leaves this helper only. The calling test goes on, with the failure
        // recorded.
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (text));
    }
}

// Adds nothing to its base, which supplies the table, the results and the web service the tests
// use. The separate name gives these tests their own suite.
class CellComponentTest : public tw::test::ResultsViewTest {};

//==============================================================================
TEST_F (CellComponentTest, ShowsEachColumnByItsRules)
{
    struct Case
    {
        const char* column;
        juce::ValueTree row;
        const char* expected;
    };

    // This row has no pack property. The name sits in the label of a child tree, and the pack
    // column has to find it there.
    juce::ValueTree withPackChild ("preset");
    withPackChild.appendChild (juce::ValueTree ("pack").setProperty ("label", "Bus Glue", nullptr), nullptr);

    // Rows with several candidates fix the order of preference. For the user column user_name goes
    // before producer, producer before artist, artist before producer_name, and producer_name
    // before username; the name property is no substitute, so that row shows "-". A value of "-"
    // counts as missing: an artist of "-" gives way to the producer Pat. For packs, pack_name goes
    // before pack_subdir, and that before pack.
    const Case cases[] =
    {
        { "length", makeRow ({ { "length", 65 } }),                     "01:05" },
        { "length", makeRow ({ { "length", 5 } }),                      "00:05" },
        { "length", makeRow ({ { "length", 3725 } }),                   "1:02:05" },
        { "length", makeRow ({}),                                        "00:00" },
        { "price",  makeRow ({ { "price", 4.99 } }),                    "4.99 credits" },
        { "price",  makeRow ({ { "price", 5 } }),                       "5 credits" },
        { "price",  makeRow ({ { "price", "5.0" } }),                   "5 credits" },
        { "price",  makeRow ({ { "price", 0 } }),                       "Owned" },
        { "price",  makeRow ({ { "price", 0.5 } }),                     "0.50 credits" },
        { "price",  makeRow ({ { "price", 4.99 }, { "owned", 1 } }),    "Owned" },
        { "Price",  makeRow ({}),                                        "-" },
        { "price",  makeRow ({ { "price", "call us" } }),               "-" },
        { "user",   makeRow ({ { "user_name", "bo" }, { "producer", "Pat" } }), "Bo" },
        { "user",   makeRow ({ { "artist", "Ann" }, { "producer", "Pat" } }),   "Pat" },
        { "user",   makeRow ({ { "producer_name", "Lee" }, { "artist", "Ann" } }), "Ann" },
        { "user",   makeRow ({ { "username", "kim" }, { "producer_name", "Lee" } }), "Lee" },
        { "user",   makeRow ({ { "username", "kim" } }),                "Kim" },
        { "user",   makeRow ({ { "name", "Slam" } }),                   "-" },
        { "artist", makeRow ({ { "artist", "-" }, { "producer", "Pat" } }), "Pat" },
        { "name",   makeRow ({ { "title", "tape pad" } }),              "Tape pad" },
        { "name",   makeRow ({}),                                        "" },
        { "name",   makeRow ({ { "name", "kick" } }),                   "Kick" },
        { "name",   makeRow ({ { "name", "-" }, { "title", "Loop" } }), "Loop" },
        { "preset", makeRow ({ { "presetName", "glue" } }),             "Glue" },
        { "preset", makeRow ({}),                                        "-" },
        { "bpm",    makeRow ({ { "bpm", "92.7" } }),                    "92" },
        { "bpm",    makeRow ({}),                                        "0" },
        { "pack",   makeRow ({ { "pack", "A" }, { "pack_subdir", "B" }, { "pack_name", "C" } }), "C" },
        { "pack",   makeRow ({ { "pack", "A" }, { "pack_subdir", "B" } }), "B" },
        { "pack",   makeRow ({ { "pack", "drums" } }),                  "Drums" },
        { "pack",   withPackChild,                                       "Bus Glue" },
        { "group",  makeRow ({ { "group", "A" }, { "group_name", "B" }, { "group_subdir", "C" } }), "C" },
        { "group",  makeRow ({ { "group", "A" }, { "group_name", "B" } }), "B" },
        { "group",  makeRow ({ { "group", "A" } }),                     "A" },
        { "genre",  makeRow ({}),                                        "-" },
    };

    for (const auto& c : cases)
    {
        auto cell = makeCell (c.row, c.column);
        // The comparison is exact, so formats count too. 3725 seconds is 1 hour, 2 minutes and 5
        // seconds and reads 1:02:05, while 65 stays 01:05 with no hour part. A tempo of 92.7 is
        // cut to 92, not rounded. Whole prices drop their decimals and others keep two, so "5.0"
        // gives 5 and 0.5 gives 0.50. A price of 0 reads as owned, but a missing or unreadable one
        // reads "-".
        EXPECT_EQ (cell->getCellText(), juce::String (c.expected)) << c.column << " of " << c.row.toXmlString();
    }

    // An invalid row (a deleted one) reads as a row without properties.
    EXPECT_EQ (makeCell ({}, "price")->getCellText(), "-");
    EXPECT_EQ (makeCell ({}, "name")->getCellText(), "");
}

TEST_F (CellComponentTest, DrawsAnAbsolutePathAsItsFolder)
{
    // Only the name of the parent folder should be drawn: .../Sounds/Drums/kick.wav becomes
    // "../Drums", without the file name. The file need not exist for this.
    const auto file = tempRoot.getChildFile ("Sounds/Drums/kick.wav");
    auto cell = makeCell (makeRow ({ { "name", file.getFullPathName() } }), "name", 300);

    const auto picture = renderComponent (*cell);
    const juce::Colour red = juce::Colours::red.withSaturation (0.3f);    // a row without a link
    // The cell is 300 wide, and 4 pixels off each side leave the 292 given here. Font, colour and
    // justification are spelled out because the check is on the drawn picture, not on
    // getCellText().
    EXPECT_TRUE (tw::test::showsText (picture, { 4, 4, 292, 14 }, "../Drums", juce::Font (14.0f), red,
                                      juce::Colours::transparentBlack, juce::Justification::centredLeft));
}

//==============================================================================
TEST_F (CellComponentTest, ColoursTheTextByDownloadStateAndHover)
{
    const juce::Colour greenYellow (0xFFADFF2F), paleRed = juce::Colours::red.withSaturation (0.3f);
    const juce::Rectangle<int> textArea { 4, 4, 150, 14 };

    // A web link whose copy is in the downloads folder: the row becomes that file at the first
    // paint, and the text turns green-yellow.
    {
        const auto link = addressOf ("media/clips/dusty_break_92.wav");
        const auto copy = getLocalFileForUrl (juce::URL (link));
        // Stops the test before it writes anything if the link maps to a place outside the
        // downloads folder.
        ASSERT_TRUE (copy.isAChildOf (AppFolders::get().downloadsFolder));
        writeFile (copy);

        // The row starts without a path, so the path found after rendering can only have been put
        // there by the cell.
        auto row = makeRow ({ { "name", "Dusty Break" }, { "download_link", link } });
        auto cell = makeCell (row, "name");
        const auto picture = renderComponent (*cell);

        EXPECT_EQ (row["path"].toString(), copy.getFullPathName());
        // Edges of letters blend with what lies behind them, so the test asks for more than 10
        // pixels of the colour and not for an exact count.
        EXPECT_GT (countInk (picture, textArea, greenYellow, 2), 10);
    }

    // No link at all: pale red.
    {
        auto cell = makeCell (makeRow ({ { "name", "Nothing Here" } }), "name");
        EXPECT_GT (countInk (renderComponent (*cell), textArea, paleRed, 2), 10);
    }

    // A web link not downloaded yet: the text colour, paler and darker; hover turns and lights it.
    {
        // No copy is written for this link, which is what keeps the row in the not-downloaded
        // state.
        auto cell = makeCell (makeRow ({ { "name", "Tape Pad" }, { "preview_link", addressOf ("media/previews/tape_pad_c_p.mp3") } }), "name");
        const auto notLoaded = lookColour (StyleSheet::textColourId).withMultipliedSaturation (0.5f).withMultipliedBrightness (0.66f);
        // Built on the not-loaded colour, not on the plain text colour. The hue turns by an eighth
        // of the circle, and the brightness comes to 0.66 * 1.25 = 0.825 of the text colour's.
        const auto hovered = notLoaded.withRotatedHue (0.125f).withMultipliedBrightness (1.25f);

        const auto before = renderComponent (*cell);
        EXPECT_GT (countInk (before, textArea, notLoaded, 2), 10);
        // The zero counts matter as much as the others: they show that the two colours can be told
        // apart and that one replaces the other.
        EXPECT_EQ (countInk (before, textArea, hovered, 2), 0);

        cell->mouseEnter (mouseEventOn (*cell, { 20.0f, 10.0f }, {}));
        const auto over = renderComponent (*cell);
        EXPECT_GT (countInk (over, textArea, hovered, 2), 10);
        EXPECT_EQ (countInk (over, textArea, notLoaded, 2), 0);

        cell->mouseExit (mouseEventOn (*cell, { 200.0f, 10.0f }, {}));
        // The whole picture is compared, so leaving the cell has to undo everything the hover
        // changed, not just the text colour.
        EXPECT_TRUE (tw::test::sameImage (renderComponent (*cell), before));
    }
}

TEST_F (CellComponentTest, ALinkThatLeadsOutOfTheDownloadsFolderNeverBecomesTheRowsFile)
{
    // Where a copy named by the link's decoded file name would land: the user's own settings.
    const auto link = addressOf ("media/..%2F..%2FSettings%2Fuser");
    // In the link %2F stands for a slash, so its last part decodes to ../../Settings/user. From
    // the downloads folder that climbs two levels and comes down in Settings.
    const auto target = AppFolders::get().downloadsFolder.getChildFile ("../../Settings/user");
    // The file has to exist. Without it the cell would find no copy for that reason alone, and the
    // checks below would pass without proving anything.
    writeFile (target, "the user's record");

    auto row = makeRow ({ { "name", "Escape" }, { "download_link", link } });
    auto cell = makeCell (row, "name");
    const auto picture = renderComponent (*cell);

    // Asked after the rendering, since painting is when a row takes on its downloaded copy.
    EXPECT_EQ (cell->getDownloadedCopy(), juce::File());
    EXPECT_FALSE (row.hasProperty ("path"));
    EXPECT_EQ (countInk (picture, { 0, 0, 160, 22 }, juce::Colour (0xFFADFF2F), 2), 0);
    EXPECT_EQ (target.loadFileAsString(), "the user's record");

    // What a drag carries stays the web link, never that file.
    EXPECT_EQ (cell->getDragDescription(), link);
}

//==============================================================================
TEST_F (CellComponentTest, TheBuyButtonIsOfferedForEveryPriceAboveNothing)
{
    struct Case
    {
        juce::ValueTree row;
        bool enabled;
    };

    // A row can be bought when its price is above zero and it is not owned. The price may be text:
    // "2.5" counts as 2.5. Ownership wins over price, so 5 with owned set is disabled.
    const Case cases[] =
    {
        { makeRow ({ { "price", 4.99 } }),                 true },
        { makeRow ({ { "price", 0.5 } }),                  true },     // under $1 is still for sale
        { makeRow ({ { "price", "2.5" } }),                true },
        { makeRow ({ { "price", 0 } }),                    false },
        { makeRow ({}),                                    false },
        { makeRow ({ { "price", 5 }, { "owned", true } }), false },
    };

    for (const auto& c : cases)
    {
        auto cell = makeCell (c.row, "price");
        // In the price column the button is visible even for rows that cannot be bought; they only
        // disable it. The name column, checked after the loop, hides it.
        ASSERT_TRUE (cell->buyButton.isVisible());
        renderComponent (*cell);
        EXPECT_EQ (cell->buyButton.isEnabled(), c.enabled) << c.row.toXmlString();
    }

    EXPECT_FALSE (makeCell (makeRow ({ { "price", 5 } }), "name")->buyButton.isVisible());
}

//==============================================================================
TEST_F (CellComponentTest, EveryPurchaseIsConfirmedAndOnlyASuccessCountsAsBought)
{
    enum class Answer { ok, cancel };

    struct Case
    {
        const char* name;
        juce::ValueTree row;
        const char* endpoint;                 // nullptr: nothing may be sent
        juce::var behaviour;                  // void: the double's fixture answers
        Answer answer;
        // The row's owned property once the case is over. An item the store says is already owned
        // counts as bought.
        bool owned;
        // Whether the purchase is followed by the requests to presets/GS_asset_purchased/ and
        // audioclip/get_audio_info/. In the cases below that happens for clips that end up owned,
        // and not for presets.
        bool reported;
    };

    // With typed set, searchtype states the kind; without it the type of the tree has to decide.
    // Presets carry a name and clips a title, so both ways of naming the item in the question get
    // used. Each call makes a new tree, so a purchase in one case does not mark the row of another
    // with the same id.
    auto preset = [] (int id, bool typed) { auto r = makeRow ({ { "id", id }, { "name", "Glue " + juce::String (id) }, { "price", 1.5 } });
                                            return typed ? r.setProperty ("searchtype", "presets", nullptr) : r; };
    auto clip = [] (int id, bool typed)   { auto r = makeRow ({ { "id", id }, { "title", "Loop " + juce::String (id) }, { "price", 0.5 } }, "clip");
                                            return typed ? r.setProperty ("searchtype", "clips", nullptr) : r; };
    // Describes how the double should misbehave. Only "status" carries a setting besides the mode,
    // the HTTP code 500. The var holds the reference-counted object, so it goes away with the
    // case.
    auto mode = [] (const char* m) { auto* o = new juce::DynamicObject(); o->setProperty ("mode", m);
                                     if (juce::String (m) == "status") o->setProperty ("status", 500);
                                     return juce::var (o); };

    // The id selects the double's answer: 42 is sold, 302 and 701 are already owned, 902 is
    // refused. The two cases with a mode replace that answer by a server error or a dropped
    // connection.
    const Case cases[] =
    {
        { "preset bought",              preset (42, true),  "presets/purchase/", {}, Answer::ok, true, false },
        { "clip bought",                clip (42, true),    "clips/purchase",    {}, Answer::ok, true, true },
        { "untyped preset is a preset", preset (42, false), "presets/purchase/", {}, Answer::ok, true, false },
        { "untyped clip is a clip",     clip (42, false),   "clips/purchase",    {}, Answer::ok, true, true },
        { "clip already owned",         clip (302, true),   "clips/purchase",    {}, Answer::ok, true, true },
        { "preset already owned",       preset (701, true), "presets/purchase/", {}, Answer::ok, true, false },
        { "clip refused",               clip (902, true),   "clips/purchase",    {}, Answer::ok, false, false },
        { "preset refused",             preset (902, false),"presets/purchase/", {}, Answer::ok, false, false },
        { "clip, server error",         clip (42, true),    "clips/purchase",    mode ("status"), Answer::ok, false, false },
        { "preset, connection dropped", preset (42, true),  "presets/purchase/", mode ("drop"), Answer::ok, false, false },
        { "clip, cancelled",            clip (42, true),    nullptr,             {}, Answer::cancel, false, false },
        { "preset, cancelled",          preset (42, false), nullptr,             {}, Answer::cancel, false, false },
    };

    logIn (ordinaryUser);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Empties the list of recorded requests, including anything the login sent. The checks for
        // no request and for exactly one purchase depend on it.
        ASSERT_TRUE (service->reset());

        // A void behaviour gives a null pointer here, and the double keeps its own answers.
        if (auto* b = c.behaviour.getDynamicObject())
        {
            // Everything but the mode is passed on as a setting: mode ("status") sends "status"
            // with status = 500, while mode ("drop") sends "drop" with no settings.
            juce::NamedValueSet settings;

            for (const auto& p : b->getProperties())
                if (p.name.toString() != "mode")
                    settings.set (p.name, p.value);

            ASSERT_TRUE (service->setBehaviour (c.endpoint, b->getProperty ("mode").toString(), settings));
        }

        // Copies the handle, not the data. The owned flag read at the end is therefore the one the
        // purchase wrote.
        auto row = c.row;
        auto cell = makeCell (row, "price");
        renderComponent (*cell);
        ASSERT_TRUE (cell->buyButton.isEnabled());

        // triggerClick() only posts the click. The question can appear only once the message loop
        // runs, hence the pumping that follows.
        cell->buyButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([] { return findConfirmation() != nullptr; }, 5000));
        auto* confirmation = findConfirmation();

        // Nothing is bought before the user answers; the question names the item and its price.
        pumpFor (50);
        EXPECT_TRUE (service->getRequests().isEmpty());
        const auto itemName = row.hasProperty ("title") ? row["title"].toString() : row["name"].toString();
        EXPECT_TRUE (textsOf (*confirmation).contains ("\"" + itemName + "\"")) << textsOf (*confirmation);
        // The price goes through formatCredits, so this checks that the question quotes the row's
        // price, not how a number is formatted.
        const auto priceText = API_Adaptor::formatCredits ((double) row["price"]);
        EXPECT_TRUE (textsOf (*confirmation).contains ("for " + priceText + "?")) << textsOf (*confirmation);

        // The answer closes the dialog, so the confirmation pointer must not be used after this.
        confirmation->triggerButtonClick (c.answer == Answer::ok ? PurchaseConfirmation::confirmText
                                                                 : PurchaseConfirmation::cancelText);
        ASSERT_TRUE (pumpUntil ([] { return findConfirmation() == nullptr; }, 5000));

        if (c.endpoint != nullptr)
        {
            ASSERT_TRUE (service->waitForRequests (1, 5000, c.endpoint));
            const auto sent = service->getRequests (c.endpoint);
            // An assertion, because sent[0] is read next. It also catches a purchase that was sent
            // twice.
            ASSERT_EQ (sent.size(), 1);
            // The two endpoints name the item's id differently. The endpoint is wrapped in a
            // juce::String because comparing the bare pointers would not compare the text.
            const auto field = juce::String (c.endpoint) == "clips/purchase" ? "clip_id" : "preset_id";
            EXPECT_EQ (valueSent (sent[0], field), row["id"].toString());

            // The reply is taken on the message thread once it comes.
            ASSERT_TRUE (pumpUntil ([this] { return ! table->isBuying(); }, 10000));
        }

        if (c.reported)
        {
            EXPECT_TRUE (service->waitForRequests (1, 5000, "presets/GS_asset_purchased/"));
            EXPECT_TRUE (service->waitForRequests (1, 5000, "audioclip/get_audio_info/"));
        }
        else
        {
            // A request that should not come cannot be waited for, so the test allows time in
            // which a wrong one would show up.
            pumpFor (400);      // several turns of the web client's queue
            EXPECT_TRUE (service->getRequests ("presets/GS_asset_purchased/").isEmpty());
            EXPECT_TRUE (service->getRequests ("audioclip/get_audio_info/").isEmpty());
        }

        if (c.endpoint == nullptr)
            EXPECT_TRUE (service->getRequests().isEmpty());

        // A row that was never bought may lack the property, which counts as false. Refused,
        // failed and cancelled purchases must all end that way.
        EXPECT_EQ ((bool) row.getProperty ("owned", false), c.owned);
    }
}

TEST_F (CellComponentTest, ARowOfNoKindItSellsAsksNothing)
{
    logIn (ordinaryUser);
    // The row has a price, so only its searchtype, neither presets nor clips, can be the reason
    // that no question appears.
    auto cell = makeCell (makeRow ({ { "id", 7 }, { "name", "Bus Glue" }, { "price", 10 }, { "searchtype", "packs" } }), "price");
    renderComponent (*cell);

    cell->buyButton.triggerClick();
    // The click is handled only while the loop runs. Without this the two checks would pass before
    // anything had happened.
    pumpFor (200);
    EXPECT_EQ (findConfirmation(), nullptr);
    EXPECT_TRUE (service->getRequests().isEmpty());
}

//==============================================================================
namespace
{
    struct MenuLine
    {
        int id;
        juce::String text;
        bool ticked;
        bool inPacks;
    };

    // Flattens a menu depth first. A submenu's own title is not recorded, only its lines, marked
    // inPacks; separators are dropped. In the store menu the submenu holds the packs.
    std::vector<MenuLine> linesOf (const juce::PopupMenu& menu, bool inPacks = false)
    {
        std::vector<MenuLine> lines;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            if (item.subMenu != nullptr)
                for (auto& line : linesOf (*item.subMenu, true))
                    lines.push_back (line);
            else if (! item.isSeparator)
                lines.push_back ({ item.itemID, item.text, item.isTicked, inPacks });
        }

        return lines;
    }
}

TEST_F (CellComponentTest, OnlyTheInHouseUsersRightClickAsksTheStore)
{
    const auto row = makeRow ({ { "id", 701 }, { "name", "Gentle Glue" }, { "pack", "Bus Glue" } });
    results.appendChild (row, nullptr);

    for (const auto* user : { ordinaryUser, inHouseUser })
    {
        SCOPED_TRACE (user);
        ASSERT_TRUE (service->reset());
        logIn (user);

        auto cell = makeCell (row, "name");
        cell->mouseDown (mouseEventOn (*cell, { 10.0f, 10.0f }, juce::ModifierKeys::rightButtonModifier));

        // Every press focuses the row.
        EXPECT_TRUE (table->getFocusedItem().isEquivalentTo (row));

        const bool inHouse = juce::String (user) == inHouseUser;
        // An open popup menu is a modal component, so the count tells whether the right click
        // opened one.
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0, inHouse);
        pumpFor (100);
        EXPECT_EQ (service->getRequests ("presets/list_packs/").size(), inHouse ? 1 : 0);

        if (inHouse)
            EXPECT_EQ (tw::test::WebDouble::fieldsOf (service->getRequests ("presets/list_packs/")[0]),
                       juce::StringArray ("product=" + getProductName()));
        else
            EXPECT_TRUE (service->getRequests().isEmpty());

        // A menu left open would stay modal and get in the way of the presses that follow. The
        // short pump lets it finish closing.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (50);
    }

    // A left click by the in-house user only focuses.
    ASSERT_TRUE (service->reset());
    auto cell = makeCell (row, "name");
    cell->mouseDown (mouseEventOn (*cell, { 10.0f, 10.0f }));
    pumpFor (100);
    EXPECT_TRUE (service->getRequests().isEmpty());
}

TEST_F (CellComponentTest, TheStoreMenuKeepsPacksDeleteAndPropertyLinesApart)
{
    logIn (inHouseUser);

    // A pack whose id is 1000 is where pack items and the first property line used to meet.
    ASSERT_TRUE (service->setBehaviour ("presets/list_packs/", "raw", { { "body",
        R"({"packs": [{"id": 7, "name": "Bus Glue"}, {"id": 1000, "name": "Thousand"}, {"name": "Unnumbered"}, {"id": 11}]})" } }));

    auto row = makeRow ({ { "id", 701 }, { "name", "Gentle Glue" }, { "pack", "Bus Glue" } });
    results.appendChild (row, nullptr);
    auto cell = makeCell (row, "name");

    // Takes the menu straight from the cell, so nothing opens on screen and each line can be read.
    const auto lines = linesOf (cell->createContextMenu());
    std::set<int> ids;
    int packLines = 0, propertyLines = 0;

    for (const auto& line : lines)
    {
        // insert() reports false for an id already in the set. Two lines with one id could not be
        // told apart when chosen.
        EXPECT_TRUE (ids.insert (line.id).second) << "id " << line.id << " twice";

        if (line.inPacks)
        {
            ++packLines;
            // The tick follows the pack's name, since the row stores "Bus Glue" and no pack id.
            EXPECT_EQ (line.ticked, line.text == "Bus Glue") << line.text;
        }
        else if (line.text.contains (": "))
        {
            ++propertyLines;
            EXPECT_GE (line.id, CellComponent::propertyItemBase);
        }
        else
        {
            EXPECT_EQ (line.text, "Delete");
            EXPECT_EQ (line.id, CellComponent::deleteItemId);
        }
    }

    // The store lists four packs. Unnumbered has no id and 11 has no name, which leaves Bus Glue
    // and Thousand.
    EXPECT_EQ (packLines, 2);          // the ones without an id or a name cannot be chosen
    EXPECT_EQ (propertyLines, row.getNumProperties());

    // A property line is for reading: nothing is sent.
    ASSERT_TRUE (service->reset());
    // Calls the handler directly with the id a chosen line would return, in place of a click in an
    // open menu.
    CellComponent::menuItemChosen (CellComponent::propertyItemBase, cell.get());
    pumpFor (100);
    EXPECT_TRUE (service->getRequests().isEmpty());

    // A pack files the preset into it, and changes nothing in the row.
    for (const int packId : { 7, 1000 })
    {
        ASSERT_TRUE (service->reset());
        // The handler has to get the pack id back from the item id. For 1000 the sum must still be
        // read as a pack and not as a property line.
        CellComponent::menuItemChosen (CellComponent::packItemBase + packId, cell.get());
        // Read without pumping, so the request must have been sent by the time the handler
        // returns.
        const auto sent = service->getRequests ("presets/add_preset_to_pack/");
        ASSERT_EQ (sent.size(), 1);
        EXPECT_EQ (tw::test::WebDouble::fieldsOf (sent[0]), juce::StringArray ("preset_id=701", "pack_id=" + juce::String (packId)));
        EXPECT_EQ (row["pack"].toString(), "Bus Glue");
    }

    // "Delete" asks the store to delete it; the cell lets go of the row, the table keeps it.
    ASSERT_TRUE (service->reset());
    CellComponent::menuItemChosen (CellComponent::deleteItemId, cell.get());
    const auto deleted = service->getRequests ("presets/delete/");
    ASSERT_EQ (deleted.size(), 1);
    EXPECT_EQ (tw::test::WebDouble::fieldsOf (deleted[0]),
               juce::StringArray ("id=701", "preset_name=Gentle Glue", juce::String ("email=") + inHouseUser));
    // Only the cell's handle is dropped. The row stays first in the results, and the cell then
    // shows the empty name of an invalid row.
    EXPECT_FALSE (cell->row.isValid());
    EXPECT_EQ (results.indexOf (row), 0);
    EXPECT_EQ (cell->getCellText(), "");
}

TEST_F (CellComponentTest, AFailedPackListStillOpensTheMenu)
{
    logIn (inHouseUser);
    // The list request fails with a 500 and a body that is not JSON. The menu must then come
    // without pack lines but keep the rest, with Delete first.
    ASSERT_TRUE (service->setBehaviour ("presets/list_packs/", "status", { { "status", 500 }, { "body", "oops" } }));

    auto cell = makeCell (makeRow ({ { "id", 701 }, { "name", "Gentle Glue" } }), "name");
    const auto lines = linesOf (cell->createContextMenu());

    // Has to stop the test here, as front() on an empty vector is undefined.
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (std::count_if (lines.begin(), lines.end(), [] (const MenuLine& l) { return l.inPacks; }), 0);
    EXPECT_EQ (lines.front().id, CellComponent::deleteItemId);
}

//==============================================================================
TEST_F (CellComponentTest, TheDragCarriesTheRowsFileOrLinkUnderItsTitle)
{
    struct Case
    {
        juce::ValueTree row;
        const char* description;
    };

    // A path goes before a link, but an empty path is passed over, so the second row carries its
    // download link. A preview link serves when it is all there is, and a row with none of them
    // carries empty text.
    const Case cases[] =
    {
        { makeRow ({ { "title", "Loop" }, { "path", "/tmp/a.wav" }, { "download_link", "http://x.test/a.wav" } }), "/tmp/a.wav" },
        { makeRow ({ { "title", "Loop" }, { "path", "" }, { "download_link", "http://x.test/a.wav" } }),        "http://x.test/a.wav" },
        { makeRow ({ { "name", "Glue" }, { "preview_link", "http://x.test/a_p.mp3" } }),                          "http://x.test/a_p.mp3" },
        { makeRow ({ { "name", "Glue" } }),                                                                        "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (makeCell (c.row, "name")->getDragDescription(), juce::String (c.description));

    auto cell = makeCell (makeRow ({ { "title", "Night Drums Loop" } }), "name");
    const auto image = cell->createDragImage();

    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 200, 20));
    // Opposite corners are tested, so the background has to fill the image up to its edges.
    EXPECT_TRUE (tw::test::pixelIs (image, 0, 0, lookColour (StyleSheet::buttonColourId), 2));
    EXPECT_TRUE (tw::test::pixelIs (image, 199, 19, lookColour (StyleSheet::buttonColourId), 2));
    // The area leaves 4 pixels free on each side: 200 - 8 = 192 wide and 20 - 8 = 12 high. Only
    // the presence of text is checked, not its wording.
    EXPECT_GT (countInk (image, { 4, 4, 192, 12 }, lookColour (StyleSheet::textColourId), 8), 10);
}
