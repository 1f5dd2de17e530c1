/*
 * Drives the purchase views against a demo store over HTTP and checks, after each attempt, that
 * the store, the product's shared user data and the view itself agree. The fixture logs the demo
 * user in, reads records straight from the store and hands them to a tile or a cell. A test then
 * clicks the buy button, answers the confirmation through confirm() and waits for the purchase to
 * end before it compares balances, ownership and installed files. The record given to a view is a
 * shared juce::ValueTree node, so a test sees ownership written to it.
 */
#include <gtest/gtest.h>
#include "ResultsViewTest.h"
#include "browser/PackItem.h"
#include "support/MessageWindows.h"
#include "web/BackgroundFetch.h"
#include "web/JsonToJuceReader.h"

using tw::test::dismissMessageWindows;
using tw::test::findConfirmation;
using tw::test::makeRow;
using tw::test::messageWindowTexts;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::renderComponent;
using tw::test::textsOf;
using tw::test::valueSent;

namespace
{
    constexpr int demoUserId = 77;
    constexpr double demoBalance = 25.0;

    /** A timer on the message thread that counts its ticks: it only ticks while the message
        thread is free. */
    struct TickCounter : private juce::Timer
    {
        // Ticks every 5 ms at best. A blocked message thread stops the count, which makes the
        // count a measure of how long the thread was really free.
        TickCounter()               { startTimer (5); }
        ~TickCounter() override     { stopTimer(); }
        void timerCallback() override   { ++ticks; }
        int ticks = 0;
    };
}

/**
    Purchases through the real views (a pack tile, a results cell and the confirmation) against
    the demo store of scripts/demo-store over HTTP, logged in as its demo user with its balance.
*/
class StorePurchasesTest : public tw::test::ResultsViewTest
{
protected:
    // Set in the constructor because gtest runs it before SetUp(), so the choice is already in
    // place when the base SetUp() starts.
    StorePurchasesTest()    { serviceContent = tw::test::WebDouble::Content::demoStore; }

    void SetUp() override
    {
        ResultsViewTest::SetUp();

        // A fatal assertion leaves only the function it stands in, so a failed base SetUp() would
        // otherwise carry on here with a half-built fixture. The same check follows
        // settleLibrary().
        if (HasFatalFailure())
            return;

        settleLibrary();

        if (HasFatalFailure())
            return;

        // These values have to match the store's own demo user: the first purchase case compares
        // this balance with the one the store reports before anything is bought.
        shared->userData.setProperty ("email", "demo@tw-compressor.test", nullptr)
                        .setProperty ("id", demoUserId, nullptr)
                        .setProperty ("balance", demoBalance, nullptr);
    }

    // The tiles must go first. As a member, the array would otherwise outlive the base TearDown()
    // and keep its components until the fixture itself is destroyed.
    void TearDown() override
    {
        tiles.clear();
        dismissMessageWindows();
        ResultsViewTest::TearDown();
    }

    /** A reply of the demo store, asked for directly (not through the views under test). */
    juce::ValueTree ask (const juce::String& path, const juce::StringPairArray& fields)
    {
        auto url = endpoint (path);

        // withParameter() returns a changed copy, so the result has to be assigned back for each
        // field to accumulate.
        for (const auto& name : fields.getAllKeys())
            url = url.withParameter (name, fields[name]);

        juce::ValueTree tree ("reply");
        const auto reply = API_Adaptor::fetchNow (url, 5000);
        // Non-fatal checks, because gtest's ASSERT macros cannot be used in a function that
        // returns a value. After a failure the caller still gets a tree, possibly an empty one.
        EXPECT_TRUE (reply.succeeded()) << path << ": " << reply.errorMessage;
        EXPECT_TRUE (JsonToJuceReader().parse (reply.text, tree)) << reply.text;
        return tree;
    }

    /** The balance the store itself holds for the demo user. */
    double storeBalance()
    {
        juce::StringPairArray fields;
        fields.set ("user_id", juce::String (demoUserId));
        // A reply without "balance" yields a void var, which converts to 0.0, so a failed request
        // reads as an empty account.
        return (double) ask ("registration/get_user_info/", fields)["balance"];
    }

    /** The store's record of a preset pack with its presets, filed into the results as the
        search panel files a pack. */
    juce::ValueTree storePack (int packId)
    {
        juce::StringPairArray fields;
        fields.set ("pack_id", juce::String (packId));
        auto reply = ask ("presets/get_pack/", fields);

        // The reply's tree is of type "reply", so its content is copied into a new "pack" node.
        // The returned record refers to the same node that was filed in the results, not to a
        // second copy.
        juce::ValueTree record ("pack");
        record.copyPropertiesAndChildrenFrom (reply, nullptr);
        results.getOrCreateChildWithName ("packs", nullptr).appendChild (record, nullptr);
        return record;
    }

