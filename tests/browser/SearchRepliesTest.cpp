#include <algorithm>
#include <gtest/gtest.h>
#include "LibraryTest.h"
#include "ResultsViewTest.h"
#include "browser/LibraryManager.h"
#include "browser/SearchLayout.h"
#include "ui/DisplayWindow.h"
#include "support/TestProcessor.h"

using tw::test::childNamed;
using tw::test::makeRow;
using tw::test::namesIn;
using tw::test::ordinaryUser;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::valueSent;

namespace
{
    /** A processor that records what the search panel asks of it: the library files it opens
        and the store records it takes as the current preset's metadata. */
    class BrowsingProcessor : public tw::test::TestProcessor
    {
    public:
        BrowsingProcessor() : TestProcessor ("Compressor") {}

        void loadLibraryFile (juce::String path) override       { opened.add (path); }
        void setPresetInfo (juce::ValueTree preset) override    { presetInfos.add (preset.createCopy()); }

        juce::StringArray opened;
        juce::Array<juce::ValueTree> presetInfos;
    };

    /** Whether a transient message with this text is on the screen. */
    bool isMessageShown (const juce::String& text)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* window = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)))
                if (window->getMessage() == text)
                    return true;

        return false;
    }

    juce::ValueTree packsOf (const juce::ValueTree& results)    { return results.getChildWithName ("packs"); }

    /** The "presets" list of the results' pack of this exact name (invalid when none). */
    juce::ValueTree entriesIn (const juce::ValueTree& results, const juce::String& packName)
    {
        return childNamed (packsOf (results), packName).getChildWithName ("presets");
    }

    /** The "id"s of a list, sorted (a missing id reads as 0). */
    std::vector<int> idsIn (const juce::ValueTree& list)
    {
        std::vector<int> ids;

        for (const auto& entry : list)
            ids.push_back ((int) entry.getProperty ("id", 0));

        std::sort (ids.begin(), ids.end());
        return ids;
    }

    juce::StringArray sorted (juce::StringArray names)
    {
        names.sort (false);
        return names;
    }

    juce::ValueTree makeLocalPreset (const juce::String& name, const juce::String& pack, int id)
    {
        return makeRow ({ { "name", name }, { "pack", pack }, { "id", id } });
    }

    /** A reply body of presets/get_presets/ with these items. */
    juce::String presetsReply (const juce::String& itemsJson, int page, int pages)
    {
        return "{\"presets\": [" + itemsJson + "], \"pagination\": {\"page\": " + juce::String (page)
             + ", \"pages\": " + juce::String (pages) + "}}";
    }
}

//==============================================================================
/**
    A search panel of 442 x 666 (narrow: the column browser shows the results) of a processor
    named "Compressor", over the content library's web client talking to the double. The
    library has settled and its own first requests are answered before the panel is built.
*/
class SearchRepliesTest : public tw::test::ResultsViewTest
{
protected:
    void SetUp() override
    {
        ResultsViewTest::SetUp();

        if (HasFatalFailure())
            return;

        settleLibrary();

        if (HasFatalFailure())
            return;

        adaptor = &library->adaptor;

        // The library asks the store for every pack a search files; unless a test says
        // otherwise the store knows none of them, so those replies add nothing.
        ASSERT_TRUE (service->setBehaviour ("presets/get_pack/", "status",
                                            { { "status", 404 }, { "body", "{\"error_message\": \"no such pack\"}" } }));

        processor = std::make_unique<BrowsingProcessor>();
    }

    void TearDown() override
    {
        panel.reset();
        processor.reset();
        library = nullptr;
        ResultsViewTest::TearDown();
    }

    /** Builds the panel as the preset browser window does (its first search starts). */
    SearchLayout& openPanel()
    {
        panel = std::make_unique<SearchLayout> (processor.get());
        panel->setSize (442, 666);
        return *panel;
    }

    /** Builds the panel and waits for its local search and its first online page. */
    SearchLayout& openSettledPanel (int expectedEntriesInAll)
    {
        auto& opened = openPanel();
        EXPECT_TRUE (service->waitForRequests (1, 10000, "presets/get_presets/", true));
        EXPECT_TRUE (pumpUntil ([&] { return entriesIn (opened.results, "All").getNumChildren() == expectedEntriesInAll; }, 10000));
        settle();
        return opened;
    }

