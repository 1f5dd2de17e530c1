/*
 * Tests a results table bound to a juce::ValueTree: rows go into the shared results tree or
 * handlers are called directly, and the tests read back headers, child order, selection, scroll
 * position and drag data. Sorting reorders the tree itself, so its child order is what gets
 * compared. The paging fixture also drives the library behind the table and counts the requests
 * that reach a test service. Change messages and rows added on another thread arrive through the
 * message loop, so those tests pump it before they check.
 */
#include <gtest/gtest.h>
#include "ResultsViewTest.h"
#include "browser/LibraryManager.h"

using tw::test::makeRow;
using tw::test::mouseEventOn;
using tw::test::pumpFor;
using tw::test::pumpUntil;

namespace
{
    // Looks each name up by id, since ids need not follow the positions; false counts hidden
    // columns too.
    juce::StringArray headerTexts (juce::TableHeaderComponent& header)
    {
        juce::StringArray texts;

        for (int i = 0; i < header.getNumColumns (false); ++i)
            texts.add (header.getColumnName (header.getColumnIdOfIndex (i, false)));

        return texts;
    }

    juce::StringArray namesOf (const juce::ValueTree& tree)
    {
        juce::StringArray names;

        for (const auto& child : tree)
            names.add (child["name"].toString());

        return names;
    }

    juce::StringArray reversed (juce::StringArray a)
    {
        std::reverse (a.begin(), a.end());
        return a;
    }
}

class ValueTreeTableTest : public tw::test::ResultsViewTest {};

//==============================================================================
TEST_F (ValueTreeTableTest, ColumnsTakeTheirHeaderTextAndWidthFromThePropertyName)
{
    auto& header = table->table.getHeader();

    // Ids count from 1 in list order. The text ends before the underscore, so "user_name" shows as
    // "user".
    table->setColumns ({ "name", "user_name" });
    EXPECT_EQ (headerTexts (header), juce::StringArray ("name", "user"));
    EXPECT_EQ (header.getColumnWidth (1), 120);     // 95 by its rule, widened by the request
    EXPECT_GE (header.getColumnWidth (2), 65);

    // A new list replaces the columns; a name that starts with "_" has no header text.
    table->setColumns ({ "_x", "title", "price" });
    EXPECT_EQ (headerTexts (header), juce::StringArray ("", "title", "price"));
    EXPECT_EQ (header.getColumnWidth (3), 70);      // price: 50 + 10, widened to 70
}

TEST_F (ValueTreeTableTest, TheFirstRowOfAnEmptyTreeBuildsTheColumnsLastPropertyLeftmost)
{
    auto& header = table->table.getHeader();
    ASSERT_EQ (header.getNumColumns (false), 0);

    // No pumping is needed here: on the message thread the table builds its columns before
    // appendChild returns.
    results.appendChild (makeRow ({ { "name", "Slam" }, { "user_name", "Ada" }, { "price", 1 } }), nullptr);
    EXPECT_EQ (headerTexts (header), juce::StringArray ("price", "user", "name"));
    // Ids follow the property order while positions run against it: price is the third property,
    // so id 3 sits at position 0.
    EXPECT_EQ (header.getColumnIdOfIndex (0, false), 3);
    EXPECT_EQ (table->getNumRows(), 1);

    // Later rows add no columns.
    results.appendChild (makeRow ({ { "genre", "Drums" } }), nullptr);
    EXPECT_EQ (header.getNumColumns (false), 3);

    // A table built over rows starts with the first row's columns, in property order.
    ValueTreeTable built (results);
    // This path keeps the whole property name: "user_name" is not cut to "user" as it is above.
    EXPECT_EQ (headerTexts (built.table.getHeader()), juce::StringArray ("name", "user_name", "price"));
}

