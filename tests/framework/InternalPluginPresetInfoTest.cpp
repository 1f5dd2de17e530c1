/*
 * Follows a preset record from the web store through the preset list to the file on disk. A record
 * handed to setPresetInfo is merged into its list entry; when it carries a newer version than the
 * entry's own, the preset file is downloaded to a separate place and then imported over the old
 * file. The tests check the merge table first, then the downloads against the local service
 * double: newer, failing, refused, malformed and concurrent ones, and last the request for the
 * current preset's record. Downloading and importing are two stages, so a test that looks at the
 * preset folder waits for the second one as well.
 */
#include <gtest/gtest.h>
#include <thread>
#include "StoreProcessor.h"
#include "support/LogCapture.h"
#include "support/MessagesShown.h"
#include "support/SharedDataTest.h"
#include "support/TempDataRoots.h"
#include "core/GlobalConstants.h"

using tw::test::bytesOf;
using tw::test::filesBelow;
using tw::test::propertiesOf;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::StoreProcessor;

namespace
{
    /** Records the downloads it would ask for instead of asking. */
    class MergeProcessor : public StoreProcessor
    {
    public:
        void requestPresetDownload (juce::String presetName) override   { downloadsAsked.add (presetName); }
        // Duplicates are kept, so a second request for the same preset would show when this is
        // compared with the expected list.
        juce::StringArray downloadsAsked;
    };

    // Values keep their type on the way in: a version may be the number 8.4 in one record and the
    // text "8.2" in another, and the merge has to cope with both.
    juce::ValueTree treeOf (const juce::Identifier& type, const juce::NamedValueSet& properties)
    {
        juce::ValueTree tree (type);

        for (const auto& p : properties)
            tree.setProperty (p.name, p.value, nullptr);

        return tree;
    }

    // Adds the preset folder, old presets written by hand and two different waits to the store
    // fixture. waitForDownloadToEnd watches the transfer, whether it succeeds or fails; arrives
    // watches for the preset's file, which shows up after a successful import.
    class PresetStoreTest : public tw::test::StoreTest
    {
    protected:
        // The same word as the product_name in the records below; a record naming another product,
        // even "compressor" in lower case, is refused by the merge.
        static juce::File processorFolder()
        {
            return AppFolders::get().presetsFolder.getChildFile ("Compressor");
        }

        /** A preset file of p's current state, written by hand, with further attributes. */
        static juce::File writePreset (StoreProcessor& p, const juce::String& relativePath, const juce::String& attributes)
        {
            // The state comes from the processor itself, so the file holds something it can load,
            // and the preset's name comes from the file name: "User/Other.fx" becomes the preset
            // "Other".
            juce::MemoryBlock state;
            p.getStateInformation (state);
            const auto file = processorFolder().getChildFile (relativePath);
            file.getParentDirectory().createDirectory();
            file.replaceWithText (tw::test::handWrittenPresetText (file.getFileNameWithoutExtension(), state, attributes));
            return file;
        }

        /** The store's preset as the web replies hand it over: the first child of the reply. */
        static juce::ValueTree storeRecord (const juce::String& name, const juce::String& version)
        {
            // The id and pack are those of oldGentleGlue, so for "Gentle Glue" the merge sees the
            // same preset and just the version decides: 8.28 is newer than the file's 8.2.
            return treeOf ("preset", { { "id", 701 }, { "name", name }, { "pack", "Bus Glue" }, { "price", 0 }, { "owned", true },
                                       { "product_name", "Compressor" }, { "product_version", version } });
        }

        // Attributes of an outdated file: version 8.2, and no "owned", so ownership seen after an
        // update cannot have come from here.
        static constexpr const char* oldGentleGlue = "id=\"701\" pack=\"Bus Glue\" product_name=\"Compressor\" "
                                                     "product_version=\"8.2\" comment=\"mine\"";

