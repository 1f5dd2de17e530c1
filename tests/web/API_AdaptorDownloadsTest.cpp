/*
 * Runs API_Adaptor's downloads against a service double and checks the files, the records and the
 * requests they leave. A test usually works out the local file for a link, starts the download,
 * and pumps messages until a record appears under that file's URL, for success and failure alike.
 * Records and files outlast a download, so a test that uses a target again has to remove both
 * first. The double can be told to trickle, delay, cut short or redirect its replies, which keeps
 * downloads running long enough to be observed or makes them fail.
 */
#include <gtest/gtest.h>
#include "core/GlobalConstants.h"
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "support/WebDouble.h"
#include "web/API_Adaptor.h"
#include "web/ServiceLinks.h"

using tw::test::bytesOf;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::filesBelow;

/** The double for the service, with fresh data folders for the downloads, and an adaptor. */
class Downloads : public tw::test::WebDoubleTest
{
protected:
    // The double and the data folders have to be in place before the adaptor that uses them.
    void SetUp() override
    {
        WebDoubleTest::SetUp();
        adaptor = std::make_unique<API_Adaptor>();
    }

    void TearDown() override
    {
        // The adaptor goes first, because downloads that are still running use the double and the
        // data folders.
        adaptor.reset();
        WebDoubleTest::TearDown();
    }

    /** The record of the download into file, once it has ended (an empty record on time-out). */
    API_Response waitForDownloadOf (const juce::File& file, int timeoutMs = 10000)
    {
        // Stays empty on a time-out, as the result of pumpUntil is not passed on; callers tell by
        // record.url.isEmpty().
        API_Response record;
        pumpUntil ([&]
        {
            // A record left by an earlier download into the same file ends the wait at once. Call
            // removeResponse before downloading into that file again.
            record = adaptor->getCachedResponse (juce::URL (file));
            return ! record.url.isEmpty();
        }, timeoutMs);
        return record;
    }

    /** Whether file holds exactly what the double serves at servedPath. */
    ::testing::AssertionResult holdsServedFile (const juce::File& file, const juce::String& servedPath)
    {
        const auto served = service->getServedFile (servedPath);
        const auto held = bytesOf (file);

        // An empty served file never counts as a match. Otherwise a mistyped servedPath and an
        // empty download would agree.
        if (! served.isEmpty() && held == served)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << file.getFullPathName() << " holds " << held.getSize()
                                             << " bytes that differ from the " << served.getSize() << " served at " << servedPath;
    }

    /** Downloads url into target, checks that the double's big file arrived whole, then forgets
        the download and the file, so the next one starts afresh. */
    void expectBigFileArrives (const juce::URL& url, const juce::File& target)
    {
        adaptor->downloadToFile (url, target);
        const auto record = waitForDownloadOf (target);
        EXPECT_FALSE (record.failed()) << record.getErrorMessage();
        EXPECT_TRUE (holdsServedFile (target, "media/big.bin"));
        // Both have to go: the old record would satisfy the next waitForDownloadOf at once, and a
        // file that is in place keeps downloadToFile from fetching.
        adaptor->removeResponse (record);
        target.deleteFile();
    }

    int requestsOf (const juce::String& path)    { return service->getRequests (path).size(); }

    juce::String userFiles() const      { return filesBelow (tempRoot); }

    /** Paths below the user data folder, as userFiles lists them. */
    juce::String userPaths (const juce::StringArray& relativePaths) const
    {
        juce::StringArray paths;

        for (const auto& path : relativePaths)
            paths.add (AppFolders::get().userDataFolder.getChildFile (path).getRelativePathFrom (tempRoot));

        // The result is compared as one string, so the order matters. The sort heeds case, which
        // puts "Downloads/API" before "Downloads/media".
        paths.sort (false);
        return paths.joinIntoString ("\n");
    }

    // Counts the tasks held, not the downloads running: ended tasks stay in the array until their
    // place is taken. The array's own lock is held while its size is read.
    int numTasks()
    {
        const juce::ScopedLock sl (adaptor->downloadTasks.getLock());
        return adaptor->downloadTasks.size();
    }

