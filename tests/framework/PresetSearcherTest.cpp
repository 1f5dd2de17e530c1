/*
 * Tests of the scan that merges the preset files below a product's folder into a processor's list
 * of presets. A test writes files by hand, often puts entries into the list under stateLock, runs
 * a scan and compares the list and the files with what it expects. The scan works on a thread of
 * its own, but its result gets into the list only when the message thread, which is the test's
 * own, runs its message loop. So the list holds a result only after pumping, and an edit made
 * before pumping comes before the swap.
 */
#include <gtest/gtest.h>
#include <thread>
#include "StoreProcessor.h"
#include "support/SharedDataTest.h"
#include "core/GlobalConstants.h"
#include "framework/PresetDownloads.h"
#include "framework/PresetSearcher.h"
#include "support/LogCapture.h"

using tw::test::pumpUntil;

namespace
{
    // Opens the protected parts of the processor that the tests need. The list, the current preset
    // and the searcher are the processor's own, so the helpers take stateLock where they look an
    // entry up.
    class ListProcessor : public tw::test::StoreProcessor
    {
    public:
        using InternalPlugin::presets;

        // The returned tree shares its node with the list, so setting a property on it edits the
        // list's entry. It is the first entry of that name, or an invalid tree if there is none.
        // The lock is free again on return: a caller that edits during a scan holds stateLock
        // itself, which works because the lock is re-entrant.
        juce::ValueTree entry (const juce::String& name)
        {
            const juce::ScopedLock sl (stateLock);
            return presets.getChildWithProperty ("name", name);
        }

        /** Makes the named entry the current preset, as a load does. */
        void makeCurrent (const juce::String& name)
        {
            const juce::ScopedLock sl (stateLock);
            // Assigning a ValueTree shares the node and copies nothing, so from here on an edit of
            // meta is an edit of the list's entry too.
            meta = findPresetTree (name);
        }

        /** Waits for the running scan's result to be swapped in on this (the message) thread:
            the scan has ended, and the hand-over it posted has run. */
        bool swapped()
        {
            // The order matters: the hand-over is posted by the scan, so only after the thread has
            // ended is it certain to be in the queue that the second wait empties. A timeout of
            // the first wait gives false without trying the second.
            return pumpUntil ([&] { return ! presetSearcher->isThreadRunning(); }, 10000)
                && tw::test::pumpUntilPolledUpdatesDelivered();
        }

        /** One whole scan, its result swapped in on this (the message) thread. */
        bool scan()
        {
            presetSearcher->startScan();
            return swapped();
        }
    };

    class PresetSearcherTest : public tw::test::StoreTest
    {
    protected:
        static juce::File folder()      { return AppFolders::get().presetsFolder.getChildFile ("Compressor"); }

        static juce::File write (const juce::String& relativePath, const juce::String& text)
        {
            const auto file = folder().getChildFile (relativePath);
            // A pack folder may not exist yet, and writing the text does not create it.
            file.getParentDirectory().createDirectory();
            file.replaceWithText (text);
            return file;
        }

        // The text of a preset file with an empty state: the scan tests need the attributes and
        // never load the sound.
        static juce::String preset (const juce::String& name, const juce::String& attributes)
        {
            return tw::test::handWrittenPresetText (name, {}, attributes);
        }

        // Builds a new entry that is in no list yet. Inside a test, entry (...) is this one, while
        // p.entry (...) looks up an entry that is already listed.
        static juce::ValueTree entry (const juce::NamedValueSet& properties)
        {
            juce::ValueTree e ("Preset");

            for (const auto& p : properties)
                e.setProperty (p.name, p.value, nullptr);

            return e;
        }
    };
}

