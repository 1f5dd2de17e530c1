/*
 * Checks which form fields API_Adaptor sends for a search, in what order, and what it remembers in
 * currentSearch. A test calls search(), searchAudioInPack(), getPackPresets() or nextPage(), waits
 * in requestsSentBy(), and compares what the service recorded with whole form strings, so a field
 * that moves, vanishes or appears fails a case. Paging rests on state kept between calls: the page
 * numbers of a reply are copied into currentSearch, and nextPage() builds its request from there.
 * The service's record grows until it is reset, so loops that count requests reset it for each
 * case.
 */
#include <gtest/gtest.h>
#include "StoreRequestTest.h"

using tw::test::pumpUntil;
using tw::test::User;
using tw::test::WebDouble;

namespace
{
    /** A send step: search with a default query changed by edit. */
    std::function<void (API_Adaptor&)> searching (std::function<void (SearchQuery&)> edit)
    {
        // edit is copied into the returned function, because the case table calls it after
        // searching() has returned. A call starts from a fresh default query, so a case lists just
        // what it changes.
        return [edit] (API_Adaptor& adaptor)
        {
            SearchQuery query;
            edit (query);
            adaptor.search (query);
        };
    }

    /** Every filter set, so one case shows the whole order of an endpoint's fields. */
    void fillEveryFilter (SearchQuery& q)
    {
        // kind and packId are left alone, so a case can set them before or after this call. The
        // artist's id and name are both set to show that the id wins: forms with an artist carry
        // artist=5, not the name. 100.5 shows that a decimal survives, while 90.0 goes out as 90.
        q.searchText = "dusty";
        q.productName = "Compressor";
        q.artistName = "Ivo Marr";
        q.artistId = 5;
        q.genre = "hip hop";
        q.type = "loop";
        q.bpmLow = 90.0f;
        q.bpmHigh = 100.5f;
        q.page = 2;
        q.pageCount = 3;
        q.ownedOnly = true;
    }

    juce::String describe (const SearchQuery& q)
    {
        // Artist, type, tempi and ownedOnly are not part of this text, so comparing it says
        // nothing about them. A new SearchQuery field has to be added here before these tests can
        // notice it.
        return "kind " + juce::String (q.kind) + ", pack " + juce::String (q.packId) + ", page " + juce::String (q.page)
             + " of " + juce::String (q.pageCount) + ", text \"" + q.searchText + "\", product \"" + q.productName
             + "\", genre \"" + q.genre + "\"";
    }
}

class OnlineSearch : public tw::test::StoreRequestTest {};

