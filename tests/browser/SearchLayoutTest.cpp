/*
 * Drives a real search panel against a local double of the web store and checks its search record,
 * its results tree, its layout and the requests it sends. The fixture settles the content library
 * first, builds a processor and then a panel over it; opening the panel already starts a search,
 * so tests take that first request as their baseline. Typed text reaches the library's shared
 * search record at once, while results arrive through the message loop, which is why tests pump
 * before they read. The later tests fill the processor's own preset list to exercise the local
 * search: restarts, closing midway, pruning and completing pack records.
 */
#include <gtest/gtest.h>
#include "LibraryTest.h"
#include "ResultsViewTest.h"
#include "browser/LibraryManager.h"
#include "browser/SearchLayout.h"
#include "support/TestProcessor.h"

using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::valueSent;

namespace
{
    constexpr const char* presetSearchPath = "presets/get_presets/";
    constexpr const char* clipSearchPath = "audioclip/search_audio/";

    /** A processor of any name, with or without the audio clip search. */
    std::unique_ptr<tw::test::TestProcessor> makeProcessor (const juce::String& name, bool audioClipBrowsing)
    {
        auto processor = std::make_unique<tw::test::TestProcessor> (name);
        processor->audioClipBrowsing = audioClipBrowsing;
        return processor;
    }

    /** A preset entry as the preset list holds one. */
    juce::ValueTree makeEntry (const juce::String& name, const juce::String& pack, int id)
    {
        juce::ValueTree entry ("preset");
        entry.setProperty ("name", name, nullptr)
             .setProperty ("pack", pack, nullptr);

        // An id of 0 leaves the property off altogether, which is how the tests make a local
        // entry, as opposed to one the store knows.
        if (id > 0)
            entry.setProperty ("id", id, nullptr);

        return entry;
    }

    /** The names in the "All" pack of a results tree, in order. */
    juce::StringArray namesInAll (const juce::ValueTree& results)
    {
        juce::StringArray names;
        // Before the first results arrive there is no such pack; the lookups then give invalid
        // trees, the loop runs zero times and the list is empty, so this can be polled at any
        // moment.
        const auto all = LocalSearch::findPack (results.getChildWithName ("packs"), "All");

        for (const auto& entry : all.getChildWithName ("presets"))
            names.add (entry["name"].toString());

        return names;
    }
}

//==============================================================================
/**
    A search panel over the web double's store, on a display of its own, once the content
    library has settled and its own start-up requests are out of the way.
*/
class SearchLayoutTest : public tw::test::ResultsViewTest
{
protected:
    void SetUp() override
    {
        ResultsViewTest::SetUp();

        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the set-up would go on over a half-built fixture.
        if (HasFatalFailure())
            return;

        settleLibrary();
    }

    void TearDown() override
    {
        // The panel was built over a raw pointer to the processor, so it goes first. The short
        // pump then delivers messages still queued by either while the base fixture's objects
        // exist.
        panel.reset();
        processor.reset();
        pumpFor (20);
        ResultsViewTest::TearDown();
    }

    void openPanel (const juce::String& name = "Compressor", bool audioClipBrowsing = false)
    {
        processor = makeProcessor (name, audioClipBrowsing);
        openPanelOver();
    }

    /** A panel of the browser window's size over the processor the test made. */
    void openPanelOver (int width = 442, int height = 666)
    {
        // The constructor starts a search by itself, so whatever that search should find or be
        // answered with must be set up before this call.
        panel = std::make_unique<SearchLayout> (processor.get());
        panel->setSize (width, height);
    }

    /** The requests of path the double has answered once the web client has nothing queued. */
    int requestsOf (const juce::String& path)
    {
        // Both conditions are needed: the queue may be empty while the worker still serves its
        // last request. The count covers what the double has recorded since its last reset, so
        // tests compare it with a running total.
        pumpUntil ([this] { return library->adaptor.requestQueue.isEmpty() && ! library->adaptor.isThreadRunning(); }, 10000);
        return service->getRequests (path).size();
    }

    /** Types text into the field as the user commits an edit. */
    void type (const juce::String& text)
    {
        // The synchronous notification runs the panel's handler before setText returns, so a test
        // can check the search record on the very next line.
        panel->searchBox.setText (text, juce::sendNotificationSync);
    }

    /** Runs the message loop until "All" holds that many entries. */
    bool waitForLocalResults (int expectedInAll)
    {
        // The results are read again on each poll because a new search puts a different tree in
        // the panel; a tree held from before would not fill.
        return pumpUntil ([&] { return namesInAll (panel->results).size() == expectedInAll; }, 20000);
    }

