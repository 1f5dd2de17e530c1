/*
 * Checks what installArchive does with zip archives built by hand, judging it by the outcome it
 * returns and by what is on disk afterwards. A test writes its entries with writeRawZip, installs
 * the archive into a target folder, then compares the result with the files found there. The third
 * argument carries the policy: nullptr, a bare predicate for protected places, or an ArchiveRules.
 * The tests with case tables empty the target before every case, because files left from one case
 * would change the next.
 */
#include <gtest/gtest.h>
#include "framework/ArchiveInstaller.h"
#include "support/RawZip.h"
#include "support/TempDataRoots.h"

using tw::test::RawZipEntry;

namespace
{
    class ArchiveInstallerTest : public ::testing::Test
    {
    protected:
        void TearDown() override    { root.deleteRecursively(); }

        juce::String contentsOf (const juce::File& dir) const   { return tw::test::filesBelow (dir); }

        // Must stay declared before folder and archive: members are initialised in declaration
        // order, and both paths are built from root.
        const juce::File root = tw::test::createUniqueTempFolder ("tw-archive-");
        // Only a path at this point: getChildFile creates nothing on disk, so a test has to make
        // the folder before installing into it.
        const juce::File folder = root.getChildFile ("target");
        const juce::File archive = root.getChildFile ("pack.zip");
    };
}

// The limits hold at their values and refuse one beyond, before anything is written.
TEST_F (ArchiveInstallerTest, LimitsAreCheckedBeforeAnythingIsWritten)
{
    ZipArchiveReader::Limits limits;
    limits.maxEntries = 3;
    limits.maxUnpackedBytes = 100;

    struct Case
    {
        const char* what;
        std::vector<RawZipEntry> entries;
        ArchiveInstall::Outcome outcome;
    };

    // Each case can trip one limit only. Four entries of one byte stay far below 100 bytes, and
    // the byte cases hold two entries, below the limit of 3. There 60 + 40 = 100 still passes,
    // while 60 + 41 = 101 is refused, so it is the sum over the entries that counts.
    const Case cases[] = {
        { "entries at the limit",   { { "a", "1" }, { "b", "2" }, { "c", "3" } },                     ArchiveInstall::Outcome::installed },
        { "one entry too many",     { { "a", "1" }, { "b", "2" }, { "c", "3" }, { "d", "4" } },       ArchiveInstall::Outcome::refused },
        { "bytes at the limit",     { { "a", std::string (60, 'a') }, { "b", std::string (40, 'b') } }, ArchiveInstall::Outcome::installed },
        { "one byte too many",      { { "a", std::string (60, 'a') }, { "b", std::string (41, 'b') } }, ArchiveInstall::Outcome::refused },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (tw::test::writeRawZip (archive, c.entries));

        const auto result = installArchive (archive, folder, nullptr, limits);
        EXPECT_EQ (result.outcome, c.outcome) << result.reason;

        // The cases hold no folder entries, so the number of files written equals the number of
        // entries.
        if (c.outcome == ArchiveInstall::Outcome::installed)
            EXPECT_EQ (result.numFilesWritten, (int) c.entries.size());
        else
            EXPECT_EQ (contentsOf (folder), "") << "nothing written";
    }
}

// A damaged entry late in the archive: the ones before it were already unpacked, into the
// staging folder only, which goes again.
TEST_F (ArchiveInstallerTest, ADamagedEntryLeavesNothingBehind)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    RawZipEntry broken { "Presets/b.fx", std::string (10000, 'b') };
    // Stored in place of the checksum of the data, so the entry can be found out only by reading
    // its contents.
    broken.crc = 42u;
    ASSERT_TRUE (tw::test::writeRawZip (archive, { { "Presets/a.fx", "a" }, broken }));

    const auto result = installArchive (archive, folder, nullptr);

    EXPECT_EQ (result.outcome, ArchiveInstall::Outcome::damaged);
    EXPECT_TRUE (result.reason.contains ("Presets/b.fx")) << result.reason;
    // Counts folders as well as files, so an empty Presets or a staging folder left behind would
    // fail here too.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_TRUE (archive.existsAsFile()) << "the installer never removes the archive";
}

// What isProtected names is never touched, however the name reaches it.
TEST_F (ArchiveInstallerTest, ProtectedPlacesAreAskedForEveryFolderOnTheWay)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    juce::StringArray asked;
    // Protects the folder Mine itself and not the paths below it, so Mine/deep/x can be refused
    // only if its parents are asked about as well. Every question is recorded to check the order.
    const auto isProtected = [&] (const juce::File& f)
    {
        asked.add (f.getRelativePathFrom (folder));
        return f == folder.getChildFile ("Mine");
    };

    ASSERT_TRUE (tw::test::writeRawZip (archive, { { "Presets/a.fx", "a" }, { "Presets/b.fx", "b" }, { "Mine/deep/x", "x" } }));
    const auto result = installArchive (archive, folder, isProtected);

    EXPECT_EQ (result.outcome, ArchiveInstall::Outcome::refused);
    // Presets is asked about once although two entries lie in it, and the questions end at Mine:
    // neither Mine/deep nor the file in it follows.
    EXPECT_EQ (asked.joinIntoString (","), "Presets,Presets/a.fx,Presets/b.fx,Mine") << "once each, from the top";
    // The two Presets entries were allowed and come first in the archive, yet they are not
    // installed either: one protected place refuses the whole archive.
    EXPECT_EQ (contentsOf (folder), "");
}