        /** Waits until no download into the preset's file is under way in p's web client. */
        static bool waitForDownloadToEnd (StoreProcessor& p, const juce::String& name)
        {
            // Downloads are identified by the full path they write to. The result is also true
            // when none was ever started, so the request has to be made before this is called; it
            // is false after ten seconds with the download still running.
            const auto path = p.getPresetDownloadFile (name).getFullPathName();
            return pumpUntil ([&] { return ! p.apiAdaptor->isDownloadPending (path); }, 10000);
        }

        // Counts since the service's last reset, which is why tests that loop over cases reset it
        // before they count.
        int downloadRequests()      { return service->getRequests ("presets/download_preset/").size(); }

        /** Waits until the preset's download has been taken in (by the web replies, into its pack). */
        static bool arrives (StoreProcessor& p, const juce::String& name)
        {
            return pumpUntil ([&] { return p.findPresetFile (name).existsAsFile(); }, 10000);
        }
    };
}

//==============================================================================
TEST_F (PresetStoreTest, TheMergeRules)
{
    // The name and product that a record needs besides its id; the refused cases near the end of
    // the table leave one of the three out or change it.
    const juce::NamedValueSet ofThisProduct { { "name", "Glue" }, { "product_name", "Compressor" } };

    // The set is taken by value, so the shared base stays as it is, and a key in "more" replaces
    // one of the same name.
    auto with = [] (juce::NamedValueSet set, const juce::NamedValueSet& more)
    {
        for (const auto& p : more)
            set.set (p.name, p.value);

        return set;
    };

    // "expected" is the whole entry after the merge, as key=value pairs in alphabetical order,
    // with true written as 1. Comparing all of it catches keys that should have gone as well as
    // keys that should have come. A null "download" means that no file may be asked for.
    struct Case
    {
        const char* name;
        juce::NamedValueSet entry, record;
        const char* expected;
        bool announced;
        const char* download = nullptr;
        juce::Identifier recordType { "preset" };
    };

    // The first case is the one that asks for a file: the entry has 8.2 and the record 8.4. Where
    // the entry has 1.0, no version or "new", the record's keys are taken but there is no known
    // older version to replace, so no download follows. With 8.4 against 8.2 even the tags are
    // left out. The copy with another id is a replacement, not a merge of keys: "note" and "group"
    // vanish, "owned" survives and nothing is announced.
    const Case cases[] =
    {
        { "a newer version: its keys, and its file asked for",
          { { "id", 12 }, { "pack", "Bus" }, { "product_version", "8.2" } },
          with (ofThisProduct, { { "id", 12 }, { "product_version", 8.4 }, { "tags", "bus" } }),
          "id=12 name=Glue pack=Bus product_name=Compressor product_version=8.4 tags=bus", true, "Glue" },
        { "an older version: nothing",
          { { "id", 12 }, { "product_version", "8.4" } },
          with (ofThisProduct, { { "id", 12 }, { "product_version", "8.2" }, { "tags", "bus" } }),
          "id=12 name=Glue product_version=8.4", false },
        { "versions up to 1.0 are none",
          { { "product_version", "1.0" } },
          with (ofThisProduct, { { "id", 12 }, { "product_version", "8.28" }, { "tags", "bus" } }),
          "id=12 name=Glue product_name=Compressor product_version=8.28 tags=bus", true },
        { "an entry without version",
          {},
          with (ofThisProduct, { { "id", 7 }, { "product_version", "8.2" } }),
          "id=7 name=Glue product_name=Compressor product_version=8.2", true },
        { "a version that is no number reads as none",
          { { "product_version", "new" } },
          with (ofThisProduct, { { "id", 7 }, { "product_version", 1.0e300 } }),
          "id=7 name=Glue product_name=Compressor product_version=1.0e300", true },
        { "owned stays owned",
          { { "id", 12 }, { "owned", true } },
          with (ofThisProduct, { { "id", 12 }, { "owned", false }, { "tags", "x" } }),
          "id=12 name=Glue owned=1 product_name=Compressor tags=x", true },
        { "owned comes, in any spelling",
          { { "id", 12 }, { "owned", false } },
          with (ofThisProduct, { { "id", 12 }, { "Owned", "1" } }),
          "id=12 name=Glue owned=1 product_name=Compressor", true },
        { "keys of older versions go",
          { { "id", 12 }, { "group", "g" }, { "userEmail", "a@b.test" } },
          with (ofThisProduct, { { "id", 12 }, { "presetGroup", "p" }, { "preset_group", "q" }, { "pluginVersion", 8 },
                                 { "groovstall_asset_id", 4 }, { "groovestall_producer_name", "X" }, { "tags", "t" } }),
          "id=12 name=Glue product_name=Compressor tags=t", true },
        { "keys never taken",
          { { "id", 12 }, { "preset_name", "Old" } },
          with (ofThisProduct, { { "id", 12 }, { "state", "0a ff" }, { "Dirty", true }, { "preset_name", "" },
                                 { "download_link", "https://cdn.test/Glue.fx" } }),
          "id=12 name=Glue preset_name=Old product_name=Compressor", true },
        { "a link to anything but the preset file, and a preset name in another spelling",
          { { "id", 12 } },
          with (ofThisProduct, { { "id", 12 }, { "download_link", "https://cdn.test/pack.zip" }, { "Preset_Name", "Glue 2" } }),
          "download_link=https://cdn.test/pack.zip id=12 name=Glue preset_name=Glue 2 product_name=Compressor", true },
        { "an entry that has an id keeps it, even -1",
          { { "id", -1 } },
          with (ofThisProduct, { { "id", 7 }, { "tags", "t" } }),
          "id=-1 name=Glue product_name=Compressor tags=t", true },
        { "another id, the same name and pack: a copy that stays owned",
          { { "id", 12 }, { "pack", "Bus" }, { "owned", true }, { "note", "old" }, { "group", "g" } },
          { { "name", "glue" }, { "product_name", "Compressor" }, { "id", 15 }, { "pack", "bus" }, { "owned", false } },
          "id=15 name=glue owned=1 pack=bus product_name=Compressor", false },
        { "another id and another pack: nothing",
          { { "id", 12 }, { "pack", "Bus" } },
          with (ofThisProduct, { { "id", 15 }, { "pack", "Drums" } }),
          "id=12 name=Glue pack=Bus", false },
        { "a record without id", {}, with (ofThisProduct, { { "tags", "t" } }), "name=Glue", false },
        { "another product's", {}, { { "name", "Glue" }, { "product_name", "compressor" }, { "id", 7 } }, "name=Glue", false },
        { "a record of no product", {}, { { "name", "Glue" }, { "id", 7 } }, "name=Glue", false },
        { "an asset record", {}, with (ofThisProduct, { { "id", 7 }, { "tags", "t" } }), "name=Glue", false, nullptr, "asset" },
        { "an asset record in another spelling", {}, with (ofThisProduct, { { "id", 7 } }), "name=Glue", false, nullptr, "Asset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MergeProcessor p;

        // Every processor of the product lists into the content library's one group: each case
        // starts from an empty list.
        p.findPresetTree ("Glue").getParent().removeAllChildren (nullptr);
        // Looking up an unknown name creates its entry, with the name as its one property. That is
        // why a refused record against an empty entry leaves "name=Glue".
        auto entry = p.findPresetTree ("Glue");

        for (const auto& property : c.entry)
            entry.setProperty (property.name, property.value, nullptr);

        // Lets the change messages caused by filling in the entry go out before the counter
        // starts; otherwise they would count as announcements of the merge.
        pumpFor (20);
        tw::test::ChangeMessageCounter messages (p);

        p.setPresetInfo (treeOf (c.recordType, c.record));

        // Finds the entry even when the merge has renamed it to "glue". A lookup that minded the
        // case would add a second entry, and the count of children below would be 2.
        EXPECT_EQ (propertiesOf (p.findPresetTree ("Glue")), juce::String (c.expected));
        // The request is made within setPresetInfo itself, so this can be compared without pumping
        // messages first.
        EXPECT_EQ (p.downloadsAsked, c.download != nullptr ? juce::StringArray (c.download) : juce::StringArray());
        EXPECT_EQ (p.presets.getNumChildren(), 1);

        // A merge of keys is announced.
        if (c.announced)
            EXPECT_TRUE (pumpUntil ([&] { return messages.messages > 0; }));
        else
            EXPECT_EQ ((pumpFor (30), messages.messages), 0);
    }

    // A record of a preset the list does not know yet makes its entry; a refused one does not.
    MergeProcessor p;
    // The lookup is there to reach the group node through the entry it creates; removing the
    // children then takes that entry away too.
    p.findPresetTree ("Glue").getParent().removeAllChildren (nullptr);
    // Two records that must leave no trace: one has no id, the other an empty name. The entry
    // count is read before any lookup by name, since a lookup would add an entry itself.
    p.setPresetInfo (treeOf ("preset", { { "name", "Unknown" }, { "product_name", "Compressor" } }));
    p.setPresetInfo (treeOf ("preset", { { "name", "" }, { "product_name", "Compressor" }, { "id", 3 } }));
    EXPECT_EQ (p.presets.getNumChildren(), 0);
    p.setPresetInfo (treeOf ("preset", { { "name", "New" }, { "product_name", "Compressor" }, { "id", 3 } }));
    EXPECT_EQ (propertiesOf (p.presets.getChild (0)), "id=3 name=New product_name=Compressor");

    // The entry itself as its record changes nothing.
    p.setPresetInfo (p.findPresetTree ("New"));
    // A ValueTree is a handle to shared data, so the record just handed over and the entry were
    // one object. A merge that cleared the entry before reading the record would have lost
    // everything.
    EXPECT_EQ (propertiesOf (p.findPresetTree ("New")), "id=3 name=New product_name=Compressor");

    // The current preset's entry is "meta": a merge into it reaches the host's next save.
    {
        // Assigning the tree shares the node instead of copying it, so the tags merged into the
        // list entry below are in "meta" too. The lock is released before setPresetInfo and
        // getStateInformation run.
        const juce::ScopedLock sl (p.stateLock);
        p.meta = p.findPresetTree ("New");
    }

    p.setPresetInfo (treeOf ("preset", { { "name", "New" }, { "product_name", "Compressor" }, { "id", 3 }, { "tags", "saved" } }));
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    EXPECT_EQ (juce::ValueTree::readFromData (blob.getData(), blob.getSize())["tags"].toString(), "saved");
}

// setPresetInfo tries the lock and gives up when another thread has it, so the caller is not
// blocked. The record is lost then, and handing it over again once the lock is free works
// normally.
TEST_F (PresetStoreTest, ARecordThatArrivesWhileAPassHoldsTheLockIsDropped)
{
    MergeProcessor p;
    const auto record = treeOf ("preset", { { "name", "Glue" }, { "product_name", "Compressor" }, { "id", 7 }, { "tags", "t" } });

    // A handshake between the threads: "holding" is set once the lock is taken, so the record
    // cannot arrive too early, and "release" keeps the lock held until the call has returned.
    std::atomic<bool> holding { false }, release { false };

    std::thread pass ([&]
    {
        // Taken on another thread because a CriticalSection is re-entrant: held by the test's own
        // thread, it would not keep setPresetInfo out.
        const juce::ScopedLock sl (p.lock);
        holding = true;

        while (! release.load())
            juce::Thread::sleep (1);
    });

    while (! holding.load())
        juce::Thread::sleep (1);

    // This has to return while the lock is still held. If it waited for the lock, "release" would
    // never be set and the test would hang here.
    p.setPresetInfo (record);
    release = true;
    pass.join();

    EXPECT_EQ (p.presets.getNumChildren(), 0) << "dropped, not waited for";

    p.setPresetInfo (record);
    EXPECT_EQ (propertiesOf (p.findPresetTree ("Glue")), "id=7 name=Glue product_name=Compressor tags=t");
}

//==============================================================================
TEST_F (PresetStoreTest, ANewerVersionReplacesTheFileWhereItLiesOnlyOnceItHasArrivedWhole)
{
    auto p = StoreProcessor::createTopLevel();
    const auto old = writePreset (*p, "Bus Glue/Gentle Glue.fx", oldGentleGlue);
    const auto oldBytes = bytesOf (old);
    // A second of delay, then 64 bytes every 20 ms: slow enough for the loop below to look at the
    // old file while the new one is partly there.
    ASSERT_TRUE (service->setBehaviour ("presets/download_preset/", "normal", { { "delay_ms", 1000 }, { "trickle_bytes", 64 }, { "trickle_ms", 20 } }));

    // Loading the old file asks the store for the preset's record; the web replies hand it over,
    // which asks for the newer file, and take the download in once it has arrived.
    p->loadPreset ("Gentle Glue");
    ASSERT_TRUE (p->waitUntilIdle());
    const auto path = p->getPresetDownloadFile ("Gentle Glue").getFullPathName();
    // The download starts after the record's reply has been handled, some time after the load
    // itself is done, so its start has to be waited for too.
    ASSERT_TRUE (pumpUntil ([&] { return p->apiAdaptor->isDownloadPending (path); }));

    bool keptWhileOnItsWay = true;
    ASSERT_TRUE (pumpUntil ([&]
    {
        // The old bytes are compared only while the download is pending. Once it has ended, the
        // import may replace the file at any moment, and a difference is then what the test wants.
        if (p->apiAdaptor->isDownloadPending (path))
            keptWhileOnItsWay = keptWhileOnItsWay && bytesOf (old) == oldBytes;

        return old.loadFileAsString().contains ("product_version=\"8.28\"");
    }, 10000));
    EXPECT_TRUE (keptWhileOnItsWay);

    // The whole listing is compared, so a leftover partial download or a second copy in another
    // folder would fail this.
    EXPECT_EQ (filesBelow (processorFolder()), "Bus Glue/Gentle Glue.fx") << "in the old file's place, nothing left beside it";
    EXPECT_TRUE (old.loadFileAsString().contains ("product_version=\"8.28\""));
    EXPECT_EQ (p->findPresetTree ("Gentle Glue")["product_version"].toString(), "8.28");
    // The old file said nothing about ownership, so the update has reached the current preset's
    // metadata as well as the file.
    EXPECT_TRUE ((bool) p->getMeta()["owned"]);
    EXPECT_EQ (downloadRequests(), 1);
}

// Each way of failing happens once per case; the service then answers normally, so the second load
// can succeed without any change to the setup.
TEST_F (PresetStoreTest, AFailedDownloadLeavesThePresetAndTheNextLoadTriesAgain)
{
    const tw::test::WebDouble::FailureCase failures[] =
    {
        { "an error status", "status", { { "status", 500 }, { "body", "<html>down</html>" } }, "" },
        { "no reply", "drop", {}, "" },
        { "a reply cut off", "normal", { { "truncate_at", 40 } }, "" },
        { "no preset at all", "raw", { { "body", "not a preset" } }, "" },
    };

    for (const auto& failure : failures)
    {
        SCOPED_TRACE (failure.name);
        // Every case starts with an empty folder and a service without recorded requests or
        // special behaviour; the count of 2 further down depends on it.
        processorFolder().deleteRecursively();
        ASSERT_TRUE (service->reset());
        // The settings are copied to add "times" = 1, because the table is const. It limits the
        // failure to the first download.
        ASSERT_TRUE (service->setBehaviour ("presets/download_preset/", failure.mode,
                                            [&] { auto s = failure.settings; s.set ("times", 1); return s; }()));

        auto p = StoreProcessor::createTopLevel();
        const auto old = writePreset (*p, "Bus Glue/Gentle Glue.fx", oldGentleGlue);
        const auto oldBytes = bytesOf (old);
        // Something else to load in between, so that loading "Gentle Glue" a second time is a real
        // change of preset.
        writePreset (*p, "User/Other.fx", "");

        p->loadPreset ("Gentle Glue");
        ASSERT_TRUE (p->waitUntilIdle());
        // Handed over directly, so the download does not depend on when the reply to the load's
        // own request comes in.
        p->setPresetInfo (storeRecord ("Gentle Glue", "8.28"));
        ASSERT_TRUE (waitForDownloadToEnd (*p, "Gentle Glue"));

        // What arrived, if anything, is taken in (as the web replies do) only when it reads as
        // a preset.
        if (p->getPresetDownloadFile ("Gentle Glue").existsAsFile())
        {
            // Importing something that is no preset writes to the log; the capture takes those
            // lines.
            tw::test::ScopedLogCapture log;
            p->importDownloadedPreset ("Gentle Glue");
        }

        EXPECT_EQ (bytesOf (old), oldBytes);

        const auto files = filesBelow (processorFolder());
        // Just the start is compared, because "User/Other.fx" follows and a malformed download may
        // have been set aside as a further file.
        EXPECT_TRUE (files.startsWith ("Bus Glue/Gentle Glue.fx\n")) << files;
        EXPECT_FALSE (p->getPresetDownloadFile ("Gentle Glue").existsAsFile()) << "nothing in the way of the next download";
        EXPECT_FALSE (files.contains (".part")) << files;

        // The next load of the preset finds the list newer than its file and asks again.
        p->loadPreset ("Other");
        ASSERT_TRUE (p->waitUntilIdle());
        // The first record already raised the list entry to 8.28 while the file still says 8.2.
        // That difference is what makes this load ask again, with no new record handed over.
        p->loadPreset ("Gentle Glue");
        ASSERT_TRUE (p->waitUntilIdle());
        ASSERT_TRUE (waitForDownloadToEnd (*p, "Gentle Glue"));
        // One failed request and one good one since the reset.
        EXPECT_EQ (downloadRequests(), 2);

        p->importDownloadedPreset ("Gentle Glue");
        EXPECT_TRUE (old.loadFileAsString().contains ("product_version=\"8.28\""));
        EXPECT_FALSE (p->getPresetDownloadFile ("Gentle Glue").existsAsFile());
    }
}

// The refusal has no "times" limit, so both attempts get it. The two messages must be equal, and
// the first refusal must not keep the second request from going out.
TEST_F (PresetStoreTest, APresetTheStoreRefusesToHandOutSaysWhyAndCanBeAskedForAgain)
{
    auto p = StoreProcessor::createTopLevel();
    ASSERT_TRUE (service->setBehaviour ("presets/download_preset/", "status",
                                        { { "status", 403 }, { "body", R"({"error_message":"Not Owned"})" } }));
    const tw::test::MessagesShown messages;
    // Put together from the preset's name, the HTTP status and the "error_message" of the JSON
    // body.
    const juce::String expected ("The preset \"Slam\" could not be downloaded. The server answered with HTTP status 403: Not Owned");

    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        SCOPED_TRACE (attempt);
        // There is no file of this name on disk, so loading it turns into a download request.
        p->loadPreset ("Slam");
        ASSERT_TRUE (waitForDownloadToEnd (*p, "Slam"));
        // The message may appear after the download has ended, so it gets a wait of its own; the
        // number of messages grows by one per attempt.
        EXPECT_TRUE (pumpUntil ([&] { return messages.get().size() >= attempt; }, 5000));
        EXPECT_EQ (downloadRequests(), attempt) << "a refused preset is asked for again at the next load";
    }

    EXPECT_EQ (messages.get(), juce::StringArray (expected, expected));
    EXPECT_FALSE (p->getPresetDownloadFile ("Slam").existsAsFile());
}

