/*
 * Tests of the content jobs: refreshing presets, downloading the presets of all packs and
 * exporting packs as folders and zips. A test writes presets into a temporary preset folder,
 * starts a job on a compressor-named processor and runs the message loop until the job has ended,
 * since the job works on its own thread and relies on the message thread going on. What the job
 * did is then read from the files on a temporary desktop, from the messages in the log and from
 * the requests that a local double of the web service recorded. The desktop folder and the job's
 * poll are replaced for each test and put back after it.
 */
#include <gtest/gtest.h>
#include "StoreProcessor.h"
#include "support/LogCapture.h"
#include "support/SharedDataTest.h"
#include "support/TempDataRoots.h"
#include "core/GlobalConstants.h"
#include "framework/Preset_Scanner.h"
#include "framework/ZipArchiveReader.h"
#include "web/ServiceLinks.h"

using tw::test::pumpUntil;
using tw::test::StoreProcessor;

namespace
{
    constexpr const char* adminEmail = "admin@thornwell-software.invalid";
    // Stands before each message in the log when there is no display to show it on; messagesIn()
    // finds the lines by it and cuts it off.
    constexpr const char* messagePrefix = "Message (no display): ";

    /** A job's poll that lasts one round of the message loop instead of 100 ms: the load/save
        thread and the message thread go on at their own pace, so the job still sees every
        state the processor goes through, only without the idle time. */
    void pollOneMessageRound (juce::Thread& job)
    {
        // Shared with the posted callback, because this function may return on an exit request
        // before the callback has run. An event on the stack would then be signalled after its
        // end.
        auto done = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync ([done] { done->signal(); });

        // Waits in steps of 2 ms so that an exit request is seen. While the message thread waits
        // for the job to stop, it does not run the callback, and one long wait would block both.
        while (! done->wait (2))
            if (job.threadShouldExit())
                return;
    }

    /** The compressor-named test processor with the store operations, its job and its list. */
    class JobProcessor : public StoreProcessor
    {
    public:
        using InternalPlugin::contentJob;

        // Stops the threads while the object is still a whole JobProcessor. After this body its
        // own part is gone, and a running thread would work on a half-destroyed object.
        ~JobProcessor() override                        { stopBackgroundThreads(); }

        static std::unique_ptr<JobProcessor> create()
        {
            auto p = std::make_unique<JobProcessor>();
            p->setTopLevelAndMarkLoaded();
            p->registerParameters();
            // EXPECT and not ASSERT, since ASSERT returns without a value and this function has
            // one to return. The same holds for the other helpers here that return something.
            EXPECT_TRUE (p->waitUntilIdle());
            return p;
        }

        /** Runs the message loop until the web client has nothing queued or running. */
        bool waitUntilWebClientIdle()
        {
            // All three are looked at together in each round of the message loop; one of them
            // alone does not show that the client has finished.
            return pumpUntil ([this] { return apiAdaptor->requestQueue.isEmpty() && ! apiAdaptor->isThreadRunning()
                                               && ! apiAdaptor->isDownloading ({}); });
        }
    };

    // Gives each test a desktop below the temporary root, a fast poll for the job and a logged-in
    // user, and holds the helpers that write presets, run jobs and read back the results.
    class ContentJobTest : public tw::test::StoreTest
    {
    protected:
        void SetUp() override
        {
            // First, because the base class provides tempRoot, which the next line uses.
            StoreTest::SetUp();
            desktop = tempRoot.getChildFile ("Desktop");
            desktop.createDirectory();
            // Reports and exports are written below this folder and so never reach the real
            // desktop.
            Preset_Scanner::setDesktopFolderForTesting (desktop);
            Preset_Scanner::setPollWaitForTesting (pollOneMessageRound);
            logInAs (adminEmail);
        }

        void TearDown() override
        {
            // Both settings are static and would otherwise stay in force for the tests that
            // follow, the folder even after it has gone.
            Preset_Scanner::setPollWaitForTesting (nullptr);
            Preset_Scanner::setDesktopFolderForTesting ({});
            StoreTest::TearDown();
        }

        static juce::File processorFolder (const juce::String& name = "Compressor")
        {
            return AppFolders::get().presetsFolder.getChildFile (name);
        }

        // Where the exports of a product go. The name is used as given, so for a processor with
        // spaces in its name the caller has to pass the form with underscores.
        juce::File productFolder (const juce::String& name = "Compressor") const
        {
            return desktop.getChildFile ("pack_installers").getChildFile (name);
        }