// A file that is there is never written over, whichever way the archive names it; what the
// rules call taken is left out as well; the rest goes in.
TEST_F (ArchiveInstallerTest, NothingThereIsReplacedAndWhatIsLeftOutIsListed)
{
    ASSERT_TRUE (folder.getChildFile ("Presets").createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("Presets/mine.fx").replaceWithText ("the user's"));
    // The link's target does not exist, so a test for existence that follows links finds nothing
    // at Presets/linked.fx, and a plain write would create the file elsewhere.
    ASSERT_TRUE (root.getChildFile ("elsewhere").createSymbolicLink (folder.getChildFile ("Presets/linked.fx"), true));

    ArchiveRules rules;
    // Nothing named taken.fx is on disk, so this entry can be left out only because of the rule.
    rules.isTaken = [&] (const juce::File& f) { return f.getFileName() == "taken.fx"; };

    ASSERT_TRUE (tw::test::writeRawZip (archive, { { "Presets/mine.fx", "theirs" }, { "Presets/linked.fx", "theirs" },
                                                   { "Presets/taken.fx", "theirs" }, { "Presets/new.fx", "new" } }));
    const auto result = installArchive (archive, folder, rules);

    // Leaving entries out does not make the install fail: three of the four are kept back here and
    // the outcome is still installed.
    EXPECT_EQ (result.outcome, ArchiveInstall::Outcome::installed) << result.reason;
    EXPECT_EQ (result.numFilesWritten, 1);
    EXPECT_EQ (folder.getChildFile ("Presets/mine.fx").loadFileAsString(), "the user's");
    EXPECT_TRUE (folder.getChildFile ("Presets/linked.fx").isSymbolicLink());
    EXPECT_FALSE (root.getChildFile ("elsewhere").exists()) << "nothing written through a dangling link";
    EXPECT_FALSE (folder.getChildFile ("Presets/taken.fx").exists());
    EXPECT_EQ (folder.getChildFile ("Presets/new.fx").loadFileAsString(), "new");

    juce::StringArray kept;

    for (const auto& f : result.kept)
        kept.add (f.getRelativePathFrom (folder));

    // Listed in archive order, one for each reason: a file already there, a link already there,
    // and a name the rule calls taken.
    EXPECT_EQ (kept.joinIntoString (","), "Presets/mine.fx,Presets/linked.fx,Presets/taken.fx");
}

// A pack folder zipped whole ("<pack>/Presets/...") lands where an archive of the layout itself
// would; anything else keeps its folders, and unwrapping opens no way round the checks.
TEST_F (ArchiveInstallerTest, OneOuterFolderAroundTheLayoutIsLeftOut)
{
    struct Case
    {
        const char* what;
        std::vector<RawZipEntry> entries;
        const char* files;      // nullptr: refused
    };

    // The outer folder goes only if all entries share it and Presets lies directly inside. The
    // inner Air of Presets/C/Air stays, so only the outermost level is dropped. Two outer folders,
    // no Presets, or a loose file beside the folder leave the paths as they are. The last two
    // cases do have the shape to unwrap, but Air/../../x.fx still climbs out without its Air, and
    // the staging name is refused below an outer folder too.
    const Case cases[] = {
        { "a pack folder zipped whole",  { { "Air/", "", false }, { "Air/Presets/C/Air/a.fx", "a" }, { "Air/Presets/C/Air/b.fx", "b" } },
                                         "Presets/C/Air/a.fx\nPresets/C/Air/b.fx" },
        { "the layout itself",           { { "Presets/C/Air/a.fx", "a" } },                               "Presets/C/Air/a.fx" },
        { "two outer folders",           { { "A/Presets/a.fx", "a" }, { "B/Presets/b.fx", "b" } },         "A/Presets/a.fx\nB/Presets/b.fx" },
        { "an outer folder without the layout", { { "Air/readme.txt", "r" }, { "Air/a.fx", "a" } },       "Air/a.fx\nAir/readme.txt" },
        { "a file beside the outer folder", { { "Air/Presets/a.fx", "a" }, { "loose.txt", "l" } },        "Air/Presets/a.fx\nloose.txt" },
        { "a parent inside the outer folder", { { "Air/Presets/a.fx", "a" }, { "Air/../../x.fx", "x" } }, nullptr },
        { "the staging name inside it",  { { "Air/Presets/a.fx", "a" }, { "Air/.tw-unpacking-x/y", "y" } }, nullptr },
    };

    ArchiveRules rules;
    // Names the folder that marks the layout; whatever single folder stands above it is the one to
    // drop.
    rules.unwrapAbove = "Presets";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (tw::test::writeRawZip (archive, c.entries));

        const auto result = installArchive (archive, folder, rules);

        if (c.files == nullptr)
        {
            EXPECT_EQ (result.outcome, ArchiveInstall::Outcome::refused);
            EXPECT_EQ (contentsOf (folder), "");
        }
        else
        {
            EXPECT_EQ (result.outcome, ArchiveInstall::Outcome::installed) << result.reason;
            // The expected text has its paths in sorted order with no line break at the end, hence
            // the trim. Air/a.fx is expected before Air/readme.txt although the archive holds them
            // the other way round.
            EXPECT_EQ (contentsOf (folder).trim(), c.files);
        }
    }
}