TEST_F (ValueTreeTableTest, AHeaderClickedTwiceReversesAndAnotherKeepsTheDirection)
{
    // Mixed case and the numbers 2 and 10 tell the orders apart: plain text comparison would put
    // "10" before "2" and capitals before small letters.
    for (const auto& [name, user] : { std::pair { "preset 10", "b" }, { "Preset 2", "c" }, { "alpha", "a" }, { "Beta", "d" } })
        results.appendChild (makeRow ({ { "name", name }, { "user", user } }), nullptr);

    table->setColumns ({ "name", "user" });

    // Both calls pass true and the order still flips, so the direction is the table's own state
    // and not this argument.
    table->sortOrderChanged (1, true);
    const auto first = namesOf (results);
    table->sortOrderChanged (1, true);
    const auto second = namesOf (results);
    EXPECT_EQ (second, reversed (first));

    // Natural order ignoring case, in the forwards direction.
    const juce::StringArray forwards ("alpha", "Beta", "Preset 2", "preset 10");
    EXPECT_TRUE (first == forwards || second == forwards) << first.joinIntoString (", ");

    // Another column keeps the direction the last click left.
    const bool forwardsNow = second == forwards;
    table->sortOrderChanged (2, true);
    const juce::StringArray byUser ("alpha", "preset 10", "Preset 2", "Beta");
    EXPECT_EQ (namesOf (results), forwardsNow ? byUser : reversed (byUser));

    // Column 0 is no column.
    table->sortOrderChanged (0, true);
    EXPECT_EQ (namesOf (results), forwardsNow ? byUser : reversed (byUser));
}