        /** A preset file holding p's current state, written by hand into a pack folder. */
        static juce::File writePreset (InternalPlugin& p, const juce::String& pack, const juce::String& name,
                                       const juce::String& attributes = {})
        {
            // The state is taken from p itself, so that the file can be loaded into p again.
            juce::MemoryBlock state;
            p.getStateInformation (state);
            // The folder decides where the preset lies, while a pack named in the attributes may
            // differ from it. Several tests depend on that difference.
            const auto file = processorFolder (p.getName()).getChildFile (pack).getChildFile (name + ".fx");
            file.getParentDirectory().createDirectory();
            file.replaceWithText (tw::test::handWrittenPresetText (name, state, attributes));
            return file;
        }

        /** Scans the preset folder and waits for the searcher's list of count entries. */
        static void listPresets (JobProcessor& p, int count)
        {
            // Every processor of the product lists into the content library's one group: each
            // listing starts from an empty one.
            p.findPresetTree ("Glue").getParent().removeAllChildren (nullptr);
            p.scanPresetFolder (false);
            // The count is that of the whole list after the swap, so it has to be exact: with a
            // wrong one the wait runs into its timeout. The searcher has to be at rest as well, so
            // that no scan overlaps with the job.
            EXPECT_TRUE (pumpUntil ([&] { return p.presets.getNumChildren() == count && ! p.presetSearcher->isThreadRunning(); }));
        }

        /** Starts the job and runs the message loop until it has finished and been deleted. */
        static void runJob (JobProcessor& p, int mode)
        {
            // A failed ASSERT leaves only this helper; the test that called it goes on.
            ASSERT_TRUE (p.startContentJob (mode));
            EXPECT_TRUE (pumpUntil ([&] { return ! p.isContentJobRunning(); }, 30000)) << "the job ends";
            // Waited for separately, because a job that has finished is deleted a little later,
            // from the message loop.
            EXPECT_TRUE (pumpUntil ([&] { return p.contentJob == nullptr; })) << "and is deleted once it has";
        }

        // The messages that begin with start, in the order of the log and without the prefix. With
        // start "EXPORT", the line "Message (no display): EXPORT - Core : A 0.0%" gives "EXPORT -
        // Core : A 0.0%".
        static juce::StringArray messagesIn (const tw::test::ScopedLogCapture& log, const juce::String& start)
        {
            juce::StringArray shown;

            for (const auto& line : log.getLines())
                if (line.startsWith (juce::String (messagePrefix) + start))
                    shown.add (line.substring ((int) strlen (messagePrefix)));

            return shown;
        }

        /** The entries of a zip with the bytes of each, "name=<base64>", sorted. */
        static juce::StringArray zipEntries (const juce::File& zip)
        {
            // Name and contents are joined in one line and the lines are sorted, so two zips give
            // equal lists exactly when they hold the same entries with the same bytes, whatever
            // their order in the zip.
            ZipArchiveReader reader;
            bool damaged = false;
            juce::StringArray lines;

            if (const auto opened = reader.open (zip, {}, damaged); opened.failed())
            {
                // A zip that cannot be opened fails the test and gives an empty list.
                ADD_FAILURE() << zip.getFullPathName() << ": " << opened.getErrorMessage();
                return lines;
            }

            for (const auto& entry : reader.getEntries())
            {
                juce::MemoryOutputStream out;
                EXPECT_TRUE (reader.extract (entry, out, damaged).wasOk());
                lines.add (juce::String (entry.name) + "=" + out.getMemoryBlock().toBase64Encoding());
            }

            lines.sort (false);
            return lines;
        }

        // The preset names of the requests to a path, joined with ", " in the order they were
        // recorded. A preset that was asked for twice appears twice, so an exact comparison also
        // catches repeated requests.
        static juce::String presetNamesRequested (tw::test::WebDouble& double_, const juce::String& path)
        {
            juce::StringArray names;

            for (const auto& request : double_.getRequests (path))
            {
                // Form fields, and the query of a download.
                auto fields = tw::test::WebDouble::fieldsOf (request);
                const auto query = request.getProperty ("query", {});

                // Each element of the query is a pair of name and value, brought here into the
                // same "name=value" form as the form fields. Without a query the size is 0 and
                // nothing is added.
                for (int i = 0; i < query.size(); ++i)
                    fields.add (query[i][0].toString() + "=" + query[i][1].toString());

                for (const auto& field : fields)
                    if (field.startsWith ("preset_name="))
                        names.add (field.fromFirstOccurrenceOf ("=", false, false));
            }

            return names.joinIntoString (", ");
        }

        juce::File desktop;
    };
}

