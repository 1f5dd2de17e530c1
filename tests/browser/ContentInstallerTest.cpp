// Every archive the product unpacks follows one rule, whether it was dropped into the user data
// folder (installed as the shared services object starts) or downloaded by the content library:
// the same table through both paths, with the user's own files checked byte for byte after each.
#include <map>
#include "LibraryTest.h"
#include "support/MessagesShown.h"
#include "support/RawZip.h"
#include "support/TestProcessor.h"
#include "ui/MonitorAreas.h"
#include "web/ServiceLinks.h"

using namespace tw::test;

namespace
{
    /** What the user has, which no archive may change: path below the user data folder, bytes. */
    const std::map<juce::String, juce::String> usersFiles =
    {
        { "Presets/Compressor/User/Mine.fx",            "<Preset name=\"Mine\" saved=\"by the user\"/>" },
        { "Presets/Compressor/Core/Vocal Leveller.fx",  "<Preset name=\"Vocal Leveller\" edited=\"by the user\"/>" },
        { "Updates/keep.txt",                           "a download the user keeps" },
        { "Settings/user",                              "the user's record" },
        { "Settings/Compressor.settings",               "<?xml version=\"1.0\"?>\n<PROPERTIES/>\n" },
        { "Library/Samples",                            "the user's samples" },
    };

    /** The folders an install of the table may have made, removed between the cases. */
    const char* const installedFolders[] = { "Presets/Compressor/Fresh", "Presets/Compressor/Other",
                                             "Presets/Compressor/Wrapped", "Presets/Compressor/user" };

    juce::File below (const juce::String& path)     { return AppFolders::get().userDataFolder.getChildFile (path); }

    // For pack.zip this matches names such as pack.zip.damaged-1, in the archive's own folder and
    // not below it. Both ways in are checked with it, as a refused archive is expected to stay
    // beside where it lay.
    juce::Array<juce::File> setAsideBeside (const juce::File& file)
    {
        return file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*");
    }
}

class ContentInstallerTest : public LibraryWebTest
{
protected:
    void SetUp() override
    {
        LibraryWebTest::SetUp();

        for (const auto& [path, bytes] : usersFiles)
        {
            // A fatal failure in SetUp keeps googletest from running the test body, so no test
            // starts with only part of the user's files in place.
            ASSERT_TRUE (below (path).getParentDirectory().createDirectory().wasOk());
            // Written as raw UTF-8 without a terminator or any change of line endings, so that the
            // later comparison is with exactly the bytes of the table.
            ASSERT_TRUE (below (path).replaceWithData (bytes.toRawUTF8(), bytes.getNumBytesAsUTF8()));
        }
    }