    /** Lets every reply of the requests made so far come in and be handled. */
    void settle()
    {
        pumpUntil ([this] { return ! adaptor->isThreadRunning() && adaptor->requestQueue.isEmpty(); }, 10000);
        pumpFor (150);
    }

    /** The cached reply of an endpoint, without running the message loop (a worker started
        directly needs no message to serve one request). */
    bool waitForCachedReplyWithoutMessages (const juce::String& path, int timeoutMs = 10000)
    {
        const auto address = endpoint (path).toString (false);

        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
             juce::Time::getMillisecondCounter() < end;)
        {
            if (adaptor->getCachedResponse (juce::URL (address)).url.toString (false) == address)
                return true;

            juce::Thread::sleep (5);
        }

        return false;
    }

    /** A pack record as the content library stores it for this processor, read without asking
        the store for a missing one (which LibraryManager::getPackByName would). */
    juce::ValueTree storedPack (const juce::String& name)
    {
        const auto packs = tw::test::copyOf (*library, library->packs).getChildWithName ("Compressor");

        for (const auto& pack : packs)
            if (pack["name"].toString().equalsIgnoreCase (name))
                return pack;

        return {};
    }

    int requestCount (const juce::String& path)     { return service->getRequests (path).size(); }

    API_Adaptor* adaptor = nullptr;
    std::unique_ptr<BrowsingProcessor> processor;
    std::unique_ptr<SearchLayout> panel;
};

//==============================================================================
TEST_F (SearchRepliesTest, ReplyItemsJoinTheirPacksAndAllWhicheverOfTheTwoSearchesEndsFirst)
{
    // The store's items: one the user has locally too, one of a local pack spelt in another
    // case, one without a pack, one of a pack only the store has.
    const auto reply = presetsReply ("{\"id\": 701, \"name\": \"Gentle Glue\", \"pack\": \"Bus Glue\"},"
                                     "{\"id\": 801, \"name\": \"Tight Bus\", \"pack\": \"bus glue\"},"
                                     "{\"id\": 802, \"name\": \"Loose\"},"
                                     "{\"id\": 803, \"name\": \"Room\", \"pack\": \"Rooms\"}", 1, 1);

    struct Case
    {
        const char* name;
        bool replyFirst;
    };

    for (const auto& c : { Case { "the reply first", true }, Case { "the local search first", false } })
    {
        SCOPED_TRACE (c.name);
        panel.reset();
        adaptor->removeResponse (adaptor->getCachedResponse (endpoint ("presets/get_presets/")));
        processor = std::make_unique<BrowsingProcessor>();
        processor->presets.appendChild (makeLocalPreset ("Gentle Glue", "Bus Glue", 701), nullptr);
        processor->presets.appendChild (makeLocalPreset ("Drum Crush", "Drums", 711), nullptr);

        juce::NamedValueSet behaviour { { "body", reply } };

        // The local search of two entries ends long before this delay.
        if (! c.replyFirst)
            behaviour.set ("delay_ms", 1500);

        ASSERT_TRUE (service->setBehaviour ("presets/get_presets/", "raw", behaviour));
        auto& opened = openPanel();

        if (c.replyFirst)
        {
            // The local search's result reaches the results through the message loop, which
            // has not run since the panel was built: the reply is handed over before it.
            ASSERT_TRUE (waitForCachedReplyWithoutMessages ("presets/get_presets/"));
            EXPECT_FALSE (packsOf (opened.results).isValid());
            adaptor->sendSynchronousChangeMessage();

            // "All" is made by the reply, first and with id -1, and holds only the store's items.
            ASSERT_TRUE (packsOf (opened.results).isValid());
            EXPECT_EQ (packsOf (opened.results).getChild (0)["name"].toString(), "All");
            EXPECT_EQ ((int) packsOf (opened.results).getChild (0).getProperty ("id", 0), -1);
            EXPECT_EQ (idsIn (entriesIn (opened.results, "All")), (std::vector<int> { 701, 801, 802, 803 }));
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&] { return entriesIn (opened.results, "All").getNumChildren() == 2; }));
            EXPECT_EQ (adaptor->getCachedResponse (endpoint ("presets/get_presets/")).url.toString (false), "");
        }

        ASSERT_TRUE (pumpUntil ([&] { return entriesIn (opened.results, "All").getNumChildren() == 5; }, 10000));
        settle();

        const auto& found = opened.results;
        EXPECT_TRUE (found.hasType ("Results"));
        const auto packs = packsOf (found);
        ASSERT_TRUE (packs.isValid());
        EXPECT_EQ (packs.getChild (0)["name"].toString(), "All");
        EXPECT_EQ ((int) packs.getChild (0).getProperty ("id", 0), -1);

        // One record per pack name, whatever case the items spell it in.
        EXPECT_EQ (sorted (namesIn (packs)), juce::StringArray ({ "All", "Bus Glue", "Drums", "Rooms", "User" }));

        for (const auto& pack : packs)
            EXPECT_TRUE (pack.getChildWithName ("presets").isValid()) << pack["name"].toString();

        EXPECT_EQ (idsIn (entriesIn (found, "All")), (std::vector<int> { 701, 711, 801, 802, 803 }));
        EXPECT_EQ (idsIn (entriesIn (found, "Bus Glue")), (std::vector<int> { 701, 801 }));
        EXPECT_EQ (idsIn (entriesIn (found, "Drums")), (std::vector<int> { 711 }));
        EXPECT_EQ (idsIn (entriesIn (found, "User")), (std::vector<int> { 802 }));
        EXPECT_EQ (idsIn (entriesIn (found, "Rooms")), (std::vector<int> { 803 }));

        // The table lists the same search.
        EXPECT_EQ (opened.table.data, entriesIn (found, "All"));
        ASSERT_TRUE (service->reset());
        ASSERT_TRUE (service->setBehaviour ("presets/get_pack/", "status", { { "status", 404 } }));
    }
}

