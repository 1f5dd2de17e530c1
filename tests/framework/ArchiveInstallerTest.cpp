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

        const juce::File root = tw::test::createUniqueTempFolder ("tw-archive-");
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
    broken.crc = 42u;
    ASSERT_TRUE (tw::test::writeRawZip (archive, { { "Presets/a.fx", "a" }, broken }));

    const auto result = installArchive (archive, folder, nullptr);

    EXPECT_EQ (result.outcome, ArchiveInstall::Outcome::damaged);
    EXPECT_TRUE (result.reason.contains ("Presets/b.fx")) << result.reason;
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_TRUE (archive.existsAsFile()) << "the installer never removes the archive";
}

// What isProtected names is never touched, however the name reaches it.
TEST_F (ArchiveInstallerTest, ProtectedPlacesAreAskedForEveryFolderOnTheWay)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    juce::StringArray asked;
    const auto isProtected = [&] (const juce::File& f)
    {
        asked.add (f.getRelativePathFrom (folder));
        return f == folder.getChildFile ("Mine");
    };

    ASSERT_TRUE (tw::test::writeRawZip (archive, { { "Presets/a.fx", "a" }, { "Presets/b.fx", "b" }, { "Mine/deep/x", "x" } }));
    const auto result = installArchive (archive, folder, isProtected);

    EXPECT_EQ (result.outcome, ArchiveInstall::Outcome::refused);
    EXPECT_EQ (asked.joinIntoString (","), "Presets,Presets/a.fx,Presets/b.fx,Mine") << "once each, from the top";
    EXPECT_EQ (contentsOf (folder), "");
}
