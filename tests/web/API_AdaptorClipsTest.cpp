/*
 * Checks what API_Adaptor's audio clip calls send and what becomes of the replies. The first test
 * hands a table of calls and expected requests to the fixture. The others run an adaptor against
 * the service double and look at the response cache, the change messages, the request queue and
 * the files below tempRoot. The three calls tested post to the same address,
 * audioclip/get_audio_info/, so their replies compete for one cache entry, and several checks rest
 * on that. Where a table case stops the double, it has to be the last one.
 */
#include <gtest/gtest.h>
#include "StoreRequestTest.h"

using tw::test::ChangeMessageCounter;
using tw::test::filesBelow;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::User;
using tw::test::WebDouble;

class AudioClipRequests : public tw::test::StoreRequestTest {};

TEST_F (AudioClipRequests, EachRequestSendsItsFieldsInOrderUnderTheirPresenceRules)
{
    // The last three columns are the expected path, method and fields; nullptr there means that
    // the call sends nothing. The rules differ between the calls: with an empty address
    // getAudioInfo sends id=301 alone, while the other two still send "email=". An id of -1 stops
    // getAudioInfo, but 0 counts as an id, and downloadAudioClip passes even -5 on.
    const RequestCase cases[] = {
        { "by id: a negative id sends nothing", User::loggedIn, [] (API_Adaptor& a) { a.getAudioInfo (-1, false, true); },
          nullptr, nullptr, nullptr },
        { "by id, waiting: a negative id sends nothing", User::loggedIn, [] (API_Adaptor& a) { a.getAudioInfo (-1, true, true); },
          nullptr, nullptr, nullptr },
        { "by id 0, no address", User::noAddress, [] (API_Adaptor& a) { a.getAudioInfo (0, false, false); },
          "audioclip/get_audio_info/", "POST", "id=0" },
        { "by id, empty address: no e-mail field", User::emptyAddress, [] (API_Adaptor& a) { a.getAudioInfo (301, true, false); },
          "audioclip/get_audio_info/", "POST", "id=301" },
        { "by id, owned, logged in", User::loggedIn, [] (API_Adaptor& a) { a.getAudioInfo (301, false, true); },
          "audioclip/get_audio_info/", "POST", "id=301&owned=1&email=ada@example.test" },

        { "by file: an empty name sends nothing", User::loggedIn,
          [] (API_Adaptor& a) { EXPECT_FALSE (a.getAudioInfoByFile ({}, "Night Drums").isValid()); },
          nullptr, nullptr, nullptr },
        { "by file, no address", User::noAddress,
          [] (API_Adaptor& a) { a.getAudioInfoByFile ("dusty_break_92_sample.flac", {}); },
          "audioclip/get_audio_info/", "POST", "filename=dusty_break_92_sample.flac" },
        { "by file, empty address: the field goes, empty", User::emptyAddress,
          [] (API_Adaptor& a) { a.getAudioInfoByFile ("dusty_break_92_sample.flac", {}); },
          "audioclip/get_audio_info/", "POST", "email=&filename=dusty_break_92_sample.flac" },
        { "by file in a pack, logged in", User::loggedIn,
          [] (API_Adaptor& a) { a.getAudioInfoByFile ("dusty_break_92_sample.flac", "Night Drums"); },
          "audioclip/get_audio_info/", "POST", "pack=Night Drums&email=ada@example.test&filename=dusty_break_92_sample.flac" },

        { "links, no address", User::noAddress, [] (API_Adaptor& a) { a.downloadAudioClip (303, {}); },
          "audioclip/get_audio_info/", "POST", "id=303" },
        { "links, empty address: the field goes, empty", User::emptyAddress,
          [] (API_Adaptor& a) { a.downloadAudioClip (303, "Night Drums"); },
          "audioclip/get_audio_info/", "POST", "id=303&email=&pack=Night Drums" },
        { "links: a negative id goes unchanged", User::loggedIn, [] (API_Adaptor& a) { a.downloadAudioClip (-5, {}); },
          "audioclip/get_audio_info/", "POST", "id=-5&email=ada@example.test" },
    };

    expectRequests (cases);
}