TEST_F (SearchRepliesTest, AReplysPagesGoIntoTheCurrentSearchAndTheNextPageJoinsTheResults)
{
    auto& opened = openSettledPanel (2);

    // The store's first page: two presets without a pack.
    EXPECT_EQ (adaptor->currentSearch.page, 1);
    EXPECT_EQ (adaptor->currentSearch.pageCount, 3);
    EXPECT_EQ (idsIn (entriesIn (opened.results, "User")), (std::vector<int> { 701, 702 }));

    ASSERT_TRUE (service->reset());
    adaptor->nextPage();
    ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/get_presets/", true));
    EXPECT_EQ (valueSent (service->getRequests ("presets/get_presets/")[0], "page"), "2");
    ASSERT_TRUE (pumpUntil ([&] { return entriesIn (opened.results, "All").getNumChildren() == 3; }));

    EXPECT_EQ (adaptor->currentSearch.page, 2);
    EXPECT_EQ (adaptor->currentSearch.pageCount, 3);
    EXPECT_EQ (idsIn (entriesIn (opened.results, "All")), (std::vector<int> { 701, 702, 703 }));
    EXPECT_EQ (idsIn (entriesIn (opened.results, "User")), (std::vector<int> { 701, 702, 703 }));

    // The last page is empty: it only moves the page on.
    adaptor->nextPage();
    ASSERT_TRUE (service->waitForRequests (2, 10000, "presets/get_presets/", true));
    settle();
    EXPECT_EQ (adaptor->currentSearch.page, 3);
    EXPECT_EQ (idsIn (entriesIn (opened.results, "All")), (std::vector<int> { 701, 702, 703 }));
}