//==============================================================================
TEST_F (ValueTreeTableTest, FocusKeepsOneCopyAndADoubleClickOpensTheRowOnce)
{
    for (const auto* name : { "Slam", "Glue", "Pump" })
        results.appendChild (makeRow ({ { "name", name } }), nullptr);

    table->setColumns ({ "name" });
    const auto row = results.getChild (1);
    auto cell = makeCell (row, "name");
    tw::test::ChangeMessageCounter opened (*table);

    // The second press must replace the copy made by the first, not add another.
    cell->mouseDown (mouseEventOn (*cell, { 10.0f, 10.0f }));
    cell->mouseDown (mouseEventOn (*cell, { 10.0f, 10.0f }));
    EXPECT_EQ (table->focusedItem.getNumChildren(), 1);
    EXPECT_TRUE (table->getFocusedItem().isEquivalentTo (row));
    EXPECT_NE (table->getFocusedItem(), row);       // a copy, not the row itself
    EXPECT_EQ (table->table.getSelectedRow(), 1);
    // Change messages are delivered later, so a count of 0 means something only after the loop has
    // run.
    pumpFor (50);
    EXPECT_EQ (opened.messages, 0);

    cell->mouseDoubleClick (mouseEventOn (*cell, { 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier, {}, 2));
    pumpFor (50);
    EXPECT_EQ (opened.messages, 1);

    // A row from an earlier search: its copy is kept, the selection stays.
    const auto stale = makeRow ({ { "name", "Gone" } });
    // This row was never added to results, so there is no index to select and row 1 stays
    // selected.
    table->setFocusedItem (stale, false);
    EXPECT_EQ (table->getFocusedItem()["name"].toString(), "Gone");
    EXPECT_EQ (table->table.getSelectedRow(), 1);

    // Without a focused row the item is the empty holder itself.
    table->setFocusedItem ({}, false);
    EXPECT_EQ (table->getFocusedItem().getType().toString(), "focusedItem");
}

//==============================================================================
class ValueTreeTablePaging : public tw::test::ResultsViewTest
{
protected:
    void SetUp() override
    {
        ResultsViewTest::SetUp();

        // An ASSERT in the base SetUp leaves only that function, so without this check the lines
        // below could use a null pointer.
        if (HasFatalFailure())
            return;

        library = shared->getLibraryManager();
        ASSERT_NE (library, nullptr);

        // The library asks for its packs as it starts: let its client go idle first.
        ASSERT_TRUE (pumpUntil ([this] { return isIdle(); }, 10000));
        // Resetting only after the idle wait keeps start-up requests out of the record the tests
        // count.
        ASSERT_TRUE (service->reset());

        for (int i = 0; i < 60; ++i)
            results.appendChild (makeRow ({ { "name", "Preset " + juce::String (i) } }), nullptr);

        table->setColumns ({ "name", "user_name" });
        table->refresh();

        SearchQuery query;
        query.kind = 2;
        query.productName = "Compressor";
        query.page = 1;
        query.pageCount = 2;
        // Set directly instead of through search(), so no request goes out; page 1 of 2 leaves one
        // page to ask for.
        library->adaptor.currentSearch = query;
    }

    // An empty queue alone is not enough, as the thread may still be serving the request it took.
    bool isIdle() { return ! library->adaptor.isThreadRunning() && library->adaptor.requestQueue.isEmpty(); }

    juce::Viewport& viewport()  { return *table->table.getViewport(); }
    // The lowest view position: content 1200 high in a view of 400 gives 800.
    int scrollRange()           { return viewport().getViewedComponent()->getHeight() - viewport().getViewHeight(); }

    // The position is set first because the handler judges by it; the wheel details are empty and
    // carry no movement.
    void scrollToBottomAndWheel()
    {
        viewport().setViewPosition (0, scrollRange());
        table->mouseWheelMove (mouseEventOn (*table, { 100.0f, 200.0f }, {}), {});
    }

    LibraryManager* library = nullptr;
};

TEST_F (ValueTreeTablePaging, TheBottomOfTheListAsksForTheNextPage)
{
    ASSERT_GT (scrollRange(), 0);

    // Above the bottom nothing happens.
    viewport().setViewPosition (0, scrollRange() / 2);
    table->mouseWheelMove (mouseEventOn (*table, { 100.0f, 200.0f }, {}), {});
    // Absence cannot be polled for, so the test gives a wrong request a fixed time to appear.
    pumpFor (300);
    EXPECT_TRUE (service->getRequests ("presets/get_presets/").isEmpty());

    scrollToBottomAndWheel();
    ASSERT_TRUE (service->waitForRequests (1, 5000, "presets/get_presets/"));
    EXPECT_TRUE (tw::test::WebDouble::fieldsOf (service->getRequests ("presets/get_presets/")[0]).contains ("page=2"));
    EXPECT_EQ (library->adaptor.currentSearch.page, 2);
    // The view moves back off the bottom: a range of 800 gives 760.
    EXPECT_EQ (viewport().getViewPositionY(), juce::roundToInt (scrollRange() * 0.95));
}

TEST_F (ValueTreeTablePaging, OnTheLastPageItOnlyScrollsBack)
{
    // Page 2 equals pageCount, so there is nothing left to ask for.
    library->adaptor.currentSearch.page = 2;

    scrollToBottomAndWheel();
    EXPECT_EQ (viewport().getViewPositionY(), juce::roundToInt (scrollRange() * 0.95));
    pumpFor (400);
    EXPECT_TRUE (service->getRequests ("presets/get_presets/").isEmpty());
    EXPECT_EQ (library->adaptor.currentSearch.page, 2);
}

TEST_F (ValueTreeTablePaging, WhileARequestIsServedNothingHappensAtAll)
{
    // The delayed reply keeps the library busy while the wheel event arrives.
    ASSERT_TRUE (service->setBehaviour ("presets/get_presets/", "normal", { { "delay_ms", 1500 } }));
    library->adaptor.search (library->adaptor.currentSearch);
    ASSERT_TRUE (pumpUntil ([this] { return library->adaptor.isThreadRunning(); }, 5000));

    scrollToBottomAndWheel();
    // A busy library skips even the scroll back to 95 percent.
    EXPECT_EQ (viewport().getViewPositionY(), scrollRange());
    EXPECT_EQ (library->adaptor.currentSearch.page, 1);

    ASSERT_TRUE (pumpUntil ([this] { return isIdle(); }, 10000));
    pumpFor (200);
    const auto sent = service->getRequests ("presets/get_presets/");
    ASSERT_EQ (sent.size(), 1);
    EXPECT_TRUE (tw::test::WebDouble::fieldsOf (sent[0]).contains ("page=1"));
}

//==============================================================================
TEST_F (ValueTreeTableTest, ARowAddedOnAnotherThreadReachesTheTableThroughTheMessageThread)
{
    struct Adder : juce::Thread
    {
        // A juce::ValueTree copy refers to the same data, so the thread writes into results
        // itself.
        explicit Adder (juce::ValueTree t) : juce::Thread ("Results Filler"), tree (t) {}

        void run() override
        {
            tree.appendChild (makeRow ({ { "name", "Slam" }, { "user_name", "Ada" } }), nullptr);
            tree.getChild (0).setProperty ("name", "Slammer", nullptr);
        }

        juce::ValueTree tree;
    };

    Adder adder (results);
    adder.startThread();

    // The message thread waits here: a filler that waited for the message thread in turn
    // would never end.
    ASSERT_TRUE (adder.waitForThreadToExit (10000));

    auto& header = table->table.getHeader();
    // Still empty: the row is in the tree, but the message thread has not yet run its part.
    EXPECT_EQ (header.getNumColumns (false), 0);

    ASSERT_TRUE (pumpUntil ([&] { return header.getNumColumns (false) == 2; }, 5000));
    EXPECT_EQ (headerTexts (header), juce::StringArray ("user", "name"));
    // Column id 1 is "name". The cell component exists only once the table has laid out its rows.
    ASSERT_TRUE (pumpUntil ([&] { return table->table.getCellComponent (1, 0) != nullptr; }, 5000));

    auto* cell = dynamic_cast<CellComponent*> (table->table.getCellComponent (1, 0));
    ASSERT_NE (cell, nullptr);
    // The property set after the append must show, not the value the row came with.
    EXPECT_EQ (cell->getCellText(), "Slammer");
}

//==============================================================================
TEST_F (ValueTreeTableTest, ALocalFileIsDraggedOutAsAFileAndAWebLinkAsText)
{
    struct Case
    {
        const char* name;
        juce::ValueTree row;
        // In table coordinates, y 10 is on the header and y 40 on the rows. From 40 to 60 is 20
        // and starts a drag; 40 to 48 is 8 and does not.
        juce::Point<float> press, release;
        const char* fileDragged;        // nullptr: no drag out
        const char* description;        // what the list's own drag carries
    };

    const Case cases[] =
    {
        // Here an absolute path starts with "/", which is never taken for a web address, short
        // extension or not.
        { "path with a short extension", makeRow ({ { "path", "/tmp/Drums/kick.wav" } }), { 50, 40 }, { 50, 60 }, "/tmp/Drums/kick.wav", "" },
        { "path with a space",           makeRow ({ { "path", "/tmp/my drums/kick 1.flac" } }), { 50, 40 }, { 50, 60 }, "/tmp/my drums/kick 1.flac", "" },
        { "web link",                    makeRow ({ { "download_link", "http://x.test/a.wav" } }), { 50, 40 }, { 50, 60 }, nullptr, "http://x.test/a.wav" },
        { "press on the header",         makeRow ({ { "path", "/tmp/Drums/kick.wav" } }), { 50, 10 }, { 50, 40 }, nullptr, "" },
        { "too short a move",            makeRow ({ { "path", "/tmp/Drums/kick.wav" } }), { 50, 40 }, { 50, 48 }, nullptr, "" },
        { "nothing to drag",             makeRow ({ { "name", "Slam" } }), { 50, 40 }, { 50, 60 }, nullptr, "" },
    };

    juce::StringArray dragged;
    // Takes the place of the system's drag and records the files instead.
    table->startExternalFileDrag = [&dragged] (const juce::StringArray& files) { dragged.addArray (files); };
    table->setColumns ({ "name" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        results.removeAllChildren (nullptr);
        results.appendChild (c.row, nullptr);
        // mouseDrag is called without the press on a cell that would focus the row, so it is
        // focused here.
        table->setFocusedItem (c.row, false);
        dragged.clear();

        table->mouseDrag (mouseEventOn (*table, c.release, juce::ModifierKeys::leftButtonModifier, c.press));
        EXPECT_EQ (dragged, c.fileDragged != nullptr ? juce::StringArray (c.fileDragged) : juce::StringArray());

        juce::SparseSet<int> selected;
        selected.addRange ({ 0, 1 });
        // juce::ListBox starts no drag for an empty description, so a file row is not also dragged
        // as text.
        EXPECT_EQ (table->getDragSourceDescription (selected).toString(), juce::String (c.description));
    }

    EXPECT_TRUE (table->getDragSourceDescription ({}).isVoid());

    // Dropping something on the table changes nothing.
    const auto before = results.createCopy();
    table->itemDropped ({ "http://x.test/b.wav", nullptr, {} });
    table->filesDropped ({ "/tmp/b.wav" }, 10, 10);
    EXPECT_TRUE (results.isEquivalentTo (before));
}