    /** The store's record of one preset, as the table lists it. */
    juce::ValueTree storePreset (int presetId)
    {
        juce::StringPairArray fields;
        fields.set ("preset_id", juce::String (presetId));
        // The copy has no parent. A ValueTree node can have only one, and the caller appends this
        // row to the table's data.
        auto row = ask ("presets/get_preset/", fields).getChildWithName ("preset").createCopy();
        row.setProperty ("searchtype", "presets", nullptr);
        return row;
    }

    // The fixture owns the tile; the returned reference is valid only until tiles.clear().
    PackItem& makeTile (const juce::ValueTree& record)
    {
        auto* tile = tiles.add (new PackItem (record));
        tile->selected = true;
        tile->setBounds (0, 0, 300, 300);
        renderComponent (*tile);
        return *tile;
    }

    /** The question of the confirmation once it is up, answered with OK; empty when none came. */
    juce::String confirm()
    {
        // The long wait leaves room for a view that first has to ask the store for the price
        // before it can put the question.
        if (! pumpUntil ([] { return findConfirmation() != nullptr; }, 10000))
            return {};

        auto* window = findConfirmation();
        // The text is read before the click, since the window is gone once it has been answered.
        const auto question = textsOf (*window);
        window->triggerButtonClick (PurchaseConfirmation::confirmText);
        EXPECT_TRUE (pumpUntil ([] { return findConfirmation() == nullptr; }));
        return question;
    }

    /** Every preset file the installs have put under the user data folder, by name. */
    juce::StringArray installedPresets()
    {
        juce::StringArray names;

        for (const auto& file : AppFolders::get().userDataFolder.findChildFiles (juce::File::findFiles, true, "*.fx"))
            names.add (file.getFileNameWithoutExtension());

        // Directory order is not fixed, and the comparison with the expected list depends on
        // order. The expected lists must therefore be written in alphabetical order, ignoring
        // case.
        names.sort (true);
        return names;
    }

    juce::OwnedArray<PackItem> tiles;
};