TEST_F (PresetSearcherTest, FilesAreMergedIntoTheListAndNothingIsDeleted)
{
    ListProcessor p;
    // The file names the pack Elsewhere but lies in Core. The folder wins, as the expected
    // pack=Core below shows.
    const auto warm = write ("Core/Warm Glue.fx", preset ("Warm Glue", "author=\"Ann\" pack=\"Elsewhere\""));
    write ("Core/Sub/Deep.fx", preset ("Deep", ""));
    // Cut off inside an attribute, so it cannot be parsed as XML.
    const auto damaged = write ("Core/Half Saved.fx", "<?xml version=\"1.0\"?><Preset name=");
    // Both loose files lie directly in the product folder. Loose names a pack and belongs in Core;
    // Nowhere names none and ends up in User.
    write ("Loose.fx", preset ("Loose", "pack=\"Core\""));
    write ("Nowhere.fx", preset ("Nowhere", ""));
    write ("Core/Asset.fx", "<?xml version=\"1.0\"?>\r\n<Preset name=\"Asset\"><asset id=\"9\" owned=\"1\"/></Preset>\r\n");

    {
        const juce::ScopedLock sl (p.stateLock);
        // An entry from before the scan, with a state and an asset that the file does not have:
        // the merge has to drop the first and replace the second.
        p.presets.appendChild (entry ({ { "name", "Asset" }, { "preset_name", "Asset" }, { "id", 1 }, { "state", "00" } }), nullptr);
        p.presets.getChildWithProperty ("name", "Asset").appendChild (juce::ValueTree ("asset").setProperty ("stale", 1, nullptr), nullptr);
    }

    ASSERT_TRUE (p.scan());

    const auto w = p.entry ("Warm Glue");
    // The whole set of properties is compared, so one too many fails the test as well as one
    // missing.
    EXPECT_EQ (tw::test::propertiesOf (w), "author=Ann name=Warm Glue pack=Core path=" + warm.getFullPathName() + " preset_name=Warm Glue");
    EXPECT_EQ (p.entry ("Deep")["pack"].toString(), "Sub") << "the immediate parent folder";

    EXPECT_TRUE (damaged.existsAsFile()) << "a file that does not read is left alone";
    EXPECT_FALSE (p.entry ("Half Saved").isValid());

    // Loose files are moved into their pack, never deleted.
    EXPECT_TRUE (folder().getChildFile ("Core/Loose.fx").existsAsFile());
    EXPECT_TRUE (folder().getChildFile ("User/Nowhere.fx").existsAsFile());
    EXPECT_FALSE (folder().getChildFile ("Loose.fx").exists());
    EXPECT_EQ (p.entry ("Loose")["pack"].toString(), "Core");
    EXPECT_EQ (p.entry ("Nowhere")["path"].toString(), folder().getChildFile ("User/Nowhere.fx").getFullPathName());

    const auto a = p.entry ("Asset");
    EXPECT_FALSE (a.hasProperty ("state"));
    // The stale property is gone: the file's asset replaces the old one and is not mixed with it.
    EXPECT_EQ (tw::test::propertiesOf (a.getChildWithName ("asset")), "id=9 owned=1");
}

TEST_F (PresetSearcherTest, PruningKeepsTheLaterOfLiveDuplicatesOnly)
{
    ListProcessor p;
    const auto live = write ("Core/Live.fx", preset ("Live", ""));
    const auto gone = folder().getChildFile ("Core/Gone.fx").getFullPathName();

    {
        const juce::ScopedLock sl (p.stateLock);

        // A with BC and AB with C give the same text when name and pack are simply joined, yet
        // both have to stay. Of the two Dup entries the later one, 4, stays. An entry without a
        // file needs both a name and an id, so Neither and the nameless 5 go. The second Kept has
        // a path to a missing file and must go without displacing 6. Folder goes because its path
        // is a directory.
        for (auto e : { entry ({ { "name", "A" }, { "pack", "BC" }, { "id", 1 } }),
                        entry ({ { "name", "AB" }, { "pack", "C" }, { "id", 2 } }),
                        entry ({ { "name", "Dup" }, { "pack", "P" }, { "id", 3 } }),
                        entry ({ { "name", "Dup" }, { "pack", "P" }, { "id", 4 } }),
                        entry ({ { "name", "OnlyId" }, { "id", 42 } }),
                        entry ({ { "name", "Neither" } }),
                        entry ({ { "id", 5 } }),
                        entry ({ { "name", "Kept" }, { "pack", "Q" }, { "id", 6 } }),
                        entry ({ { "name", "Kept" }, { "pack", "Q" }, { "path", gone } }),
                        entry ({ { "name", "Folder" }, { "path", folder().getFullPathName() } }) })
            p.presets.appendChild (e, nullptr);
    }

    ASSERT_TRUE (p.scan());

    juce::StringArray listed;

    for (const auto& e : p.presets)
        listed.add (e["name"].toString() + "/" + e["id"].toString());

    // Live comes last and without an id, since the scan appended it from its file.
    EXPECT_EQ (listed.joinIntoString (","), "A/1,AB/2,Dup/4,OnlyId/42,Kept/6,Live/") << "a dead entry does not take a live one with it";
    EXPECT_TRUE (live.existsAsFile());
}