    std::unique_ptr<API_Adaptor> adaptor;
};

//==============================================================================
TEST_F (Downloads, ServiceLinksArriveWholeInTheirLocalFiles)
{
    // Links as the service hands them out, absolute and leading back to it.
    const auto clipInfo = adaptor->getResponse (endpoint ("audioclip/get_audio_info/").withParameter ("id", "301"), true);
    const auto packInfo = adaptor->getResponse (endpoint ("pack/get_pack_info/").withParameter ("id", "41"), true);
    ASSERT_FALSE (clipInfo.failed()) << clipInfo.getErrorMessage();
    ASSERT_FALSE (packInfo.failed()) << packInfo.getErrorMessage();

    struct Case
    {
        juce::String link, servedPath;
    };

    const Case cases[] = {
        { service->getBaseUrl() + "media/Tape%20Pad%20C.wav",       "media/Tape%20Pad%20C.wav" },
        { clipInfo.response["download_link"].toString(),  "media/clips/dusty_break_92.wav" },
        { clipInfo.response["preview_link"].toString(),   "media/previews/dusty_break_92_p.mp3" },
        { packInfo.response["image_link"].toString(),     "media/images/night_drums.png" },
        { packInfo.response["download_link"].toString(),  "packs/night_drums.zip" },
        { service->getBaseUrl() + "audio-market/packs/12/clip.mp3", "audio-market/packs/12/clip.mp3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.servedPath);
        // A link missing from the reply turns into an empty string and stops the test here, before
        // anything is downloaded.
        ASSERT_TRUE (c.link.startsWith (service->getBaseUrl())) << c.link;

        const auto url = parseWebLink (c.link);
        // The path of the link becomes the path of the file, with escapes decoded:
        // media/Tape%20Pad%20C.wav ends up in Downloads/media/Tape Pad C.wav. Paths that begin
        // with audio-market go below Downloads/API instead.
        const auto file = getLocalFileForUrl (url);
        ASSERT_NE (file, juce::File());
        EXPECT_FALSE (file.getParentDirectory().exists()) << "each download goes into a folder that is not there yet";

        adaptor->downloadIfMissing (url);
        const auto record = waitForDownloadOf (file);

        ASSERT_FALSE (record.url.isEmpty()) << "no record of the download";
        EXPECT_FALSE (record.failed()) << record.getErrorMessage();
        // The record of a download carries the full path of its file as text, where the record of
        // a fetch carries a reply.
        EXPECT_EQ (record.text, file.getFullPathName());
        EXPECT_TRUE (record.url.isLocalFile());
        EXPECT_TRUE (holdsServedFile (file, c.servedPath));
        // By the time the record can be seen, the download no longer counts as running.
        EXPECT_FALSE (adaptor->isDownloading (file.getFullPathName()));
        // Drops the record once it has been checked; the file stays for the listing at the end.
        adaptor->removeResponse (record);
    }

    // Only the files themselves: no partial file is left beside any of them.
    const auto expected = userPaths ({ "Downloads/API/audio-market/packs/12/clip.mp3",
                                       "Downloads/media/Tape Pad C.wav",
                                       "Downloads/media/clips/dusty_break_92.wav",
                                       "Downloads/media/images/night_drums.png",
                                       "Downloads/media/previews/dusty_break_92_p.mp3",
                                       "Downloads/packs/night_drums.zip" });
    EXPECT_EQ (userFiles(), expected);
}

TEST_F (Downloads, PresetLinksGetRealPresetFilesByGet)
{
    struct Case
    {
        const char* productName;
        juce::String expectedFile;
    };

    // The product decides on the folder and the extension. Compressor gives
    // Presets/Compressor/Gentle Glue.fx, while SFZ gives SampleBanks/Gentle Glue, with neither a
    // product folder nor an extension.
    const Case cases[] = {
        { "Compressor", "Presets/Compressor/Gentle Glue.fx" },
        { "SFZ",        "SampleBanks/Gentle Glue" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.productName);
        const auto url = endpoint ("presets/download_preset/").withParameter ("product_name", c.productName)
                                                              .withParameter ("preset_name", "Gentle Glue");
        const auto file = getLocalFileForUrl (url);
        EXPECT_EQ (file, AppFolders::get().userDataFolder.getChildFile (c.expectedFile));

        adaptor->downloadIfMissing (url);
        const auto record = waitForDownloadOf (file);
        EXPECT_FALSE (record.failed()) << record.getErrorMessage();
    }

    const auto requests = service->getRequests ("presets/download_preset/");
    ASSERT_EQ (requests.size(), 2);
    EXPECT_EQ (requests[0]["method"].toString(), "GET");
    // The query is logged as pairs of name and value in the order sent, so [1][1] is the value of
    // the second parameter, preset_name. It arrives with its space intact.
    EXPECT_EQ (requests[0]["query"][1][1].toString(), "Gentle Glue");

    const auto preset = juce::parseXML (AppFolders::get().userDataFolder.getChildFile (cases[0].expectedFile));
    // parseXML returns null for a file that is no XML, so this has to stop the test before the
    // pointer is used.
    ASSERT_NE (preset, nullptr);
    EXPECT_EQ (preset->getTagName(), "Preset");
    EXPECT_EQ (preset->getStringAttribute ("name"), "Gentle Glue");
    EXPECT_EQ (preset->getStringAttribute ("product_name"), "Compressor");
    EXPECT_EQ (preset->getStringAttribute ("product_version"), "8.28");
}

TEST_F (Downloads, ADownloadIsAskedForOnceWhileItRunsAndNeverAgainOnceItIsThere)
{
    const auto url = endpoint ("media/big.bin");
    const auto file = getLocalFileForUrl (url);
    // The body goes out in small pieces with pauses, so the download lasts long enough to be asked
    // for again and to have its progress sampled.
    ASSERT_TRUE (service->setBehaviour ("media/big.bin", "normal", { { "trickle_bytes", 16384 }, { "trickle_ms", 40 } }));

    EXPECT_FALSE (adaptor->isDownloading (file.getFullPathName()));
    EXPECT_FALSE (adaptor->isDownloading ({}));

    adaptor->downloadIfMissing (url);
    ASSERT_TRUE (pumpUntil ([&] { return adaptor->isDownloading (file.getFullPathName()); }, 5000));
    EXPECT_TRUE (adaptor->isDownloading ({}));
    // Names are compared with regard to case, so the same path in capitals is not found.
    EXPECT_FALSE (adaptor->isDownloading (file.getFullPathName().toUpperCase()));

    // Asked again while it runs, by the same link and by another link into the same file.
    adaptor->downloadIfMissing (url);
    // A running download is recognised by its target file, not by its link. The request count of 0
    // for this clip at the end shows that the second link was dropped.
    adaptor->downloadToFile (endpoint ("media/clips/dusty_break_92.wav"), file);
    EXPECT_FALSE (file.exists()) << "nothing is in place before the download is whole";

    // Progress stays within 0..100 while the length is known.
    juce::Array<int> progress;
    ASSERT_TRUE (pumpUntil ([&]
    {
        // Keeps each distinct value once, so the size of the array tells how many steps were seen.
        progress.addIfNotAlreadyThere (adaptor->downloadProgress.load());
        return ! adaptor->isDownloading ({});
    }, 10000));

    const auto record = waitForDownloadOf (file);
    EXPECT_FALSE (record.failed()) << record.getErrorMessage();
    EXPECT_TRUE (holdsServedFile (file, "media/big.bin"));
    // Progress falls back to 0 when the download ends, so 0 alone does not tell "just begun" from
    // "idle".
    EXPECT_EQ (adaptor->downloadProgress.load(), 0);

    for (const auto p : progress)
        EXPECT_TRUE (p >= 0 && p <= 100) << p;

    // A jump straight from 0 to 100 would give at most two distinct values, hence the test for
    // more than two.
    EXPECT_TRUE (progress.size() > 2) << "progress went from 0 to done in one step";

    // Once it is there, asking again sends nothing.
    adaptor->downloadIfMissing (url);
    // Leaves time for an unwanted request to reach the double before the requests are counted.
    pumpFor (300);
    EXPECT_EQ (requestsOf ("media/big.bin"), 1);
    EXPECT_EQ (requestsOf ("media/clips/dusty_break_92.wav"), 0);
}

TEST_F (Downloads, AUsersFileIsNeverReplacedByADownload)
{
    const auto url = endpoint ("media/clips/dusty_break_92.wav");
    const auto file = getLocalFileForUrl (url);
    // The folder is not there yet in fresh data folders, and the file cannot be written without
    // it.
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText ("the user's own take"));

    adaptor->downloadIfMissing (url);
    adaptor->downloadToFile (url, file);
    // Puts the download straight into the request queue, without the two calls above, so the
    // existing file has to be respected on this route too.
    adaptor->enqueueRequest (url, API_Adaptor::downloadRequest, file.getFullPathName());
    pumpFor (500);

    EXPECT_EQ (service->getRequests().size(), 0);
    EXPECT_EQ (file.loadFileAsString(), "the user's own take");
}