    // A reference to the live record the library's web client uses: a write through it changes the
    // next request, not a copy.
    SearchQuery& search()      { return library->adaptor.currentSearch; }

    std::unique_ptr<tw::test::TestProcessor> processor;
    // Declared after the processor so that, should TearDown not get to it, it is still destroyed
    // before it.
    std::unique_ptr<SearchLayout> panel;
};

//==============================================================================
TEST_F (SearchLayoutTest, TheKindAndItsButtonFollowTheProcessorsNameAndFlag)
{
    struct Case { const char* name; bool flag; int kind; bool buttonShown; const char* buttonText; const char* path; };

    // Kind 2 goes with the preset endpoint and kind 0 with the clip endpoint. The flag shows the
    // button but leaves the kind alone, while the name in the third row changes the kind and shows
    // the button without the flag.
    const Case cases[] = {
        { "Compressor",     false, 2, false, "Presets", presetSearchPath },
        { "Compressor",     true,  2, true,  "Presets", presetSearchPath },
        { "Tesselo Player", false, 0, true,  "Audio",   clipSearchPath },
        { "tesselo player", false, 2, false, "Presets", presetSearchPath },   // the name compares exactly
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + (c.flag ? " with" : " without") + " the flag");
        // Forgets the requests of the case before, so that exactly one is expected from each
        // opening.
        ASSERT_TRUE (service->reset());

        openPanel (c.name, c.flag);

        EXPECT_EQ (search().kind, c.kind);
        EXPECT_EQ (search().productName, c.name);
        EXPECT_EQ (panel->kindButton.isVisible(), c.buttonShown);
        EXPECT_EQ (panel->kindButton.getButtonText(), c.buttonText);
        EXPECT_EQ (panel->kindButton.getTooltip(), "Search Audio or Presets");
        EXPECT_EQ (requestsOf (c.path), 1) << "the panel searches the store as it opens";

        // openPanel replaces the processor before it replaces the panel, so without this the old
        // panel would briefly outlive the processor it was built over.
        panel.reset();
        processor.reset();
    }
}

TEST_F (SearchLayoutTest, TheFieldsTextStartsASearchFromTheFirstPageExceptTheHintRepeated)
{
    openPanel();
    ASSERT_EQ (requestsOf (presetSearchPath), 1);

    // Whatever the last search was, a pack's listing included, a new text starts afresh.
    library->adaptor.getPackPresets (7);
    // Together with the pack listing above, this leaves a pack id and a filter in the record,
    // which the first typed text has to clear.
    search().extraFilter = "genre:dub";
    ASSERT_EQ (search().packId, 7);

    struct Step { const char* typed; const char* expectedText; bool searches; };

    const Step steps[] = {
        { "glue",   "glue", true },
        { "SEARCH", "",     true },     // the hint in any case empties the text
        { "search", "",     false },    // and again changes nothing
        { "Bus",    "Bus",  true },
        { "Search", "",     true },
    };

    // The total is read here instead of being written as a number; four of the five steps then add
    // one to it, and the repeated hint adds none.
    auto searches = requestsOf (presetSearchPath);    // the pack's listing asks the same endpoint

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.typed);
        // Copying a ValueTree copies a handle to the same node, and != compares nodes, not
        // content. A difference later therefore means the panel holds a new tree, even if both are
        // empty.
        const auto resultsBefore = panel->results;

        type (step.typed);

        EXPECT_EQ (search().searchText, step.expectedText);

        if (step.searches)
            ++searches;

        EXPECT_EQ (requestsOf (presetSearchPath), searches);
        EXPECT_EQ (panel->results != resultsBefore, step.searches) << "a search starts from fresh results";

        // Applies to "glue" and "Bus". For these the request itself is checked too, so the text
        // must have reached the store and not just the record.
        if (step.searches && juce::String (step.expectedText).isNotEmpty())
        {
            EXPECT_EQ (search().page, 1);
            EXPECT_EQ (search().packId, -1);
            EXPECT_TRUE (search().extraFilter.isEmpty());
            EXPECT_EQ (valueSent (service->getRequests (presetSearchPath).getLast(), "search"), step.expectedText);
        }
    }
}

