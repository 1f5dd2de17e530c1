/*
 * Checks what a processor does with the store record of its current asset: which link, file and id
 * it reads from it, how replies of the store service change it, and how ownership spreads between
 * preset and library. A test typically sets a record with setAsset, calls one processor method,
 * then compares the record as text from propertiesOf and the requests the service double has seen.
 * Replies may arrive through the message loop, so tests pump it before looking at such a result.
 * Where requests are counted per case, the double is reset first. The last test runs the writers
 * on a worker thread while another thread saves the state.
 */
#include <gtest/gtest.h>
#include <thread>
#include "StoreProcessor.h"
#include "support/LogCapture.h"
#include "browser/LibraryManager.h"
#include "core/GlobalConstants.h"
#include "framework/PresetFiles.h"
#include "web/ServiceLinks.h"

using tw::test::propertiesOf;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::StoreProcessor;

namespace
{
    // Links are built from the double's own base URL, so that whatever the processor fetches can
    // be found again in the double's request list.
    class CurrentAssetTest : public tw::test::StoreTest
    {
    protected:
        juce::String link (const juce::String& path) const   { return service->getBaseUrl() + path; }

        /** Waits until the double has answered count requests of path. */
        bool answered (int count, const juce::String& path)
        {
            return service->waitForRequests (count, 5000, path, true);
        }
    };
}