// The presence rules differ by kind. Clips send bpm_low from 80 and bpm_high from 85, so 79.9 and
// 84.9 are left out; clip packs send even 10 or 60, as there a tempo of 0 means no filter. Clips
// and clip packs leave out page when pageCount is 0, while both preset kinds still send page=1. An
// artist id of 0 is a real id and goes out as artist=0.
TEST_F (OnlineSearch, EachKindSendsItsFieldsInOrderUnderTheirPresenceRules)
{
    // A row holds name, user, call, then the expected path, method and form; three nullptrs mean
    // that nothing may be sent. For presets the address field is user_email: search() sends it
    // even when empty, getPackPresets() just for a logged-in user. A clip query with a pack puts
    // pack first and drops its text, so "dusty" becomes an empty search field.
    const RequestCase cases[] = {
        // Audio clips (kind 0).
        { "default query, nobody logged in", User::noAddress, searching ([] (SearchQuery&) {}),
          "audioclip/search_audio/", "POST", "search=&searchPlatform=TW Compressor&page=1" },
        { "default query, logged in", User::loggedIn, searching ([] (SearchQuery&) {}),
          "audioclip/search_audio/", "POST", "search=&searchPlatform=TW Compressor&page=1&email=ada@example.test" },
        { "an empty address is nobody", User::emptyAddress, searching ([] (SearchQuery&) {}),
          "audioclip/search_audio/", "POST", "search=&searchPlatform=TW Compressor&page=1" },
        { "tempi just below the clip thresholds", User::noAddress,
          searching ([] (SearchQuery& q) { q.bpmLow = 79.9f; q.bpmHigh = 84.9f; }),
          "audioclip/search_audio/", "POST", "search=&searchPlatform=TW Compressor&page=1" },
        { "tempi at the clip thresholds", User::noAddress,
          searching ([] (SearchQuery& q) { q.bpmLow = 80.0f; q.bpmHigh = 85.0f; }),
          "audioclip/search_audio/", "POST", "search=&searchPlatform=TW Compressor&page=1&bpm_low=80&bpm_high=85" },
        { "tempi without fixed decimals", User::noAddress,
          searching ([] (SearchQuery& q) { q.bpmLow = 92.5f; q.bpmHigh = 120.0f; }),
          "audioclip/search_audio/", "POST", "search=&searchPlatform=TW Compressor&page=1&bpm_low=92.5&bpm_high=120" },
        { "artist id 0 wins over the name", User::noAddress,
          searching ([] (SearchQuery& q) { q.artistId = 0; q.artistName = "Ivo Marr"; }),
          "audioclip/search_audio/", "POST", "search=&searchPlatform=TW Compressor&page=1&artist=0" },
        { "artist by name without an id", User::noAddress,
          searching ([] (SearchQuery& q) { q.artistName = "Ivo Marr"; }),
          "audioclip/search_audio/", "POST", "search=&searchPlatform=TW Compressor&page=1&artist=Ivo Marr" },
        { "no page count, no page", User::noAddress,
          searching ([] (SearchQuery& q) { q.page = 4; q.pageCount = 0; }),
          "audioclip/search_audio/", "POST", "search=&searchPlatform=TW Compressor" },
        { "every clip filter", User::loggedIn, searching (fillEveryFilter),
          "audioclip/search_audio/", "POST",
          "search=dusty&searchPlatform=TW Compressor&page=2&bpm_low=90&bpm_high=100.5&artist=5&type=loop&genre=hip hop&email=ada@example.test" },
        { "a clip pack", User::loggedIn, searching ([] (SearchQuery& q) { q.packId = 12; q.page = 3; q.searchText = "dusty"; }),
          "audioclip/search_audio/", "POST", "pack=12&search=&searchPlatform=TW Compressor&page=3&email=ada@example.test" },

        // Clip packs (kind 1).
        { "packs: any tempo but 0 filters", User::noAddress,
          searching ([] (SearchQuery& q) { q.kind = 1; q.bpmLow = 10.0f; }),
          "pack/search/", "POST", "search=&searchPlatform=TW Compressor&page=1&bpm_low=10" },
        { "packs: no page count, no page", User::noAddress,
          searching ([] (SearchQuery& q) { q.kind = 1; q.pageCount = 0; q.bpmHigh = 60.0f; }),
          "pack/search/", "POST", "search=&searchPlatform=TW Compressor&bpm_high=60" },
        { "packs: every filter, the pack ignored", User::loggedIn,
          searching ([] (SearchQuery& q) { fillEveryFilter (q); q.kind = 1; q.packId = 12; }),
          "pack/search/", "POST",
          "search=dusty&searchPlatform=TW Compressor&page=2&bpm_low=90&bpm_high=100.5&artist=5&type=loop&genre=hip hop&email=ada@example.test" },

        // Presets (kind 2).
        { "presets: the address always goes, also empty", User::noAddress,
          searching ([] (SearchQuery& q) { q.kind = 2; q.productName = "Compressor"; q.pageCount = 0; }),
          "presets/get_presets/", "POST", "product_name=Compressor&user_email=&page=1" },
        { "presets: every filter", User::loggedIn,
          searching ([] (SearchQuery& q) { fillEveryFilter (q); q.kind = 2; q.packId = 7; }),
          "presets/get_presets/", "POST",
          "product_name=Compressor&user_email=ada@example.test&page=2&pack_id=7&search=dusty&owned_only=1" },

        // Preset packs (kind 3).
        { "preset packs, nobody logged in", User::noAddress,
          searching ([] (SearchQuery& q) { q.kind = 3; q.pageCount = 0; }),
          "presets/search_packs/", "POST", "search=&product_name=&page=1" },
        { "preset packs: every filter", User::loggedIn,
          searching ([] (SearchQuery& q) { fillEveryFilter (q); q.kind = 3; q.packId = 7; }),
          "presets/search_packs/", "POST", "search=dusty&product_name=Compressor&page=2&email=ada@example.test" },

        // Opening a pack directly.
        { "clips of a pack", User::noAddress, [] (API_Adaptor& a) { a.searchAudioInPack (41, 2); },
          "audioclip/search_audio/", "POST", "pack=41&search=&searchPlatform=TW Compressor&page=2" },
        { "presets of a pack, nobody logged in", User::noAddress, [] (API_Adaptor& a) { a.getPackPresets (7); },
          "presets/get_presets/", "POST", "pack_id=7&search=&page=1" },
        { "presets of a pack, logged in", User::loggedIn, [] (API_Adaptor& a) { a.getPackPresets (7); },
          "presets/get_presets/", "POST", "pack_id=7&search=&page=1&user_email=ada@example.test" },

        { "an unknown kind sends nothing", User::loggedIn, searching ([] (SearchQuery& q) { q.kind = 4; }),
          nullptr, nullptr, nullptr },
        { "a negative kind sends nothing", User::loggedIn, searching ([] (SearchQuery& q) { q.kind = -1; }),
          nullptr, nullptr, nullptr },
    };

    expectRequests (cases);
}