TEST_F (PresetStoreTest, ADownloadThatIsNoPresetIsSetAsideAndTheUserTold)
{
    auto p = StoreProcessor::createTopLevel();
    const auto old = writePreset (*p, "Bus Glue/Gentle Glue.fx", oldGentleGlue);
    const auto oldBytes = bytesOf (old);
    // The body breaks off inside its first tag, so the transfer succeeds but the import cannot
    // read it.
    ASSERT_TRUE (service->setBehaviour ("presets/download_preset/", "raw", { { "body", "<Preset" }, { "times", 1 } }));

    // The web replies take the download in as soon as it has arrived.
    tw::test::ScopedLogCapture log;
    p->loadPreset ("Gentle Glue");
    ASSERT_TRUE (p->waitUntilIdle());
    p->setPresetInfo (storeRecord ("Gentle Glue", "8.28"));
    // The log line marks the end of the import. The end of the download would be too early to look
    // at the folder.
    ASSERT_TRUE (pumpUntil ([&] { return log.contains ("could not be taken in"); }, 10000)) << log.getLines().joinIntoString ("\n");
    EXPECT_EQ (bytesOf (old), oldBytes);

    const auto files = juce::StringArray::fromLines (filesBelow (processorFolder()));
    ASSERT_EQ (files.size(), 2) << files.joinIntoString ("\n");
    EXPECT_EQ (files[0], "Bus Glue/Gentle Glue.fx");
    // The file set aside lies directly in the processor's folder, not in the pack, and no longer
    // ends in the preset's extension.
    EXPECT_TRUE (files[1].startsWith ("Gentle Glue.fx.damaged-")) << "kept, out of the way";
}

