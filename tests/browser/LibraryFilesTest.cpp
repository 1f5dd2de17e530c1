/*
 * Takes the library through start, scan, close and restart with real files, and compares its trees
 * in memory with what is on disk. Each test lays its files down before opening the library,
 * because that is when they are read, and closes it before reading them back, because closing
 * writes them. One test holds the load back to change the trees first. The last two start from
 * files or a folder that cannot be used, and check that their content survives while the library
 * goes on working.
 */
#include <sys/stat.h>
#include <unistd.h>
#include "LibraryTest.h"
#include "support/LogCapture.h"

using namespace tw::test;

class LibraryFilesTest : public LibraryTest {};

//==============================================================================
TEST_F (LibraryFilesTest, AFirstStartMakesTheFoldersAnEmptySettingsFileAndScansTheDownloads)
{
    const auto downloads = userDataFolder().getChildFile ("Samples/Downloads");
    writeWav (downloads.getChildFile ("kick.wav"), makeTone (800), 8000.0);

    auto& lib = openSettledLibrary();

    EXPECT_TRUE (downloads.isDirectory());
    EXPECT_TRUE (libraryFile ("Settings").existsAsFile());
    // The file is made at the start but stays at zero bytes: the settings are written to it when
    // the library closes.
    EXPECT_EQ (libraryFile ("Settings").getSize(), 0);

    juce::StringArray types;

    for (const auto& child : lib.library)
        types.add (child.getType().toString());

    // The order is compared as well as the names, so a child that is added, missing or moved fails
    // here.
    EXPECT_EQ (types, juce::StringArray ({ "Packs", "Presets", "Samples", "Tracks", "directories" }));
    EXPECT_EQ (lib.library.getChildWithName ("directories").getChild (0)["path"].toString(), downloads.getFullPathName());

    const auto samples = copyOf (lib, lib.samples);
    ASSERT_EQ (samples.getNumChildren(), 1);
    EXPECT_EQ (samples.getChild (0)["path"].toString(), downloads.getChildFile ("kick.wav").getFullPathName());
}

TEST_F (LibraryFilesTest, ClosingWritesTheFiveFilesAndTheNextStartReadsThemBack)
{
    const auto downloads = userDataFolder().getChildFile ("Samples/Downloads");
    // Both folders are known to the first run. One is deleted before the second, to show that a
    // stored folder is dropped only when it no longer exists.
    const auto keptFolder = tempRoot.getChildFile ("kept"), goneFolder = tempRoot.getChildFile ("gone");
    ASSERT_TRUE (keptFolder.createDirectory().wasOk());
    ASSERT_TRUE (goneFolder.createDirectory().wasOk());
    writeWav (downloads.getChildFile ("snare.wav"), makeTone (800), 8000.0);

    // Kept outside the scope, as the number has to be compared with the one the second library
    // gives.
    int snareUid = 0;

    {
        // The reference is good only until closeLibrary, so the scope ends with it and the second
        // run takes a new one.
        auto& lib = openSettledLibrary();
        lib.getPresetGroup ("Compressor").appendChild (juce::ValueTree ("preset", { { "name", "Glue" } }), nullptr);
        lib.storePack ("Compressor", juce::ValueTree ("object", { { "id", 7 }, { "name", "Lead" } }));
        lib.setClipOwned (4711);

        juce::ValueTree settings ("settings");
        // Builds the nesting settings, Library, PathList, with one pathType child per folder,
        // which is the form loadSettings is given its folders in.
        auto list = settings.getOrCreateChildWithName ("Library", nullptr).getOrCreateChildWithName ("PathList", nullptr);
        list.appendChild (juce::ValueTree ("pathType", { { "path", keptFolder.getFullPathName() } }), nullptr);
        list.appendChild (juce::ValueTree ("pathType", { { "path", goneFolder.getFullPathName() } }), nullptr);
        lib.loadSettings (settings);

        snareUid = (int) copyOf (lib, lib.samples).getChildWithProperty ("path", downloads.getChildFile ("snare.wav").getFullPathName())["UID"];
        closeLibrary();
    }

    for (const auto* name : { "Samples", "Tracks", "Presets", "Packs", "Settings" })
        EXPECT_TRUE (readBack (name).isValid()) << name;

    // Deleted while no library is open, so the next start meets a stored path that leads nowhere.
    ASSERT_TRUE (goneFolder.deleteRecursively());

    auto& lib = openSettledLibrary();

    EXPECT_EQ (namesIn (lib.getPresetGroup ("Compressor")), juce::StringArray ({ "Glue" }));
    EXPECT_EQ (lib.getPackById ("Compressor", 7)["name"].toString(), "Lead");
    EXPECT_TRUE (lib.isClipOwned (4711));
    // Only the folder that still exists is left. The downloads folder is scanned without being
    // listed here.
    EXPECT_EQ (lib.folders, juce::StringArray ({ keptFolder.getFullPathName() }));

    // The scan found the stored file again and kept its number; a new file gets a number
    // after every stored one.
    const auto samples = copyOf (lib, lib.samples);
    const auto snare = samples.getChildWithProperty ("path", downloads.getChildFile ("snare.wav").getFullPathName());
    EXPECT_EQ ((int) snare["UID"], snareUid);

    writeWav (downloads.getChildFile ("hat.wav"), makeTone (400), 8000.0);
    const auto hat = lib.addAudioFile (downloads.getChildFile ("hat.wav").getFullPathName());
    // Strictly greater: a counter that began again after the restart could give a new file the
    // number of a stored one.
    EXPECT_GT ((int) hat["UID"], snareUid);
    // The copy was taken before hat.wav was added, so that file is not in it. The two entries are
    // snare.wav, not doubled by the second scan, and the clip marked as owned.
    EXPECT_EQ (samples.getNumChildren(), 2) << "the snare once, and the clip";
}

