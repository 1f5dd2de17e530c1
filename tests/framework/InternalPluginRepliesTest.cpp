/*
 * Exercises how a processor takes in the web replies waiting in its client's cache, and the path
 * splitting that yields a downloaded file's name. A test puts replies into the cache, calls
 * handleApiResults and then looks at the shared account data, the processor's pack and preset
 * trees and the calls its hooks recorded. The walk goes from the newest reply to the oldest, so
 * the order of injection decides which value is left at the end. A new processor's own start-up
 * requests have to be answered first, or their replies would mix with the injected ones.
 */
#include <gtest/gtest.h>
#include "StoreProcessor.h"
#include "support/LogCapture.h"
#include "support/SharedDataTest.h"
#include "support/TempDataRoots.h"
#include "core/GlobalConstants.h"
#include "core/PathParts.h"

using tw::test::propertiesOf;
using tw::test::pumpUntil;
using tw::test::StoreProcessor;

namespace
{
    /** Records what reaches the hooks. */
    class ReplyProcessor : public StoreProcessor
    {
    public:
        // Joins the text after the last slash with the path segment before it.
        // ".../clips/purchase" is recorded as "purchaseclips", while ".../presets/get_pack/" has
        // nothing after its last slash and is recorded as "get_pack".
        void apiResponseReceived (API_Response r) override  { received.add (r.url.toString (false).fromLastOccurrenceOf ("/", false, false)
                                                                             + r.url.toString (false).upToLastOccurrenceOf ("/", false, false)
                                                                                                      .fromLastOccurrenceOf ("/", false, false)); }
        // For a finished download the reply's text is the full path of the file, so this keeps
        // just the file name, such as "Warm Bus.fx".
        void apiFileDownloaded (API_Response r) override    { downloaded.add (PathParts::of (r.text).baseName + PathParts::of (r.text).extension); }
        // The call is recorded before it is passed on, so the base still does its work and the
        // tests can check the resulting trees as well as the calls.
        void setPresetOwned (bool owned) override           { presetOwnedCalls.add (owned ? "true" : "false"); InternalPlugin::setPresetOwned (owned); }
        void setOwned (bool owned) override                 { ownedCalls.add (owned ? "true" : "false"); StoreProcessor::setOwned (owned); }

        // Both values are normalised, from 0 to 1, and the processor needs at least two
        // parameters.
        void setValues (float a, float b)       { getParam (0)->setValueNotifyingHost (a); getParam (1)->setValueNotifyingHost (b); }
        std::vector<float> getValues()          { return { getParam (0)->getValue(), getParam (1)->getValue() }; }

        using InternalPlugin::packs;

        juce::StringArray received, downloaded, presetOwnedCalls, ownedCalls;
    };

    class RepliesTest : public tw::test::StoreTest
    {
    protected:
        // The folder name has to agree with the product_name in the preset texts below, because
        // imported files are looked for under it.
        static juce::File processorFolder()     { return AppFolders::get().presetsFolder.getChildFile ("Compressor"); }

        /** Puts a reply into p's cache as the web client stores one that arrived with this text. */
        void inject (ReplyProcessor& p, const juce::String& path, const juce::String& json)
        {
            // The reply goes straight to the client's handler on the calling thread, so it is
            // cached when this returns and no request is sent.
            p.apiAdaptor->handleResponse (endpoint (path), json);
        }

        int cached (ReplyProcessor& p)          { return p.apiAdaptor->responses.size(); }

        std::unique_ptr<ReplyProcessor> create()
        {
            auto p = std::make_unique<ReplyProcessor>();
            p->setTopLevelAndMarkLoaded();
            p->registerParameters();
            // EXPECT is used because a gtest ASSERT returns without a value and cannot stand in a
            // function that returns one.
            EXPECT_TRUE (p->waitUntilIdle());
            // What the processor asked for by itself at its start is answered and taken in.
            pumpUntil ([&] { return cached (*p) == 0 && ! p->apiAdaptor->isThreadRunning(); }, 3000);
            // The result of the wait above is not checked, so a processor whose start-up takes
            // longer than three seconds is still handed out.
            return p;
        }
    };
}

