/*
 * Turns a SearchQuery into a request for clips, clip packs, presets or preset packs, and pages
 * through the results. search stores the query in currentSearch and picks the request by its kind;
 * nextPage raises the stored page and goes through search again, so currentSearch has to describe
 * the listing on show. Listings of a single pack first pass through openPackListing, which stops
 * the worker and resets the paging, and only then send their request. The service address, the
 * user's email and the stopping of the worker are handled here too.
 */
#include "API_Adaptor.h"
#include "core/GlobalConstants.h"

namespace
{
    /** The field "artist": the artist's store id when one is chosen, else the name typed. */
    juce::URL withArtist (juce::URL url, const SearchQuery& query)
    {
        // The id wins over typed text: id 42 with the name "Nova" sends artist=42. With neither,
        // the field is left out.
        if (query.artistId != -1)
            return url.withParameter ("artist", juce::String (query.artistId));

        if (query.artistName.isNotEmpty())
            return url.withParameter ("artist", query.artistName);

        return url;
    }

    juce::URL withIfNotEmpty (juce::URL url, const juce::String& name, const juce::String& value)
    {
        return value.isEmpty() ? url : url.withParameter (name, value);
    }

    /** A tempo as the service reads it: no fixed decimals, so 120 goes as "120", 92.5 as "92.5". */
    juce::String tempoText (float bpm)
    {
        return juce::String (bpm);
    }

    /** The fields of the two clip-store searches (clips and clip packs), which differ only in
        which tempi they send. */
    juce::URL withClipStoreFields (juce::URL url, const SearchQuery& query, bool sendBpmLow, bool sendBpmHigh)
    {
        url = url.withParameter ("search", query.searchText)
                 .withParameter ("searchPlatform", productFullName);

        // A query whose pageCount is still 0 has no paging yet and sends no page.
        if (query.pageCount > 0)
            url = url.withParameter ("page", juce::String (query.page));

        if (sendBpmLow)
            url = url.withParameter ("bpm_low", tempoText (query.bpmLow));

        if (sendBpmHigh)
            url = url.withParameter ("bpm_high", tempoText (query.bpmHigh));

        url = withArtist (std::move (url), query);
        url = withIfNotEmpty (std::move (url), "type", query.type);
        url = withIfNotEmpty (std::move (url), "genre", query.genre);
        return withIfNotEmpty (std::move (url), "email", API_Adaptor::getUserEmail());
    }
}

//==============================================================================
juce::URL API_Adaptor::getEndpointUrl (juce::StringRef path)
{
    // The path is appended as it stands and callers pass it without a leading slash, so the base
    // has to end in one.
    return juce::URL (getServiceBaseUrl() + path);
}

juce::String API_Adaptor::getUserEmail()
{
    // Empty when the record has no "email". Callable without an adaptor, as withClipStoreFields
    // does, so all adaptors share one user record.
    return userData["email"].toString();
}

bool API_Adaptor::isUserLoggedIn()
{
    const auto email = getUserEmail();
    // The placeholder address is not empty, so it has to be ruled out by itself.
    return email.isNotEmpty() && email != noUserEmailAddress;
}

void API_Adaptor::stopWorker (int timeoutMs)
{
    // Not stopThread: on a time-out it kills the thread, which could die holding the queue's
    // or the cache's lock. The exit signal abandons the request in flight, so the worker
    // normally ends at once.
    signalThreadShouldExit();
    // Wakes a worker that is waiting, so that it sees the exit signal now and not when its wait
    // runs out.
    notify();
    // A worker still busy after timeoutMs is left to end by itself.
    waitForThreadToExit (timeoutMs);
}

//==============================================================================
void API_Adaptor::search (SearchQuery query)
{
    currentSearch = std::move (query);

    // The methods take their query by value, so they can write to currentSearch without changing
    // the query they are reading. An unknown kind is stored but sends nothing.
    switch (currentSearch.kind)
    {
        case 0:  searchAudio (currentSearch); break;
        case 1:  searchPacks (currentSearch); break;
        case 2:  getPresets (currentSearch); break;
        case 3:  searchPresetPacks (currentSearch); break;
        default: break;
    }
}