TEST_F (SearchRepliesTest, APackReplyIsStoredInTheLibraryAndCompletesTheResultsRecordOfItsName)
{
    ASSERT_TRUE (service->setBehaviour ("presets/get_presets/", "raw", { { "body", presetsReply ({}, 1, 1) } }));
    ASSERT_TRUE (service->setBehaviour ("presets/get_pack/", "raw",
                                        { { "body", "{\"id\": 19, \"name\": \"Night Bus\", \"producer\": \"Ivo Marr\","
                                                    " \"presets\": [{\"id\": 701, \"name\": \"Gentle Glue\"}]}" } }));
    ASSERT_FALSE (storedPack ("Night Bus").isValid());
    processor->presets.appendChild (makeLocalPreset ("Gentle Glue", "night bus", 701), nullptr);
    auto& opened = openPanel();

    // The local search files the pack "night bus", which the library has not stored: it asks
    // the store, whose reply completes the results' record of that name.
    ASSERT_TRUE (pumpUntil ([&] { return storedPack ("Night Bus").isValid(); }, 10000));
    ASSERT_TRUE (pumpUntil ([&] { return childNamed (packsOf (opened.results), "Night Bus").hasProperty ("producer"); }));
    settle();

    juce::StringArray packsAskedFor;

    for (const auto& request : service->getRequests ("presets/get_pack/"))
        packsAskedFor.add (valueSent (request, "pack_name"));

    EXPECT_EQ (packsAskedFor, juce::StringArray ("night bus"));
    EXPECT_EQ ((int) storedPack ("Night Bus")["id"], 19);
    EXPECT_EQ ((int) library->getPackByName ("Compressor", "NIGHT BUS").getProperty ("id", -1), 19);

    // The record took the store's spelling and properties and kept its entries; the pack's
    // preset, which the reply lists without naming its pack, is in it once and nowhere else.
    const auto record = childNamed (packsOf (opened.results), "Night Bus");
    EXPECT_EQ ((int) record["id"], 19);
    EXPECT_EQ (record["producer"].toString(), "Ivo Marr");
    EXPECT_EQ (sorted (namesIn (packsOf (opened.results))), juce::StringArray ({ "All", "Night Bus" }));
    EXPECT_EQ (idsIn (entriesIn (opened.results, "Night Bus")), (std::vector<int> { 701 }));
    EXPECT_EQ (idsIn (entriesIn (opened.results, "All")), (std::vector<int> { 701 }));

    // A pack none of the results is in is stored all the same, and adds no record.
    ASSERT_TRUE (service->setBehaviour ("presets/get_pack/", "raw", { { "body", "{\"id\": 29, \"name\": \"Deep Rooms\", \"presets\": []}" } }));
    adaptor->getPack (29);
    ASSERT_TRUE (pumpUntil ([&] { return storedPack ("Deep Rooms").isValid(); }, 10000));
    settle();
    EXPECT_EQ ((int) storedPack ("Deep Rooms")["id"], 29);
    EXPECT_FALSE (childNamed (packsOf (opened.results), "Deep Rooms").isValid());
    EXPECT_EQ (sorted (namesIn (packsOf (opened.results))), juce::StringArray ({ "All", "Night Bus" }));
}