TEST_F (SearchLayoutTest, TheKindButtonRepeatsTheSearchWithTheSameKind)
{
    openPanel ("Compressor", true);
    type ("glue");
    // One request from opening the panel and one from the typed text; the click below must make it
    // three.
    ASSERT_EQ (requestsOf (presetSearchPath), 2);
    const auto resultsBefore = panel->results;

    panel->kindButton.triggerClick();
    // triggerClick posts the click to the message loop, so nothing has happened when it returns. A
    // changed results tree is the sign that the new search has begun.
    pumpUntil ([&] { return panel->results != resultsBefore; });

    EXPECT_EQ (search().kind, 2);
    EXPECT_EQ (search().searchText, "glue");
    EXPECT_EQ (requestsOf (presetSearchPath), 3);
    EXPECT_EQ (valueSent (service->getRequests (presetSearchPath).getLast(), "search"), "glue");
    EXPECT_EQ (requestsOf (clipSearchPath), 0);
}

TEST_F (SearchLayoutTest, ANarrowPanelShowsTheColumnsAndAWideOneTheTable)
{
    struct Case { int w, h; bool narrow; };

    // Both host windows give narrow panels; exactly twice as wide as high is still narrow.
    const Case cases[] = { { 442, 666, true }, { 380, 382, true }, { 400, 200, true }, { 401, 200, false } };

    // With the clip search on, the kind button is visible at either layout, so its bounds can be
    // checked in all four cases.
    openPanel ("Compressor", true);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        panel->setSize (c.w, c.h);

        EXPECT_EQ (panel->columns.isVisible(), c.narrow);
        EXPECT_EQ (panel->table.isVisible(), ! c.narrow);
        EXPECT_TRUE (panel->kindButton.isVisible());

        if (c.narrow)
        {
            // Integer division sets the edges: at 442 wide the field starts at 110 and is 221
            // wide, and the button starts at 335. The columns begin at 24, which is the field's
            // height of 20 and a gap of 4.
            EXPECT_EQ (panel->searchBox.getBounds(), juce::Rectangle<int> (c.w / 4, 0, c.w / 2, 20));
            EXPECT_EQ (panel->kindButton.getBounds(), juce::Rectangle<int> (c.w / 4 + c.w / 2 + 4, 0, 40, 20));
            EXPECT_EQ (panel->columns.getBounds(), juce::Rectangle<int> (0, 24, c.w, c.h - 24));
        }
        else
        {
            // For 401 x 200 the quarter is 393 * 0.25 = 98.25. The field is then 15 wide, and the
            // table starts at 106, is 290 wide and 192 high. Each cast cuts the fraction off after
            // the sum, so rounding earlier could shift an edge by a pixel.
            const auto quarter = (float) (c.w - 8) * 0.25f;
            EXPECT_EQ (panel->kindButton.getBounds(), juce::Rectangle<int> (34, 4, 45, 20));
            EXPECT_EQ (panel->searchBox.getBounds(), juce::Rectangle<int> (79, 4, (int) (quarter - 83.0f), 20));
            EXPECT_EQ (panel->table.getBounds(),
                       juce::Rectangle<int> ((int) (quarter + 8.0f), 4, (int) ((float) (c.w - 8) * 0.75f - 4.0f), c.h - 8));
        }
    }
}

TEST_F (SearchLayoutTest, TheTableListsEveryEntryOfTheCurrentSearch)
{
    processor = makeProcessor ("Compressor", false);
    processor->getPresetList().appendChild (makeEntry ("Warm", "Mix", 12), nullptr);
    // Four times as wide as high, so the table is the view on show.
    openPanelOver (800, 200);

    ASSERT_TRUE (pumpUntil ([&] { return panel->table.data.getNumChildren() > 0; }, 10000));
    // This compares nodes, so the table must share the list inside the results and not hold a
    // copy; entries filed later then reach it without another hand-over.
    EXPECT_EQ (panel->table.data, LocalSearch::findPack (panel->results.getChildWithName ("packs"), "All").getChildWithName ("presets"));

    type ("nothing matches this");
    // No message loop runs between the typing and this check, so the emptying has to happen inside
    // the field's notification.
    EXPECT_EQ (panel->table.data.getNumChildren(), 0) << "a new search empties the table at once";
}

