/*
 * Drives a two-column results browser from the outside: records go into a ValueTree, presses go to
 * the view's mouse handlers, and the checks read the tiles, the requests that reached the web
 * double and the files on disk. The fixture's results tree is what both columns show, so a test
 * changes the tree and then pumps the message loop until the view has followed. Which page or
 * endpoint is asked for depends on the library's currentSearch, which tests write directly before
 * they act. The service's request log is shared state as well: it is reset just before the action
 * under test, and the client's thread has to be idle again before the next case begins.
 */
#include <gtest/gtest.h>
#include "LibraryTest.h"
#include "ResultsViewTest.h"
#include "browser/LibraryManager.h"
#include "browser/PurchaseConfirmation.h"
#include "browser/SearchCols.h"
#include "support/TestProcessor.h"
#include "web/ServiceLinks.h"

using tw::test::findConfirmation;
using tw::test::inHouseUser;
using tw::test::makeRow;
using tw::test::mouseEventOn;
using tw::test::ordinaryUser;
using tw::test::OpeningProcessor;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::valueSent;
using tw::test::WebDouble;

namespace
{
    // A clip pack differs from a preset pack here only by its producer. The list of clips is not
    // made along with it and has to be added through entriesOf.
    juce::ValueTree makePack (const juce::String& name, int id, bool clips = false)
    {
        auto pack = makeRow ({ { "name", name }, { "id", id } }, "pack");

        if (clips)
            pack.setProperty ("producer", "Pat", nullptr);

        return pack;
    }

    /** The pack's "presets" (or "clips") list, made when missing. */
    juce::ValueTree entriesOf (juce::ValueTree pack, const char* kind = "presets")
    {
        // The pack is passed by value, but a ValueTree is a handle to shared data, so the new list
        // appears in the caller's pack as well.
        return pack.getOrCreateChildWithName (kind, nullptr);
    }

    juce::ValueTree makePreset (const juce::String& name, int id)
    {
        return makeRow ({ { "name", name }, { "id", id } });
    }

    // A clip carries its caption as "title", where a preset has "name". Its preview_link is the
    // address fetched by a state icon click or a double click while there is no local file.
    juce::ValueTree makeClip (const juce::String& title, int id, const juce::String& previewLink)
    {
        return makeRow ({ { "title", title }, { "id", id }, { "preview_link", previewLink } }, "clip");
    }

    void writeFile (const juce::File& file)
    {
        // A failing ASSERT returns from this helper only. The calling test runs on and stops at
        // one of its own checks.
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText ("audio"));
    }
}

//==============================================================================
/**
    The column browser over a results tree filled by the test, 600 x 400 on its own display,
    with a processor that records what it is asked to open.
*/
class SearchColsTest : public tw::test::ResultsViewTest
{
protected:
    void SetUp() override
    {
        ResultsViewTest::SetUp();

        // A fatal failure in the base SetUp ends that function but not this one, so it has to be
        // asked for here. Otherwise the view would be built on a half-made fixture.
        if (HasFatalFailure())
            return;

        settleLibrary();

        if (HasFatalFailure())
            return;

        processor = std::make_unique<OpeningProcessor>();
        view = std::make_unique<SearchCols> (processor.get());
        view->setResults (results);
        view->setBounds (0, 0, 600, 400);
    }

    void TearDown() override
    {
        // Reverse order of SetUp: the view was handed a plain pointer to the processor, so it goes
        // first, and both go before the base class takes down what they were built on.
        view.reset();
        processor.reset();
        ResultsViewTest::TearDown();
    }

    /** Appends a pack to the results and lets the view take it in. */
    juce::ValueTree addPack (juce::ValueTree pack)
    {
        // The "packs" list is made with the first pack, so this also works right after a test has
        // replaced the results with an empty tree.
        results.getOrCreateChildWithName ("packs", nullptr).appendChild (pack, nullptr);
        pumpFor (20);
        return pack;
    }

    SearchCols::PackColumn& packs()         { return view->packColumn; }
    SearchCols::PresetColumn& entries()     { return view->presetColumn; }

    // The view handles the press, not the tile. The tile goes along as the event's component, with
    // the position in the tile's own coordinates.
    void click (juce::Component& tile, juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        view->mouseDown (mouseEventOn (tile, at, mods));
    }