TEST_F (SearchRepliesTest, APurchaseMarksOnlyTheBoughtPresetsOwnedAndAsksForItsRecordOnce)
{
    auto& opened = openSettledPanel (2);
    logIn (ordinaryUser);

    struct Case
    {
        int presetId;
        bool bought;
        const char* message;
    };

    for (const auto& c : { Case { 904, true, "Purchase Complete!" }, Case { 902, false, "Insufficient credit" } })
    {
        SCOPED_TRACE (c.presetId);

        // A pack record with the same id, the preset in that pack and in "All", a clip with the
        // same id, and another preset of the pack.
        auto shop = makeRow ({ { "name", "Shop " + juce::String (c.presetId) }, { "id", c.presetId } }, "pack");
        auto shopEntries = shop.getOrCreateChildWithName ("presets", nullptr);
        auto preset = makeRow ({ { "name", "Bought" }, { "id", c.presetId } });
        auto clip = makeRow ({ { "title", "Clip" }, { "id", c.presetId } }, "clip");
        auto neighbour = makeRow ({ { "name", "Neighbour" }, { "id", c.presetId + 1 } });
        shopEntries.appendChild (preset, nullptr);
        shopEntries.appendChild (clip, nullptr);
        shopEntries.appendChild (neighbour, nullptr);
        packsOf (opened.results).appendChild (shop, nullptr);
        auto inAll = preset.createCopy();
        entriesIn (opened.results, "All").appendChild (inAll, nullptr);
        settle();

        ASSERT_TRUE (service->reset());
        EXPECT_EQ (adaptor->purchasePreset (c.presetId), c.bought);
        EXPECT_TRUE (pumpUntil ([&] { return isMessageShown (c.message); }));

        // A refusal sends no change message of its own: the next one shows it to the panel.
        if (! c.bought)
            adaptor->sendChangeMessage();

        if (c.bought)
        {
            ASSERT_TRUE (pumpUntil ([&] { return preset.hasProperty ("owned") && inAll.hasProperty ("owned"); }));
            ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/get_preset/", true));
        }

        // The record's reply brings another change message: the purchase is not handled again.
        settle();
        pumpFor (200);

        EXPECT_EQ ((bool) preset.getProperty ("owned", false), c.bought);
        EXPECT_EQ ((bool) inAll.getProperty ("owned", false), c.bought);
        EXPECT_FALSE (shop.hasProperty ("owned"));
        EXPECT_FALSE (clip.hasProperty ("owned"));
        EXPECT_FALSE (neighbour.hasProperty ("owned"));

        const auto asked = service->getRequests ("presets/get_preset/");
        ASSERT_EQ (asked.size(), c.bought ? 1 : 0);

        if (c.bought)
            EXPECT_EQ (valueSent (asked[0], "preset_id"), juce::String (c.presetId));
    }
}

TEST_F (SearchRepliesTest, WithTheColumnBrowserHiddenAReplyMovesOnlyThePagesAndTheField)
{
    auto& opened = openSettledPanel (2);
    ASSERT_FALSE (opened.table.isVisible());
    opened.columns.setVisible (false);
    const auto before = opened.results.createCopy();

    ASSERT_TRUE (service->reset());
    ASSERT_TRUE (service->setBehaviour ("presets/get_presets/", "raw",
                                        { { "body", presetsReply ("{\"id\": 999, \"name\": \"Hidden\", \"pack\": \"Bus Glue\"}", 2, 4) } }));

    // Another panel's search, say: the shared record has a text this field does not show.
    adaptor->currentSearch.searchText = "warm";
    adaptor->nextPage();
    ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/get_presets/", true));
    ASSERT_TRUE (pumpUntil ([&] { return adaptor->currentSearch.pageCount == 4; }));
    settle();

    EXPECT_EQ (adaptor->currentSearch.page, 2);
    EXPECT_EQ (opened.searchBox.getText(), "warm");
    EXPECT_TRUE (opened.results.isEquivalentTo (before));

    // Setting the field starts no search.
    EXPECT_EQ (requestCount ("presets/get_presets/"), 1);
}

TEST_F (SearchRepliesTest, TwoRepliesAnnouncedByOneChangeMessageAreBothMerged)
{
    auto& opened = openSettledPanel (2);
    ASSERT_TRUE (service->setBehaviour ("presets/get_pack/", "raw",
                                        { { "body", "{\"id\": 19, \"name\": \"Night Bus\", \"presets\": [{\"id\": 901, \"name\": \"Late Glue\"}]}" } }));

    // Both fetched over HTTP and cached before the message loop runs again.
    const auto pageTwo = endpoint ("presets/get_presets/").withParameter ("product_name", "Compressor")
                                                          .withParameter ("page", "2");
    const auto pack = endpoint ("presets/get_pack/").withParameter ("pack_id", "19");

    for (const auto& url : { pageTwo, pack })
    {
        const auto reply = API_Adaptor::fetchNow (url, 5000);
        ASSERT_TRUE (reply.succeeded()) << reply.errorMessage;
        adaptor->handleResponse (url, reply);
    }

    adaptor->sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&] { return entriesIn (opened.results, "All").getNumChildren() == 4; }));
    settle();

    EXPECT_EQ (idsIn (entriesIn (opened.results, "All")), (std::vector<int> { 701, 702, 703, 901 }));
    EXPECT_EQ (adaptor->currentSearch.page, 2);

    // The pack's presets are the pack's, though its reply names the pack only once.
    EXPECT_EQ (idsIn (entriesIn (opened.results, "Night Bus")), (std::vector<int> { 901 }));
    EXPECT_EQ (idsIn (entriesIn (opened.results, "User")), (std::vector<int> { 701, 702, 703 }));
    EXPECT_EQ ((int) storedPack ("Night Bus")["id"], 19);
}