//==============================================================================
TEST (PathPartsTest, SplitsAtEitherSlash)
{
    struct Case { const char* path; const char* folder; const char* base; const char* extension; };

    // The last separator of either kind ends the folder, so "a\b/c.d\Name" splits before "Name",
    // and the dot in "c.d" belongs to the folder and starts no extension. Within the file name the
    // last dot counts: "Clip.tar.gz" gives "Clip.tar" and ".gz".
    for (const auto& c : { Case { "/home/u/Presets/Compressor/Warm Glue.fx", "/home/u/Presets/Compressor", "Warm Glue", ".fx" },
                           Case { "C:\\Presets\\Compressor\\Warm Glue.fx", "C:\\Presets\\Compressor", "Warm Glue", ".fx" },
                           Case { "a\\b/c.d\\Name", "a\\b/c.d", "Name", "" },
                           Case { "Clip.tar.gz", "", "Clip.tar", ".gz" },
                           Case { "", "", "", "" } })
    {
        const auto parts = PathParts::of (c.path);
        EXPECT_EQ (parts.folder, c.folder) << c.path;
        EXPECT_EQ (parts.baseName, c.base) << c.path;
        EXPECT_EQ (parts.extension, c.extension) << c.path;
    }
}

TEST_F (RepliesTest, EachReplyKindIsTakenInNewestFirstAndLeavesTheCache)
{
    auto p = create();
    // The id 55 is what the audio info and purchase replies below refer to, so they concern the
    // current asset.
    p->setAsset ({ { "id", 55 }, { "name", "Clip" } });
    tw::test::ScopedLogCapture log;

    inject (*p, "registration/get_user_info/", R"({"email":"a@b.c","name":"Ann","balance":5,"Groovestall":{"credit":1}})");
    inject (*p, "presets/get_pack/", R"({"name":"Drums"})");
    inject (*p, "audioclip/get_audio_info/", R"({"id":55,"owned":1,"audio_link":"http://127.0.0.1:1/x.wav"})");
    inject (*p, "clips/purchase", R"({"balance":12.75,"clip_id":55})");
    inject (*p, "presets/upload_preset/", R"([{"name":"Mine","product_name":"Compressor","id":900}])");
    inject (*p, "some/other/", R"({"balance":1})");

    // One call takes in the six replies. The purchase is met before the account reply and writes
    // 12.75, then the account reply, the oldest, overwrites it with 5.
    p->handleApiResults();

    EXPECT_EQ (cached (*p), 0);
    EXPECT_EQ (shared->userData["name"].toString(), "Ann");
    EXPECT_FALSE (shared->userData.getChildWithName ("Groovestall").isValid()) << "an account reply brings no children";
    EXPECT_EQ ((double) shared->userData["balance"], 5.0) << "the older account reply is applied after the newer purchase";

    auto drums = p->packs.getChildWithName ("Drums");
    ASSERT_TRUE (drums.isValid());
    // The reply carried no id, and the new entry gets -1 in its place.
    EXPECT_EQ (propertiesOf (drums), "id=-1 name=Drums");

    // A pack record with an id becomes a copy of the reply; one without keeps the rest.
    drums.setProperty ("stale", 1, nullptr).appendChild (juce::ValueTree ("old"), nullptr);
    inject (*p, "presets/get_pack/", R"({"id":7,"name":"Drums","price":3,"presets":[{"name":"P1"},{"name":"P2"}]})");
    p->handleApiResults();
    // The handle taken before this reply sees the new content, so the entry is refilled in place
    // and not swapped for another node. The "stale" property and the "old" child are gone.
    EXPECT_EQ (propertiesOf (drums), "id=7 name=Drums price=3");
    // The "presets" array becomes one child of the pack, with a child of its own for each of the
    // two presets.
    ASSERT_EQ (drums.getNumChildren(), 1);
    EXPECT_EQ (drums.getChild (0).getNumChildren(), 2);

    inject (*p, "presets/get_pack/", R"({"name":"Drums"})");
    p->handleApiResults();
    // The id falls back from 7 to -1, while the price from the earlier reply stays.
    EXPECT_EQ (propertiesOf (drums), "id=-1 name=Drums price=3");
    EXPECT_EQ (p->packs.getNumChildren(), 1);

    inject (*p, "presets/get_pack/", R"({"id":8})");
    p->handleApiResults();
    EXPECT_EQ (p->packs.getNumChildren(), 1) << "a pack without a name";

    EXPECT_TRUE ((bool) p->getCurrentAsset()["owned"]);
    // Two replies concern clip 55, the purchase and the audio info with its owned flag, yet the
    // hook is called once.
    EXPECT_EQ (p->presetOwnedCalls.joinIntoString (","), "true");
    EXPECT_TRUE (p->ownedCalls.isEmpty()) << "a clip is no preset";
    // The upload reply is an array, and the id of its record ends up in the list entry of the same
    // name.
    EXPECT_EQ (p->findPresetTree ("Mine")["id"].toString(), "900");
    EXPECT_TRUE (log.contains ("Preset Saved"));
    // Nine replies have been injected by now and the hook has heard of six, so being taken in does
    // not imply a call of apiResponseReceived.
    EXPECT_EQ (p->received.size(), 6) << p->received.joinIntoString (",");
}

TEST_F (RepliesTest, APurchaseKeepsTheCentsAndAPresetPurchaseOwnsThePreset)
{
    auto p = create();
    p->setAsset ({ { "id", 55 } });

    // The balance arrives as text here and has to be read like a number. Clip 54 is not the
    // current asset 55.
    inject (*p, "presets/purchase/", R"({"balance":"12.75","clip_id":54})");
    p->handleApiResults();

    // A conversion to a whole number on the way would leave 12.
    EXPECT_DOUBLE_EQ ((double) shared->userData["balance"], 12.75);
    EXPECT_TRUE (p->presetOwnedCalls.isEmpty()) << "another clip";
    EXPECT_EQ (p->ownedCalls.joinIntoString (","), "true");

    // Hostile values change nothing.
    for (const auto* body : { R"({"balance":"lots","clip_id":"55x"})", R"({"balance":1e999,"clip_id":[55]})", R"({"clip_id":-1})" })
    {
        // "55x" starts with the digits of the current asset, so a lenient conversion that stops at
        // the first other character would take it for 55. 1e999 is beyond the range of a double.
        inject (*p, "clips/purchase", body);
        p->handleApiResults();
        EXPECT_DOUBLE_EQ ((double) shared->userData["balance"], 12.75) << body;
        EXPECT_TRUE (p->presetOwnedCalls.isEmpty()) << body;
    }
}

TEST_F (RepliesTest, ErrorRepliesChangeNothing)
{
    auto p = create();
    p->setAsset ({ { "id", 55 } });
    // The error replies below carry a balance of 0, so a value other than 0 shows whether one of
    // them was applied.
    shared->userData.setProperty ("balance", 3.5, nullptr);
    const auto metaBefore = propertiesOf (p->getMeta());

    struct Case { const char* path; const char* body; };

    // Most bodies carry usable fields beside the error message, so a handler that read the fields
    // without looking for the error first would leave a trace.
    for (const auto& c : { Case { "presets/purchase/", R"({"error_message":"No credit","balance":0,"clip_id":55})" },
                           Case { "clips/purchase", R"({"error_message":"No","balance":0,"clip_id":55})" },
                           Case { "registration/get_user_info/", R"({"error_message":"x","email":"evil@x","name":"Eve"})" },
                           Case { "presets/get_pack/", R"({"error_message":"x","id":3,"name":"Drums"})" },
                           Case { "audioclip/get_audio_info/", R"({"error_message":"x","id":55,"owned":1})" },
                           Case { "presets/get_preset/", R"({"error_message":"x"})" },
                           Case { "presets/upload_preset/", R"({"error_message":"x"})" },
                           Case { "presets/get_pack/", "not json at all" } })
    {
        // A fresh capture per case keeps the log lines of one case out of the next.
        tw::test::ScopedLogCapture log;
        inject (*p, c.path, c.body);
        p->handleApiResults();

        // A refused reply is still removed, so it is not looked at again on the next call.
        EXPECT_EQ (cached (*p), 0) << c.path;
        EXPECT_DOUBLE_EQ ((double) shared->userData["balance"], 3.5) << c.path;
        EXPECT_FALSE (shared->userData.hasProperty ("name")) << c.path;
        EXPECT_EQ (p->packs.getNumChildren(), 0) << c.path;
        EXPECT_FALSE ((bool) p->getCurrentAsset()["owned"]) << c.path;
        EXPECT_EQ (propertiesOf (p->getMeta()), metaBefore) << c.path;
        EXPECT_TRUE (p->ownedCalls.isEmpty() && p->presetOwnedCalls.isEmpty() && p->received.isEmpty()) << c.path;
        EXPECT_FALSE (log.contains ("Preset Saved")) << c.path;
    }

    // An account reply without an e-mail is no account.
    inject (*p, "registration/get_user_info/", R"({"name":"Eve"})");
    p->handleApiResults();
    EXPECT_FALSE (shared->userData.hasProperty ("name"));
}

TEST_F (RepliesTest, APresetReplyWithoutAPresetAsksAgainAndHoldsUpOlderReplies)
{
    auto p = create();
    p->setAsset ({ { "id", 55 } });
    p->getMeta().setProperty ("name", "Gentle Glue", nullptr);
    p->getMeta().setProperty ("id", 12, nullptr);
    // Forgets the requests made so far, so the wait below can only be met by one sent after this
    // point.
    service->reset();

    inject (*p, "clips/purchase", R"({"balance":9,"clip_id":55})");
    // Injected last, the empty array is met first and ends the walk. The purchase behind it is not
    // reached, and its balance of 9 is not applied.
    inject (*p, "presets/get_preset/", "[]");
    p->handleApiResults();

    EXPECT_FALSE (p->getMeta().hasProperty ("id"));
    EXPECT_EQ (cached (*p), 2) << "the reply stays; the older one waits";
    EXPECT_FALSE (shared->userData.hasProperty ("balance"));
    EXPECT_TRUE (p->presetOwnedCalls.isEmpty());
    ASSERT_TRUE (service->waitForRequests (1, 5000, "presets/get_preset/"));
    EXPECT_TRUE (requestsOf ("presets/get_preset/")[0].contains ("Gentle Glue"));
}

TEST_F (RepliesTest, ExpiredRepliesGoBeforeTheWalkOnceTenAreCached)
{
    // The two counts lie on either side of the limit of ten.
    for (const int count : { 12, 9 })
    {
        auto p = create();
        // The account data is shared and outlives the processor of the previous round, so what
        // that round left has to go.
        shared->clearUserData();

        // The three oldest would each leave a trace.
        inject (*p, "presets/get_pack/", R"({"name":"Old"})");
        inject (*p, "registration/get_user_info/", R"({"email":"a@b.c"})");
        inject (*p, "clips/purchase", R"({"balance":4})");

        // Fills up to the wanted count with replies that change nothing checked here: nine of them
        // for 12, six for 9.
        for (int i = 3; i < count; ++i)
            inject (*p, "other/" + juce::String (i) + "/", "{}");

        {
            // The client's own thread may touch the array, so its size and times are handled under
            // its lock. The block ends before handleApiResults, so the lock is not held during the
            // walk.
            const juce::ScopedLock sl (p->apiAdaptor->responses.getLock());
            ASSERT_EQ (p->apiAdaptor->responses.size(), count);

            // The oldest replies stand at the front of the array. Their times are moved back to
            // one second past the lifetime, which spares the test the waiting.
            for (int i = 0; i < 3; ++i)
                p->apiAdaptor->responses.getReference (i).time -= (juce::uint32) (API_Adaptor::replyLifetimeMs + 1000);
        }

        p->handleApiResults();

        // With 12 cached the three expired replies are dropped unseen; with 9 they are applied
        // although they are just as old.
        const bool applied = count < 10;
        EXPECT_EQ (p->packs.getChildWithName ("Old").isValid(), applied) << count;
        EXPECT_EQ (shared->userData.hasProperty ("email"), applied) << count;
        EXPECT_EQ (shared->userData.hasProperty ("balance"), applied) << count;
        EXPECT_EQ (cached (*p), 0);
    }
}

TEST_F (RepliesTest, AFinishedDownloadIsImportedAndLoadedOnlyWhenItWasAskedFor)
{
    auto p = create();

    // Over HTTP: the preset is missing, so loading it downloads it, and the reply handler takes
    // the download in and goes on with the load.
    p->setValues (0.1f, 0.2f);
    // The served preset holds the values 0.1 and 0.2. The parameters are set to 0.5 afterwards, so
    // a load that goes through can be told from one that does not.
    juce::MemoryBlock state;
    p->getStateInformation (state);
    // The delay of 300 ms keeps the reply away long enough for the check made right after
    // loadPreset.
    ASSERT_TRUE (service->setBehaviour ("presets/download_preset/", "raw",
                                        { { "body", tw::test::handWrittenPresetText ("Warm Bus", state, "pack=\"Bus Glue\" product_name=\"Compressor\"") },
                                          { "delay_ms", 300 } }));
    p->setValues (0.5f, 0.5f);

    p->loadPreset ("Warm Bus");
    EXPECT_EQ (p->getValues(), (std::vector<float> { 0.5f, 0.5f })) << "nothing to load before the file is there";
    ASSERT_TRUE (pumpUntil ([&] { return p->getValues() == std::vector<float> { 0.1f, 0.2f }; }, 10000));
    ASSERT_TRUE (p->waitUntilIdle());
    EXPECT_EQ (p->getCurrentPresetName(), "Warm Bus");
    EXPECT_TRUE (p->findPresetFile ("Warm Bus").existsAsFile());
    EXPECT_EQ (p->downloaded.joinIntoString (","), "Warm Bus.fx");

    // A download nobody waits for is imported (its list entry), not loaded.
    p->downloaded.clear();
    // The file is put where the client would have saved it. That folder may not exist yet, so it
    // is created first.
    const auto slam = p->getPresetDownloadFile ("Slam");
    slam.getParentDirectory().createDirectory();
    slam.replaceWithText (tw::test::handWrittenPresetText ("Slam", {}, "pack=\"Bus Glue\" product_name=\"Compressor\""));
    p->apiAdaptor->handleResponse (juce::URL (slam), slam.getFullPathName());

    // A file that is no preset must stay where it is, and the hook still hears of it.
    const auto wav = processorFolder().getChildFile ("Clip.wav");
    wav.replaceWithText ("RIFF");
    p->apiAdaptor->handleResponse (juce::URL (wav), wav.getFullPathName());

    p->handleApiResults();

    EXPECT_EQ (p->getValues(), (std::vector<float> { 0.1f, 0.2f })) << "Slam was not asked for";
    EXPECT_EQ (p->getCurrentPresetName(), "Warm Bus");
    // findPresetTree makes an entry when there is none: the pack shows the import's.
    EXPECT_EQ (p->findPresetTree ("Slam")["pack"].toString(), "Bus Glue");
    // The import files the preset in a folder named after its pack, here "Bus Glue".
    EXPECT_TRUE (processorFolder().getChildFile ("Bus Glue/Slam.fx").existsAsFile());
    EXPECT_TRUE (wav.existsAsFile());
    // Sorting takes the order of the two replies out of the comparison.
    p->downloaded.sort (false);
    EXPECT_EQ (p->downloaded.joinIntoString (","), "Clip.wav,Slam.fx");

    // Both replies were taken in. (A request the processor made by itself, such as the store's
    // check for a newer "Warm Bus", may be answered meanwhile and wait for the next round.)
    const juce::ScopedLock sl (p->apiAdaptor->responses.getLock());

    for (const auto& reply : p->apiAdaptor->responses)
        EXPECT_TRUE (reply.text != slam.getFullPathName() && reply.text != wav.getFullPathName()) << reply.text;
}