TEST_F (SearchLayoutTest, TheOfflineNoticeShowsOnlyWhenOfflineAndIdle)
{
    openPanel();
    ASSERT_EQ (requestsOf (presetSearchPath), 1);

    // The point (171, 318) lies a little up and left of the panel's centre at (221, 333), inside
    // the area the notice covers.
    const juce::Point<int> inBox (442 / 2 - 50, 666 / 2 - 15);
    const auto boxColour = findOwnOrLookColour (*panel, StyleSheet::backgroundColourId);
    // Compares each channel with a tolerance of 32, since the box need not be fully opaque and
    // what lies beneath may tint it; the alpha check rules out a pixel that was hardly painted.
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) < 32 && std::abs (a.getGreen() - b.getGreen()) < 32
                && std::abs (a.getBlue() - b.getBlue()) < 32 && a.getAlpha() > 200;
    };

    const auto online = tw::test::renderComponent (*panel);
    EXPECT_FALSE (panel->isShowingOfflineNotice());

    shared->online = false;
    // The notice also needs an idle web client, so a worker still running would keep it hidden
    // although the connection is gone.
    ASSERT_TRUE (pumpUntil ([&] { return ! library->adaptor.isThreadRunning(); }));
    const auto offline = tw::test::renderComponent (*panel);

    EXPECT_TRUE (panel->isShowingOfflineNotice());
    EXPECT_TRUE (near (offline.getPixelAt (inBox.x, inBox.y), boxColour));
    EXPECT_NE (online.getPixelAt (inBox.x, inBox.y), offline.getPixelAt (inBox.x, inBox.y));
    EXPECT_EQ (online.getPixelAt (10, 100), offline.getPixelAt (10, 100)) << "only the centre is covered";

    shared->online = true;
}

//==============================================================================
TEST_F (SearchLayoutTest, ManyRestartsDuringALongSearchShowOnlyTheNewestSearch)
{
    processor = makeProcessor ("Compressor", false);
    auto list = processor->getPresetList();

    // 50,000 entries; every hundredth one names the word searched for last.
    for (int i = 0; i < 50000; ++i)
        list.appendChild (makeEntry ((i % 100 == 0 ? "needle " : "hay ") + juce::String (i),
                                     "Pack " + juce::String (i % 40), 100000 + i), nullptr);

    // The list is filled before the panel opens, so the opening search already has all 50,000
    // entries to file when the typing starts.
    openPanelOver();

    for (int i = 0; i < 25; ++i)
    {
        type ("hay " + juce::String (i));
        // One millisecond is meant to let a search get under way and perhaps post results, so that
        // the next text interrupts it at varying points.
        pumpFor (1);
    }

    type ("needle");

    const auto countOf = [this] (const char* prefix)
    {
        const auto names = namesInAll (panel->results);
        // Counts by prefix, so entries of an abandoned search would show up as "hay" names beside
        // the expected ones.
        return (int) std::count_if (names.begin(), names.end(), [prefix] (const juce::String& n) { return n.startsWith (prefix); });
    };

    // Every hundredth of 50,000 entries is a needle, which makes 500.
    ASSERT_TRUE (pumpUntil ([&] { return countOf ("needle") == 500; }, 30000)) << countOf ("needle");

    // Let any hand-over of an older search that was already on its way arrive.
    pumpFor (200);
    EXPECT_EQ (countOf ("needle"), 500);
    EXPECT_EQ (countOf ("hay"), 0);
    // An entry is in "Pack 0" when its index divides by 40 and is a needle when it divides by 100,
    // so both hold at multiples of 200: 50,000 / 200 = 250.
    EXPECT_EQ (LocalSearch::findPack (panel->results.getChildWithName ("packs"), "Pack 0").getChildWithName ("presets").getNumChildren(), 250);
    EXPECT_EQ (list.getNumChildren(), 50000) << "entries with an id are never pruned";
}

TEST_F (SearchLayoutTest, APanelClosedDuringASearchLeavesNothingBehind)
{
    processor = makeProcessor ("Compressor", false);
    auto list = processor->getPresetList();

    // Ids start at 1 because makeEntry drops an id of 0, which would turn the first entry into a
    // local one that the search may prune.
    for (int i = 0; i < 50000; ++i)
        list.appendChild (makeEntry ("Entry " + juce::String (i), "Pack", i + 1), nullptr);

    // The rounds share one processor and list, so damage done by a search that was cut short would
    // carry over and show in the final count.
    for (int round = 0; round < 3; ++round)
    {
        openPanelOver();
        type ("Entry 1");

        // Destroyed while its thread is filing: the filing stops and its results go nowhere.
        panel.reset();
        // Gives messages posted before the panel went the chance to arrive now that it no longer
        // exists.
        pumpFor (50);
    }

    EXPECT_EQ (list.getNumChildren(), 50000);
}