TEST_F (LibraryFilesTest, GroupsTakenWhileTheLoadIsHeldBackStayTheLibrarysNodes)
{
    juce::ValueTree storedPresets ("Presets");
    juce::ValueTree storedGroup ("Compressor");
    storedGroup.appendChild (juce::ValueTree ("preset", { { "name", "Stored" }, { "id", 3 } }), nullptr);
    // Differs from the entry added below only in case, and has a property that one lacks, so the
    // merge has to join the two and not just pick one.
    storedGroup.appendChild (juce::ValueTree ("preset", { { "name", "Both" }, { "owned", 1 } }), nullptr);
    storedPresets.appendChild (storedGroup, nullptr);

    juce::ValueTree storedPacks ("Packs");
    juce::ValueTree storedLibrary ("Compressor");
    storedLibrary.appendChild (juce::ValueTree ("pack", { { "id", 1 }, { "name", "Lead" } }), nullptr);
    storedPacks.appendChild (storedLibrary, nullptr);

    ASSERT_TRUE (writeValueTreeFile (storedPresets, libraryFile ("Presets")));
    ASSERT_TRUE (writeValueTreeFile (storedPacks, libraryFile ("Packs")));

    // Declared outside the hold's scope, so that the same nodes can be checked once the load has
    // run.
    juce::ValueTree group, packList;

    {
        // Has to exist before the library is opened, or the load could finish before the groups
        // are taken. The load may go on when the scope ends.
        LibraryManager::ScopedLoadHold hold;
        auto& lib = openLibrary();
        group = lib.getPresetGroup ("Compressor");
        packList = lib.getPackLibrary ("Compressor");

        group.appendChild (juce::ValueTree ("preset", { { "name", "Mine" } }), nullptr);
        group.appendChild (juce::ValueTree ("preset", { { "name", "both" }, { "path", "/p/both.fx" } }), nullptr);
        packList.appendChild (juce::ValueTree ("User", { { "name", "User" } }), nullptr);

        // Gives a load that ignored the hold time to happen, so the check after it means
        // something.
        pumpFor (100);
        EXPECT_FALSE (lib.hasLoaded());
    }

    ASSERT_TRUE (waitUntilSettled (*library));

    // Trees compare equal only if they are the same node. A load that put new groups in place of
    // the ones handed out would leave their holders changing a tree nobody saves.
    EXPECT_EQ (group.getParent(), library->presets);
    EXPECT_EQ (packList.getParent(), library->packs);
    // Stored entries come first and added ones follow: Stored and Both joined with Mine and both
    // give Stored, Mine, both, the pair counting once under the added spelling.
    EXPECT_EQ (namesIn (group), juce::StringArray ({ "Stored", "Mine", "both" }));
    EXPECT_EQ (childNamed (group, "both")["path"].toString(), "/p/both.fx") << "what was added meanwhile wins";
    EXPECT_TRUE ((bool) childNamed (group, "both")["owned"]) << "and takes what only the stored entry knew";
    EXPECT_EQ (namesIn (packList), juce::StringArray ({ "Lead", "User" }));

    closeLibrary();

    EXPECT_EQ (namesIn (readBack ("Presets").getChildWithName ("Compressor")), juce::StringArray ({ "Stored", "Mine", "both" }));
    EXPECT_EQ (namesIn (readBack ("Packs").getChildWithName ("Compressor")), juce::StringArray ({ "Lead", "User" }));
}

