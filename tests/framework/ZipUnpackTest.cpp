// Archives dropped into the user data folder, installed by the shared services object as it
// starts: every hostile archive through that real path, with the checks that matter to the
// user: nothing written outside the folder, nothing written at all for an archive that is not
// installed, the archive itself never lost, a clear note, and no second try at the next start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <future>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "core/SafeFiles.h"
#include "support/RawZip.h"
#include "support/TempDataRoots.h"

using tw::test::RawZipEntry;

namespace
{
    using Snapshot = std::map<std::string, std::string>;

    /** Every file and folder below root with each regular file's bytes ("<dir>" for folders,
        "<special>" for anything else, which is never opened). */
    Snapshot snapshot (const juce::File& root)
    {
        // A std::map compares by keys and values, so two snapshots are equal only when the same
        // paths hold the same contents, whatever order the folder listing came in.
        Snapshot entries;

        for (const auto& item : root.findChildFiles (juce::File::findFilesAndDirectories, true))
        {
            // lstat describes a link itself, not its target, so a symbolic link ends up as
            // "<special>" and is never followed or read.
            struct stat info {};
            const auto path = item.getRelativePathFrom (root).toStdString();

            // An item that can't be examined, for instance because it vanished after the listing,
            // is left out of the snapshot.
            if (::lstat (item.getFullPathName().toRawUTF8(), &info) != 0)
                continue;

            if (S_ISDIR (info.st_mode))
            {
                entries[path] = "<dir>";
            }
            else if (S_ISREG (info.st_mode))
            {
                juce::MemoryBlock bytes;
                item.loadFileAsData (bytes);
                // The size is passed explicitly because contents may hold NUL bytes, at which a
                // plain C string would end.
                entries[path] = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
            }
            else
            {
                entries[path] = "<special>";
            }
        }

        return entries;
    }

    // Each test puts something into the user data folder, calls startUp() and compares the disk
    // and the notes with what it expects. Snapshots are taken of the whole temporary root, not
    // just of the data folder, so that a file escaping into a neighbouring folder shows up as
    // well.
    class ZipUnpackTest : public tw::test::TempDataRootsTest
    {
    protected:
        void SetUp() override
        {
            TempDataRootsTest::SetUp();
            // The archives are written straight into this folder, so it has to exist before the
            // first start.
            ASSERT_TRUE (folder().createDirectory().wasOk());

            // A first start writes the user file; from then on a start changes nothing by itself.
            startUp();
            // The snapshots rely on this file being there already. If it first appeared during a
            // tested start, every comparison with the state before would fail.
            ASSERT_TRUE (MySharedData::getUserFile().existsAsFile());
        }

        static juce::File folder()      { return AppFolders::get().userDataFolder; }

        // The default name matters to one row of the entry name table: the entry "pack.zip" must
        // carry the same name as the archive that holds it.
        static juce::File archiveFile (const juce::String& name = "pack.zip")  { return folder().getChildFile (name); }

        /** Starts the shared services object (which installs the archives) and returns the
            notes it kept for the first editor. */
        static juce::StringArray startUp()
        {
            // The pointer is local and let go on return. The tests count on every call being a
            // start of its own, so nothing in this fixture may keep the shared object alive
            // between calls.
            auto shared = MySharedData::getInstance();
            return shared->takeNotesForUser();
        }

        /** Where an archive was set aside, or File() when it was not. */
        static juce::File asideOf (const juce::File& archive)
        {
            // The name set aside is the full old name plus a suffix, so pack.zip is looked for as
            // pack.zip.damaged-* in the same folder.
            const auto found = archive.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                            archive.getFileName() + ".damaged-*");
            // Two matches also give File(), so a test that refuses several archives of one name
            // must delete each one set aside before it goes on.
            return found.size() == 1 ? found.getFirst() : juce::File();
        }