//==============================================================================
TEST (Preset_Scanner, ProgressTexts)
{
    struct Case { juce::String text, expected; };

    // Refreshing counts from one, so 1 of 4 is 25.0 and the last of four is 100.0, without a
    // percent sign. Exporting passes the number already done, so the first of four shows 0.0% and
    // the last 75.0%. Both round to one decimal: 2 of 3 gives 66.7.
    const Case cases[] =
    {
        { Preset_Scanner::getRefreshProgressText ("Old Glue", 1, 4),   "REFRESH - Old Glue 25.0" },
        { Preset_Scanner::getRefreshProgressText ("Last", 4, 4),       "REFRESH - Last 100.0" },
        { Preset_Scanner::getRefreshProgressText ("Third", 1, 3),      "REFRESH - Third 33.3" },
        { Preset_Scanner::getRefreshProgressText ("", 2, 3),           "REFRESH -  66.7" },
        { Preset_Scanner::getExportProgressText ("Core", "A", 0, 4),   "EXPORT - Core : A 0.0%" },
        { Preset_Scanner::getExportProgressText ("Core", "B", 1, 4),   "EXPORT - Core : B 25.0%" },
        { Preset_Scanner::getExportProgressText ("Core", "D", 3, 4),   "EXPORT - Core : D 75.0%" },
        { Preset_Scanner::getExportProgressText ("Bus Glue", "X", 2, 3), "EXPORT - Bus Glue : X 66.7%" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.text, c.expected);
}

TEST (Preset_Scanner, ZipEntryNamesStayInsideThePackFolder)
{
    struct Case { const char* path; bool safe; };

    // A name is refused for a part that is exactly "." or "..", which is why "..fx" and "x..y"
    // pass. Empty parts are refused too, so a doubled or trailing slash fails, and so do absolute
    // paths and drive letters, even "C:x.dll" without a separator. The backslash counts as a
    // separator on every system, since the zip may be unpacked on another one.
    const Case cases[] =
    {
        { "Presets/Compressor/Core/Punch.fx", true },
        { "Punch.fx", true },
        { "Presets/..fx/x..y", true },
        { "", false },
        { "../Punch.fx", false },
        { "Presets/../../Punch.fx", false },
        { "..\\..\\Punch.fx", false },
        { "Presets\\..\\..\\x", false },
        { "/etc/passwd", false },
        { "\\\\server\\share\\x", false },
        { "C:\\Windows\\x.dll", false },
        { "C:x.dll", false },
        { "Presets//Punch.fx", false },
        { "./Punch.fx", false },
        { "Presets/", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Preset_Scanner::isSafeEntryName (c.path), c.safe) << c.path;
}

//==============================================================================
TEST_F (ContentJobTest, RefreshAllPresetsRefreshesOlderVersionsOnceAndKeepsEarlierReports)
{
    auto p = JobProcessor::create();

    // The limit is 8.0: 7.9 and a missing version are below it and get refreshed, while 8.0 itself
    // and 8.28 stay as they are.
    writePreset (*p, "Core", "A Old", "pack=\"Core\" product_version=\"7.9\"");
    writePreset (*p, "Core", "B Current", "pack=\"Core\" product_version=\"8.0\"");
    writePreset (*p, "Core", "C Unversioned", "pack=\"Core\"");
    writePreset (*p, "Core", "D Newest", "pack=\"Core\" product_version=\"8.28\"");
    listPresets (*p, 4);

    const auto report = desktop.getChildFile ("broken clip list.txt");
    // Two lines of an earlier report, to which the job has to append.
    report.replaceWithText ("--- an earlier job ---\r\n:preset: Kept\r\n");

    tw::test::ScopedLogCapture log;
    runJob (*p, Preset_Scanner::refreshAllPresetsMode);

    // Each entry of the list older than 8.0 (or without a version), with its place in the list.
    juce::StringArray expectedMessages, expectedReport;

    // The expected texts follow the order of the list, which the scan decides and not the names.
    // With four entries each place is worth 25, so the third one shows 75.0.
    for (int i = 0; i < p->presets.getNumChildren(); ++i)
    {
        const auto name = p->presets.getChild (i)["name"].toString();

        if (name.startsWith ("A ") || name.startsWith ("C "))
        {
            expectedMessages.add ("REFRESH - " + name + " " + juce::String ((i + 1) * 25) + ".0");
            expectedReport.add (":preset: " + name);
        }
    }

    EXPECT_EQ (messagesIn (log, "REFRESH").joinIntoString (" | "), expectedMessages.joinIntoString (" | "));

    const auto lines = juce::StringArray::fromLines (report.loadFileAsString());
    // Two lines of the earlier job, an empty one, this job's heading and one line for each of the
    // two refreshed presets.
    ASSERT_GE (lines.size(), 6);
    EXPECT_EQ (lines[0], "--- an earlier job ---") << "the earlier report stays";
    EXPECT_EQ (lines[1], ":preset: Kept");
    EXPECT_EQ (lines[2], "");
    EXPECT_TRUE (lines[3].startsWith ("--- ") && lines[3].endsWith (" ---")) << "this job's heading: " << lines[3];
    EXPECT_EQ (lines[4] + " | " + lines[5], expectedReport.joinIntoString (" | "));
    EXPECT_TRUE (report.loadFileAsString().endsWith (expectedReport[1] + "\r\n")) << "lines end in CR LF";

    // Each refreshed preset is uploaded once, from its saved file of this version.
    ASSERT_TRUE (service->waitForRequests (2, 5000, "presets/upload_preset/", true));
    // Time for a third upload to arrive, which the exact comparison below would then show.
    tw::test::pumpFor (300);
    // The uploads are expected in the order of the report, each name once.
    EXPECT_EQ (presetNamesRequested (*service, "presets/upload_preset/"),
               expectedReport.joinIntoString (", ").replace (":preset: ", ""));

    // The version in the upload is the new one, so the preset was saved before it was sent.
    for (const auto& request : service->getRequests ("presets/upload_preset/"))
        EXPECT_TRUE (tw::test::WebDouble::fieldsOf (request).contains ("product_version=8.28"));

    EXPECT_TRUE (processorFolder().getChildFile ("Core/A Old.fx").loadFileAsString().contains ("product_version=\"8.28\""));
    EXPECT_TRUE (processorFolder().getChildFile ("Core/B Current.fx").loadFileAsString().contains ("product_version=\"8.0\""))
        << "a current preset is left alone";

    // The store was asked for each refreshed preset's record, waiting for it.
    const auto asked = presetNamesRequested (*service, "presets/get_preset/");
    // Looks only at which names occur: the order and the number of these requests are left open.
    EXPECT_TRUE (asked.contains ("A Old") && asked.contains ("C Unversioned") && ! asked.contains ("B Current")
                  && ! asked.contains ("D Newest")) << asked;
}

TEST_F (ContentJobTest, RefreshCurrentPresetAsksTheStoreForItsRecord)
{
    auto p = JobProcessor::create();
    writePreset (*p, "Core", "Gentle Glue", "pack=\"Core\" product_version=\"8.28\"");
    listPresets (*p, 1);
    p->loadPreset ("Gentle Glue");
    ASSERT_TRUE (pumpUntil ([&] { return p->getCurrentPresetName() == "Gentle Glue" && ! p->isBusy(); }));
    // Requests that come from loading the preset have to be over before the record is cleared, or
    // a late one would be counted as the job's.
    ASSERT_TRUE (p->waitUntilWebClientIdle());
    ASSERT_TRUE (service->reset());

    runJob (*p, Preset_Scanner::refreshCurrentPresetMode);

    EXPECT_EQ (presetNamesRequested (*service, "presets/get_preset/"), "Gentle Glue");
    // The id comes from the service's reply; the hand-written file has none.
    EXPECT_TRUE (pumpUntil ([&] { return p->getMeta()["id"].toString() == "701"; })) << "its reply reaches the preset";
}

//==============================================================================
TEST_F (ContentJobTest, DownloadAllPackPresetsLoadsEveryPackButTheUsers)
{
    // Two packs that differ only in letter case are both the user's, so their presets Mine and
    // Also Mine must not be asked for. That leaves three downloads.
    ASSERT_TRUE (service->setBehaviour ("presets/list_packs/", "raw", { { "body",
        "{\"packs\": [ { \"name\": \"Bus Glue\", \"presets\": [ \"Gentle Glue\", \"Slam\" ] },"
        "              { \"name\": \"User\", \"presets\": [ \"Mine\" ] },"
        "              { \"name\": \"user\", \"presets\": [ \"Also Mine\" ] },"
        "              { \"name\": \"Warmth\", \"presets\": [ \"Warm Bus\" ] } ] }" } }));

    // The content library asks for the same list when it is made, which would otherwise happen
    // on the first download's import, somewhere around the job's end: made beforehand, its
    // request is in before the job starts and every later one is the job's.
    ASSERT_NE (shared->getLibraryManager(), nullptr);
    ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/list_packs/", true));
    // The content library's own request is counted here, so that exactly one more can be asked of
    // the job.
    const auto listsBefore = service->getRequests ("presets/list_packs/").size();

    auto p = JobProcessor::create();
    runJob (*p, Preset_Scanner::downloadAllPackPresetsMode);

    const auto lists = service->getRequests ("presets/list_packs/");
    ASSERT_EQ (lists.size(), listsBefore + 1);
    EXPECT_EQ (tw::test::WebDouble::fieldsOf (lists.getLast()).joinIntoString ("&"), "product=Compressor");

    ASSERT_TRUE (service->waitForRequests (3, 5000, "presets/download_preset/", true));
    // Three requests have arrived; the extra time would let an unwanted fourth one show up.
    tw::test::pumpFor (200);
    // Downloads run side by side, so they may reach the service in any order.
    auto downloaded = juce::StringArray::fromTokens (presetNamesRequested (*service, "presets/download_preset/"), ",", {});
    downloaded.trim();
    downloaded.sort (true);
    EXPECT_EQ (downloaded.joinIntoString (", "), "Gentle Glue, Slam, Warm Bus");

    // A request does not yet mean a file: the reply still has to arrive and be taken in while the
    // message loop runs.
    for (const auto* name : { "Gentle Glue", "Slam", "Warm Bus" })
        EXPECT_TRUE (pumpUntil ([&] { return p->findPresetFile (name).existsAsFile(); })) << name << " is on disk";
}

TEST_F (ContentJobTest, APackListThatFailsDownloadsNothing)
{
    struct Case { const char* name; const char* mode; juce::NamedValueSet settings; };

    // The first case has a perfectly good list in its body, so there the status 500 alone has to
    // stop the job. The others answer with text that is not JSON, with JSON without packs, with a
    // reply that is cut off, or not at all.
    const Case cases[] =
    {
        { "error status", "status", { { "status", 500 }, { "body", "{\"packs\": [ { \"name\": \"A\", \"presets\": [ \"Slam\" ] } ] }" } } },
        { "not JSON", "raw", { { "body", "<html>" } } },
        { "no packs", "raw", { { "body", "{\"error_message\": \"no such product\"}" } } },
        { "cut off", "malformed", {} },
        { "dropped", "drop", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears the record of the case before, so that the counts below belong to this one alone.
        ASSERT_TRUE (service->reset());
        ASSERT_TRUE (service->setBehaviour ("presets/list_packs/", c.mode, c.settings));

        auto p = JobProcessor::create();
        runJob (*p, Preset_Scanner::downloadAllPackPresetsMode);
        tw::test::pumpFor (100);

        // Exactly one: the job asks once and does not try again after the failure.
        EXPECT_EQ (service->getRequests ("presets/list_packs/").size(), 1);
        EXPECT_EQ (service->getRequests ("presets/download_preset/").size(), 0);
    }
}

//==============================================================================
TEST_F (ContentJobTest, ExportCurrentCopiesThePresetAndItsClipOnceAndNeverAgain)
{
    auto p = JobProcessor::create();
    // The clip is served by the double itself, so the job can really download it.
    const auto clipLink = service->getBaseUrl() + "media/clips/dusty_break_92.wav";
    const auto preset = writePreset (*p, "Core", "Punch", "pack=\"Core\" product_version=\"8.28\"");
    listPresets (*p, 1);
    p->loadPreset ("Punch");
    ASSERT_TRUE (pumpUntil ([&] { return p->getCurrentPresetName() == "Punch" && ! p->isBusy(); }));

    {
        // The current preset carries a store clip that is not on disk yet.
        auto asset = p->getPresetAsset ("Punch");
        // The asset belongs to the processor's live state, which its other threads use under the
        // same lock.
        const juce::ScopedLock sl (p->stateLock);
        asset.setProperty ("id", 301, nullptr);
        asset.setProperty ("download_link", clipLink, nullptr);
    }

    const auto clip = getLocalFileForUrl (juce::URL (clipLink));
    // Without this check an address that maps to no file would pass the next line too, since an
    // empty File does not exist either.
    ASSERT_NE (clip, juce::File());
    ASSERT_FALSE (clip.exists());

    runJob (*p, Preset_Scanner::exportCurrentPresetMode);

    // Below the pack's folder the path repeats the preset's place below the user data folder, so
    // Core occurs twice: once as the pack and once within Presets/Compressor.
    const auto exported = productFolder().getChildFile ("Core/Presets/Compressor/Core/Punch.fx");
    // The list of all exported files is compared, which also shows that the missing clip neither
    // held up the preset nor left anything behind.
    EXPECT_EQ (tw::test::filesBelow (desktop.getChildFile ("pack_installers")),
               "Compressor/Core/Presets/Compressor/Core/Punch.fx");
    EXPECT_EQ (tw::test::bytesOf (exported), tw::test::bytesOf (preset)) << "the file as it is on disk";

    // The clip was asked for, for a later export.
    const auto clipRequests = service->getRequests ("audioclip/get_audio_info/");
    ASSERT_EQ (clipRequests.size(), 1);
    EXPECT_TRUE (tw::test::WebDouble::fieldsOf (clipRequests[0]).contains ("id=301"));
    // The file may already exist while it is still being written, so the download has to be over
    // as well.
    ASSERT_TRUE (pumpUntil ([&] { return clip.existsAsFile() && ! p->apiAdaptor->isDownloading ({}); }));

    // An exported preset is never exported again, not even for the clip that has arrived.
    exported.replaceWithText ("kept");
    runJob (*p, Preset_Scanner::exportCurrentPresetMode);
    EXPECT_EQ (tw::test::filesBelow (desktop.getChildFile ("pack_installers")),
               "Compressor/Core/Presets/Compressor/Core/Punch.fx");
    EXPECT_EQ (exported.loadFileAsString(), "kept");

    // Once the copy is gone, the next export takes the clip along, at its place below the
    // user data folder.
    exported.deleteFile();
    runJob (*p, Preset_Scanner::exportCurrentPresetMode);
    // The same rule as for the preset: the clip keeps its path relative to the user data folder,
    // now below the pack's folder.
    const auto clipPath = clip.getRelativePathFrom (AppFolders::get().userDataFolder);
    EXPECT_EQ (tw::test::filesBelow (productFolder().getChildFile ("Core")),
               clipPath + "\n" + "Presets/Compressor/Core/Punch.fx");
    EXPECT_EQ (tw::test::bytesOf (productFolder().getChildFile ("Core").getChildFile (clipPath)), tw::test::bytesOf (clip));
}

TEST_F (ContentJobTest, ExportLeavesTheUsersPresetsAndLoosePresetsAlone)
{
    struct Case { const char* folder; const char* name; };

    // "User" in any letter case is the user's own pack; a preset directly in the processor
    // folder is in no pack.
    const Case cases[] = { { "User", "Mine" }, { "user", "Mine Too" }, { "", "Loose" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new processor for each case, so that no preset of the case before is still the current
        // one.
        auto p = JobProcessor::create();
        writePreset (*p, c.folder, c.name, "product_version=\"8.28\"");
        p->loadPreset (c.name);
        ASSERT_TRUE (pumpUntil ([&] { return p->getCurrentPresetName() == c.name && ! p->isBusy(); }));

        runJob (*p, Preset_Scanner::exportCurrentPresetMode);
        // Not even the export folder is made when there is nothing to export.
        EXPECT_FALSE (desktop.getChildFile ("pack_installers").exists());
    }
}

TEST_F (ContentJobTest, ExportSavesAPresetIntoThePackItLiesIn)
{
    // A preset the list does not know yet (so its entry names no pack), whose file names
    // another pack than the folder it lies in.
    auto p = JobProcessor::create();
    // The folder says Core and the file says Old Pack. The list is deliberately not scanned, so
    // nothing has corrected this before the export.
    writePreset (*p, "Core", "Moved", "pack=\"Old Pack\" product_version=\"8.28\"");

    // Nothing has been loaded, so there is no current preset; the job has to end without making a
    // folder.
    runJob (*p, Preset_Scanner::exportCurrentPresetMode);
    EXPECT_FALSE (productFolder().exists()) << "no current preset, nothing exported";

    // Export Current of another preset, as Export All does for each one.
    ASSERT_TRUE (p->startContentJob (Preset_Scanner::exportAllPacksMode));
    ASSERT_TRUE (pumpUntil ([&] { return p->contentJob == nullptr; }, 30000));

    const auto exported = productFolder().getChildFile ("Core/Presets/Compressor/Core/Moved.fx");
    ASSERT_TRUE (exported.existsAsFile());
    EXPECT_TRUE (exported.loadFileAsString().contains ("pack=\"Core\"")) << "saved with the pack it lies in first";
    // The preset on disk was corrected first and copied afterwards, so both files are equal.
    // Copying before saving would leave the old pack in the export.
    EXPECT_EQ (tw::test::bytesOf (exported), tw::test::bytesOf (processorFolder().getChildFile ("Core/Moved.fx")));
    // The pack named in the file must not decide where the preset is saved.
    EXPECT_FALSE (processorFolder().getChildFile ("Old Pack").exists());
}

TEST_F (ContentJobTest, ExportAllPacksZipsEachPackAndASecondExportGivesTheSameZips)
{
    auto p = JobProcessor::create();

    for (const auto* name : { "A", "B", "C", "D" })
        writePreset (*p, "Core", name, "pack=\"Core\" product_version=\"8.28\"");

    writePreset (*p, "Glue", "Sticky", "pack=\"Glue\" product_version=\"8.28\"");
    writePreset (*p, "User", "Mine", "pack=\"User\" product_version=\"8.28\"");
    // Six entries: four in Core, one in Glue and one in User. User's is listed like the rest and
    // left out only by the export.
    listPresets (*p, 6);

    // Left in the export folder: a zip of an earlier export that is replaced, and files whose
    // names would leave the pack folder on a system that separates folders with "\", or that
    // lead elsewhere on the disk.
    productFolder().getChildFile ("Core").createDirectory();
    productFolder().getChildFile ("Core.zip").replaceWithText ("an old zip");
    // Where "/" separates folders this is one file in Core whose name contains backslashes. As a
    // zip entry it would lead two folders up on a system that splits at them.
    productFolder().getChildFile ("Core/..\\..\\escape.fx").replaceWithText ("escape");
    // A link inside the pack to a preset of the user's: following it would bring that preset into
    // the zip.
    ASSERT_TRUE (processorFolder().getChildFile ("User/Mine.fx").createSymbolicLink (productFolder().getChildFile ("Core/link.fx"), true));

    tw::test::ScopedLogCapture log;
    runJob (*p, Preset_Scanner::exportAllPacksMode);

    // The percentage is counted within each pack and starts again with the next: D is the fourth
    // of four, so 3 of 4 are done and it shows 75.0%, while Glue's only preset shows 0.0%.
    EXPECT_EQ (messagesIn (log, "EXPORT").joinIntoString (" | "),
               "EXPORT - Core : A 0.0% | EXPORT - Core : B 25.0% | EXPORT - Core : C 50.0% | EXPORT - Core : D 75.0%"
               " | EXPORT - Glue : Sticky 0.0%");

    const auto coreZip = productFolder().getChildFile ("Core.zip");
    const auto glueZip = productFolder().getChildFile ("Glue.zip");
    const auto coreEntries = zipEntries (coreZip);
    const auto glueEntries = zipEntries (glueZip);

    juce::StringArray names;

    for (const auto& line : coreEntries)
        names.add (line.upToFirstOccurrenceOf ("=", false, false));

    // Only the four presets are in the zip, neither the file with backslashes nor the link, though
    // both still lie in the folder.
    EXPECT_EQ (names.joinIntoString (" "),
               "Presets/Compressor/Core/A.fx Presets/Compressor/Core/B.fx Presets/Compressor/Core/C.fx Presets/Compressor/Core/D.fx");
    ASSERT_EQ (glueEntries.size(), 1);
    EXPECT_TRUE (glueEntries[0].startsWith ("Presets/Compressor/Glue/Sticky.fx="));
    EXPECT_FALSE (productFolder().getChildFile ("User").exists());
    EXPECT_FALSE (productFolder().getChildFile ("User.zip").exists());

    // Each entry holds its preset file's bytes.
    {
        ZipArchiveReader reader;
        bool damaged = false;
        ASSERT_TRUE (reader.open (coreZip, {}, damaged).wasOk());

        for (const auto& entry : reader.getEntries())
        {
            juce::MemoryOutputStream out;
            ASSERT_TRUE (reader.extract (entry, out, damaged).wasOk());
            // The last part of the entry's name leads back to the preset file it was made from.
            EXPECT_EQ (out.getMemoryBlock(), tw::test::bytesOf (processorFolder().getChildFile ("Core")
                                                                    .getChildFile (juce::String (entry.name).fromLastOccurrenceOf ("/", false, false))))
                << entry.name;
        }
    }

    // A second export exports nothing new and writes the same zips.
    runJob (*p, Preset_Scanner::exportAllPacksMode);
    // Entries and their bytes are compared and not the zip files as such, so times recorded in the
    // zip make no difference.
    EXPECT_EQ (zipEntries (coreZip), coreEntries);
    EXPECT_EQ (zipEntries (glueZip), glueEntries);

    juce::StringArray topLevel;

    // Looks at the top level only, files and folders alike: each exported pack has its folder and
    // its zip and nothing lies beside them.
    for (const auto& file : productFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        topLevel.add (file.getFileName());

    topLevel.sort (false);
    EXPECT_EQ (topLevel.joinIntoString (" "), "Core Core.zip Glue Glue.zip") << "no temporary file is left";
}

TEST_F (ContentJobTest, AProcessorNameWithSpacesGivesUnderscoresInTheProductFolderOnly)
{
    // A plain TestProcessor, because the name is what matters here. The helpers that take a
    // JobProcessor do not fit it, so listing and running are written out.
    auto p = std::make_unique<tw::test::TestProcessor> ("Bus Comp");
    p->setTopLevelAndMarkLoaded();
    ASSERT_TRUE (p->waitUntilIdle());
    writePreset (*p, "Night Glue", "Sticky", "pack=\"Night Glue\" product_version=\"8.28\"");
    p->scanPresetFolder (false);
    ASSERT_TRUE (pumpUntil ([&] { return p->presets.getNumChildren() == 1; }));

    ASSERT_TRUE (p->startContentJob (Preset_Scanner::exportAllPacksMode));
    ASSERT_TRUE (pumpUntil ([&] { return ! p->isContentJobRunning(); }, 30000));

    // Only the product's own folder becomes Bus_Comp. The pack's folder, the zip and the path
    // inside keep their spaces, and so match the preset folder from which the files come.
    EXPECT_EQ (tw::test::filesBelow (desktop.getChildFile ("pack_installers")),
               "Bus_Comp/Night Glue.zip\nBus_Comp/Night Glue/Presets/Bus Comp/Night Glue/Sticky.fx");
}

//==============================================================================
TEST_F (ContentJobTest, OneJobAtATime)
{
    auto p = JobProcessor::create();
    // Version 7.0 is below 8.0, so the refresh really has a preset to ask the slow store about.
    writePreset (*p, "Core", "Old", "pack=\"Core\" product_version=\"7.0\"");
    listPresets (*p, 1);

    // The store answers slowly, so the first job is still running when the second is asked for.
    ASSERT_TRUE (service->setBehaviour ("presets/get_preset/", "normal", { { "delay_ms", 300 } }));

    // Modes run from 0 to numModes - 1. Both are tried before any job runs, so the refusal can
    // only come from the mode.
    EXPECT_FALSE (p->startContentJob (-1));
    EXPECT_FALSE (p->startContentJob (Preset_Scanner::numModes));

    tw::test::ScopedLogCapture log;
    ASSERT_TRUE (p->startContentJob (Preset_Scanner::refreshAllPresetsMode));
    EXPECT_FALSE (p->startContentJob (Preset_Scanner::exportAllPacksMode));
    // The refused call is not silent: the user gets a message, which may arrive only after some
    // rounds of the message loop.
    EXPECT_TRUE (pumpUntil ([&] { return ! messagesIn (log, "A content job is still running").isEmpty(); }));

    EXPECT_TRUE (pumpUntil ([&] { return ! p->isContentJobRunning(); }, 30000));
    // The end of the first job is enough. The test does not wait until that job has been deleted,
    // as runJob() does.
    EXPECT_TRUE (p->startContentJob (Preset_Scanner::exportAllPacksMode)) << "once it has finished";
    EXPECT_TRUE (pumpUntil ([&] { return p->contentJob == nullptr; }, 30000));
}

TEST_F (ContentJobTest, DestroyingTheProcessorStopsItsJobInEveryMode)
{
    struct Case
    {
        const char* name;
        int mode;
        const char* slowPath;       // answered slowly, so the job is in the middle of it
        const char* destroyWhen;    // a message or request path that shows the job is under way; empty: at once
    };

    // All five modes are destroyed right after the start, and three rows wait first until the job
    // is in the middle of loading, of a web request or of exporting. "EXPORT - Core : B" appears
    // only after A has been dealt with.
    const Case cases[] =
    {
        { "refresh current, at once", Preset_Scanner::refreshCurrentPresetMode, nullptr, "" },
        { "refresh all, at once", Preset_Scanner::refreshAllPresetsMode, nullptr, "" },
        { "refresh all, while loading", Preset_Scanner::refreshAllPresetsMode, nullptr, "REFRESH" },
        { "download all, during the pack list", Preset_Scanner::downloadAllPackPresetsMode, "presets/list_packs/", "presets/list_packs/" },
        { "download all, at once", Preset_Scanner::downloadAllPackPresetsMode, nullptr, "" },
        { "export current, at once", Preset_Scanner::exportCurrentPresetMode, nullptr, "" },
        { "export all, at once", Preset_Scanner::exportAllPacksMode, nullptr, "" },
        { "export all, while exporting", Preset_Scanner::exportAllPacksMode, nullptr, "EXPORT - Core : B" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        ASSERT_TRUE (service->setBehaviour ("presets/list_packs/", "raw", { { "body",
            "{\"packs\": [ { \"name\": \"Bus Glue\", \"presets\": [ \"Gentle Glue\", \"Slam\", \"Warm Bus\" ] } ] }" } }));

        if (c.slowPath != nullptr)
            ASSERT_TRUE (service->setBehaviour (c.slowPath, "normal", { { "delay_ms", 3000 } }));

        tw::test::ScopedLogCapture log;
        auto p = JobProcessor::create();

        // Old presets whose list entries name another pack: refreshing and exporting each one
        // loads and saves it.
        for (const auto* name : { "A", "B", "C", "D" })
            writePreset (*p, "Core", name, "pack=\"Old\" product_version=\"7.5\"");

        listPresets (*p, 4);
        p->loadPreset ("A");
        ASSERT_TRUE (pumpUntil ([&] { return p->getCurrentPresetName() == "A" && ! p->isBusy(); }));

        ASSERT_TRUE (p->startContentJob (c.mode));

        const juce::String sign (c.destroyWhen);

        // A slash marks a request path, which is looked for in the service's record; other text is
        // the beginning of a message. An empty sign waits for neither, so the processor goes right
        // after the start.
        if (sign.containsChar ('/'))
            EXPECT_TRUE (pumpUntil ([&] { return ! service->getRequests (sign).isEmpty(); }, 10000));
        else if (sign.isNotEmpty())
            EXPECT_TRUE (pumpUntil ([&] { return ! messagesIn (log, sign).isEmpty(); }, 10000));

        // Makes sure that the case tests what it says: with a job that had already ended, the
        // destruction below would prove nothing.
        EXPECT_TRUE (p->isContentJobRunning()) << "the job is under way";
        // Has to stop the job's thread wherever it is, while this thread runs no messages.
        p.reset();

        // What the job had handed to the message thread finds nothing to work on.
        tw::test::pumpFor (50);
        EXPECT_FALSE (log.contains (tw::test::slowThreadLogText)) << "the job stopped at once";
        ASSERT_TRUE (service->reset());
    }
}