//==============================================================================
TEST_F (LibraryFilesTest, FilesThatCannotBeReadStayAsTheyAreAndTheRestLoads)
{
    ASSERT_TRUE (libraryFolder().createDirectory().wasOk());

    // "Samples": unreadable to its owner; a process with every right reads anything, so there
    // a file too large to be ours stands in.
    const auto samples = libraryFile ("Samples");
    ASSERT_TRUE (writeValueTreeFile (juce::ValueTree ("Samples", {}, { juce::ValueTree ("Sample", { { "path", "/a.wav" } }) }), samples));
    const bool privileged = ::geteuid() == 0;

    // Truncating to a greater length makes the file grow without writing data, here to one byte
    // over the limit, the smallest size that is too large.
    if (privileged)
        ASSERT_EQ (::truncate (samples.getFullPathName().toRawUTF8(), (off_t) LibraryFiles::maxFileBytes + 1), 0);
    else
        ASSERT_EQ (::chmod (samples.getFullPathName().toRawUTF8(), 0), 0);

    const auto samplesSize = samples.getSize();

    // "Tracks": a FIFO, which would block a reader for ever.
    const auto tracks = libraryFile ("Tracks");
    ASSERT_EQ (::mkfifo (tracks.getFullPathName().toRawUTF8(), 0644), 0);

    // "Presets": damaged.
    const auto presets = libraryFile ("Presets");
    ASSERT_TRUE (presets.replaceWithText ("not a tree at all"));

    ASSERT_TRUE (writeValueTreeFile (juce::ValueTree ("Packs", {}, { juce::ValueTree ("Compressor", {}, { juce::ValueTree ("pack", { { "id", 2 }, { "name", "Bass" } }) }) }),
                                     libraryFile ("Packs")));

    {
        // Capturing starts before the library is opened, since the damaged file is reported while
        // loading.
        ScopedLogCapture log;
        auto& lib = openSettledLibrary();
        EXPECT_EQ (lib.getPackById ("Compressor", 2)["name"].toString(), "Bass");
        EXPECT_TRUE (log.contains (presets.getFullPathName()));
        closeLibrary();
    }

    struct stat info {};
    // Asking for a file's status needs no right to read it, so this works with mode 0, and below
    // it does not block on the FIFO as opening it would.
    ASSERT_EQ (::stat (samples.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (samples.getSize(), samplesSize);
    // Size alone would not show a file replaced by an equal one. The mode bits still being 0 shows
    // that closing wrote no new file over it.
    if (! privileged)
        EXPECT_EQ (info.st_mode & 0777, 0u);

    ASSERT_EQ (::stat (tracks.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));

    // The damaged file went aside whole, and a fresh one took its place.
    const auto aside = libraryFolder().findChildFiles (juce::File::findFiles, false, "Presets.*");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (aside.getFirst().loadFileAsString(), "not a tree at all");
    EXPECT_TRUE (readBack ("Presets").hasType ("Presets"));
}

TEST_F (LibraryFilesTest, APlainFileWhereTheLibraryFolderBelongsIsSetAside)
{
    // The parent has to exist before a plain file can be put in the library folder's place.
    ASSERT_TRUE (userDataFolder().createDirectory().wasOk());
    ASSERT_TRUE (libraryFolder().replaceWithText ("someone's notes"));

    openSettledLibrary().getPresetGroup ("Compressor").appendChild (juce::ValueTree ("preset", { { "name", "Kept" } }), nullptr);
    closeLibrary();

    EXPECT_TRUE (libraryFolder().isDirectory());
    EXPECT_EQ (namesIn (readBack ("Presets").getChildWithName ("Compressor")), juce::StringArray ({ "Kept" }));

    // The file's content must be found under a new name beside the folder, as making way for the
    // folder may not cost the user the text.
    const auto aside = userDataFolder().findChildFiles (juce::File::findFiles, false, "Library.*");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (aside.getFirst().loadFileAsString(), "someone's notes");
}