TEST_F (OnlineSearch, TheCurrentSearchFollowsWhatWasSent)
{
    struct Case
    {
        const char* name;
        std::function<void (API_Adaptor&)> send;
        const char* expected;
    };

    SearchQuery stored;
    fillEveryFilter (stored);
    // Kind 7 is outside the kinds 0 to 3 that have an endpoint, so this shows that a query is
    // stored even when no request follows.
    stored.kind = 7;

    // Opening a pack rewrites kind, pack, page, pageCount and text, and leaves product and genre
    // as the earlier search set them. The page passed in goes into the request but not into
    // currentSearch: searchAudioInPack (12, 3) leaves page 0 of 1 behind. Cases that change the
    // query work on a copy of stored, so they stay independent.
    const Case cases[] = {
        { "a search is stored, whatever its kind", [&] (API_Adaptor& a) { a.search (stored); },
          "kind 7, pack -1, page 2 of 3, text \"dusty\", product \"Compressor\", genre \"hip hop\"" },
        { "a kind operation stores its query", [&] (API_Adaptor& a) { auto q = stored; q.kind = 3; a.searchPresetPacks (q); },
          "kind 3, pack -1, page 2 of 3, text \"dusty\", product \"Compressor\", genre \"hip hop\"" },
        { "clips of a pack: page 0 of 1, no text, the rest kept",
          [&] (API_Adaptor& a) { a.search (stored); a.searchAudioInPack (12, 3); },
          "kind 0, pack 12, page 0 of 1, text \"\", product \"Compressor\", genre \"hip hop\"" },
        { "a clip query with a pack goes the same way",
          [&] (API_Adaptor& a) { auto q = stored; q.kind = 0; q.packId = 12; q.page = 3; a.search (q); },
          "kind 0, pack 12, page 0 of 1, text \"\", product \"Compressor\", genre \"hip hop\"" },
        { "presets of a pack", [&] (API_Adaptor& a) { a.search (stored); a.getPackPresets (7); },
          "kind 2, pack 7, page 0 of 1, text \"\", product \"Compressor\", genre \"hip hop\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        API_Adaptor adaptor;
        c.send (adaptor);
        // Compared straight after the call, before waiting for a reply: the call itself has to set
        // currentSearch, not the worker.
        EXPECT_EQ (describe (adaptor.currentSearch), c.expected);
        requestsSentBy (adaptor);
    }
}

TEST_F (OnlineSearch, NextPageAsksForTheFollowingPageUntilTheLast)
{
    struct Case
    {
        const char* name;
        int page, pageCount;
        const char* fields;   // nullptr: nothing is sent
    };

    // A request needs page < pageCount: 2 of 3 asks for page 3, while 2 of 2, 5 of 2 and 1 of 0
    // send nothing and leave the page where it was.
    const Case cases[] = {
        { "page 1 of 3",          1, 3, "product_name=Compressor&user_email=&page=2" },
        { "page 2 of 3",          2, 3, "product_name=Compressor&user_email=&page=3" },
        { "page 2 of 2",          2, 2, nullptr },
        { "beyond the last page", 5, 2, nullptr },
        { "no pages reported",    1, 0, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The service outlives the adaptor of a single case, so without the reset the second count
        // would include the first case's request.
        ASSERT_TRUE (service->reset());
        API_Adaptor adaptor;
        adaptor.currentSearch.kind = 2;
        adaptor.currentSearch.productName = "Compressor";
        adaptor.currentSearch.page = c.page;
        adaptor.currentSearch.pageCount = c.pageCount;

        adaptor.nextPage();
        const auto requests = requestsSentBy (adaptor);

        if (c.fields == nullptr)
        {
            EXPECT_EQ (requests.size(), 0);
            EXPECT_EQ (adaptor.currentSearch.page, c.page);
            continue;
        }

        ASSERT_EQ (requests.size(), 1);
        EXPECT_EQ (formOf (requests[0]), c.fields);
        // nextPage() advances currentSearch itself; nothing in this test copies a reply's
        // pagination into it.
        EXPECT_EQ (adaptor.currentSearch.page, c.page + 1);
    }
}

TEST_F (OnlineSearch, PagesThroughTheResultsAsTheServiceReportsThem)
{
    // What the browser does with each reply: it copies "pagination" into the current search.
    API_Adaptor adaptor;
    // A reply without pagination reads as page 1 of 1, at which nextPage() stops. The reply is
    // removed once read, so that the next call cannot pick up the earlier page: both have the same
    // address, and the lookup ignores the parameters.
    const auto takePagination = [&]
    {
        const auto reply = adaptor.getCachedResponse (endpoint ("audioclip/search_audio/"));
        const auto pagination = reply.response.getChildWithName ("pagination");
        adaptor.currentSearch.page = pagination.getProperty ("page", 1);
        adaptor.currentSearch.pageCount = pagination.getProperty ("pages", 1);
        adaptor.removeResponse (reply);
    };

    SearchQuery query;
    query.searchText = "tape";
    adaptor.search (query);
    requestsSentBy (adaptor);
    takePagination();
    EXPECT_EQ (adaptor.currentSearch.pageCount, 2);

    adaptor.nextPage();
    requestsSentBy (adaptor);
    takePagination();
    EXPECT_EQ (adaptor.currentSearch.page, 2);

    adaptor.nextPage();   // the last page: nothing more
    const auto requests = requestsSentBy (adaptor);

    // The list covers the whole test, so two requests mean that the third nextPage() sent none.
    // "tape" is still there on page 2 because the filters come from currentSearch.
    ASSERT_EQ (requests.size(), 2);
    EXPECT_EQ (formOf (requests[0]), "search=tape&searchPlatform=TW Compressor&page=1");
    EXPECT_EQ (formOf (requests[1]), "search=tape&searchPlatform=TW Compressor&page=2");
}

TEST_F (OnlineSearch, APresetPackWithoutPaginationAsksForItsFirstPageAgain)
{
    API_Adaptor adaptor;
    adaptor.currentSearch.productName = "Compressor";
    adaptor.getPackPresets (7);
    requestsSentBy (adaptor);

    // getPackPresets() left page 0 of 1, and nobody has copied a reply's pagination over it. So
    // nextPage() finds 0 < 1 and asks for page 1, which was already fetched; the state is then 1
    // of 1 and paging ends.
    adaptor.nextPage();
    const auto requests = requestsSentBy (adaptor);

    ASSERT_EQ (requests.size(), 2);
    EXPECT_EQ (formOf (requests[0]), "pack_id=7&search=&page=1");
    EXPECT_EQ (requests[1]["path"].toString(), "presets/get_presets/");
    // The endpoint and pack are the same but the form is not: nextPage() sends the fields of a
    // kind 2 search, product included, where getPackPresets() starts with pack_id and names no
    // product.
    EXPECT_EQ (formOf (requests[1]), "product_name=Compressor&user_email=&page=1&pack_id=7");
    EXPECT_EQ (describe (adaptor.currentSearch), "kind 2, pack 7, page 1 of 1, text \"\", product \"Compressor\", genre \"\"");
}

TEST_F (OnlineSearch, OpeningAPackAbandonsTheFetchInFlightAndKeepsTheQueue)
{
    struct Case
    {
        const char* name;
        std::function<void (API_Adaptor&)> send;
        const char* path;
        bool stopsWorker;
    };

    const Case cases[] = {
        { "clips of a pack",   [] (API_Adaptor& a) { a.searchAudioInPack (41, 1); },                     "audioclip/search_audio/", true },
        { "presets of a pack", [] (API_Adaptor& a) { a.getPackPresets (7); },                           "presets/get_presets/",    true },
        { "clip packs",        [] (API_Adaptor& a) { SearchQuery q; q.kind = 1; a.search (q); },         "pack/search/",            true },
        { "presets",           [] (API_Adaptor& a) { SearchQuery q; q.kind = 2; a.search (q); },         "presets/get_presets/",    false },
        { "preset packs",      [] (API_Adaptor& a) { SearchQuery q; q.kind = 3; a.search (q); },         "presets/search_packs/",   false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        ASSERT_TRUE (service->setBehaviour ("pack/get_pack_info/", "normal", { { "delay_ms", 800 } }));

        API_Adaptor adaptor;
        const auto slow = endpoint ("pack/get_pack_info/").withParameter ("id", "41");
        adaptor.enqueueRequest (slow, API_Adaptor::fetchRequest, {});
        adaptor.enqueueRequest (endpoint ("_double/echo/").withParameter ("queued", "1"), API_Adaptor::fetchRequest, {});
        // From here the slow request is in flight and the echo request is still queued. Without
        // this wait the call under test could come before the worker had sent anything.
        ASSERT_TRUE (service->waitForRequests (1, 5000));

        c.send (adaptor);
        const auto requests = requestsSentBy (adaptor);

        // The queued request still goes, before the new one.
        ASSERT_EQ (requests.size(), 3);
        EXPECT_EQ (requests[1]["path"].toString(), "_double/echo/");
        EXPECT_EQ (requests[2]["path"].toString(), c.path);
        EXPECT_FALSE (adaptor.getCachedResponse (endpoint (c.path)).url.isEmpty());

        // Stopped, the worker went on without waiting for the slow reply, and dropped it.
        ASSERT_TRUE (service->waitForRequests (3, 5000, {}, true));
        const auto answered = service->getRequests();
        // done_ms stays void until the service has answered, hence the wait for three answered
        // requests. After a stop the echo request arrives while the service still holds the first
        // reply, say at 50 ms against 800; otherwise the worker sends it after that reply.
        EXPECT_EQ ((int) answered[1]["arrived_ms"] < (int) answered[0]["done_ms"], c.stopsWorker);
        EXPECT_EQ (adaptor.getCachedResponse (slow).url.isEmpty(), c.stopsWorker);
    }
}