    // A file that was deleted loads as an empty string, and no entry of the table is empty, so
    // removal fails here as surely as a change does. The checks are not fatal: one run names every
    // file that was touched.
    void expectUsersFilesUntouched()
    {
        for (const auto& [path, bytes] : usersFiles)
            EXPECT_EQ (below (path).loadFileAsString(), bytes) << path;

        // keep.txt is the one entry SetUp puts there. Counting folders as well as files catches an
        // unpacked setup.sh and any working folder left behind.
        EXPECT_EQ (below ("Updates").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing new in Updates";
    }

    /** Serves bytes at path and has the library download them; true once a message was shown. */
    bool download (const juce::String& path, const std::string& bytes, MessagesShown& messages)
    {
        if (! service->setBehaviour (path, "file", { { "body_b64", juce::Base64::toBase64 (bytes.data(), bytes.size()) } }))
            return false;

        library->downloadFile (juce::URL (addressOf (path)));
        // The wait ends at the first message, whatever it says, so true does not mean that the
        // pack was installed. The caller has to look at the text.
        return pumpUntil ([&] { return ! messages.get().isEmpty(); }, 20000);
    }

    // Messages are logged rather than shown, where MessagesShown reads them.
    MonitorAreas::ScopedDisplays noDisplay { std::initializer_list<MonitorAreas::Display>() };
};

//==============================================================================
TEST_F (ContentInstallerTest, OneRuleForDroppedAndDownloadedArchives)
{
    // One row is run through both paths. A refused row leaves installed and kept empty, since its
    // checks are that nothing was unpacked and that the archive was set aside.
    struct Case
    {
        const char* what;
        std::vector<RawZipEntry> entries;
        bool refused;
        juce::StringArray installed;    // below the user data folder, each holding "new"
        juce::StringArray kept;         // named in what the user is told
    };

    // A harmless entry, placed first in the refused archives. An installer that judged entry by
    // entry would already have written it when it met the forbidden one, and the folder Fresh
    // would show that.
    const auto fresh = RawZipEntry ("Presets/Compressor/Fresh/New One.fx", "new");

    // The first six rows touch the user's own data and are refused whole. The others are
    // installed, leaving out presets that exist already: Other/vocal leveller.fx counts as the
    // Core pack's Vocal Leveller.fx although pack and case differ, so only Second.fx arrives. In
    // the last row the leading folder Wrapped is dropped, and Inside.fx lands below Presets.
    const Case cases[] =
    {
        { "the User pack",                 { fresh, { "Presets/Compressor/User/Mine.fx", "taken over" } },             true,  {}, {} },
        { "a User pack in lower case",     { fresh, { "Presets/Compressor/user/Mine.fx", "taken over" } },             true,  {}, {} },
        { "the Updates folder",            { fresh, { "Updates/setup.sh", "#!/bin/sh" } },                             true,  {}, {} },
        { "the settings file",             { fresh, { "Settings/Compressor.settings", "<PROPERTIES/>" } },             true,  {}, {} },
        { "the user file",                 { fresh, { "Settings/user", "taken over" } },                               true,  {}, {} },
        { "a library file",                { fresh, { "Library/Samples", "taken over" } },                             true,  {}, {} },
        { "an edited Core preset",         { fresh, { "Presets/Compressor/Core/Vocal Leveller.fx", "factory" } },      false,
                                           { "Presets/Compressor/Fresh/New One.fx" }, { "Presets/Compressor/Core/Vocal Leveller.fx" } },
        { "its name in another pack and case", { { "Presets/Compressor/Other/vocal leveller.fx", "new" },
                                                 { "Presets/Compressor/Other/Second.fx", "new" } },                     false,
                                           { "Presets/Compressor/Other/Second.fx" }, { "Presets/Compressor/Other/vocal leveller.fx" } },
        { "nothing but what is there",     { { "Presets/Compressor/Core/Vocal Leveller.fx", "factory" } },              false,
                                           {}, { "Presets/Compressor/Core/Vocal Leveller.fx" } },
        { "a pack folder zipped whole",    { { "Wrapped/Presets/Compressor/Wrapped/Inside.fx", "new" } },               false,
                                           { "Presets/Compressor/Wrapped/Inside.fx" }, {} },
    };

    // Counts downloads only, giving table0.zip, table1.zip and so on. With a path of its own, no
    // download meets the served behaviour or the local file of an earlier one.
    int n = 0;

    for (const auto& c : cases)
    {
        for (const auto dropped : { true, false })
        {
            SCOPED_TRACE (juce::String (c.what) + (dropped ? ", dropped" : ", downloaded"));
            const auto bytes = makeRawZip (c.entries);
            // Made anew for each round, so that the exact counts below cover this round's messages
            // alone.
            MessagesShown messages;
            juce::File archive;

            if (dropped)
            {
                archive = below ("pack.zip");
                ASSERT_TRUE (archive.replaceWithData (bytes.data(), bytes.size()));
                shared->unpackZipFiles();   // what every start does
            }
            else
            {
                const auto path = "packs/table" + juce::String (n++) + ".zip";
                // Worked out before the download, because the checks below need the place where
                // the archive was saved, both to see it gone and to find what was set aside next
                // to it.
                archive = getLocalFileForUrl (juce::URL (addressOf (path)));
                ASSERT_TRUE (download (path, bytes, messages));
            }

            // Taken in every round, even where none are expected: the shared object outlives the
            // round, and a note left in it would be counted in the next one.
            const auto notes = shared->takeNotesForUser();
            const auto aside = setAsideBeside (archive);

            expectUsersFilesUntouched();
            // Holds for either outcome: a refused archive has moved to its new name, and an
            // installed one is used up, so the next start does not find it again.
            EXPECT_FALSE (archive.exists());

            for (const auto& path : c.installed)
                EXPECT_EQ (below (path).loadFileAsString(), "new") << path;

            if (c.refused)
            {
                EXPECT_FALSE (below ("Presets/Compressor/Fresh").exists()) << "all or nothing";
                // Fatal, like the count of notes after it, because the checks below read the first
                // element of each list, which would be empty if there were none.
                ASSERT_EQ (aside.size(), 1) << "set aside, never deleted";
                ASSERT_EQ (notes.size(), 1) << notes.joinIntoString ("\n");
                EXPECT_TRUE (notes[0].contains ("was not installed") && notes[0].contains ("user's own data")) << notes[0];
                // The note has to give the full new path, or the user could not find the archive
                // that was set aside.
                EXPECT_TRUE (notes[0].contains (aside[0].getFullPathName())) << notes[0];

                // The message of a refused download is these two words and no more. The reason and
                // the path are in the note, which both ways in leave alike.
                if (! dropped)
                    EXPECT_EQ (messages.get(), juce::StringArray ({ "Install Failed" }));
            }
            else
            {
                EXPECT_TRUE (aside.isEmpty());
                // The user hears of what was left out: the start-up path for the first editor,
                // the download at once.
                const auto told = dropped ? notes.joinIntoString ("\n") : messages.get().joinIntoString ("\n");

                for (const auto& path : c.kept)
                    EXPECT_TRUE (told.contains (path)) << told;

                // A dropped archive that was installed completely says nothing, and one with
                // presets left out leaves a single note.
                if (dropped)
                {
                    EXPECT_EQ (notes.size(), c.kept.isEmpty() ? 0 : 1) << told;
                }
                else
                {
                    // The download has already told the user in its message, so a note as well
                    // would tell the same thing twice.
                    EXPECT_TRUE (notes.isEmpty()) << notes.joinIntoString ("\n");
                    ASSERT_EQ (messages.get().size(), 1) << told;
                    // The heading depends on whether anything was written: the row whose only
                    // preset exists already must not claim new presets.
                    EXPECT_TRUE (told.startsWith (c.installed.isEmpty() ? "Nothing New Installed" : "New Presets Installed")) << told;
                }
            }

            // Every dropped archive is called pack.zip, so one left set aside would match again in
            // the next dropped round, and a refused row would count two instead of one.
            for (const auto& file : aside)
                file.deleteFile();

            // Without this the downloaded round would find the presets of the dropped round in
            // place and leave them out as existing, and a leftover Fresh would fail the refused
            // rows. Folders that were never made do no harm here.
            for (const auto* folder : installedFolders)
                below (folder).deleteRecursively();
        }
    }
}

// A downloaded pack's presets are in the processor's list (which the preset menu shows) and in
// its "presets" tree (which the browser searches) without a restart.
TEST_F (ContentInstallerTest, ADownloadedPacksPresetsAreListedAtOnce)
{
    TestProcessor processor ("Compressor");
    // Shows that the processor has read the preset folder before the download. The new name can
    // then reach it only through an update while it runs.
    ASSERT_TRUE (processor.getPresetNames().contains ("Vocal Leveller"));

    // Renames the text SetUp wrote, giving a preset whose name attribute is Night Air and whose
    // remaining content is known to be readable.
    const auto preset = below ("Presets/Compressor/Core/Vocal Leveller.fx").loadFileAsString().replace ("Vocal Leveller", "Night Air");
    MessagesShown messages;
    ASSERT_TRUE (download ("packs/night_air.zip", makeRawZip ({ { "Presets/Compressor/Night Air/Night Air.fx", preset.toStdString() } }), messages));
    EXPECT_EQ (messages.get(), juce::StringArray ({ "New Presets Installed" }));

    // The list may follow the message a little later, so this waits instead of looking once. The
    // tree is waited for separately, as the two need not change together.
    EXPECT_TRUE (pumpUntil ([&] { return processor.getPresetNames().contains ("Night Air"); }, 10000))
        << processor.getPresetNames().joinIntoString (", ");
    EXPECT_TRUE (pumpUntil ([&] { return processor.getPresetList().getChildWithProperty ("name", "Night Air").isValid(); }, 10000));

    // The threads are ended while the processor is still whole, before it goes out of scope.
    processor.stopBackgroundThreads();
}

// A pack that never arrived whole is reported, once.
TEST_F (ContentInstallerTest, AFailedPackDownloadSaysSo)
{
    // Stored, not deflated: 20 KB on the wire, cut at the first kilobyte.
    const auto bytes = makeRawZip ({ { "Presets/Compressor/Cut/Cut.fx", std::string (20000, 'c'), false } });
    const auto body = juce::Base64::toBase64 (bytes.data(), bytes.size());

    struct Case { const char* what; const char* path; const char* mode; juce::NamedValueSet settings; };

    // The first row must not be followed to a local file, whatever that file holds. The second
    // delivers 1000 bytes of an archive of more than 20000, so the end of the zip, where its
    // directory is, never arrives.
    const Case cases[] =
    {
        { "a redirect to a local file", "packs/redirected.zip", "redirect", { { "location", "file:///etc/hostname" } } },
        { "a transfer cut off",         "packs/cut.zip",        "file",     { { "body_b64", body }, { "truncate_at", 1000 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MessagesShown messages;
        ASSERT_TRUE (service->setBehaviour (c.path, c.mode, c.settings));

        library->downloadFile (juce::URL (addressOf (c.path)));
        ASSERT_TRUE (pumpUntil ([&] { return ! messages.get().isEmpty(); }, 20000));
        // The wait above stops at the first message. These extra 300 ms give a second report of
        // the same failure time to appear before the messages are counted.
        pumpFor (300);

        const auto shown = messages.get();
        ASSERT_EQ (shown.size(), 1) << shown.joinIntoString ("\n");
        EXPECT_TRUE (shown[0].startsWith ("Download Failed")) << shown[0];
        EXPECT_FALSE (below ("Presets/Compressor/Cut").exists());
        // Nothing may stay under the download's name, or a partial archive could later be taken
        // for a complete one.
        EXPECT_FALSE (getLocalFileForUrl (juce::URL (addressOf (c.path))).exists());
    }
}