TEST_F (PresetSearcherTest, AnExitRequestHandsNothingOver)
{
    ListProcessor p;
    write ("Core/One.fx", preset ("One", ""));
    // A second handle on the same tree. Comparing ValueTrees compares nodes, so the check below
    // fails if another tree was swapped in, even an equal one.
    const auto before = p.presets;

    p.presetSearcher->signalThreadShouldExit();
    // Called directly on this thread, because starting a JUCE thread clears the exit flag that was
    // just set.
    p.presetSearcher->run();
    // Gives a hand-over the chance to run, had one been posted.
    tw::test::pumpFor (100);

    EXPECT_EQ (p.presets, before);
    EXPECT_EQ (p.presets.getNumChildren(), 0);
}

// Run under ThreadSanitizer too: the message thread reads and edits the list while a scan runs.
TEST_F (PresetSearcherTest, TheMessageThreadWorksOnTheListWhileAScanRuns)
{
    ListProcessor p;

    for (int i = 0; i < 40; ++i)
        write ("Core/P" + juce::String (i) + ".fx", preset ("P" + juce::String (i), "author=\"x\""));

    for (int round = 0; round < 3; ++round)
    {
        p.presetSearcher->startScan();

        // At least once before the result can be swapped in (which needs this thread).
        do
        {
            {
                // Held for the edit and the read only, and released before pumping, so that the
                // scan can get the lock between two rounds.
                const juce::ScopedLock sl (p.stateLock);
                p.presets.appendChild (entry ({ { "name", "Mine" + juce::String (round) }, { "id", round } }), nullptr);

                for (const auto& e : p.presets)
                    (void) e["name"].toString();
            }

            tw::test::pumpFor (1);
        }
        while (p.presetSearcher->isThreadRunning());

        // The thread has ended but its result may still be waiting in the queue; it is taken in
        // here, before the next round starts another scan.
        tw::test::pumpFor (50);
    }

    // The last of the files P0 to P39.
    EXPECT_TRUE (p.entry ("P39").isValid());

    for (int round = 0; round < 3; ++round)
        EXPECT_TRUE (p.entry ("Mine" + juce::String (round)).isValid()) << "added while a scan ran, kept";
}