    // The index counts tiles, not records: packs of the same name share one tile, so it can be
    // smaller than the pack's place in the tree.
    void clickPack (int index)     { click (*packs().items[index], { 10.0f, 10.0f }); }

    void doubleClick (juce::Component& tile)
    {
        view->mouseDoubleClick (mouseEventOn (tile, { 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier, {}, 2));
    }

    /** A click on the state icon at the right end of entry row index. */
    void clickStateIcon (int index)
    {
        auto& row = *entries().items[index];
        // Measured from the right edge, so the press hits the icon whatever the column's width; 10
        // is half the height of a 20 pixel row.
        click (row, { (float) row.getWidth() - 5.0f, 10.0f });
    }

    // Held by pointer so that a test can destroy the processor while the view lives on. Declared
    // before the view, it is also destroyed after it.
    std::unique_ptr<OpeningProcessor> processor;
    std::unique_ptr<SearchCols> view;
};

//==============================================================================
TEST_F (SearchColsTest, OneTilePerPackNameTheFirstSelectedAndItsPresetsBeforeItsClips)
{
    auto drums = makePack ("Drums", 5);
    // The clips list is made first, so the presets shown below are chosen by their kind and not by
    // their place in the pack.
    entriesOf (drums, "clips").appendChild (makeClip ("Hat", 1, "x"), nullptr);
    entriesOf (drums).appendChild (makePreset ("Kick Glue", 11), nullptr);
    entriesOf (drums).appendChild (makePreset ("Snare Snap", 12), nullptr);

    addPack (drums);
    // Differs from the first pack by case alone and gets no tile of its own: three packs give two
    // tiles, and the shared one keeps the record that came first.
    addPack (makePack ("drums", 6));
    addPack (makePack ("Keys", 7));

    ASSERT_EQ (packs().items.size(), 2);
    EXPECT_EQ (packs().items[0]->tree, drums);
    EXPECT_EQ (packs().items[1]->tree["name"].toString(), "Keys");

    // The first pack is selected and square; the others are half as high, two pixels apart.
    EXPECT_EQ (packs().selectedPack, drums);
    EXPECT_TRUE (packs().items[0]->selected);
    EXPECT_FALSE (packs().items[1]->selected);
    const auto width = packs().getWidth();
    EXPECT_EQ (packs().items[0]->getBounds(), juce::Rectangle<int> (0, 0, width, width));
    EXPECT_EQ (packs().items[1]->getBounds(), juce::Rectangle<int> (0, width + 2, width, width / 2));
    // The square tile, a gap of 2, the half-high tile, another gap of 2 and 16 pixels at the
    // bottom. A width of 100 gives 100 + 2 + 50 + 2 + 16 = 170.
    EXPECT_EQ (packs().getHeight(), width + 2 + width / 2 + 2 + 16);

    ASSERT_EQ (entries().items.size(), 2);
    EXPECT_EQ (entries().presets, drums.getChildWithName ("presets"));
    EXPECT_EQ (entries().items[1]->tree["name"].toString(), "Snare Snap");
    // Rows are 20 pixels high and start 24 apart, so the second one lies at 24.
    EXPECT_EQ (entries().items[1]->getBounds(), juce::Rectangle<int> (0, 24, entries().getWidth(), 20));

    // A pack without entries leaves the entry column as it was; the selection moves.
    clickPack (1);
    EXPECT_EQ (packs().selectedPack["name"].toString(), "Keys");
    EXPECT_EQ (entries().items.size(), 2);
    EXPECT_FALSE (entries().selected.isValid());
}

TEST_F (SearchColsTest, RowsAreReusedInPlaceAndAnAddedRecordTakesItsIndex)
{
    auto pack = makePack ("Bus", 5);
    auto list = entriesOf (pack);

    for (auto* name : { "A", "B", "C" })
        list.appendChild (makePreset (name, 1), nullptr);

    addPack (pack);
    ASSERT_EQ (entries().items.size(), 3);
    // A copy of the pointers, for comparing only. After the list of two is shown the third row is
    // gone, and before[2] must not be followed.
    const juce::Array<PresetItem*> before (entries().items.getRawDataPointer(), 3);

    // Another list of two: the first two rows show it, the third is gone.
    juce::ValueTree other ("presets");
    other.appendChild (makePreset ("D", 2), nullptr);
    other.appendChild (makePreset ("E", 3), nullptr);
    entries().setPresets (other);
    ASSERT_EQ (entries().items.size(), 2);
    EXPECT_EQ (entries().items[0], before[0]);
    EXPECT_EQ (entries().items[1], before[1]);
    EXPECT_EQ (entries().items[1]->tree, other.getChild (1));

    // Back to the pack's list; a record inserted into it gets its row at its index, the other
    // rows stay the same objects.
    entries().setPresets (list);
    // No pumping is needed here: setPresets has the rows in place when it returns.
    ASSERT_EQ (entries().items.size(), 3);
    const juce::Array<PresetItem*> shown (entries().items.getRawDataPointer(), 3);

    auto added = makePreset ("A2", 4);
    list.addChild (added, 1, nullptr);
    // Unlike setPresets, a record added to the shown list may get its row only later, from the
    // message loop, hence the wait.
    ASSERT_TRUE (pumpUntil ([this] { return entries().items.size() == 4; }));
    EXPECT_EQ (entries().items[1]->tree, added);
    EXPECT_EQ (entries().items[0], shown[0]);
    // The new row took index 1, so the old rows 1 and 2 are now at 2 and 3.
    EXPECT_EQ (entries().items[2], shown[1]);
    EXPECT_EQ (entries().items[3], shown[2]);
    EXPECT_EQ (entries().items[3]->getY(), 3 * 24);

    // The "more" button lies below the last row.
    EXPECT_EQ (entries().moreButton.getParentComponent(), &entries());
    // Four rows end at 4 * 24 = 96, so the button starts at 104. The column is 96 + 44 = 140 high,
    // which leaves 36 pixels from the button's top to the end.
    EXPECT_EQ (entries().moreButton.getY(), 4 * 24 + 8);
    EXPECT_EQ (entries().getHeight(), 4 * 24 + 44);

    // An empty list clears the column.
    entries().setPresets (juce::ValueTree ("presets"));
    EXPECT_TRUE (entries().items.isEmpty());
}

TEST_F (SearchColsTest, AReplacedResultsTreeClearsBothColumns)
{
    auto pack = makePack ("Bus", 5);
    entriesOf (pack).appendChild (makePreset ("A", 1), nullptr);
    addPack (pack);
    clickPack (0);
    ASSERT_EQ (entries().items.size(), 1);

    // Assigning points the fixture's variable at another tree. No setResults follows and nothing
    // is pumped: the view has to notice the change itself and be cleared by the next line.
    results = juce::ValueTree ("Results");
    EXPECT_TRUE (packs().items.isEmpty());
    EXPECT_FALSE (packs().selectedPack.isValid());
    EXPECT_TRUE (entries().items.isEmpty());
    EXPECT_FALSE (entries().moreButton.isVisible());
    EXPECT_EQ (view->results, results);

    // The new tree is followed.
    addPack (makePack ("Keys", 7));
    EXPECT_EQ (packs().items.size(), 1);
}

//==============================================================================
TEST_F (SearchColsTest, MoreShowsWhenThereIsAnotherPackOrAnotherPageToAskFor)
{
    struct Case
    {
        const char* name;
        int selectedId;
        // The pack that the current search lists, or -1 when it is not limited to one pack.
        int searchPackId;
        const char* searchText;
        int page, pageCount;
        bool shown;
    };

    // The button is due when the selected pack is not the listed one, as 5 against -1 in the first
    // row, or when page is below pageCount, as 1 of 3 in the second. Page 3 of 3 of the same pack
    // leaves nothing to ask for.
    const Case cases[] =
    {
        { "another pack than the listed one",    5,  -1, "",     1, 1, true },
        { "the listed pack, more pages",         5,   5, "",     1, 3, true },
        { "the listed pack, last page",          5,   5, "",     3, 3, false },
        { "a search with more pages",           -1,  -1, "kick", 1, 2, true },
        { "a search on its last page",          -1,  -1, "kick", 2, 2, false },
        { "a search, another pack",              5,   5, "kick", 1, 2, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Drops the pack of the case before, so that tile 0 is this case's pack.
        results = juce::ValueTree ("Results");
        addPack (makePack ("Pack", c.selectedId));

        // A reference, so the lines below change the live search that the view consults.
        auto& search = library->adaptor.currentSearch;
        search.packId = c.searchPackId;
        search.searchText = c.searchText;
        search.page = c.page;
        search.pageCount = c.pageCount;

        // The pack was selected on arrival, when the search still had its old values. The click
        // makes the view judge the button again by the fields just set.
        clickPack (0);
        EXPECT_EQ (entries().moreButton.isVisible(), c.shown);
    }
}

TEST_F (SearchColsTest, MoreAsksForTheSelectedPacksFirstPageOrTheNextPage)
{
    struct Case
    {
        const char* name;
        juce::ValueTree pack;
        int searchPackId;
        const char* searchText;
        // Kind 2 stands for presets; the clip cases use 0.
        int page, pageCount, kind;
        const char* endpoint;                 // nullptr: nothing is asked
        juce::StringArray fields;             // name=value pairs the request must carry
    };

    // Only the pack already listed goes on to its next page; a newly selected one starts at page
    // 1. In the third row pack 5 is listed at page 2 of 4, yet Hats, id 8, is asked for from page
    // 1. A search text together with a pack also leads to the pack's first page, while "All" with
    // a text goes on from page 1 to 2.
    const Case cases[] =
    {
        { "All, with a search: its next page",        makePack ("All", -1),   -1, "kick", 1, 2, 0,
          "audioclip/search_audio/",  { "search=kick", "page=2" } },
        { "a preset pack not yet listed: its presets", makePack ("Bus", 5),   -1, "",     1, 1, 2,
          "presets/get_presets/",     { "pack_id=5", "page=1" } },
        { "a clip pack not yet listed: page 1",       makePack ("Hats", 8, true), 5, "",  2, 4, 0,
          "audioclip/search_audio/",  { "pack=8", "page=1" } },
        { "a search and a pack: the pack's first page", makePack ("Bus", 5),  5, "kick", 1, 3, 2,
          "presets/get_presets/",     { "pack_id=5", "page=1" } },
        { "the listed clip pack: its next page",      makePack ("Hats", 8, true), 8, "",  1, 3, 0,
          "audioclip/search_audio/",  { "pack=8", "page=2" } },
        { "the listed pack on its last page",         makePack ("Hats", 8, true), 8, "",  3, 3, 0,
          nullptr,                    {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        results = juce::ValueTree ("Results");
        addPack (c.pack);
        ASSERT_TRUE (service->reset());

        auto& search = library->adaptor.currentSearch;
        // Starts from a blank search, so that a field the case does not set cannot carry over from
        // the one before.
        search = {};
        search.packId = c.searchPackId;
        search.searchText = c.searchText;
        search.page = c.page;
        search.pageCount = c.pageCount;
        search.kind = c.kind;

        ASSERT_NE (entries().moreButton.onClick, nullptr);
        // Called directly rather than by a click, so it runs even where the button would be
        // hidden. In the last row, page 3 of 3, the handler itself must decline to ask.
        entries().moreButton.onClick();

        if (c.endpoint == nullptr)
        {
            // Nothing signals that a request was not made, so the test gives one time to arrive
            // and then looks.
            pumpFor (300);
            EXPECT_TRUE (service->getRequests().isEmpty());
            continue;
        }

        ASSERT_TRUE (service->waitForRequests (1, 5000, c.endpoint));
        const auto sent = WebDouble::fieldsOf (service->getRequests (c.endpoint)[0]);

        // Only the listed pairs are compared; the request may carry other fields.
        for (const auto& field : c.fields)
            EXPECT_TRUE (sent.contains (field)) << field << " not in " << sent.joinIntoString (", ");

        // The next case resets the service and rewrites the search, which must not happen under a
        // running request.
        ASSERT_TRUE (pumpUntil ([this] { return ! library->adaptor.isThreadRunning(); }, 10000));
    }
}

TEST_F (SearchColsTest, OnlyTheEntryColumnScrolledToItsEndAsksForTheNextPageAndOnlyWhileIdle)
{
    auto pack = makePack ("Hats", 8, true);
    auto clips = entriesOf (pack, "clips");

    // Forty rows at 24 pixels make 960, well over the view's height of 400, so the column has to
    // scroll.
    for (int i = 0; i < 40; ++i)
        clips.appendChild (makeClip ("Hat " + juce::String (i), 100 + i, "x"), nullptr);

    addPack (pack);

    for (int i = 0; i < 20; ++i)
        addPack (makePack ("Pack " + juce::String (i), 300 + i));

    auto& search = library->adaptor.currentSearch;
    search.kind = 0;
    search.page = 1;
    search.pageCount = 3;

    auto& entryBar = view->presetViewport.getVerticalScrollBar();
    auto& packBar = view->packViewport.getVerticalScrollBar();
    ASSERT_TRUE (entryBar.isVisible());
    ASSERT_TRUE (packBar.isVisible());

    // The pack column's end asks nothing.
    ASSERT_TRUE (service->reset());
    // The full height lies past the last possible position; the viewport limits it, which puts the
    // column at its very end.
    view->packViewport.setViewPosition (0, packs().getHeight());
    pumpFor (300);
    EXPECT_TRUE (service->getRequests().isEmpty());

    // Near, but more than 15 pixels from, the entry column's end: nothing.
    view->presetViewport.setViewPosition (0, entries().getHeight() - view->presetViewport.getViewHeight() - 40);
    pumpFor (300);
    EXPECT_TRUE (service->getRequests().isEmpty());

    // While the client serves a request, nothing either.
    ASSERT_TRUE (service->setBehaviour ("presets/pack/", "normal", { { "delay_ms", 1500 } }));
    // The reply is held back for 1500 ms, so the client's thread is still busy throughout the 100
    // ms in which the scroll below is tried.
    library->adaptor.getPack (77);
    ASSERT_TRUE (pumpUntil ([this] { return library->adaptor.isThreadRunning(); }, 5000));
    view->presetViewport.setViewPosition (0, entries().getHeight());
    pumpFor (100);
    // Filtered by endpoint, because the getPack request itself may be in the log.
    EXPECT_TRUE (service->getRequests ("audioclip/search_audio/").isEmpty());
    ASSERT_TRUE (pumpUntil ([this] { return ! library->adaptor.isThreadRunning(); }, 10000));

    // Idle, at the end: the selected pack's next page.
    view->presetViewport.setViewPosition (0, 0);
    // The column already stood at its end, and setting the same position again would move no
    // scroll bar. It has to leave the end and come back.
    view->presetViewport.setViewPosition (0, entries().getHeight());
    ASSERT_TRUE (service->waitForRequests (1, 5000, "audioclip/search_audio/"));
    const auto sent = WebDouble::fieldsOf (service->getRequests ("audioclip/search_audio/")[0]);
    EXPECT_TRUE (sent.contains ("pack=8")) << sent.joinIntoString (", ");
    EXPECT_TRUE (sent.contains ("page=2")) << sent.joinIntoString (", ");

    // Thirty pixels of content or less never page.
    ASSERT_TRUE (pumpUntil ([this] { return ! library->adaptor.isThreadRunning(); }, 10000));
    ASSERT_TRUE (service->reset());
    search.page = 1;
    entryBar.setRangeLimits (0.0, 30.0, juce::dontSendNotification);
    entryBar.setCurrentRange (0.0, 30.0, juce::dontSendNotification);
    // The bar now shows all of its 30 units, which counts as standing at the end, and still
    // nothing may be asked for. The range was set without notification, so this call is the one
    // that puts the question.
    view->scrollBarMoved (&entryBar, 0.0);
    pumpFor (300);
    EXPECT_TRUE (service->getRequests().isEmpty());
}

//==============================================================================
TEST_F (SearchColsTest, TheStateIconDownloadsFirstAndSellsOnlyAfterTheConfirmation)
{
    logIn (ordinaryUser);
    const auto previewLink = addressOf ("media/previews/dusty_break_92_p.mp3");
    const auto previewFile = getLocalFileForUrl (juce::URL (previewLink));
    ASSERT_NE (previewFile, juce::File());

    auto pack = makePack ("Breaks", 8, true);
    auto clips = entriesOf (pack, "clips");
    addPack (pack);

    // Without a local file the first click downloads the preview and asks nothing.
    auto clip = makeClip ("Dusty Break", 42, previewLink).setProperty ("price", 2, nullptr);
    clips.appendChild (clip, nullptr);
    ASSERT_TRUE (pumpUntil ([this] { return entries().items.size() == 1; }));
    ASSERT_TRUE (service->reset());

    clickStateIcon (0);
    ASSERT_TRUE (service->waitForRequests (1, 5000, "media/previews/dusty_break_92_p.mp3", true));
    ASSERT_TRUE (pumpUntil ([&] { return previewFile.existsAsFile(); }, 5000));
    EXPECT_EQ (findConfirmation(), nullptr);
    EXPECT_TRUE (service->getRequests ("clips/purchase").isEmpty());
    EXPECT_EQ (entries().selected, clip);

    enum class Answer { ok, cancel };

    struct Case
    {
        const char* name;
        int id;
        juce::var behaviour;       // void: the double's fixture answers
        Answer answer;
        bool bought;
    };

    // Wraps the mode in a var, so that a row can leave its behaviour void. The var takes a counted
    // reference to the new object and frees it.
    const auto mode = [] (const char* m) { auto* o = new juce::DynamicObject(); o->setProperty ("mode", m); return juce::var (o); };

    // The clip's id picks the double's answer where no mode is given. A clip that is already owned
    // ends like a bought one; a refusal, an error, a dropped connection and a cancel leave it
    // unowned.
    const Case cases[] =
    {
        { "bought",            42,  {},               Answer::ok,     true },
        { "already owned",     302, {},               Answer::ok,     true },
        { "refused",           902, {},               Answer::ok,     false },
        { "server error",      42,  mode ("status"),  Answer::ok,     false },
        { "connection dropped", 42, mode ("drop"),    Answer::ok,     false },
        { "cancelled",         42,  {},               Answer::cancel, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // With the file on disk the icon sells instead of downloading. A purchase deletes the
        // preview, so it is written again for each case.
        writeFile (previewFile);
        // The same record serves all the cases, so the "owned" mark of an earlier purchase has to
        // go.
        clip.setProperty ("id", c.id, nullptr).removeProperty ("owned", nullptr);
        ASSERT_TRUE (service->reset());

        if (! c.behaviour.isVoid())
            ASSERT_TRUE (service->setBehaviour ("clips/purchase", c.behaviour["mode"].toString(),
                                                { { "status", 500 } }));

        clickStateIcon (0);
        ASSERT_TRUE (pumpUntil ([] { return findConfirmation() != nullptr; }, 5000));
        // Gives a request sent before the answer time to show up in the log.
        pumpFor (100);
        EXPECT_TRUE (service->getRequests ("clips/purchase").isEmpty());

        findConfirmation()->triggerButtonClick (c.answer == Answer::ok ? PurchaseConfirmation::confirmText
                                                                       : PurchaseConfirmation::cancelText);
        // The dialog must be gone before the next case, whose own wait would otherwise find this
        // one.
        ASSERT_TRUE (pumpUntil ([] { return findConfirmation() == nullptr; }, 5000));

        if (c.answer == Answer::ok)
            ASSERT_TRUE (service->waitForRequests (1, 5000, "clips/purchase", true));

        // The reply is taken on the message thread once it comes.
        ASSERT_TRUE (pumpUntil ([this] { return ! view->isBuying(); }, 10000));
        pumpFor (50);

        const auto requests = service->getRequests ("clips/purchase");

        if (c.answer == Answer::cancel)
        {
            EXPECT_TRUE (requests.isEmpty());
        }
        else
        {
            ASSERT_EQ (requests.size(), 1);
            EXPECT_EQ (valueSent (requests[0], "clip_id"), juce::String (c.id));
        }

        // A purchase removes the preview and marks the record as owned, both or neither: after
        // "bought" the file is gone and owned is true, after "refused" the file stays and owned is
        // false.
        EXPECT_EQ (previewFile.existsAsFile(), ! c.bought);
        EXPECT_EQ ((bool) clip.getProperty ("owned", false), c.bought);
    }
}

TEST_F (SearchColsTest, ABoughtFullFileStaysAndAPresetIsBoughtAsAPreset)
{
    logIn (ordinaryUser);
    auto pack = makePack ("Bus", 5);
    auto presets = entriesOf (pack);

    // A preset whose asset is a full file already on disk (not a preview).
    auto preset = makePreset ("Warm Glue", 42).setProperty ("price", 1, nullptr);
    const auto fullLink = addressOf ("media/clips/dusty_break_92.wav");
    // A preset's link sits in its "asset" child, not in a property of the record as a clip's
    // preview_link does.
    preset.getOrCreateChildWithName ("asset", nullptr).setProperty ("download_link", fullLink, nullptr);
    presets.appendChild (preset, nullptr);
    addPack (pack);
    ASSERT_EQ (entries().items.size(), 1);

    const auto fullFile = getLocalFileForUrl (juce::URL (fullLink));
    // The file is there from the start, so the first click leads straight to the confirmation.
    writeFile (fullFile);
    ASSERT_TRUE (service->reset());

    clickStateIcon (0);
    ASSERT_TRUE (pumpUntil ([] { return findConfirmation() != nullptr; }, 5000));
    findConfirmation()->triggerButtonClick (PurchaseConfirmation::confirmText);
    ASSERT_TRUE (pumpUntil ([] { return findConfirmation() == nullptr; }, 5000));
    ASSERT_TRUE (service->waitForRequests (1, 5000, "presets/purchase/", true));
    ASSERT_TRUE (pumpUntil ([this] { return ! view->isBuying(); }, 10000));

    const auto requests = service->getRequests ("presets/purchase/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (valueSent (requests[0], "preset_id"), "42");
    // Only a preview is deleted after a purchase; the full file is what was bought and must
    // survive it.
    EXPECT_TRUE (fullFile.existsAsFile());
    EXPECT_TRUE ((bool) preset.getProperty ("owned", false));
}

//==============================================================================
TEST_F (SearchColsTest, DoubleClicksLoadPresetsByNameAndOpenOrFetchFiles)
{
    auto pack = makePack ("Bus", 5);
    auto presets = entriesOf (pack);
    presets.appendChild (makePreset ("Warm Glue", 42), nullptr);
    addPack (pack);
    ASSERT_EQ (entries().items.size(), 1);

    // The presets kind loads by name, with no local file: the processor asks the store for it.
    ASSERT_TRUE (service->reset());
    library->adaptor.currentSearch.kind = 2;
    doubleClick (*entries().items[0]);
    ASSERT_TRUE (service->waitForRequests (1, 5000, "presets/download_preset/"));
    EXPECT_EQ (valueSent (service->getRequests ("presets/download_preset/")[0], "preset_name"), "Warm Glue");
    EXPECT_TRUE (processor->opened.isEmpty());

    // Another kind: a clip without a local file is fetched and nothing is opened.
    const auto previewLink = addressOf ("media/previews/tape_pad_c_p.mp3");
    auto clipPack = makePack ("Pads", 8, true);
    entriesOf (clipPack, "clips").appendChild (makeClip ("Tape Pad", 7, previewLink), nullptr);
    addPack (clipPack);
    // A pack that arrives later does not take the selection, so the clip pack has to be clicked
    // before its entry shows.
    clickPack (1);
    ASSERT_EQ (entries().items.size(), 1);

    ASSERT_TRUE (service->reset());
    library->adaptor.currentSearch.kind = 0;
    doubleClick (*entries().items[0]);
    ASSERT_TRUE (service->waitForRequests (1, 5000, "media/previews/tape_pad_c_p.mp3", true));
    EXPECT_TRUE (processor->opened.isEmpty());

    // Once on disk, it is opened.
    const auto file = getLocalFileForUrl (juce::URL (previewLink));
    ASSERT_TRUE (pumpUntil ([&] { return file.existsAsFile(); }, 5000));
    doubleClick (*entries().items[0]);
    // The list holds exactly one path, so the earlier double click, which only fetched the file,
    // added nothing.
    EXPECT_EQ (processor->opened, juce::StringArray (file.getFullPathName()));

    // Without its processor the view does nothing at all.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (service->reset());
    // The view outlives its processor here. The file has just been deleted, so a view that still
    // acted would fetch it again, and the click on pack 0 would move the selection away from the
    // clip pack.
    processor.reset();
    doubleClick (*entries().items[0]);
    clickStateIcon (0);
    clickPack (0);
    pumpFor (300);
    EXPECT_TRUE (service->getRequests().isEmpty());
    EXPECT_EQ (packs().selectedPack, clipPack);
}

//==============================================================================
TEST_F (SearchColsTest, TheRecordMenuListsTheChildrenThenTheProperties)
{
    auto record = makeRow ({ { "name", "Kick" }, { "id", 42 } });
    record.getOrCreateChildWithName ("asset", nullptr).setProperty ("download_link", "https://x.test/k.wav", nullptr);

    juce::StringArray lines;
    const auto menu = SearchCols::createRecordMenu (record);

    // The iterator starts before the first item, so next() has to run before getItem(), which is
    // why it stands in the loop's condition.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        lines.add (item.text);

        // Submenu lines get two leading spaces, so the flat list compared below still shows what
        // belongs to which child.
        if (item.subMenu != nullptr)
            for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
                lines.add ("  " + sub.getItem().text);
    }

    EXPECT_EQ (lines, juce::StringArray ({ "asset", "  download_link : https://x.test/k.wav", "name : Kick", "id : 42" }));
}

TEST_F (SearchColsTest, OnlyTheInHouseUsersRightClickShowsTheRecord)
{
    auto pack = makePack ("Bus", 5);
    entriesOf (pack).appendChild (makePreset ("Warm Glue", 42), nullptr);
    addPack (pack);
    ASSERT_EQ (entries().items.size(), 1);

    for (const auto* user : { ordinaryUser, inHouseUser })
    {
        SCOPED_TRACE (user);
        logIn (user);
        const bool inHouse = juce::String (user) == inHouseUser;

        // The casts give the pack tile and the entry row one common pointer type, which the list
        // needs.
        for (auto* tile : { (juce::Component*) packs().items[0], (juce::Component*) entries().items[0] })
        {
            click (*tile, { 5.0f, 5.0f }, juce::ModifierKeys::rightButtonModifier);
            // An open popup menu counts as a modal component, so the count tells whether the right
            // click brought one up.
            EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0, inHouse);
            juce::PopupMenu::dismissAllActiveMenus();
            // Lets the menu finish closing, or the next tile's check would count it.
            pumpFor (50);
        }
    }

    // The right click still selects.
    EXPECT_EQ (entries().selected, entries().presets.getChild (0));
}

//==============================================================================
TEST_F (SearchColsTest, TreeChangesOfTheSearchThreadReachTheColumnsOnTheMessageThread)
{
    // The pack library knows the pack's id: an entry named for it gets "pack_id".
    library->storePack (processor->getName(), makePack ("Drums", 55));

    auto packsTree = results.getOrCreateChildWithName ("packs", nullptr);
    auto looseEntry = makeRow ({ { "name", "Kick" }, { "pack", "drums" } });

    // The trees are captured by value, which copies handles and not data, so the thread changes
    // the very trees that the view follows.
    juce::Thread::launch ([packsTree, looseEntry]() mutable
    {
        const juce::ScopedLock sl (presetBrowserLock);

        for (int i = 0; i < 30; ++i)
        {
            auto pack = makePack ("Pack " + juce::String (i), i);
            // The preset goes in before the pack joins the tree, so the pack arrives complete.
            entriesOf (pack).appendChild (makePreset ("P" + juce::String (i), i), nullptr);
            packsTree.appendChild (pack, nullptr);
        }

        auto drums = makePack ("DRUMS", 9);
        packsTree.appendChild (drums, nullptr);
        // This entry joins a pack that is already in the tree, and directly under it rather than
        // in a list, so it is reported as a change of its own.
        drums.appendChild (looseEntry, nullptr);
    });

    // Thirty numbered packs and "DRUMS", all of different names, give 31 tiles.
    ASSERT_TRUE (pumpUntil ([this] { return packs().items.size() == 31; }, 10000));
    EXPECT_EQ (packs().selectedPack, packsTree.getChild (0));
    EXPECT_EQ (entries().items.size(), 1);

    ASSERT_TRUE (pumpUntil ([&] { return looseEntry.hasProperty ("pack_id"); }, 5000));
    // The id is the library's, not the 9 of the "DRUMS" pack that the entry lies in. The entry
    // says "drums" and the library "Drums", so the case of the name does not matter.
    EXPECT_EQ ((int) looseEntry["pack_id"], 55);
}

TEST_F (SearchColsTest, APackRecordThatGainsAPictureLinkShowsThePicture)
{
    auto pack = addPack (makePack ("Bus", 5));
    ASSERT_EQ (packs().items.size(), 1);
    EXPECT_FALSE (packs().items[0]->image.isValid());
    ASSERT_TRUE (service->reset());

    // The returned tree is a handle to the record in the results, so the link reaches a tile that
    // already exists.
    pack.setProperty ("image_link", addressOf ("media/images/three_bands.png"), nullptr);
    ASSERT_TRUE (service->waitForRequests (1, 5000, "media/images/three_bands.png", true));
    ASSERT_TRUE (pumpUntil ([this] { return packs().items[0]->image.isValid(); }, 5000));
    // Taking in the picture must not lead to a second request for it.
    EXPECT_EQ (service->getRequests ("media/images/three_bands.png").size(), 1);
}