TEST_F (AudioClipRequests, RepliesLandInTheCacheAndOnlyTheRequestByFileAnnouncesItself)
{
    API_Adaptor adaptor;
    // Attached before the first request, so that no message can go uncounted.
    ChangeMessageCounter counter (adaptor);
    const auto address = endpoint ("audioclip/get_audio_info/");

    // Waiting: the caller reads the cache at once; no message.
    adaptor.getAudioInfo (301, true, false);
    EXPECT_EQ (adaptor.getCachedResponse (address).response["id"], juce::var (301));
    // Change messages are delivered by the message loop, so a count of 0 proves something only
    // after the loop has run for a while.
    pumpFor (200);
    EXPECT_EQ (counter.messages, 0);

    // By file: the reply is returned and announced.
    const auto byFile = adaptor.getAudioInfoByFile ("tape_pad_c_sample.flac", {});
    // Clip 302 differs from clip 301, which already sits in the cache under the same address, so
    // an old reply cannot pass for the new one.
    EXPECT_EQ (byFile["id"], juce::var (302));
    EXPECT_EQ (byFile["owned"], juce::var (false));
    EXPECT_EQ (adaptor.getCachedResponse (address).response, byFile);
    EXPECT_TRUE (pumpUntil ([&] { return counter.messages == 1; }));

    // Queued: it arrives later, announced by the worker.
    adaptor.getAudioInfo (301, false, true);
    // The cache still holds 302 right after the call, which shows that a queued request does not
    // wait for its reply. The poll below then sees the entry change to 301.
    EXPECT_EQ (adaptor.getCachedResponse (address).response["id"], juce::var (302));
    EXPECT_TRUE (pumpUntil ([&] { return adaptor.getCachedResponse (address).response["id"] == juce::var (301); }));
    EXPECT_TRUE (pumpUntil ([&] { return counter.messages == 2; }));
}

TEST_F (AudioClipRequests, ByFileReturnsItsOwnReplyNeverAnOlderOne)
{
    struct Case
    {
        const char* name;
        // Run only once a good reply is in the cache, so that the next request fails with an older
        // record within reach.
        std::function<void (tw::test::WebDouble&)> breakService;
    };

    const Case cases[] = {
        // handleResponse keeps no text beginning with "file", so the newest cached reply is another's.
        { "a reply that is not stored", [] (WebDouble& s) { s.setBehaviour ("audioclip/get_audio_info/", "raw", { { "body", "file not found" } }); } },
        { "an error page",              [] (WebDouble& s) { s.setBehaviour ("audioclip/get_audio_info/", "status", { { "status", 500 } }); } },
        { "the service gone",           [] (WebDouble& s) { s.stop(); } },   // last: it stays gone
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        API_Adaptor adaptor;
        // Puts clip 301 into the cache entry that the request by file shares. A call that answered
        // from the cache after a failure would hand back this record.
        adaptor.getAudioInfo (301, true, true);
        ASSERT_EQ (adaptor.getCachedResponse (endpoint ("audioclip/get_audio_info/")).response["id"], juce::var (301));

        c.breakService (*service);
        const auto reply = adaptor.getAudioInfoByFile ("dusty_break_92_sample.flac", {});

        // A failure also gives a valid value: an object with the error message and no clip fields.
        // Callers therefore have to look for errorMessageProperty, as isValid() does not tell
        // success from failure.
        EXPECT_TRUE (reply.isValid());
        EXPECT_FALSE (reply.hasProperty ("id")) << "another clip's record came back";
        EXPECT_FALSE (reply.hasProperty ("owned"));
        EXPECT_TRUE (reply.hasProperty (API_Response::errorMessageProperty));

        // The last case stops the double for good.
        service->reset();
    }
}