TEST_F (PresetSearcherTest, EditsMadeWhileAScanRunsAreKeptAtTheSwap)
{
    ListProcessor p;
    const auto warm = write ("Core/Warm Glue.fx", preset ("Warm Glue", "author=\"Ann\""));
    const auto other = write ("Core/Other.fx", preset ("Other", ""));

    {
        const juce::ScopedLock sl (p.stateLock);
        p.presets.appendChild (entry ({ { "name", "Warm Glue" }, { "preset_name", "Warm Glue" }, { "path", warm.getFullPathName() },
                                        { "id", 5 }, { "pack", "Core" } }), nullptr);
        // Three kinds of entry: Warm Glue has its file, Online has an id and no path, and Gone has
        // neither an id nor an existing file, so a scan on its own would drop it.
        p.presets.appendChild (entry ({ { "name", "Online" }, { "id", 7 }, { "price", 1 } }), nullptr);
        p.presets.appendChild (entry ({ { "name", "Gone" }, { "path", folder().getChildFile ("Core/Gone.fx").getFullPathName() } }), nullptr);
    }

    // Has to come before the scan, so that the swap finds a current preset that is one of the
    // list's entries.
    p.makeCurrent ("Warm Glue");
    p.presetSearcher->startScan();

    // Edits of the message thread while the scan runs; its result is swapped in on this thread,
    // so after all of them.
    {
        const juce::ScopedLock sl (p.stateLock);
        p.getMeta().removeProperty ("id", nullptr);     // the store no longer knows the current preset
        p.entry ("Online").setProperty ("price", 2, nullptr);
        p.entry ("Online").appendChild (juce::ValueTree ("asset").setProperty ("owned", 1, nullptr), nullptr);
        p.entry ("Gone").setProperty ("id", 8, nullptr);
    }

    // Other has a file but no entry in the list yet, and Queued has neither. Both replies come in
    // before the swap.
    p.setPresetInfo (juce::ValueTree ("Preset", { { "name", "Other" }, { "product_name", "Compressor" }, { "id", 9 } }));
    p.setPresetInfo (juce::ValueTree ("Preset", { { "name", "Queued" }, { "product_name", "Compressor" }, { "id", 10 } }));
    ASSERT_TRUE (p.swapped());

    EXPECT_EQ (tw::test::propertiesOf (p.entry ("Warm Glue")), "author=Ann name=Warm Glue pack=Core path=" + warm.getFullPathName() + " preset_name=Warm Glue")
        << "the scan's merge, without the id the message thread removed";
    EXPECT_EQ (tw::test::propertiesOf (p.entry ("Online")), "id=7 name=Online price=2");
    EXPECT_EQ (tw::test::propertiesOf (p.entry ("Online").getChildWithName ("asset")), "owned=1");
    EXPECT_EQ ((int) p.entry ("Other")["id"], 9) << "merged into the entry the scan made from the file";
    EXPECT_EQ (p.entry ("Other")["path"].toString(), other.getFullPathName());
    EXPECT_EQ ((int) p.entry ("Queued")["id"], 10) << "an entry added meanwhile";
    EXPECT_EQ ((int) p.entry ("Gone")["id"], 8) << "an edit is newer than the scan's verdict";

    // Counted by hand, because a lookup by name stops at the first match and would hide a
    // duplicate.
    int warmEntries = 0;

    for (const auto& e : p.presets)
        warmEntries += e["name"] == juce::var ("Warm Glue") ? 1 : 0;

    EXPECT_EQ (warmEntries, 1);

    // The current preset is still the list's entry: what reaches it afterwards shows in both.
    p.setPresetInfo (juce::ValueTree ("Preset", { { "name", "Warm Glue" }, { "product_name", "Compressor" }, { "id", 11 } }));
    EXPECT_EQ ((int) p.getMeta()["id"], 11);
    // Compares nodes, not contents: a current preset that was only an equal copy would fail.
    EXPECT_EQ (p.getMeta(), p.entry ("Warm Glue"));

    // A scan during which nothing changed hands its result over as it is.
    ASSERT_TRUE (p.scan());
    // Its id 8 does not save it: an entry with a path to a missing file is dropped. Queued has an
    // id and no path, so it stays.
    EXPECT_FALSE (p.entry ("Gone").isValid()) << "judged again by the next scan";
    EXPECT_EQ ((int) p.entry ("Queued")["id"], 10);
    EXPECT_EQ (p.getMeta(), p.entry ("Warm Glue"));

    // A current preset whose file has gone is not taken for another pack's preset of its name.
    write ("Extra/Warm Glue.fx", preset ("Warm Glue", ""));
    // Now the only file of that name lies in Extra. The list follows it, while the current preset
    // keeps the old Core entry, which is no longer in the list.
    ASSERT_TRUE (warm.deleteFile());
    ASSERT_TRUE (p.scan());
    EXPECT_EQ (p.entry ("Warm Glue")["pack"].toString(), "Extra");
    EXPECT_EQ (p.getMeta()["pack"].toString(), "Core");
    EXPECT_NE (p.getMeta(), p.entry ("Warm Glue"));
}