TEST_F (SearchRepliesTest, TheFocusedItemUpdatesTheCurrentPresetOnlyWhenBothHaveItsRealId)
{
    auto& opened = openSettledPanel (2);

    struct Case
    {
        const char* name;
        juce::var focusedId, currentId;     // void: no "id" at all
        const char* property;
        bool updates;
    };

    const Case cases[] = {
        { "the same id, any property", 701, 701, "price", true },
        { "the same id, a purchase", 701, 701, "balance", true },
        { "the same id, only marked owned", 701, 701, "owned", false },
        { "another id", 701, 702, "price", false },
        { "id 0 on both sides", 0, 0, "price", false },
        { "no id on either side", {}, {}, "price", false },
        { "no id on the focused side", {}, 0, "price", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto meta = processor->getMeta();
        meta.removeAllProperties (nullptr);
        meta.setProperty ("name", "Gentle Glue", nullptr);

        if (! c.currentId.isVoid())
            meta.setProperty ("id", c.currentId, nullptr);

        auto row = makeRow ({ { "name", "Gentle Glue" }, { "product_name", "Compressor" } });

        if (! c.focusedId.isVoid())
            row.setProperty ("id", c.focusedId, nullptr);

        opened.table.setFocusedItem (row, false);
        ASSERT_EQ (opened.focused.getNumChildren(), 1);
        processor->presetInfos.clear();

        opened.focused.getChild (0).setProperty (c.property, 1, nullptr);
        pumpFor (20);

        ASSERT_EQ (processor->presetInfos.size(), c.updates ? 1 : 0);

        if (c.updates)
            EXPECT_EQ (processor->presetInfos[0]["id"], c.focusedId);

        if (juce::String (c.property) == "balance")
            EXPECT_TRUE ((bool) opened.focused.getChild (0).getProperty ("owned", false));
    }
}

TEST_F (SearchRepliesTest, AfterTheProcessorIsGoneRepliesAndDoubleClicksChangeNothing)
{
    auto& opened = openSettledPanel (2);
    const auto before = opened.results.createCopy();
    const auto row = entriesIn (opened.results, "All").getChild (1);
    ASSERT_EQ (row["name"].toString(), "Slam");

    processor.reset();
    ASSERT_TRUE (service->reset());

    // A page that would add Warm Bus.
    adaptor->nextPage();
    ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/get_presets/", true));
    ASSERT_TRUE (pumpUntil ([&] { return adaptor->getCachedResponse (endpoint ("presets/get_presets/")).url.toString (true).contains ("page=2"); }));
    settle();
    EXPECT_TRUE (opened.results.isEquivalentTo (before));

    opened.table.setFocusedItem (row, true);
    pumpFor (200);
    EXPECT_TRUE (opened.results.isEquivalentTo (before));
    EXPECT_EQ (requestCount ("presets/download_preset/"), 0);
}

TEST_F (SearchRepliesTest, ADoubleClickedRowLoadsAPresetOrOpensAClipByTheSearchKind)
{
    auto& opened = openSettledPanel (2);
    const auto clipFile = tempRoot.getChildFile ("clips").getChildFile ("tape pad.wav");
    ASSERT_TRUE (clipFile.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (clipFile.replaceWithText ("audio"));

    struct Case
    {
        const char* name;
        int kind;
        juce::ValueTree row;
        const char* presetAskedFor;     // nullptr: none
        juce::String fileOpened;        // empty: none
    };

    // A clip row with a "name" as well: a clip search must not read it as a preset's.
    const Case cases[] = {
        { "a clip search", 0,
          makeRow ({ { "name", "Slam" }, { "title", "Tape Pad" }, { "id", 7 }, { "path", clipFile.getFullPathName() } }, "clip"),
          nullptr, clipFile.getFullPathName() },
        { "a preset search", 2, entriesIn (opened.results, "All").getChild (1), "Slam", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        processor->opened.clear();
        adaptor->currentSearch.kind = c.kind;

        opened.table.setFocusedItem (c.row, true);

        if (c.presetAskedFor != nullptr)
        {
            // The processor has no file of that preset: it asks the store for it by name.
            ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/download_preset/"));
            EXPECT_EQ (valueSent (service->getRequests ("presets/download_preset/")[0], "preset_name"), c.presetAskedFor);
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&] { return ! processor->opened.isEmpty(); }));
        }

        pumpFor (300);
        EXPECT_EQ (processor->opened, c.fileOpened.isEmpty() ? juce::StringArray() : juce::StringArray (c.fileOpened));

        if (c.presetAskedFor == nullptr)
            EXPECT_EQ (requestCount ("presets/download_preset/"), 0);
    }
}