//==============================================================================
TEST_F (AudioClipRequests, ADownloadFetchesTheFullClipElseThePreviewElseNothing)
{
    struct Case
    {
        const char* name;
        int clipId;
        // Changes the double after its reset; null where the clip id alone decides the reply.
        std::function<void (tw::test::WebDouble&)> script;
        const char* fetched;    // the path served, nullptr when nothing is downloaded
    };

    const Case cases[] = {
        { "both links: the full clip",   301, nullptr, "media/clips/dusty_break_92.wav" },
        { "only a preview",              302, nullptr, "media/previews/tape_pad_c_p.mp3" },
        { "no link",                     303, nullptr, nullptr },
        { "links that lead outside",     666, nullptr, nullptr },
        { "no such clip",                404, nullptr, nullptr },
        { "an error page holding links", 301,
          [] (WebDouble& s) { s.setBehaviour ("audioclip/get_audio_info/", "status",
                                              { { "status", 500 }, { "body", R"({"download_link":")" + s.getBaseUrl() + R"(media/big.bin"})" } }); },
          nullptr },
        { "an unreadable reply",         301, [] (WebDouble& s) { s.setBehaviour ("audioclip/get_audio_info/", "malformed"); }, nullptr },
        { "the service gone",            301, [] (WebDouble& s) { s.stop(); }, nullptr },   // last: it stays gone
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The first case leaves a file behind. Without this, the check for an empty tempRoot in
        // the later cases would find it.
        const auto downloads = AppFolders::get().downloadsFolder;
        downloads.deleteRecursively();
        // The request counts below hold for one case at a time, so each case has to start with an
        // empty request log and normal behaviour.
        ASSERT_TRUE (service->reset());

        // Calling an empty std::function throws, hence the test for null.
        if (c.script != nullptr)
            c.script (*service);

        API_Adaptor adaptor;
        // The request for the links is over when this returns, so the checks that nothing was
        // queued need no waiting.
        adaptor.downloadAudioClip (c.clipId, {});

        // The links reply itself is never cached.
        EXPECT_TRUE (adaptor.getCachedResponse (endpoint ("audioclip/get_audio_info/")).url.isEmpty());

        if (c.fetched == nullptr)
        {
            // Nothing was queued, so nothing will be fetched.
            EXPECT_TRUE (adaptor.requestQueue.isEmpty());
            // An empty name asks whether any download is running.
            EXPECT_FALSE (adaptor.isDownloading ({}));
            EXPECT_EQ (filesBelow (tempRoot), "");

            // The one request is that for the links; a stopped double has received none.
            EXPECT_EQ (service->getRequests().size(), juce::String (c.name) == "the service gone" ? 0 : 1);

            continue;
        }

        // The local path below the downloads folder mirrors the served path, so c.fetched serves
        // for both.
        const auto target = downloads.getChildFile (c.fetched);
        // A download is recorded under the URL of its local file, not under the link it came from.
        ASSERT_TRUE (pumpUntil ([&] { return ! adaptor.getCachedResponse (juce::URL (target)).url.isEmpty(); }, 10000));
        EXPECT_FALSE (adaptor.getCachedResponse (juce::URL (target)).failed());

        const auto requests = service->getRequests();
        ASSERT_EQ (requests.size(), 2);
        EXPECT_EQ (requests[1]["method"].toString(), "GET");
        EXPECT_EQ (requests[1]["path"].toString(), c.fetched);

        juce::MemoryBlock held;
        target.loadFileAsData (held);
        EXPECT_TRUE (held == service->getServedFile (c.fetched));
        // The clip is the only file below tempRoot, so no partial file stayed beside it.
        EXPECT_EQ (filesBelow (tempRoot), target.getRelativePathFrom (tempRoot));

        // Asked again with the file on disk: the links are asked for, nothing is fetched.
        adaptor.downloadAudioClip (c.clipId, {});
        EXPECT_TRUE (adaptor.requestQueue.isEmpty());
        // Two requests from the first round plus the new one for the links.
        EXPECT_EQ (service->getRequests().size(), 3);
    }
}