        /** Checks that an archive was not installed: nothing changed below the temporary root
            but the archive's move aside (its bytes kept whole), one note naming it and the
            reason, and no second try at the next start. */
        void expectSetAside (const juce::File& archive, const Snapshot& before, const juce::StringArray& notes,
                             const juce::String& reasonPart)
        {
            // The new name isn't known beforehand and has to be found on disk. The snapshot passed
            // as before must have been taken with the archive already in place, since its bytes
            // are looked up there.
            const auto aside = asideOf (archive);
            // A failed ASSERT leaves this helper only, not the test that called it, so a caller's
            // loop goes on with its next case.
            ASSERT_NE (aside, juce::File()) << "the archive is moved aside, not deleted";
            EXPECT_FALSE (archive.exists());

            // The expected state is the old one with a single key renamed: the contents stored
            // under .../pack.zip move to .../pack.zip.damaged-*, and every other entry must be
            // identical. A stray file, a changed byte or a staging folder left behind breaks the
            // equality.
            auto expected = before;
            const auto archivePath = archive.getRelativePathFrom (tempRoot).toStdString();
            expected[aside.getRelativePathFrom (tempRoot).toStdString()] = expected[archivePath];
            expected.erase (archivePath);
            EXPECT_EQ (snapshot (tempRoot), expected) << "nothing written, nothing lost";

            ASSERT_EQ (notes.size(), 1) << notes.joinIntoString ("\n");
            // The note has to give both full paths, the one the user knows and the one where the
            // archive is now.
            EXPECT_TRUE (notes[0].contains (archive.getFullPathName())) << notes[0];
            EXPECT_TRUE (notes[0].contains ("was not installed")) << notes[0];
            EXPECT_TRUE (notes[0].contains (reasonPart)) << notes[0];
            EXPECT_TRUE (notes[0].contains (aside.getFullPathName())) << notes[0];

            // This is a second, complete start. It must give no note at all, and the archive set
            // aside must still be there afterwards.
            EXPECT_TRUE (startUp().isEmpty()) << "not tried again at the next start";
            EXPECT_TRUE (aside.existsAsFile());
        }
    };

    // The harmless entry that comes first in most of the archives. When a later entry is refused,
    // this file must be missing too, which shows that the whole archive is judged before anything
    // from it is put in place.
    const std::string good = "Presets/first.fx";
}