void API_Adaptor::nextPage()
{
    // Pages count up to and including pageCount: from page 2 of 3 this goes on to 3 and then
    // stops. Page 0 of 1, as openPackListing leaves it, still allows one step.
    if (currentSearch.page >= currentSearch.pageCount)
        return;

    ++currentSearch.page;
    search (currentSearch);
}

void API_Adaptor::searchAudio (SearchQuery query)
{
    // Stored here as well, since a caller may come straight to this method and not through search.
    currentSearch = query;

    if (query.packId != -1)
    {
        // query is a copy, so its page outlives the reset in openPackListing: when nextPage has
        // gone from 1 to 2, page 2 is still the one requested.
        searchAudioInPack (query.packId, query.page);
        return;
    }

    // A limit below its threshold is left out: a range of 70 to 120 sends only bpm_high=120.
    getResponse (withClipStoreFields (getEndpointUrl ("audioclip/search_audio/"), query,
                                      query.bpmLow >= 80.0f, query.bpmHigh >= 85.0f),
                 false);
}

void API_Adaptor::searchPacks (SearchQuery query)
{
    currentSearch = query;
    // Has to come before getResponse, or the exit signal would hit the worker meant to fetch this
    // search.
    stopWorker (stopWorkerTimeoutMs);

    // Here just 0 means no limit, so a low tempo of 70 is sent, which searchAudio would leave out.
    getResponse (withClipStoreFields (getEndpointUrl ("pack/search/"), query,
                                      query.bpmLow != 0.0f, query.bpmHigh != 0.0f),
                 false);
}

void API_Adaptor::getPresets (SearchQuery query)
{
    currentSearch = query;

    auto url = getEndpointUrl ("presets/get_presets/")
                   .withParameter ("product_name", query.productName)
                   .withParameter ("user_email", getUserEmail())
                   .withParameter ("page", juce::String (query.page));

    // Set when paging on from getPackPresets, which keeps the later pages inside the pack.
    if (query.packId != -1)
        url = url.withParameter ("pack_id", juce::String (query.packId));

    url = withIfNotEmpty (std::move (url), "search", query.searchText);

    if (query.ownedOnly)
        url = url.withParameter ("owned_only", "1");

    getResponse (std::move (url), false);
}

void API_Adaptor::searchPresetPacks (SearchQuery query)
{
    currentSearch = query;

    auto url = getEndpointUrl ("presets/search_packs/")
                   .withParameter ("search", query.searchText)
                   .withParameter ("product_name", query.productName)
                   .withParameter ("page", juce::String (query.page));

    url = withIfNotEmpty (std::move (url), "email", getUserEmail());

    getResponse (std::move (url), false);
}

//==============================================================================
void API_Adaptor::openPackListing (int packId, int kind)
{
    // Whatever the worker is fetching belongs to the listing the user just left.
    stopWorker (stopWorkerTimeoutMs);

    // Page 0 of 1 until the reply's "pagination" says more; nextPage then asks for page 1.
    currentSearch.packId = packId;
    currentSearch.page = 0;
    currentSearch.pageCount = 1;
    // Decides where nextPage goes: 0 leads through searchAudio back to searchAudioInPack, 2 to
    // getPresets with the pack's id.
    currentSearch.kind = kind;
    // Text left from an earlier search would otherwise filter the pack's next page in getPresets.
    currentSearch.searchText = {};
}

void API_Adaptor::searchAudioInPack (int packId, int page)
{
    // Comes first because it stops the worker; a request sent before it could be abandoned.
    openPackListing (packId, 0);

    auto url = getEndpointUrl ("audioclip/search_audio/")
                   .withParameter ("pack", juce::String (packId))
                   .withParameter ("search", {})
                   .withParameter ("searchPlatform", productFullName)
                   .withParameter ("page", juce::String (page));

    url = withIfNotEmpty (std::move (url), "email", getUserEmail());

    getResponse (std::move (url), false);
}

void API_Adaptor::getPackPresets (int packId)
{
    openPackListing (packId, 2);

    // Asks for page 1 outright while currentSearch still says 0. Later pages come from getPresets,
    // by way of nextPage.
    auto url = getEndpointUrl ("presets/get_presets/")
                   .withParameter ("pack_id", juce::String (packId))
                   .withParameter ("search", {})
                   .withParameter ("page", "1");

    url = withIfNotEmpty (std::move (url), "user_email", getUserEmail());

    getResponse (std::move (url), false);
}