//==============================================================================
TEST_F (PresetStoreTest, OneDownloadOfAPresetAtATimeInTheWholeProcess)
{
    // Held by pointer so that it can be destroyed in the middle of a download at the end of the
    // test, while b lives on.
    auto a = std::make_unique<StoreProcessor>();
    StoreProcessor b;
    // Half a second keeps the first download running while the three further requests come in:
    // from the other instance, in other capitals and from the same instance again.
    ASSERT_TRUE (service->setBehaviour ("presets/download_preset/", "normal", { { "delay_ms", 500 } }));

    a->requestPresetDownload ("Slam");
    b.requestPresetDownload ("Slam");
    b.requestPresetDownload ("SLAM");
    a->requestPresetDownload ("Slam");

    ASSERT_TRUE (waitForDownloadToEnd (*a, "Slam"));
    ASSERT_TRUE (arrives (*a, "Slam"));
    // Time for a surplus request to reach the service before they are counted.
    pumpFor (100);
    EXPECT_EQ (downloadRequests(), 1);

    // A download that failed holds nothing up: the next request, from either instance, asks again.
    for (const auto* mode : { "status", "drop", "drop_mid_body" })
    {
        SCOPED_TRACE (mode);
        ASSERT_TRUE (service->reset());
        ASSERT_TRUE (service->setBehaviour ("presets/download_preset/", mode, { { "times", 1 } }));
        a->requestPresetDownload ("Warm Bus");
        ASSERT_TRUE (waitForDownloadToEnd (*a, "Warm Bus"));
        pumpFor (100);
        EXPECT_FALSE (a->findPresetFile ("Warm Bus").existsAsFile());

        b.requestPresetDownload ("Warm Bus");
        ASSERT_TRUE (waitForDownloadToEnd (b, "Warm Bus"));
        EXPECT_TRUE (arrives (b, "Warm Bus"));
        EXPECT_EQ (downloadRequests(), 2);
        // Removed so that the next mode starts without the file; otherwise its check that the
        // failed download left nothing would find this one.
        b.findPresetFile ("Warm Bus").deleteFile();
    }

    // An instance that goes away while its download runs takes the download with it.
    ASSERT_TRUE (service->reset());
    // The long delay holds for the first request only, so b's download is not slowed down by it.
    ASSERT_TRUE (service->setBehaviour ("presets/download_preset/", "normal", { { "delay_ms", 2000 }, { "times", 1 } }));
    a->requestPresetDownload ("Gentle Glue");
    // The request must have reached the service before the instance goes. Destroyed earlier, it
    // might never have sent one, and the count of 2 would not hold.
    ASSERT_TRUE (service->waitForRequests (1, 5000, "presets/download_preset/"));
    a.reset();

    // Needs the pending mark of the destroyed instance to be gone: if it stayed, this request
    // would be taken for a duplicate and the preset would not arrive.
    b.requestPresetDownload ("Gentle Glue");
    ASSERT_TRUE (waitForDownloadToEnd (b, "Gentle Glue"));
    EXPECT_TRUE (arrives (b, "Gentle Glue"));
    EXPECT_EQ (downloadRequests(), 2);
}