TEST_F (Downloads, ProgressIsUnknownWhileTheLengthIsUnknown)
{
    for (const auto* transfer : { "no_length", "chunked" })
    {
        SCOPED_TRACE (transfer);
        // One target for each transfer, as the file and the record of the first would otherwise
        // answer for the second.
        const auto target = tempRoot.getChildFile (juce::String ("downloads/") + transfer + ".bin");
        ASSERT_TRUE (service->setBehaviour ("media/big.bin", "normal", { { "transfer", transfer },
                                                                         { "trickle_bytes", 32768 }, { "trickle_ms", 40 } }));

        adaptor->downloadToFile (endpoint ("media/big.bin"), target);

        juce::Array<int> progress;
        ASSERT_TRUE (pumpUntil ([&]
        {
            // Sampled only while a download runs, because the value when idle is a plain 0 and
            // says nothing about the length.
            if (adaptor->isDownloading ({}))
                progress.addIfNotAlreadyThere (adaptor->downloadProgress.load());

            // The record marks the end. isDownloading would not do, as it is also false before the
            // download has begun.
            return ! adaptor->getCachedResponse (juce::URL (target)).url.isEmpty();
        }, 10000));

        EXPECT_FALSE (adaptor->getCachedResponse (juce::URL (target)).failed());
        EXPECT_TRUE (holdsServedFile (target, "media/big.bin"));
        EXPECT_TRUE (progress.contains (API_Adaptor::unknownProgress));
        progress.removeAllInstancesOf (API_Adaptor::unknownProgress);
        progress.removeAllInstancesOf (0);   // before the first report
        EXPECT_TRUE (progress.isEmpty()) << "a percentage was reported without a length: " << progress[0];
    }
}