//==============================================================================
TEST_F (StorePurchasesTest, EveryPurchaseChargesExactlyThePriceItsScreensNamed)
{
    enum class View { tile, cell };

    struct Case
    {
        const char* name;
        View view;
        int id;                         // the store's pack or preset id
        bool dropPrice;                 // the record reaches the view without "price" (and "id")
        // Such a case has to use View::cell: the refusal is set up for "presets/purchase/" only,
        // and the check afterwards goes through the cell's button.
        bool refuse;                    // the store refuses for want of credit
        const char* shownBefore;        // the tile's price text or the cell's text
        const char* question;           // a part of the confirmation; nullptr: nothing is offered
        // What the store's balance must drop by, 0.0 where nothing is sold.
        double charged;
        const char* bought;             // the path of the purchase sent, or nullptr
        // An empty list skips the check; it does not assert that the disk is empty.
        juce::StringArray installed;    // presets on disk afterwards (all cases so far)
    };

    // The order matters, since balance and installed files carry over from case to case. The
    // refusal leaves 25, the preset costs 2 and leaves 23, pack 501 costs 3 and leaves 20, pack
    // 503 costs 5 and leaves 15. A case inserted or moved changes the balances in the questions
    // after it, and the installed lists too if it is a pack.
    const Case cases[] =
    {
        { "a refused purchase", View::cell, 5101, false, true, "2 credits", "for 2 credits?\nYour balance of 25 credits leaves 23 credits.",
          0.0, "presets/purchase/", {} },
        { "a paid preset", View::cell, 5301, false, false, "2 credits", "for 2 credits?\nYour balance of 25 credits leaves 23 credits.",
          2.0, "presets/purchase/", {} },
        { "a paid pack", View::tile, 501, false, false, "3 credits", "\"Night Shift Drums\" for 3 credits?\nYour balance of 23 credits leaves 20 credits.",
          3.0, "presets/purchase_pack/", { "Night Shift Glue", "Snare Snap" } },
        { "a pack whose record has no price", View::tile, 503, true, false, "", "\"Tape Bus Warmth\" for 5 credits?\nYour balance of 20 credits leaves 15 credits.",
          5.0, "presets/purchase_pack/", { "Night Shift Glue", "Snare Snap", "Soft Master Lift", "Warm Tape Bus" } },
        { "a free pack the user owns", View::tile, 502, false, false, "Owned", nullptr,
          0.0, nullptr, { "Night Shift Glue", "Snare Snap", "Soft Master Lift", "Warm Tape Bus" } },
        { "an owned preset", View::cell, 5201, false, false, "Owned", nullptr,
          0.0, nullptr, { "Night Shift Glue", "Snare Snap", "Soft Master Lift", "Warm Tape Bus" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dismissMessageWindows();
        // The request counts below are per case: each expects exactly one purchase or none, so
        // requests from the case before must not be counted.
        ASSERT_TRUE (service->reset());

        const auto before = storeBalance();
        EXPECT_EQ ((double) shared->userData["balance"], before) << "the product shows the store's balance";

        juce::ValueTree record;
        std::unique_ptr<CellComponent> cell;
        PackItem* tile = nullptr;
        juce::String shown;

        if (c.view == View::tile)
        {
            record = storePack (c.id);

            if (c.dropPrice)
            {
                // With both gone the tile can show no price, yet the question must name 5 credits
                // and the request must carry pack_id 503. Both then have to come from somewhere
                // other than this record.
                record.removeProperty ("price", nullptr);
                record.removeProperty ("id", nullptr);
            }

            tile = &makeTile (record);
            shown = tile->getPriceText();
        }
        else
        {
            record = storePreset (c.id);
            table->data.appendChild (record, nullptr);
            cell = makeCell (record, "price");
            renderComponent (*cell);
            shown = cell->getCellText();
        }

        EXPECT_EQ (shown, c.shownBefore);

        if (c.refuse)
        {
            // One single reply is replaced, so the refusal cannot spill over into the paid preset
            // that follows.
            ASSERT_TRUE (service->setBehaviour ("presets/purchase/", "raw", { { "body", "{\"error_message\": \"Insufficient credit\"}" }, { "times", 1 } }));
        }

        // Exactly one of tile and cell is set, depending on the view.
        auto& button = tile != nullptr ? tile->buyButton : cell->buyButton;
        const bool offered = button.isVisible() && button.isEnabled();
        EXPECT_EQ (offered, c.question != nullptr);

        if (offered)
        {
            button.triggerClick();
            const auto question = confirm();
            // If no confirmation came, confirm() returned an empty string and this fails with an
            // empty question.
            EXPECT_TRUE (question.contains (c.question)) << question;

            ASSERT_TRUE (service->waitForRequests (1, 10000, c.bought, true));
            const auto sent = service->getRequests (c.bought);
            ASSERT_EQ (sent.size(), 1);
            EXPECT_EQ (valueSent (sent[0], "user_id"), juce::String (demoUserId));
            EXPECT_EQ (valueSent (sent[0], c.view == View::tile ? "pack_id" : "preset_id"), juce::String (c.id));

            // Balance and ownership are compared only after the purchase has ended. A tile keeps
            // its own buying state, while for a cell it is the table that is asked.
            ASSERT_TRUE (pumpUntil ([&] { return tile != nullptr ? ! tile->isBuying() : ! table->isBuying(); }, 10000));
        }
        else
        {
            // Gives a purchase sent without a click time to show up before the count of zero is
            // checked.
            pumpFor (100);
        }

        EXPECT_TRUE (service->getRequests ("presets/purchase/").size() + service->getRequests ("presets/purchase_pack/").size()
                     == (c.bought != nullptr ? 1u : 0u));

        // The balance: the store's and the one the product shows, exactly the confirmed price less.
        const auto after = storeBalance();
        // For pack 501 this is 23 - 20 = 3, the price the question named.
        EXPECT_DOUBLE_EQ (before - after, c.charged);
        EXPECT_DOUBLE_EQ ((double) shared->userData["balance"], after);

        // Every case that is not refused ends owned, whether it was bought just now or owned from
        // the start.
        const bool ownedNow = c.refuse ? false : true;
        EXPECT_EQ (PurchaseConfirmation::isOwned (record), ownedNow);

        if (c.refuse)
        {
            EXPECT_TRUE (messageWindowTexts (1).contains ("Insufficient credit")) << messageWindowTexts().joinIntoString (" | ");
            EXPECT_TRUE (cell->buyButton.isEnabled()) << "still for sale";
        }
        else if (c.bought != nullptr)
        {
            EXPECT_TRUE (messageWindowTexts (1).contains ("Purchase Complete!")) << messageWindowTexts().joinIntoString (" | ");
        }

        if (tile != nullptr)
        {
            // Owned at once, with every preset of it, and never offered again.
            for (const auto& preset : record.getChildWithName ("presets"))
                EXPECT_TRUE (PurchaseConfirmation::isOwned (preset)) << preset["name"].toString();

            EXPECT_EQ (tile->getPriceText(), "Owned");
            EXPECT_FALSE (tile->buyButton.isVisible());
        }
        else
        {
            renderComponent (*cell);
            EXPECT_EQ (cell->getCellText(), ownedNow ? "Owned" : c.shownBefore);
            EXPECT_EQ (cell->buyButton.isEnabled(), ! ownedNow);
        }

        // A bought pack's archive is fetched and installed.
        if (! c.installed.isEmpty())
        {
            // The purchase ends before its files are necessarily on disk, so the list is polled
            // until it matches.
            EXPECT_TRUE (pumpUntil ([&] { return installedPresets() == c.installed; }, 20000))
                << installedPresets().joinIntoString (", ");
        }

        table->data.removeAllChildren (nullptr);
        tiles.clear();
        cell.reset();
    }
}

//==============================================================================
TEST_F (StorePurchasesTest, AWaitingPurchaseLeavesTheWindowAnsweringAndAClosedOneDropsItsReply)
{
    // The two rounds use different packs, because the first one really buys 501 and an owned pack
    // is no longer offered.
    for (const bool closeMeanwhile : { false, true })
    {
        SCOPED_TRACE (closeMeanwhile ? "the tile closed during the wait" : "the tile stays");
        // Holds the reply back for 1500 ms, which is the window in which the waiting state is
        // examined.
        ASSERT_TRUE (service->setBehaviour ("presets/purchase_pack/", "normal", { { "delay_ms", 1500 }, { "times", 1 } }));

        auto record = storePack (closeMeanwhile ? 503 : 501);
        const auto balanceBefore = (double) shared->userData["balance"];
        auto& tile = makeTile (record);

        tile.buyButton.triggerClick();
        ASSERT_FALSE (confirm().isEmpty());

        // The request is out and waits; the message thread goes on meanwhile.
        TickCounter ticks;
        ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/purchase_pack/"));
        // Twenty ticks of 5 ms take about 100 ms, well within the delay, so the checks below still
        // find the purchase waiting.
        ASSERT_TRUE (pumpUntil ([&] { return ticks.ticks >= 20; }, 10000)) << "the message thread was held";
        EXPECT_TRUE (tile.isBuying());
        EXPECT_EQ (tile.getPriceText(), PurchaseConfirmation::buyingText);
        EXPECT_FALSE (tile.buyButton.isEnabled());
        EXPECT_FALSE (PurchaseConfirmation::isOwned (record));

        if (closeMeanwhile)
        {
            // Destroys the tile while its request is out. The tile reference dangles from here on,
            // so only the record and the shared balance are examined.
            tiles.clear();
            ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/purchase_pack/", true));
            // Lets a late reply be delivered on the message thread; without it the checks below
            // could pass simply because nothing had been handled yet.
            pumpFor (300);

            EXPECT_FALSE (PurchaseConfirmation::isOwned (record));
            EXPECT_EQ ((double) shared->userData["balance"], balanceBefore);
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&] { return ! tile.isBuying(); }, 10000));
            EXPECT_TRUE (PurchaseConfirmation::isOwned (record));
            // Pack 501 costs 3 credits, so the shown balance goes from 25 to 22.
            EXPECT_EQ ((double) shared->userData["balance"], balanceBefore - 3.0);
            tiles.clear();
        }

        ASSERT_TRUE (service->reset());
    }
}