TEST_F (SearchLayoutTest, TheLocalSearchPrunesOnlyLocalEntriesWhoseFilesHaveGone)
{
    const auto folder = tempRoot.getChildFile ("local presets");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto kept = folder.getChildFile ("kept.fx");
    ASSERT_TRUE (kept.replaceWithText ("preset"));

    processor = makeProcessor ("Compressor", false);
    auto list = processor->getPresetList();
    // The files a.fx and b.fx are never created, so these two entries have a path that leads
    // nowhere and no id to protect them.
    list.appendChild (makeEntry ("Gone A", "User", 0).setProperty ("path", folder.getChildFile ("a.fx").getFullPathName(), nullptr), nullptr);
    list.appendChild (makeEntry ("Gone B", "User", 0).setProperty ("path", folder.getChildFile ("b.fx").getFullPathName(), nullptr), nullptr);
    list.appendChild (makeEntry ("Kept", "User", 0).setProperty ("path", kept.getFullPathName(), nullptr), nullptr);
    // Has no path at all, yet must stay: its id marks it as an entry of the store.
    list.appendChild (makeEntry ("Store", "User", 12), nullptr);

    // Only the local search fills these results.
    ASSERT_TRUE (service->setBehaviour (presetSearchPath, "raw", { { "body", R"({"presets": []})" } }));
    openPanelOver();

    ASSERT_TRUE (waitForLocalResults (4));
    EXPECT_EQ (namesInAll (panel->results), juce::StringArray ({ "Gone A", "Gone B", "Kept", "Store" }))
        << "the search that found them still shows them";

    juce::StringArray left;

    // Reads the processor's own list, not the results: pruning shortens the former while the tree
    // already shown keeps all four entries.
    for (const auto& entry : list)
        left.add (entry["name"].toString());

    EXPECT_EQ (left, juce::StringArray ({ "Kept", "Store" }));

    const auto user = LocalSearch::findPack (panel->results.getChildWithName ("packs"), "User");
    // Three of the four have no id. If a missing id were read as 0 and matched on that alone, they
    // would collapse into one entry.
    EXPECT_EQ (user.getChildWithName ("presets").getNumChildren(), 4) << "local entries without an id are told apart";
}

TEST_F (SearchLayoutTest, NewPacksAreCompletedFromTheLibraryOrFromTheStoresReply)
{
    juce::ValueTree stored ("pack");
    stored.setProperty ("id", 31, nullptr).setProperty ("name", "Mix", nullptr).setProperty ("price", 3, nullptr);
    // Stored before the panel opens, so the local search finds this pack in the library and need
    // not ask the store.
    library->storePack ("Compressor", stored);

    processor = makeProcessor ("Compressor", false);
    auto list = processor->getPresetList();
    // Spelt in lower case on purpose: the pack stored as "Mix" has to be found whatever the case.
    list.appendChild (makeEntry ("Wide", "mix", 12), nullptr);
    list.appendChild (makeEntry ("Close", "Night Pads", 13), nullptr);

    ASSERT_TRUE (service->setBehaviour (presetSearchPath, "raw", { { "body", R"({"presets": []})" } }));
    ASSERT_TRUE (service->setBehaviour ("presets/get_pack/", "raw", { { "body", R"({"id": 77, "name": "Night Pads", "price": 2})" } }));
    openPanelOver();
    ASSERT_TRUE (waitForLocalResults (2));

    const auto packs = panel->results.getChildWithName ("packs");
    const auto mix = LocalSearch::findPack (packs, "Mix");
    EXPECT_EQ (mix["price"], juce::var (3)) << "a stored pack completes the record at once";
    EXPECT_EQ (mix["id"], juce::var (31));

    // The library has not stored this one: it asks the store, and the reply completes the record.
    const auto night = LocalSearch::findPack (packs, "Night Pads");
    // night is a handle to the record inside the results, so properties set on that record when
    // the reply comes in appear here without looking it up again.
    ASSERT_TRUE (pumpUntil ([&] { return night.hasProperty ("id"); }, 10000));
    EXPECT_EQ (night["id"], juce::var (77));
    EXPECT_EQ (night["price"], juce::var (2));
    juce::StringArray asked;

    for (const auto& request : service->getRequests ("presets/get_pack/"))
        asked.add (valueSent (request, "pack_name"));

    // One request, for the unknown pack alone: "mix" was met from the library, and "Night Pads"
    // was not asked for twice.
    EXPECT_EQ (asked, juce::StringArray ({ "Night Pads" }));
    // The reply goes into the library as well as the results, so a later search can complete this
    // pack without the store.
    EXPECT_TRUE (library->getPackByName ("Compressor", "Night Pads").isValid());
    EXPECT_EQ (night.getChildWithName ("presets").getNumChildren(), 1) << "the record keeps its entries";
}