//==============================================================================
TEST_F (CurrentAssetTest, TheIdAndTheFirstWebLinkInOrderOfPreference)
{
    StoreProcessor p;

    // An empty expected means that the record offers no usable link.
    struct Case { const char* name; juce::NamedValueSet asset; juce::String expected; };

    const auto download = link ("media/clips/dusty_break_92.wav");
    const auto audio = link ("media/Tape%20Pad%20C.wav");
    const auto preview = link ("media/previews/tape_pad_c_p.mp3");

    // The first rows add one better link at a time: audio beats preview, download beats both. The
    // later rows show that an unusable value is skipped and does not end the search: an empty or
    // file: download link falls through to the preview, while a script or a number on its own
    // leaves nothing.
    const Case cases[] =
    {
        { "no record", {}, {} },
        { "a preview only", { { "preview_link", preview } }, preview },
        { "audio before preview", { { "preview_link", preview }, { "audio_link", audio } }, audio },
        { "download before both", { { "preview_link", preview }, { "audio_link", audio }, { "download_link", download } }, download },
        { "an empty download link (content not bought) is none", { { "download_link", "" }, { "preview_link", preview } }, preview },
        { "a local file is never a link", { { "download_link", "file:///etc/passwd" }, { "preview_link", preview } }, preview },
        { "nor a script", { { "download_link", "javascript:alert(1)" } }, {} },
        { "nor a number", { { "audio_link", 12 } }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        p.setAsset (c.asset);
        EXPECT_EQ (p.getAssetLinks().toString (true), c.expected);
        // The file is derived from the chosen link. Without a link it must be an empty string, not
        // the path of some default file.
        EXPECT_EQ (p.getCurrentAssetFile(),
                   c.expected.isEmpty() ? juce::String() : getLocalFileForUrl (juce::URL (c.expected)).getFullPathName());

        // The added slash matters: without it a sibling folder whose name merely begins like the
        // downloads folder would pass as well.
        if (c.expected.isNotEmpty())
            EXPECT_TRUE (p.getCurrentAssetFile().startsWith (AppFolders::get().downloadsFolder.getFullPathName() + "/"));
    }

    // Asking for the links can itself start a refresh, as the next test shows, so this makes sure
    // that none of the rows above did.
    EXPECT_TRUE (service->getRequests ("audioclip/get_audio_info/").isEmpty()) << "none of these is a clip of the store";

    struct IdCase { juce::var id; int expected; };

    // Only a whole number that fits an int counts as an id, given as a number or as text;
    // everything else reads as -1. The value 1 << 40 is 1099511627776, whose low 32 bits are all
    // 0, so a plain cast would turn it into id 0. "12abc" must not be read as its leading 12.
    for (const auto& c : { IdCase { {}, -1 }, IdCase { 12, 12 }, IdCase { "12", 12 }, IdCase { -1, -1 },
                           IdCase { 1.0e300, -1 }, IdCase { (juce::int64) 1 << 40, -1 }, IdCase { "12abc", -1 } })
    {
        SCOPED_TRACE (c.id.toString());
        // For the void case the record gets no id property at all, instead of an id property
        // holding nothing.
        p.setAsset (c.id.isVoid() ? juce::NamedValueSet() : juce::NamedValueSet { { "id", c.id } });
        EXPECT_EQ (p.getCurrentAssetId(), c.expected);
    }

    // Without any record, asking makes an empty one.
    p.resetTrees();
    EXPECT_EQ (p.getCurrentAssetId(), -1);
    EXPECT_TRUE (p.getMeta().getChildWithName ("asset").isValid());
}

TEST_F (CurrentAssetTest, AClipOfTheStoreIsRefreshedWhenItsLinkIsAskedForAndKeptMeanwhile)
{
    StoreProcessor p;
    // A link of this kind makes getAssetLinks ask the service for the clip's details, which the
    // media links of the test above do not.
    const auto clip = link ("audio-market/packs/12/clip.mp3");
    p.setAsset ({ { "id", 301 }, { "owned", true }, { "download_link", clip }, { "name", "Dusty Break 92" } });
    const auto before = propertiesOf (p.getCurrentAsset());

    // The old link is returned at once; the call does not wait for the refresh it starts.
    EXPECT_EQ (p.getAssetLinks().toString (true), clip);

    // The record is the same while the request is under way.
    EXPECT_EQ (propertiesOf (p.getCurrentAsset()), before);
    ASSERT_TRUE (answered (1, "audioclip/get_audio_info/"));

    // The reply, taken in by the web replies, refreshes the record and asks nothing more.
    EXPECT_TRUE (pumpUntil ([&] { return p.getCurrentAsset()["download_link"].toString().contains ("media/clips"); }));
    // Leaves time for a second request to show up before they are counted. The refreshed record
    // holds a media/clips link, which must not start another round.
    pumpFor (200);
    EXPECT_EQ (requestsOf ("audioclip/get_audio_info/"), juce::StringArray ({ "id=301" }));
    EXPECT_TRUE ((bool) p.getCurrentAsset()["owned"]);
}

//==============================================================================
TEST_F (CurrentAssetTest, RepliesFillTheRecordOfTheirOwnAssetAndOwnershipOnlyComes)
{
    const auto clipLink = link ("media/clips/dusty_break_92.wav");
    // The place on disk that belongs to the clip's link. Whether a file exists here decides if a
    // reply leads to a download.
    const auto clipFile = getLocalFileForUrl (juce::URL (clipLink));

    struct Case
    {
        const char* name;
        juce::NamedValueSet record, reply;
        // Null stands for a text that is put together in the loop, because it contains the
        // double's base URL.
        const char* expected;
        bool downloads;
    };

    // A reply needs a valid id, and the record must have the same id or none. The text "301" and
    // the number 301 count as equal. Ownership can be gained but not lost: false leaves an owned
    // record owned, while a true value sets the flag even if the reply spells it "Owned".
    const Case cases[] =
    {
        { "a reply without id", { { "id", 301 } }, { { "name", "X" } }, "id=301", false },
        { "a reply with id -1", {}, { { "id", -1 }, { "name", "X" } }, "", false },
        { "a reply with an id that is no number", {}, { { "id", "abc" }, { "name", "X" } }, "", false },
        { "a reply for another asset", { { "id", 5 } }, { { "id", 6 }, { "name", "X" } }, "id=5", false },
        { "a record without id takes any", {}, { { "id", 301 }, { "name", "Dusty" }, { "owned", false }, { "download_link", clipLink } },
          nullptr, true },
        { "owned stays owned", { { "id", 301 }, { "owned", true } }, { { "id", 301 }, { "owned", false }, { "name", "Dusty" } },
          "id=301 name=Dusty owned=1", false },
        { "owned comes, in any spelling", { { "id", "301" }, { "owned", false } }, { { "id", 301 }, { "Owned", 1 } },
          "id=301 owned=1", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A file left by an earlier case would keep this one from downloading.
        clipFile.deleteFile();
        ASSERT_TRUE (service->reset());

        StoreProcessor p;
        p.setAsset (c.record);
        pumpFor (30);   // the new record's own change message
        tw::test::ChangeMessageCounter messages (p);

        juce::ValueTree reply ("response");

        for (const auto& property : c.reply)
            reply.setProperty (property.name, property.value, nullptr);

        // Comparing with this snapshot tells further down whether the reply was taken in, and so
        // whether a change message is due.
        const auto before = propertiesOf (p.getCurrentAsset());
        p.updateAssetOwnership (reply);

        // The reply said owned is false, yet the text has no owned entry: an absent flag already
        // reads as false, so nothing is stored for it.
        if (c.expected == nullptr)
            EXPECT_EQ (propertiesOf (p.getCurrentAsset()), "download_link=" + clipLink + " id=301 name=Dusty");
        else
            EXPECT_EQ (propertiesOf (p.getCurrentAsset()), juce::String (c.expected));

        // A reply taken in is announced; one left alone is not.
        if (propertiesOf (p.getCurrentAsset()) != before)
            EXPECT_TRUE (pumpUntil ([&] { return messages.messages > 0; }));
        else
            EXPECT_EQ ((pumpFor (50), messages.messages), 0);

        if (c.downloads)
        {
            // The asset's file was not on disk: the record's link is fetched into its place.
            ASSERT_TRUE (pumpUntil ([&] { return clipFile.existsAsFile() && ! p.apiAdaptor->isDownloading ({}); }));
            // The wait above also asked that no download be running, so this is the size of the
            // finished file.
            EXPECT_EQ (clipFile.getSize(), (juce::int64) service->getServedFile ("media/clips/dusty_break_92.wav").getSize());

            // Once there, another reply fetches nothing.
            p.updateAssetOwnership (reply);
            pumpFor (300);
            // The list still holds the first download, so one entry means that the second reply
            // added none.
            EXPECT_EQ (service->getRequests ("media/clips/dusty_break_92.wav").size(), 1);
        }
        else
        {
            // A request started by mistake would be sent in the background; the pause lets it
            // reach the double before the list is checked.
            pumpFor (50);
            EXPECT_TRUE (service->getRequests().isEmpty());
        }
    }
}

//==============================================================================
TEST_F (CurrentAssetTest, ASampleBankIsLookedUpByItsFileNameWhenThePresetHasNoAsset)
{
    struct Case { const char* bank; const char* request; const char* expected; };

    // The bank name gets "_sample.flac" appended to form the file name asked for. An unknown bank
    // leaves the record empty, and without a bank name nothing is asked at all.
    for (const auto& c : { Case { "dusty_break_92", "filename=dusty_break_92_sample.flac", "id=301 name=Dusty Break 92 owned=1" },
                           Case { "Strings", "filename=Strings_sample.flac", "" },   // the store knows none (404)
                           Case { "", nullptr, "" } })
    {
        SCOPED_TRACE (c.bank);
        ASSERT_TRUE (service->reset());
        StoreProcessor p;

        if (juce::String (c.bank).isNotEmpty())
            p.getMeta().setProperty ("SampleBankName", c.bank, nullptr);

        // Although false is passed, a lookup by file name is complete on return: the record is
        // checked right away without pumping. The refresh by id in the next test behaves
        // differently with the same argument.
        p.updateSampleBank (false);

        EXPECT_EQ (requestsOf ("audioclip/get_audio_info/"),
                   c.request == nullptr ? juce::StringArray() : juce::StringArray (c.request));
        EXPECT_EQ (propertiesOf (p.getCurrentAsset()), juce::String (c.expected));
    }
}

TEST_F (CurrentAssetTest, ARefreshByIdKeepsTheRecordUntilItsOwnReplyArrives)
{
    // While logged in, the request for details carries the account's e-mail next to the id, as the
    // expected query below shows.
    logInAs ("ada@example.test");

    // The service sends no "note" and knows the clip by a longer name. After a refresh the note
    // must survive and the name must change, which shows that a reply is merged into the record
    // and does not replace it.
    const juce::NamedValueSet record { { "id", 301 }, { "owned", true }, { "name", "Dusty" }, { "note", "kept" } };

    // A reply for the asset refreshes it; nothing else does, and the record is never emptied.
    struct Case { const char* name; const char* mode; juce::NamedValueSet settings; bool refreshed; };

    // The refusal carries the matching id 301, so a fitting id alone is not enough for a reply to
    // be taken in.
    const Case cases[] =
    {
        { "its reply", "normal", {}, true },
        { "an error status", "status", { { "status", 500 }, { "body", "<html>down</html>" } }, false },
        { "the service's refusal", "raw", { { "body", "{\"error_message\": \"No such clip\", \"id\": 301}" } }, false },
        { "no reply", "drop", {}, false },
        { "a reply cut off", "truncate", { { "body", "{\"id\": 301, \"name\": \"Cut" } }, false },
        { "not JSON", "malformed", {}, false },
        { "a reply for another asset", "raw", { { "body", "{\"id\": 999, \"name\": \"Other\", \"owned\": true}" } }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());

        // "truncate" is a mode of this table only; it becomes a raw body with a cut-off point. The
        // first ten characters of that body are {"id": 301, an object that is never closed, so it
        // must not be taken for a usable reply although the id is readable.
        if (juce::String (c.mode) == "truncate")
        {
            auto settings = c.settings;
            settings.set ("truncate_at", 10);
            ASSERT_TRUE (service->setBehaviour ("audioclip/get_audio_info/", "raw", settings));
        }
        else
        {
            ASSERT_TRUE (service->setBehaviour ("audioclip/get_audio_info/", c.mode, c.settings));
        }

        StoreProcessor p;
        // The preset is saved and found again under this name further down.
        p.getMeta().setProperty ("name", "Dusty Preset", nullptr);
        p.setAsset (record);
        const auto before = propertiesOf (p.getCurrentAsset());

        // With true the call returns only when the request has ended, well or badly, so the record
        // can be checked without pumping.
        p.updateSampleBank (true);

        EXPECT_EQ (requestsOf ("audioclip/get_audio_info/"), juce::StringArray ({ "id=301&email=ada@example.test" }));

        if (c.refreshed)
            EXPECT_EQ (propertiesOf (p.getCurrentAsset()),
                       "download_link=" + link ("media/clips/dusty_break_92.wav") + " id=301 name=Dusty Break 92 note=kept owned=1 "
                       "preview_link=" + link ("media/previews/dusty_break_92_p.mp3"));
        else
            EXPECT_EQ (propertiesOf (p.getCurrentAsset()), before);

        // A preset saved now carries its asset, whatever became of the refresh.
        ASSERT_TRUE (p.savePresetFile());
        juce::String problem;
        const auto saved = PresetFiles::readPresetFile (p.findPresetFile ("Dusty Preset"), problem);
        EXPECT_EQ (saved.getChildWithName ("asset")["id"].toString(), "301") << problem;
    }

    // Without waiting, the record stays as it is until the web replies take the reply in.
    ASSERT_TRUE (service->reset());
    // The delay leaves a gap between request and reply in which the unchanged record can be seen.
    ASSERT_TRUE (service->setBehaviour ("audioclip/get_audio_info/", "normal", { { "delay_ms", 300 } }));
    StoreProcessor p;
    p.setAsset (record);
    const auto before = propertiesOf (p.getCurrentAsset());
    p.updateSampleBank (false);
    EXPECT_EQ (propertiesOf (p.getCurrentAsset()), before);
    // The record set above has no preview_link, so its appearance marks the moment the reply was
    // merged.
    EXPECT_TRUE (pumpUntil ([&] { return p.getCurrentAsset().hasProperty ("preview_link"); }));
    EXPECT_EQ (propertiesOf (p.getCurrentAsset()),
               "download_link=" + link ("media/clips/dusty_break_92.wav") + " id=301 name=Dusty Break 92 note=kept owned=1 "
               "preview_link=" + link ("media/previews/dusty_break_92_p.mp3"));
}

//==============================================================================
TEST_F (CurrentAssetTest, TheOwnershipSettersWriteOnlyAChange)
{
    StoreProcessor p;

    tw::test::PropertyChangeCounter metaChanges (p.getMeta());
    p.setOwned (true);
    p.setOwned (true);
    // Two calls with the same value leave one entry: the second finds the flag already set and
    // writes nothing.
    EXPECT_EQ (metaChanges.changes, juce::StringArray ({ "owned" }));
    EXPECT_TRUE ((bool) p.getMeta()["owned"]);

    // Absent reads as false: clearing an absent flag writes nothing either.
    p.setPresetOwned (false);
    EXPECT_FALSE (p.getCurrentAsset().hasProperty ("owned"));

    tw::test::PropertyChangeCounter assetChanges (p.getCurrentAsset());
    p.setPresetOwned (true);
    p.setPresetOwned (true);
    p.setPresetOwned (false);
    // Three calls, two writes: absent to true, true again without a write, then true to false. A
    // flag that is already there is set to false, not removed.
    EXPECT_EQ (assetChanges.changes, juce::StringArray ({ "owned", "owned" }));
    EXPECT_FALSE ((bool) p.getCurrentAsset()["owned"]);

    p.setOwned (false);
    // One entry more than before. The setPresetOwned calls in between are not in this list, as
    // that flag lives in the asset record and not in the preset's own properties.
    EXPECT_EQ (metaChanges.changes, juce::StringArray ({ "owned", "owned" }));
}

TEST_F (CurrentAssetTest, EitherSideThatOwnsTheAssetMakesBothOwnIt)
{
    auto* library = shared->getLibraryManager();

    struct Case { const char* name; int id; bool presetOwned, libraryOwned, result; };

    // Each case has its own id because the library is shared by the whole test and keeps the flags
    // of earlier cases.
    for (const auto& c : { Case { "only the library", 302, false, true, true },
                           Case { "only the preset", 301, true, false, true },
                           Case { "both", 304, true, true, true },
                           Case { "neither", 303, false, false, false } })
    {
        SCOPED_TRACE (c.name);
        StoreProcessor p;
        p.setAsset ({ { "id", c.id } });

        if (c.presetOwned)
            p.setPresetOwned (true);

        if (c.libraryOwned)
            library->setClipOwned (c.id);

        // This call has to come before the checks below: it combines both flags and writes the
        // result to whichever side lacked it.
        EXPECT_EQ (p.checkPresetOwned(), c.result);
        EXPECT_EQ ((bool) p.getCurrentAsset().getProperty ("owned", false), c.result);
        // In the "neither" case no flag is written, not even false, so the property stays absent
        // here and in the library.
        EXPECT_EQ (p.getCurrentAsset().hasProperty ("owned"), c.presetOwned || c.result);
        EXPECT_EQ (library->isClipOwned (c.id), c.result);
        EXPECT_EQ (library->getClip (c.id).hasProperty ("owned"), c.libraryOwned || c.result);
    }

    // Each clip the library did not know became a placeholder whose details were asked for once.
    ASSERT_TRUE (service->waitForRequests (4, 5000, "audioclip/get_audio_info/", true));
    pumpFor (100);
    // The ids appear in the order of the cases, one request each, although every case asks the
    // library several times.
    EXPECT_EQ (requestsOf ("audioclip/get_audio_info/"), juce::StringArray ({ "id=302", "id=301", "id=304", "id=303" }));
    EXPECT_EQ (library->getClip (302)["id"].toString(), "302");

    // A preset without a store asset is the user's own; the library is not asked.
    StoreProcessor own;
    // Ownership is only the answer here; as the checks below show, no flag is stored for it.
    EXPECT_TRUE (own.checkPresetOwned());
    EXPECT_TRUE (own.getMeta().getChildWithName ("asset").isValid());
    EXPECT_FALSE (own.getMeta().hasProperty ("owned"));
    EXPECT_FALSE (own.getCurrentAsset().hasProperty ("owned"));
    pumpFor (100);
    EXPECT_EQ (service->getRequests ("audioclip/get_audio_info/").size(), 4);
}

//==============================================================================
// Run under ThreadSanitizer too: the flags and the record are written on a worker thread (as
// the load/save thread and the maintenance jobs do) while the host saves the state on its own.
TEST_F (CurrentAssetTest, FlagsAndRecordChangeWhileTheHostSaves)
{
    StoreProcessor p;
    p.setAsset ({ { "id", 301 } });

    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 };

    std::thread host ([&]
    {
        while (! stop.load())
        {
            juce::MemoryBlock blob;
            p.getStateInformation (blob);
            ++saves;
        }
    });

    std::thread worker ([&]
    {
        // The flags are switched back and forth on purpose: setOwned alternates, and the record's
        // own flag is cleared up to round 99 and set from round 100 on. From then on
        // checkPresetOwned passes ownership to the library, where it stays.
        for (int round = 0; round < 200; ++round)
        {
            juce::ValueTree reply ("response");
            reply.setProperty ("id", 301, nullptr);
            reply.setProperty ("name", "Round " + juce::String (round), nullptr);
            reply.setProperty ("owned", round == 150, nullptr);
            p.updateAssetOwnership (reply);
            p.setOwned (round % 2 == 0);
            p.setPresetOwned (round >= 100);
            p.checkPresetOwned();
        }
    });

    // The worker is joined before stop is set, so the host thread keeps saving until the last
    // write is done.
    worker.join();
    stop = true;
    host.join();

    EXPECT_GT (saves.load(), 0);
    // Round 199 writes the last name, and setPresetOwned (true) leaves the flag set. The reply's
    // false in that round does not clear it.
    EXPECT_EQ (propertiesOf (p.getCurrentAsset()), "id=301 name=Round 199 owned=1");
    EXPECT_TRUE (shared->getLibraryManager()->isClipOwned (301));

    // The last save holds the record as it is.
    juce::MemoryBlock blob;
    // Both threads have ended, so this save cannot overlap a write and must match the record
    // exactly.
    p.getStateInformation (blob);
    const auto saved = juce::ValueTree::readFromData (blob.getData(), blob.getSize());
    EXPECT_EQ (propertiesOf (saved.getChildWithName ("asset")), "id=301 name=Round 199 owned=1");
}