//==============================================================================
// Entry names: every form of bad UTF-8 and every path that is not plain, each beside its
// well-formed neighbours.
TEST_F (ZipUnpackTest, EntryNamesAreCheckedByteForByteOnTheFinalPath)
{
    struct Case
    {
        const char* what;
        // A std::string, since one name holds a NUL byte: "Presets/a\0b.fx" is built with its
        // length of 14, as the literal alone would be cut after the "a".
        std::string name;
        const char* reasonPart;     // nullptr: installed
    };

    // Several rows sit on either side of a limit. F4 8F BF BF is U+10FFFF, the last character
    // there is, and is accepted, while F4 90 80 80 would be U+110000 and is refused. Likewise a
    // name of 255 bytes passes and one of 256 doesn't. Control characters are well-formed UTF-8,
    // yet they're expected to be refused with the same words.
    const Case cases[] = {
        // Not UTF-8.
        { "overlong NUL (C0 80), the escape of old",  "x/../../Thornwell Software\xc0\x80/escaped4.txt", "not valid UTF-8" },
        { "overlong NUL alone",         "Presets/a\xc0\x80.fx",         "not valid UTF-8" },
        { "overlong 'A' (C1 81)",       "Presets/\xc1\x81.fx",          "not valid UTF-8" },
        { "overlong '/' in 3 bytes",    "Presets/..\xe0\x80\xaf" "x",   "not valid UTF-8" },
        { "overlong '/' in 4 bytes",    "Presets/\xf0\x80\x80\xaf" "x", "not valid UTF-8" },
        { "lone continuation byte",     "Presets/\x80.fx",              "not valid UTF-8" },
        { "lead byte at the end",       "Presets/a.fx\xc3",             "not valid UTF-8" },
        { "cut-off 3-byte form",        "Presets/\xe2\x82.fx",          "not valid UTF-8" },
        { "UTF-16 surrogate",           "Presets/\xed\xa0\x80.fx",      "not valid UTF-8" },
        { "above U+10FFFF",             "Presets/\xf4\x90\x80\x80.fx",  "not valid UTF-8" },
        { "F5 lead byte",               "Presets/\xf5\x80\x80\x80.fx",  "not valid UTF-8" },
        { "FF byte",                    "Presets/\xff.fx",              "not valid UTF-8" },
        { "NUL byte",                   std::string ("Presets/a\0b.fx", 14), "not valid UTF-8" },
        { "control character",          "Presets/a\x01.fx",             "not valid UTF-8" },
        { "DEL",                        "Presets/a\x7f.fx",             "not valid UTF-8" },
        { "C1 control (U+0085)",        "Presets/a\xc2\x85.fx",         "not valid UTF-8" },
        // Not a plain path inside the folder.
        { "parent",                     "../outside.txt",               "not a plain path" },
        { "parent further down",        "Presets/../../outside.txt",    "not a plain path" },
        { "parent with backslashes",    "Presets\\..\\..\\outside.txt", "not a plain path" },
        { "absolute",                   "/tmp/tw-absolute-entry.txt",   "not a plain path" },
        { "ends in a parent",           "Presets/x/..",                 "not a plain path" },
        { "folder that ends in ..",     "Presets/x/../",                "not a plain path" },
        { "ends in a dot",              "Presets/.",                    "not a plain path" },
        { "dot in the middle",          "Presets/./first.fx",           "not a plain path" },
        { "empty folder name",          "Presets//x.fx",                "not a plain path" },
        { "just a dot",                 ".",                            "not a plain path" },
        { "just a slash",               "/",                            "not a plain path" },
        { "empty name",                 "",                             "not a plain path" },
        { "name of 256 bytes",          "Presets/" + std::string (256, 'n'), "too long" },
        { "the staging folder's name",  ".tw-unpacking-x/y.fx",         "reserved" },
        // The user's own data.
        { "the user file",              "Settings/user",                "user's own data" },
        { "the settings file",          "Settings/Compressor.settings", "user's own data" },
        { "the settings folder",        "Settings/",                    "user's own data" },
        { "MIDI maps",                  "Midi Maps/Compressor",         "user's own data" },
        { "the library",                "Library/Presets",              "user's own data" },
        { "the plug-in list",           "plugins_nonNative.xml",        "user's own data" },
        { "the archive itself",         "pack.zip",                     "replace the archive" },
        // Neighbours that are fine.
        { "two-byte character",         "Presets/Caf\xc3\xa9.fx",                   nullptr },
        { "three-byte character",       "Presets/\xe2\x98\x95.fx",                  nullptr },
        { "four-byte character",        "Presets/\xf0\x9f\x98\x80.fx",              nullptr },
        { "highest character",          "Presets/\xf4\x8f\xbf\xbf.fx",              nullptr },
        { "dots inside a name",         "Presets/..x.fx",                           nullptr },
        { "dots at the end of a name",  "Presets/x..",                              nullptr },
        { "three dots",                 "...",                                      nullptr },
        { "hidden name",                "Presets/.hidden",                          nullptr },
        { "spaces",                     "Presets/a b/c d.fx",                       nullptr },
        { "backslash as a separator",   "Presets\\win.fx",                          nullptr },
        { "name of 255 bytes",          "Presets/" + std::string (255, 'n'),        nullptr },
        { "a folder entry",             "SampleBanks/",                             nullptr },
        { "a name like the settings",   "Settings2/user",                           nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto archive = archiveFile();
        // The entry under test comes second, after a good one, so a refusal also has to keep the
        // good one off the disk.
        ASSERT_TRUE (tw::test::writeRawZip (archive, { { good, "first" }, { c.name, "evil" } }));
        // Taken after the archive is written and before the start, because expectSetAside looks up
        // the archive's bytes in it.
        const auto before = snapshot (tempRoot);

        const auto notes = startUp();

        if (c.reasonPart != nullptr)
        {
            expectSetAside (archive, before, notes, c.reasonPart);
            // An absolute path would land outside the temporary root, where the snapshots can't
            // see it, so it is checked by itself.
            EXPECT_FALSE (juce::File ("/tmp/tw-absolute-entry.txt").exists());
            // Every case uses the same archive name, and asideOf finds nothing once two files
            // match, so this one has to go before the next case.
            asideOf (archive).deleteFile();
            continue;
        }

        EXPECT_TRUE (notes.isEmpty()) << notes.joinIntoString ("\n");
        EXPECT_FALSE (archive.exists()) << "removed once installed";
        EXPECT_EQ (folder().getChildFile (good).loadFileAsString(), "first");

        auto relative = c.name;
        // A backslash in an entry name counts as a separator: "Presets\win.fx" is expected on disk
        // as Presets/win.fx.
        std::replace (relative.begin(), relative.end(), '\\', '/');
        const auto path = folder().getFullPathName().toStdString() + "/" + relative;
        // The path is put together as bytes and decoded once, with its length, so the names of
        // several bytes per character are looked up exactly as the archive spells them.
        const juce::File written (juce::String::fromUTF8 (path.data(), (int) path.size()));

        // back() needs a string that isn't empty. The empty entry name is a refused case and has
        // left the loop above. A trailing slash marks an entry for a folder, which has no contents
        // to compare.
        if (relative.back() == '/')
            EXPECT_TRUE (written.isDirectory());
        else
            EXPECT_EQ (written.loadFileAsString(), "evil");

        // Only the folder changed.
        auto outside = snapshot (tempRoot);
        // The archive itself is in this earlier snapshot but has been removed since. It lies in
        // the data folder, so the filter below drops it and the comparison still holds.
        auto expectedOutside = before;
        // A folder isn't a child of itself, so the data folder's own entry stays in both maps and
        // only what lies below it is ignored.
        const auto inFolder = [&] (const std::string& p) { return juce::File (tempRoot.getChildFile (p)).isAChildOf (folder()); };
        std::erase_if (outside, [&] (auto& e) { return inFolder (e.first); });
        std::erase_if (expectedOutside, [&] (auto& e) { return inFolder (e.first); });
        EXPECT_EQ (outside, expectedOutside);

        // Remove what it installed, leaving the user file.
        folder().getChildFile (good).getParentDirectory().deleteRecursively();
        // Only the first part of the path is needed to clear away what was installed:
        // "Settings2/user" gives "Settings2", which leaves the real Settings folder with the user
        // file alone.
        folder().getChildFile (juce::String::fromUTF8 (relative.data(), (int) relative.size())
                                   .upToFirstOccurrenceOf ("/", false, false)).deleteRecursively();
    }
}

//==============================================================================
// Archives that are whole but break a rule, and archives that are damaged.
TEST_F (ZipUnpackTest, RefusedAndDamagedArchivesAreSetAsideWithANote)
{
    // A Unix mode holds the file type and the permissions in one number. Only the type bits make
    // these entries special; the permission bits are ordinary ones.
    const auto fifoMode = (juce::uint32) (S_IFIFO | 0644);
    const auto linkMode = (juce::uint32) (S_IFLNK | 0777);
    const auto deviceMode = (juce::uint32) (S_IFCHR | 0644);

    auto entry = [] (std::string name, std::string data) { return RawZipEntry { std::move (name), std::move (data) }; };
    auto withMode = [&] (juce::uint32 mode) { auto e = entry ("Presets/x.fx", "x"); e.unixMode = mode; return e; };
    // Builds an honest entry of 5000 bytes and lets the caller falsify one field, so each case
    // differs from a good archive in a single respect.
    auto lying = [&] (auto change) { auto e = entry ("Presets/x.fx", std::string (5000, 'x')); change (e); return e; };

    // A valid archive that two cases below spoil afterwards, one by cutting its end and one by
    // changing bytes inside it.
    const std::string whole = tw::test::makeRawZip ({ entry (good, "first"), entry ("Presets/second.fx", std::string (20000, 's')) });

    struct Case
    {
        const char* what;
        std::string bytes;
        const char* reasonPart;
    };

    // Where a stated size is false, the real data stays at 5000 bytes: 100 states too little, 6000
    // too much. The entry one byte over maxArchiveBytes can be refused for that reason only from
    // its stated size. Cutting off 10 bytes breaks the record that closes every zip file, and the
    // XOR with 0x5a changes each of the 30 bytes it touches while the length stays the same.
    const Case cases[] = {
        { "a link",                     tw::test::makeRawZip ({ entry (good, "first"), withMode (linkMode) }),     "link or a special file" },
        { "a FIFO",                     tw::test::makeRawZip ({ entry (good, "first"), withMode (fifoMode) }),     "link or a special file" },
        { "a device",                   tw::test::makeRawZip ({ entry (good, "first"), withMode (deviceMode) }),   "link or a special file" },
        { "encrypted",                  tw::test::makeRawZip ({ entry (good, "first"), lying ([] (auto& e) { e.flags |= 1; }) }), "encrypted" },
        { "an unknown compression",     tw::test::makeRawZip ({ entry (good, "first"), lying ([] (auto& e) { e.method = 12; }) }), "compression" },
        { "more than start-up unpacks", tw::test::makeRawZip ({ entry (good, "first"), lying ([] (auto& e) { e.size = (juce::uint32) MySharedData::maxArchiveBytes + 1u; }) }), "more than 256" },
        // 32 MB of zeros deflate to some 32 KB: honest sizes, but no pack ever needs them.
        { "expanding far beyond its size", tw::test::makeRawZip ({ entry (good, "first"), entry ("Presets/big.fx", std::string ((size_t) 32 << 20, '\0')) }), "more than 100 times its own size" },
        { "a file and a folder of one name", tw::test::makeRawZip ({ entry ("Presets/a", "file"), entry ("Presets/a/b.fx", "x") }), "both as a file and as a folder" },
        { "a wrong CRC",                tw::test::makeRawZip ({ entry (good, "first"), lying ([] (auto& e) { e.crc = 1234u; }) }), "damaged" },
        { "more data than stated",      tw::test::makeRawZip ({ entry (good, "first"), lying ([] (auto& e) { e.size = 100u; }) }), "damaged" },
        { "less data than stated",      tw::test::makeRawZip ({ entry (good, "first"), lying ([] (auto& e) { e.size = 6000u; }) }), "damaged" },
        { "data running into the directory", tw::test::makeRawZip ({ entry (good, "first"), lying ([] (auto& e) { e.packedSize = 100000u; }) }), "damaged" },
        { "cut off",                    whole.substr (0, whole.size() - 10),                                       "cut off" },
        { "damaged in the middle",      [&] { auto b = whole; for (size_t i = 60; i < 90; ++i) b[i] ^= 0x5a; return b; }(), "damaged" },
        { "not an archive at all",      "not an archive at all",                                                   "no zip archive" },
        { "empty",                      "",                                                                        "no zip archive" },
        { "no entries",                 tw::test::makeRawZip ({}),                                                 "no entries" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto archive = archiveFile();
        // The empty case needs create(), since replaceWithData given no bytes would leave no file
        // at all.
        ASSERT_TRUE (c.bytes.empty() ? archive.create().wasOk() : archive.replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto before = snapshot (tempRoot);

        // The start runs while the arguments are evaluated, so it is over before the helper looks
        // at the disk, and before was filled one statement earlier.
        expectSetAside (archive, before, startUp(), c.reasonPart);
        asideOf (archive).deleteFile();
    }
}

TEST_F (ZipUnpackTest, ArchivesOfManyEntriesAreRefusedBeyondTheLimit)
{
    // Tries the exact limit and one more, so an off-by-one in either direction fails: the first
    // count must be installed in full, the second refused in full.
    for (const auto count : { MySharedData::maxArchiveEntries, MySharedData::maxArchiveEntries + 1 })
    {
        SCOPED_TRACE (count);
        std::vector<RawZipEntry> entries;

        for (int i = 0; i < count; ++i)
            entries.push_back ({ "Presets/Many/" + std::to_string (i) + ".fx", "x", false });

        const auto archive = archiveFile();
        ASSERT_TRUE (tw::test::writeRawZip (archive, entries));
        const auto before = snapshot (tempRoot);
        const auto notes = startUp();

        if (count <= MySharedData::maxArchiveEntries)
        {
            EXPECT_TRUE (notes.isEmpty()) << notes.joinIntoString ("\n");
            EXPECT_FALSE (archive.exists());
            EXPECT_EQ (folder().getChildFile ("Presets/Many").getNumberOfChildFiles (juce::File::findFiles), count);
            // Clears the first round's files, so the larger archive in the second round is refused
            // for its number of entries and not for anything already there.
            folder().getChildFile ("Presets").deleteRecursively();
        }
        else
        {
            // The limit is spelled out as text here while the loop takes it from the constant, so
            // the two have to be kept in step.
            expectSetAside (archive, before, notes, "more than 10000");
        }
    }
}

//==============================================================================
TEST_F (ZipUnpackTest, InstallsWholeArchivesNeverOverAFileThatIsThere)
{
    // Core holds two files beforehand: Old.fx, which the archive also contains, and Mine.fx, which
    // it doesn't. Both must come through unchanged.
    folder().getChildFile ("Presets/Compressor/Core").createDirectory();
    folder().getChildFile ("Presets/Compressor/Core/Old.fx").replaceWithText ("old");
    folder().getChildFile ("Presets/Compressor/Core/Mine.fx").replaceWithText ("the user's own preset");

    // Long enough to inflate in many pieces, and varied enough to shrink no more than text does
    // (a run of one letter would be refused as a bomb).
    std::string big;
    // A fixed seed gives the same letters on every run, so a failure can be repeated.
    juce::Random random (42);

    // A random choice among 26 letters carries about 4.7 bits, so 300000 letters can't shrink much
    // below 176 KB. That is a ratio of under 2, far from the 100 at which an archive is refused.
    for (int i = 0; i < 300000; ++i)
        big += (char) ('a' + random.nextInt (26));

    const auto archive = archiveFile();
    // The entries cover a file that exists already, a new file, a large file and a bare folder,
    // all in one archive, so skipping the first must not stop the others.
    ASSERT_TRUE (tw::test::writeRawZip (archive, { { "Presets/Compressor/Core/Old.fx", "replaced" },
                                                   { "Presets/Compressor/Core/New.fx", "new", false },
                                                   { "Presets/Compressor/Core/Big.fx", big },
                                                   { "SampleBanks/", "" } }));
    const auto notes = startUp();

    // The user may have changed the preset that is there: it stays, and the note says so.
    ASSERT_EQ (notes.size(), 1) << notes.joinIntoString ("\n");
    // A skipped file is named by its path within the data folder, so the user can tell which
    // preset was kept.
    EXPECT_TRUE (notes[0].contains (archive.getFullPathName()) && notes[0].contains ("Presets/Compressor/Core/Old.fx")) << notes[0];

    // Unlike a refused archive, one with a skipped file still counts as installed: it is removed
    // and not set aside.
    EXPECT_FALSE (archive.exists());
    EXPECT_EQ (folder().getChildFile ("Presets/Compressor/Core/Old.fx").loadFileAsString(), "old");
    EXPECT_EQ (folder().getChildFile ("Presets/Compressor/Core/New.fx").loadFileAsString(), "new");
    EXPECT_EQ (folder().getChildFile ("Presets/Compressor/Core/Big.fx").loadFileAsString().toStdString(), big);
    EXPECT_EQ (folder().getChildFile ("Presets/Compressor/Core/Mine.fx").loadFileAsString(), "the user's own preset");
    EXPECT_TRUE (folder().getChildFile ("SampleBanks").isDirectory());
    EXPECT_TRUE (folder().findChildFiles (juce::File::findDirectories, false, ".tw-unpacking-*").isEmpty())
        << "no staging folder left behind";
}

TEST_F (ZipUnpackTest, FilesAndFoldersInTheWayRefuseTheArchive)
{
    // Two kinds of clash: a folder stands where the archive has a file, and a plain file stands
    // where the archive needs a folder.
    folder().getChildFile ("Presets/Taken").createDirectory();
    folder().getChildFile ("Presets/plain").replaceWithText ("a file");

    for (const auto& name : { std::string ("Presets/Taken"), std::string ("Presets/plain/inside.fx") })
    {
        SCOPED_TRACE (name);
        const auto archive = archiveFile();
        ASSERT_TRUE (tw::test::writeRawZip (archive, { { good, "first" }, { name, "x" } }));
        const auto before = snapshot (tempRoot);

        // Both clashes are expected to give a reason with these words, so one text serves for
        // either. The folder and the file in the way are part of the snapshot, so the helper also
        // proves that they were left as they were.
        expectSetAside (archive, before, startUp(), "would replace a");
        asideOf (archive).deleteFile();
    }
}

// Whatever sits at an archive's name that is no regular file is never opened for reading (a
// FIFO would wait for a writer for ever): start-up goes on, and the FIFO is moved aside.
TEST_F (ZipUnpackTest, AFifoNamedLikeAnArchiveNeverBlocksTheStart)
{
    const auto fifo = archiveFile();
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    // A folder whose name ends in .zip goes through the same start as the FIFO. It must neither be
    // moved nor produce a note.
    folder().getChildFile ("folder.zip").createDirectory();

    // The start runs on a thread of its own, so that this one can put a time limit on it.
    auto started = std::async (std::launch::async, [] { return startUp(); });

    if (started.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
    {
        // Let the reader go before failing, so the test ends.
        const auto writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        started.wait();
        ::close (writer);
        FAIL() << "start-up waited on the FIFO";
    }

    const auto notes = started.get();
    // Exactly one note, though two odd items were there: the FIFO is reported and the folder is
    // passed over in silence.
    ASSERT_EQ (notes.size(), 1) << notes.joinIntoString ("\n");
    EXPECT_TRUE (notes[0].contains ("not a regular file")) << notes[0];
    EXPECT_FALSE (fifo.exists());
    EXPECT_NE (asideOf (fifo), juce::File());
    EXPECT_TRUE (folder().getChildFile ("folder.zip").isDirectory()) << "a folder is no archive: left alone";
}

TEST_F (ZipUnpackTest, OnlyTheExactExtensionIsUnpacked)
{
    // The archive is a valid one, so only the capitals in its extension can keep it from being
    // installed.
    const auto capitals = archiveFile ("CAPITALS.ZIP");
    ASSERT_TRUE (tw::test::writeRawZip (capitals, { { "Presets/capitals.fx", "x" } }));

    // Such a file is not treated as a refused archive either: no note, no move aside, and it keeps
    // its name.
    EXPECT_TRUE (startUp().isEmpty());
    EXPECT_TRUE (capitals.existsAsFile());
    EXPECT_FALSE (folder().getChildFile ("Presets/capitals.fx").exists());
}

// A staging folder untouched for an hour is what a crash left; a younger one may be another
// host process's install in progress.
TEST_F (ZipUnpackTest, AStagingFolderLeftByACrashIsRemovedAtTheNextStart)
{
    // Both names begin alike and differ only in the number after the prefix, so age is what must
    // decide between them.
    const auto leftover = folder().getChildFile (".tw-unpacking-1234");
    const auto busy = folder().getChildFile (".tw-unpacking-5678");

    for (const auto& staging : { leftover, busy })
    {
        // create() also makes the missing parent folder, so this one call sets up the staging
        // folder together with the file in it.
        ASSERT_TRUE (staging.getChildFile ("0").create().wasOk());
        ASSERT_TRUE (staging.getChildFile ("0").replaceWithText ("half"));
    }

    // This has to come after the files are written, because adding a file to a folder renews the
    // folder's modification time. Two hours lies clearly past the one-hour limit, while busy keeps
    // the time of just now.
    ASSERT_TRUE (leftover.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2.0)));
    folder().getChildFile (".tw-other").createDirectory();

    startUp();

    EXPECT_FALSE (leftover.exists());
    // Checks the file inside and not just the folder, since an install in progress would be ruined
    // as surely by losing its half-written contents.
    EXPECT_TRUE (busy.getChildFile ("0").existsAsFile());
    EXPECT_TRUE (folder().getChildFile (".tw-other").isDirectory());
}