TEST (DownloadProgress, PercentOfKnownLengthStaysWithin0To100)
{
    struct Case
    {
        juce::int64 done, total;
        int percent;
    };

    // A total of -1 means that the length is unknown, whatever has arrived. An empty file, 0 of 0,
    // counts as complete and must not lead to a division by zero. Values outside the range are
    // clamped: 201 of 200 gives 100, and -5 of 200 gives 0. In the last row 3 << 40 is about 3.3
    // million million bytes, far beyond an int, and still gives 75.
    const Case cases[] = {
        { 0,       -1,     API_Adaptor::unknownProgress },
        { 5000,    -1,     API_Adaptor::unknownProgress },
        { 0,        0,     100 },
        { 0,      200,     0 },
        { 1,        3,     33 },
        { 50,     200,     25 },
        { 200,    200,     100 },
        { 201,    200,     100 },
        { -5,     200,     0 },
        { (juce::int64) 3 << 40, (juce::int64) 4 << 40, 75 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (API_Adaptor::getProgressPercent (c.done, c.total), c.percent) << c.done << " of " << c.total;
}

//==============================================================================
namespace
{
    // Each row names the double's mode and settings and a part of the expected error message. In
    // "endless redirects" the address leads back to itself, so only a limit on the number of
    // redirects ends it. In "redirect to an error" the redirect itself is allowed and followed, so
    // the message is that of the final reply, 404.
    const tw::test::WebDouble::FailureCase failureCases[] = {
        { "error page",                 "status",   { { "status", 404 }, { "body", "<html>Not Found</html>" } }, "HTTP status 404" },
        { "server error",               "status",   { { "status", 500 } },                                       "HTTP status 500" },
        { "connection dropped",         "drop",     {},                                                          "No connection" },
        { "cut short of its length",    "normal",   { { "truncate_at", 100000 } },                               "broke off" },
        { "chunks cut short",           "normal",   { { "transfer", "chunked" }, { "truncate_at", 100000 } },     "broke off" },
        { "redirect to a local file",   "redirect", { { "location", "file:///etc/passwd" } },                   "Refused a redirect" },
        { "redirect to another scheme", "redirect", { { "location", "ftp://127.0.0.1/big.bin" } },              "Refused a redirect" },
        { "redirect without a target",  "redirect", { { "location", "" } },                                      "Refused a redirect" },
        { "endless redirects",          "redirect", { { "location", "{base}media/big.bin" } },                  "redirects" },
        { "redirect to an error",       "redirect", { { "location", "/media/missing.bin" } },                   "HTTP status 404" },
    };
}

TEST_F (Downloads, AFailedDownloadLeavesNoFileIsReportedAndIsRetriedLater)
{
    const auto url = endpoint ("media/big.bin");
    const auto file = getLocalFileForUrl (url);

    for (const auto& c : failureCases)
    {
        SCOPED_TRACE (c.name);
        // Clears the behaviour set for the row before, so that settings such as truncate_at do not
        // carry over.
        ASSERT_TRUE (service->reset());
        ASSERT_TRUE (service->setBehaviour ("media/big.bin", c.mode, c.settings));

        adaptor->downloadIfMissing (url);
        const auto failed = waitForDownloadOf (file);

        ASSERT_FALSE (failed.url.isEmpty()) << "a failed download must be reported";
        EXPECT_TRUE (failed.failed());
        EXPECT_TRUE (failed.getErrorMessage().contains (c.messagePart)) << failed.getErrorMessage();
        // A failed record names its target file as well, so the failure can be matched to the
        // download that was asked for.
        EXPECT_EQ (failed.text, file.getFullPathName());
        EXPECT_EQ (userFiles(), juce::String()) << "no file, whole or partial, after a failure";
        // Without this, the wait inside expectBigFileArrives would pick up the failed record and
        // report a failure again.
        adaptor->removeResponse (failed);

        // The next request fetches it again, and this time it arrives.
        ASSERT_TRUE (service->setBehaviour ("media/big.bin", "normal"));
        expectBigFileArrives (url, file);
    }
}

TEST_F (Downloads, RedirectsWithinTheWebAreFollowed)
{
    // An absolute address, a path from the root and a path relative to the redirecting address.
    // From media/moved/ the last one, big.bin, leads to media/moved/big.bin.
    for (const auto* location : { "{base}media/big.bin", "/media/big.bin", "big.bin" })
    {
        SCOPED_TRACE (location);
        // The same target serves for each round, because expectBigFileArrives deletes the file and
        // its record.
        const auto target = tempRoot.getChildFile ("moved.bin");
        ASSERT_TRUE (service->setBehaviour ("media/moved/", "redirect", { { "status", 301 }, { "location", location } }));
        // Needed for the relative address only: it sends media/moved/big.bin on to the real file,
        // so that round follows two redirects in a row.
        ASSERT_TRUE (service->setBehaviour ("media/moved/big.bin", "redirect", { { "location", "/media/big.bin" } }));

        expectBigFileArrives (endpoint ("media/moved/"), target);
    }
}

TEST_F (Downloads, FailsWhenTheServiceIsGone)
{
    const auto url = endpoint ("media/big.bin");
    const auto file = getLocalFileForUrl (url);
    service->stop();

    adaptor->downloadIfMissing (url);
    const auto record = waitForDownloadOf (file);
    EXPECT_TRUE (record.failed());
    // A service that cannot be reached gives the same message as a connection dropped before the
    // reply.
    EXPECT_TRUE (record.getErrorMessage().contains ("No connection")) << record.getErrorMessage();
    EXPECT_FALSE (file.exists());
}

TEST_F (Downloads, AnEleventhConcurrentDownloadIsRefusedAndCanBeAskedForLater)
{
    // Holds back each reply for 3 s, so that the first ten are still running when the eleventh is
    // asked for.
    ASSERT_TRUE (service->setBehaviour ("media/big.bin", "normal", { { "delay_ms", 3000 } }));
    const auto folder = tempRoot.getChildFile ("many");

    // Each download needs a target of its own, since a second one into the same file would be
    // taken for a repeat. The parameter n keeps the addresses apart as well.
    for (int i = 0; i < API_Adaptor::maxDownloadTasks; ++i)
        adaptor->downloadToFile (endpoint ("media/big.bin").withParameter ("n", juce::String (i)),
                                 folder.getChildFile (juce::String (i) + ".bin"));

    // Shows that the downloads run side by side. One after another, the tenth would start only
    // after nine delays of 3 s, that is 27 s, well past this limit of 5 s.
    ASSERT_TRUE (service->waitForRequests (API_Adaptor::maxDownloadTasks, 5000, "media/big.bin"));
    EXPECT_EQ (numTasks(), API_Adaptor::maxDownloadTasks);

    const auto eleventh = folder.getChildFile ("10.bin");
    adaptor->downloadToFile (endpoint ("media/big.bin").withParameter ("n", "10"), eleventh);
    // A refusal is reported through a record, like any other failure, but sends no request: the
    // count below stays at the maximum.
    const auto refused = waitForDownloadOf (eleventh, 2000);
    EXPECT_TRUE (refused.failed());
    EXPECT_TRUE (refused.getErrorMessage().contains ("Too many downloads")) << refused.getErrorMessage();
    EXPECT_EQ (requestsOf ("media/big.bin"), API_Adaptor::maxDownloadTasks);
    EXPECT_TRUE (adaptor->isDownloading ({}));

    // Once the ten have ended, the eleventh takes an ended one's place.
    ASSERT_TRUE (pumpUntil ([&] { return ! adaptor->isDownloading ({}); }, 10000));
    // The refusal is recorded under the file that is about to be waited for, so it has to go
    // before the second attempt.
    adaptor->removeResponse (refused);
    adaptor->downloadToFile (endpoint ("media/big.bin").withParameter ("n", "10"), eleventh);
    const auto later = waitForDownloadOf (eleventh, 10000);
    EXPECT_FALSE (later.failed()) << later.getErrorMessage();
    // Still ten tasks although eleven downloads were made: the array does not grow past its limit,
    // as the new task replaced one that had ended.
    EXPECT_EQ (numTasks(), API_Adaptor::maxDownloadTasks);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), API_Adaptor::maxDownloadTasks + 1);
}