TEST_F (StorePurchasesTest, APackTheStoreNamesNoPriceForIsNeverSold)
{
    // No "times" is given here, unlike the other replaced replies, and the body deliberately
    // carries an id and a name but no price.
    ASSERT_TRUE (service->setBehaviour ("presets/get_pack/", "raw", { { "body", R"({"id": 599, "name": "Mystery Pack"})" } }));

    // The record has only a name, so the tile must look the pack up by pack_name.
    auto record = makeRow ({ { "name", "Mystery Pack" } }, "pack");
    auto& tile = makeTile (record);
    EXPECT_EQ (tile.getPriceText(), "");
    // A missing price does not hide the button; the price is asked for on the click.
    ASSERT_TRUE (tile.buyButton.isVisible() && tile.buyButton.isEnabled());

    tile.buyButton.triggerClick();
    ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/get_pack/", true));

    const auto sent = service->getRequests ("presets/get_pack/");
    EXPECT_EQ (valueSent (sent[0], "pack_name"), "Mystery Pack");
    EXPECT_TRUE (messageWindowTexts (1).contains ("The store gives no price for \"Mystery Pack\": it cannot be bought now."))
        << messageWindowTexts().joinIntoString (" | ");
    // The lookup has to end the attempt: no question is put and no purchase request goes out.
    EXPECT_EQ (findConfirmation(), nullptr);
    EXPECT_TRUE (service->getRequests ("presets/purchase_pack/").isEmpty());
    EXPECT_EQ (tile.getPriceText(), "");
}