TEST_F (SearchRepliesTest, RepliesCachedBeforeThePanelOpenedAreNoneOfItsOwn)
{
    // Another panel's pack listing, cached a moment before this panel opens.
    ASSERT_TRUE (service->setBehaviour ("presets/get_pack/", "raw",
                                        { { "body", "{\"id\": 19, \"name\": \"Night Bus\", \"presets\": [{\"id\": 901, \"name\": \"Late Glue\"}]}" } }));
    const auto pack = endpoint ("presets/get_pack/").withParameter ("pack_id", "19");
    adaptor->handleResponse (pack, API_Adaptor::fetchNow (pack, 5000));
    ASSERT_TRUE (service->setBehaviour ("presets/get_pack/", "status", { { "status", 404 } }));

    auto& opened = openPanel();
    ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/get_presets/", true));
    ASSERT_TRUE (pumpUntil ([&] { return idsIn (entriesIn (opened.results, "All")) == std::vector<int> { 701, 702 }
                                      || entriesIn (opened.results, "All").getNumChildren() > 2; }, 10000));
    settle();

    // Only the panel's own search: the store's first page.
    EXPECT_EQ (idsIn (entriesIn (opened.results, "All")), (std::vector<int> { 701, 702 }));
    EXPECT_FALSE (childNamed (packsOf (opened.results), "Night Bus").isValid());
}

TEST_F (SearchRepliesTest, TheReplyToATextTheUserHasTypedOverIsNotMerged)
{
    auto& opened = openSettledPanel (2);
    ASSERT_TRUE (service->reset());
    ASSERT_TRUE (service->setBehaviour ("presets/get_pack/", "status", { { "status", 404 } }));

    const auto answer = [this] (const char* text, const juce::String& body, int delayMs, bool append)
    {
        auto* when = new juce::DynamicObject();
        when->setProperty ("search", text);
        return service->setBehaviour ("presets/get_presets/", "raw",
                                      { { "body", body }, { "when", juce::var (when) }, { "delay_ms", delayMs }, { "append", append } });
    };

    // The first text's reply is slow: it comes after the user has typed the second.
    ASSERT_TRUE (answer ("glue", presetsReply ("{\"id\": 990, \"name\": \"Old Glue\"}", 1, 5), 800, false));
    ASSERT_TRUE (answer ("slam", presetsReply ("{\"id\": 991, \"name\": \"New Slam\"}", 1, 2), 0, true));

    opened.searchBox.setText ("glue", juce::sendNotificationSync);
    opened.searchBox.setText ("slam", juce::sendNotificationSync);
    ASSERT_EQ (adaptor->currentSearch.searchText, "slam");

    ASSERT_TRUE (service->waitForRequests (2, 10000, "presets/get_presets/", true));
    ASSERT_TRUE (pumpUntil ([&] { return entriesIn (opened.results, "All").getNumChildren() > 0; }));
    settle();

    EXPECT_EQ (idsIn (entriesIn (opened.results, "All")), (std::vector<int> { 991 }));
    EXPECT_EQ (adaptor->currentSearch.pageCount, 2);
    EXPECT_EQ (opened.searchBox.getText(), "slam");
}