TEST_F (Downloads, DestroyingTheAdaptorCancelsItsDownloadsAndLeavesNoPartialFiles)
{
    ASSERT_TRUE (service->setBehaviour ("media/big.bin", "normal", { { "trickle_bytes", 4096 }, { "trickle_ms", 100 } }));

    for (int i = 0; i < 3; ++i)
        adaptor->downloadToFile (endpoint ("media/big.bin").withParameter ("n", juce::String (i)),
                                 tempRoot.getChildFile ("slow/" + juce::String (i) + ".bin"));

    // The tasks have to exist, to have reached the double and to have had time to receive some
    // data before the adaptor goes. Otherwise there would be nothing to cancel and no partial file
    // to clear away.
    ASSERT_TRUE (pumpUntil ([&] { return numTasks() == 3; }, 5000));
    ASSERT_TRUE (service->waitForRequests (3, 5000));
    pumpFor (200);

    // Each download would take seconds to finish: had the destructor waited for them, their
    // files would be there.
    adaptor.reset();
    EXPECT_EQ (userFiles(), juce::String());
}

TEST_F (Downloads, HostileLinksFromTheServiceDownloadNothing)
{
    const auto info = adaptor->getResponse (endpoint ("audioclip/get_audio_info/").withParameter ("id", "666"), true);
    ASSERT_FALSE (info.failed()) << info.getErrorMessage();
    // Makes sure that the reply really holds a link with "..", written here as %2e%2e. With
    // ordinary links the test would not cover paths that climb out of the downloads folder.
    ASSERT_TRUE (info.response["download_link"].toString().contains ("%2e%2e"));

    // Each link is tried through both calls that take one: downloadIfMissing with the parsed URL
    // and downloadFromAddress with the raw text.
    for (const auto* key : { "download_link", "preview_link", "image_link" })
    {
        const auto link = info.response[key].toString();
        adaptor->downloadIfMissing (parseWebLink (link));
        adaptor->downloadFromAddress (link);
    }

    adaptor->downloadIfMissing (endpoint ("presets/download_preset/").withParameter ("product_name", "Compressor")
                                                                      .withParameter ("preset_name", info.response["name"].toString()));
    // The product name becomes a folder below Presets, so "../.." would climb out of it if it were
    // used as it stands.
    adaptor->downloadIfMissing (endpoint ("presets/download_preset/").withParameter ("product_name", "../..")
                                                                      .withParameter ("preset_name", "Gentle Glue"));

    // Addresses that are no web links are neither fetched nor opened.
    for (const auto* address : { "file:///etc/passwd", "ftp://127.0.0.1/x.wav", "media/clips/dusty_break_92.wav" })
        adaptor->downloadFromAddress (address);

    // Here the target is an ordinary one and the source is a local file, which must not be copied
    // either.
    adaptor->downloadToFile (juce::URL ("file:///etc/hostname"), tempRoot.getChildFile ("hostname"));

    // Gives anything that was started by mistake time to show up as a request, a task or a file.
    pumpFor (500);
    EXPECT_EQ (service->getRequests().size(), 1) << "only the request for the links";
    EXPECT_FALSE (adaptor->isDownloading ({}));
    EXPECT_EQ (numTasks(), 0);
    EXPECT_EQ (userFiles(), juce::String());
}

TEST_F (Downloads, DownloadFromAddressAbandonsTheFetchInFlight)
{
    // The reply is held back for 20 s, so the fetch is certain to be under way when the download
    // is asked for.
    ASSERT_TRUE (service->setBehaviour ("presets/get_presets/", "normal", { { "delay_ms", 20000 } }));
    adaptor->enqueueRequest (endpoint ("presets/get_presets/"), API_Adaptor::fetchRequest, {});
    // The fetch has to have reached the double first. Otherwise it would merely be waiting in the
    // queue, and not be a fetch in flight.
    ASSERT_TRUE (service->waitForRequests (1, 3000));

    const auto address = service->getBaseUrl() + "media/images/user_12.png";
    const auto file = getLocalFileForUrl (juce::URL (address));
    adaptor->downloadFromAddress (address);

    const auto record = waitForDownloadOf (file, 5000);
    EXPECT_FALSE (record.failed()) << record.getErrorMessage();
    EXPECT_TRUE (holdsServedFile (file, "media/images/user_12.png"));
    EXPECT_TRUE (adaptor->getCachedResponse (endpoint ("presets/get_presets/")).url.isEmpty())
        << "the abandoned fetch leaves no reply";
}