// Run under ThreadSanitizer too: restores on hosts' threads ask for downloads (through the
// metadata merge) while other instances ask on theirs.
TEST_F (PresetStoreTest, InstancesAskingOnSeveralThreadsAtOnceMakeOneDownload)
{
    // The first download has to outlast the calls from all threads, since a request made after it
    // has ended could start another.
    ASSERT_TRUE (service->setBehaviour ("presets/download_preset/", "normal", { { "delay_ms", 1000 } }));

    std::vector<std::unique_ptr<StoreProcessor>> instances;

    for (int i = 0; i < 4; ++i)
        instances.push_back (std::make_unique<StoreProcessor>());

    std::vector<std::thread> threads;

    for (auto& instance : instances)
        threads.emplace_back ([p = instance.get()]
        {
            // Four threads with 25 calls make 100 requests in two spellings, and one download has
            // to come of them.
            for (int round = 0; round < 25; ++round)
                p->requestPresetDownload (round % 2 == 0 ? "Warm Bus" : "warm bus");
        });

    for (auto& t : threads)
        t.join();

    // Any instance may have won the race. They share the preset folder, so the file can be looked
    // for through the first one.
    ASSERT_TRUE (arrives (*instances.front(), "Warm Bus"));
    pumpFor (100);
    EXPECT_EQ (downloadRequests(), 1);
}