TEST_F (PresetSearcherTest, ADownloadNotYetTakenInIsLeftForItsImport)
{
    ListProcessor p;
    const auto old = write ("Old Pack/Warm Glue.fx", preset ("Warm Glue", "product_version=\"1\""));
    const auto download = p.getPresetDownloadFile ("Warm Glue");
    write (download.getFileName(), preset ("Warm Glue", "pack=\"Core\" product_version=\"2\""));
    // write() put the text into folder(), so this proves that the file written above is the
    // download file itself.
    ASSERT_EQ (download.getParentDirectory(), folder());

    // Arrived, to replace the older file once the web replies take it in.
    PresetDownloads::setFileToReplace (download, old);
    ASSERT_TRUE (p.scan());

    EXPECT_TRUE (download.existsAsFile()) << "not moved into its pack";
    EXPECT_FALSE (folder().getChildFile ("Core/Warm Glue.fx").exists());
    EXPECT_EQ (p.entry ("Warm Glue")["path"].toString(), old.getFullPathName());
    EXPECT_EQ (p.entry ("Warm Glue")["pack"].toString(), "Old Pack") << "the download's folder says nothing of the preset";

    // The import replaces the text of the older file, removes the download and takes the mark
    // away.
    p.importDownloadedPreset ("Warm Glue");

    EXPECT_FALSE (download.exists());
    EXPECT_TRUE (old.loadFileAsString().contains ("product_version=\"2\"")) << "the older file was replaced where it lies";
    EXPECT_FALSE (folder().getChildFile ("Core/Warm Glue.fx").exists());
    EXPECT_FALSE (PresetDownloads::isAwaitingImport (download));
}

TEST_F (PresetSearcherTest, AnExitRequestDuringTheWalkHandsNothingOver)
{
    // Reading a file that does not parse is logged: the log tells the test where the walk is.
    struct WalkStopper : public juce::Logger
    {
        // Installs itself as the current logger and puts the previous one back when destroyed, so
        // it has to live for as long as the scan may log.
        WalkStopper() : previous (juce::Logger::getCurrentLogger())     { juce::Logger::setCurrentLogger (this); }
        ~WalkStopper() override                                         { juce::Logger::setCurrentLogger (previous); }

        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (lock);
            lines.add (message);

            // Runs on the thread that logged, here the scan's, and with the lock held. The
            // callback must therefore not wait for a thread that logs or calls logged().
            if (message.contains ("was not listed") && onBrokenFile)
                onBrokenFile();
        }

        bool logged (const juce::String& text)
        {
            const juce::ScopedLock sl (lock);
            return lines.joinIntoString ("\n").contains (text);
        }

        juce::Logger* previous;
        juce::CriticalSection lock;
        juce::StringArray lines;
        // Set before the scan starts, since the scan's thread reads it without any other
        // protection.
        std::function<void()> onBrokenFile;
    };

    write ("Core/A Broken.fx", "not a preset");
    write ("Core/B Fine.fx", preset ("B Fine", ""));

    {
        SCOPED_TRACE ("an exit request");
        ListProcessor p;
        WalkStopper stopper;
        // The request comes from inside the walk, on the searcher's own thread, while it deals
        // with the broken file.
        stopper.onBrokenFile = [&] { p.presetSearcher->signalThreadShouldExit(); };

        p.presetSearcher->startScan();
        ASSERT_TRUE (pumpUntil ([&] { return ! p.presetSearcher->isThreadRunning(); }));
        // Time for a hand-over to arrive, had the scan posted one in spite of the request.
        tw::test::pumpFor (50);

        EXPECT_EQ (p.presets.getNumChildren(), 0);
        EXPECT_FALSE (p.entry ("B Fine").isValid());
    }

    {
        SCOPED_TRACE ("the processor destroyed");
        auto p = std::make_unique<ListProcessor>();
        // Written on the scan's thread and read on this one.
        std::atomic<bool> walking { false };
        // Taken beforehand because unique_ptr::reset() clears p before it destroys the processor,
        // so the callback could not go through p.
        auto* searcher = p->presetSearcher.get();
        WalkStopper stopper;

        stopper.onBrokenFile = [&]
        {
            walking = true;

            // Holds the walk at this file until the exit request arrives, or for some five seconds
            // if it never does.
            for (int i = 0; i < 5000 && ! searcher->threadShouldExit(); ++i)
                juce::Thread::sleep (1);
        };

        p->presetSearcher->startScan();
        ASSERT_TRUE (pumpUntil ([&] { return walking.load(); }));
        // Destroys the processor while its scan is held in the middle of the walk.
        p.reset();
        tw::test::pumpFor (50);

        EXPECT_FALSE (stopper.logged (tw::test::slowThreadLogText)) << "the scan ended when it was asked to";
    }
}