//==============================================================================
TEST_F (PresetStoreTest, TheTopLevelInstanceAsksForTheCurrentPresetsRecord)
{
    logInAs ("ada@example.test");
    auto top = StoreProcessor::createTopLevel();
    StoreProcessor inner;

    // The trees are reset first so that no property of the previous case remains: a leftover
    // "name" would turn the case without one into a request.
    auto setMeta = [] (StoreProcessor& p, const juce::NamedValueSet& properties)
    {
        p.resetTrees();
        const juce::ScopedLock sl (p.stateLock);

        for (const auto& property : properties)
            p.getMeta().setProperty (property.name, property.value, nullptr);
    };

    struct Case { const char* name; juce::NamedValueSet meta; const char* request; };

    // The first case has both names and expects "Slam", so "name" goes before "preset_name". An id
    // alone is not enough to ask.
    const Case cases[] =
    {
        { "by name", { { "name", "Slam" }, { "preset_name", "Other" } }, "preset_name=Slam&product_name=Compressor&user_email=ada@example.test" },
        { "by preset name", { { "preset_name", "Warm Bus" } }, "preset_name=Warm Bus&product_name=Compressor&user_email=ada@example.test" },
        { "no name", { { "id", 701 } }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());

        // The nested instance asks first, with the same metadata. The service's list is compared
        // as a whole afterwards, so a request from it would show as one too many.
        setMeta (inner, c.meta);
        inner.requestPresetUpdate (true);

        setMeta (*top, c.meta);
        top->requestPresetUpdate (true);

        // Waiting: the reply is in the cache as the call returns.
        EXPECT_EQ (requestsOf ("presets/get_preset/"), c.request != nullptr ? juce::StringArray (c.request) : juce::StringArray());

        if (c.request != nullptr)
            EXPECT_EQ (top->apiAdaptor->getCachedResponse (endpoint ("presets/get_preset/")).response.getNumChildren(), 1);
    }

    // Without waiting it is queued.
    ASSERT_TRUE (service->reset());
    setMeta (*top, { { "name", "Slam" } });
    // Returns without the reply, so the test waits for the request to reach the service instead of
    // reading the list at once.
    top->requestPresetUpdate (false);
    EXPECT_TRUE (service->waitForRequests (1, 5000, "presets/get_preset/"));
}
