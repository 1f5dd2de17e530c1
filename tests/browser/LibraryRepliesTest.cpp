/*
 * Checks how the library turns web-service replies into its own state: pack lists, pack records,
 * purchases and downloaded archives. The tests drive a LibraryManager against the fixture's
 * service double, pump the message loop until a reply has taken effect, then read the library's
 * trees, the recorded requests or the data folders. Replies arrive asynchronously, so a wait comes
 * before the checks that depend on one, and a fixed extra pump follows where a test has to show
 * that nothing more happens. The archive tests compare files on disk with what makeRawZip packed
 * or with a snapshot taken earlier.
 */
#include <map>
#include "LibraryTest.h"
#include "support/MessagesShown.h"
#include "support/RawZip.h"
#include "ui/MonitorAreas.h"
#include "web/ServiceLinks.h"

using namespace tw::test;

namespace
{
    // Keeps the list's order, and a child without "name" adds an empty string, so a nameless
    // record shows up in a comparison instead of vanishing.
    juce::StringArray packNames (const juce::ValueTree& list)
    {
        juce::StringArray names;

        for (const auto& pack : list)
            names.add (pack["name"].toString());

        return names;
    }

    /** Every file below folder with its bytes, links as their targets, leaving out the download
        cache (where the archives land and leave). */
    std::map<juce::String, juce::String> snapshotOf (const juce::File& folder)
    {
        // Sorted by relative path, so two snapshots compare equal whatever order the directory
        // iterator delivers the entries in.
        std::map<juce::String, juce::String> files;

        // Folders are listed as well as files, so even an empty folder left behind by a refused
        // archive makes a difference. Hidden files do not count.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        {
            const auto file = entry.getFile();
            const auto relative = file.getRelativePathFrom (folder);

            // Tests the start of the path relative to folder, so only top-level names match:
            // "Downloads/a.zip" is skipped, while "Samples/Downloads/loop.wav" stays in the
            // snapshot.
            if (relative.startsWith ("Downloads"))
                continue;

            juce::MemoryBlock bytes;

            // A link is not read, as that would follow it and record the bytes of its target
            // instead of the link itself.
            if (! file.isSymbolicLink() && ! file.isDirectory())
                file.loadFileAsData (bytes);

            // The link test comes first because a link to a folder also answers as a directory and
            // would be recorded as a plain "folder".
            files[relative] = file.isSymbolicLink() ? "link to " + file.getLinkedTarget().getFullPathName()
                            : file.isDirectory()    ? juce::String ("folder")
                                                    : bytes.toBase64Encoding();
        }

        return files;
    }
}

// Builds on LibraryWebTest, whose SetUp has already waited for the start-up pack list request and
// reset the double, so request counts in these tests start from zero.
class LibraryRepliesTest : public LibraryWebTest
{
protected:
    /** Serves an archive at path and has the library download it; true once the library has
        handled it (a message shown). */
    bool downloadArchive (const juce::String& path, const std::string& bytes, MessagesShown& messages, int expectedMessages)
    {
        // The archive is binary, so its bytes travel to the double as Base64 text within the
        // settings.
        juce::NamedValueSet settings;
        settings.set ("body_b64", juce::Base64::toBase64 (bytes.data(), bytes.size()));

        if (! service->setBehaviour (path, "file", settings))
            return false;

        library->downloadFile (juce::URL (addressOf (path)));
        // The expected count is the running total in messages, not the number this one download
        // adds: a second archive with the same object must pass 2. False also means that 20
        // seconds went by without enough messages.
        return pumpUntil ([&] { return messages.get().size() >= expectedMessages; }, 20000);
    }

    // A finished download is cached with the full path of its local file as the record's text, so
    // the path is what identifies it here.
    static bool cacheHoldsDownloadOf (LibraryManager& lib, const juce::File& file)
    {
        const API_ResponseList records (lib.adaptor.responses);

        for (const auto& record : records)
            if (record.text == file.getFullPathName())
                return true;

        return false;
    }

    // Messages are logged rather than shown, where MessagesShown reads them.
    MonitorAreas::ScopedDisplays noDisplay { std::initializer_list<MonitorAreas::Display>() };
};

//==============================================================================
TEST_F (LibraryRepliesTest, PackRepliesFillTheClipLibraryAndTheProductsOwn)
{
    // The list the library asked for as it started: five records, two without "id" or "name".
    ASSERT_TRUE (pumpUntil ([&] { return library->getPackLibrary ("Compressor").getNumChildren() >= 3; }, 10000));
    // Comparing whole arrays also fixes the order, and shows that the two incomplete records left
    // no entry: five less two gives these three.
    EXPECT_EQ (packNames (library->getPackLibrary ("Compressor")), juce::StringArray ({ "Bus Glue", "Vocal Levelers", "Tape Warmth" }));

    // Both look-ups miss at first. The two pack/get_pack_info requests awaited below match these
    // two names, so a miss in the clip library is what makes it ask the service.
    EXPECT_FALSE (library->getPackByName (LibraryManager::clipLibraryName, "Glass Keys").isValid());
    EXPECT_FALSE (library->getPackByName (LibraryManager::clipLibraryName, "Nameless").isValid());

    // A juce::ValueTree refers to shared data, so this one handle shows packs that are added after
    // it was fetched and can be polled.
    auto clipPacks = library->getPackLibrary (LibraryManager::clipLibraryName);
    ASSERT_TRUE (pumpUntil ([&] { return clipPacks.getNumChildren() >= 1; }, 10000));
    ASSERT_TRUE (service->waitForRequests (2, 10000, "pack/get_pack_info/", true));
    // Leaves time for the second reply to be handled too. Without it the check for "Glass Keys"
    // alone could pass before an unwanted pack had a chance to appear.
    pumpFor (300);

    EXPECT_EQ (packNames (clipPacks), juce::StringArray ({ "Glass Keys" }));
    EXPECT_EQ ((int) library->getPackById (LibraryManager::clipLibraryName, 42)["id"], 42);
    EXPECT_EQ (library->getPackByName (LibraryManager::clipLibraryName, "Glass Keys")["producer"].toString(), "Lena Osk");
}

TEST_F (LibraryRepliesTest, APackListWithoutItsProductEndsThePassWithoutAChangeMessage)
{
    ChangeMessageCounter counter (*library);

    // Older in the cache: a list whose request names no product.
    library->adaptor.getResponse (endpoint ("presets/list_packs/"), false);
    // A time other than zero means that the reply has reached the cache.
    ASSERT_TRUE (pumpUntil ([&] { return library->adaptor.getCachedResponse (endpoint ("presets/list_packs/")).time != 0; }, 10000));
    pumpFor (200);
    // Cleared only after the first reply has settled, so that messages it caused are not blamed on
    // the pass under test.
    counter.messages = 0;

    // Newer: a pack's record, handled before the pass meets the list.
    library->adaptor.getPackInfo (42);
    // The new pack proves that the pass did run and handled the newer record, so a count of zero
    // below cannot come from nothing having happened.
    ASSERT_TRUE (pumpUntil ([&] { return library->getPackLibrary (LibraryManager::clipLibraryName).getNumChildren() == 1; }, 10000));
    pumpFor (300);

    EXPECT_EQ (counter.messages, 0);
}

TEST_F (LibraryRepliesTest, OnlyAPurchaseMarksTheBoughtClipOwned)
{
    API_Adaptor::setUserData (juce::ValueTree ("userData", { { "email", "ada@example.test" }, { "id", 12 } }));

    struct Case { const char* name; int clipId; bool owned; };

    for (const auto& c : { Case { "bought (a balance)", 904, true },
                           Case { "owned already", 302, true },
                           Case { "refused, naming the clip", 902, false },
                           Case { "an acknowledgement that sells nothing", 905, false } })
    {
        SCOPED_TRACE (c.name);
        // Forgets the requests of the case before, so that the waits and the "asked for once"
        // check count this case alone.
        ASSERT_TRUE (service->reset());

        library->adaptor.purchaseClip (c.clipId);

        // Only a sale sends a change message of its own; the next reply of any kind brings
        // the others to the library.
        library->adaptor.getPackInfo (42);
        ASSERT_TRUE (service->waitForRequests (1, 10000, "pack/get_pack_info/", true));
        pumpFor (300);

        // Without an entry for the clip this is the invalid tree, whose "owned" reads as false.
        // That satisfies the next check for 902 and 905, so the last branch also requires that no
        // entry was made.
        const auto clip = copyOf (*library, library->samples).getChildWithProperty ("id", c.clipId);
        EXPECT_EQ ((bool) clip["owned"], c.owned);

        if (c.owned)
        {
            ASSERT_TRUE (service->waitForRequests (1, 10000, "audioclip/get_audio_info/", true));
            pumpFor (300);
            const auto requests = requestsOf ("audioclip/get_audio_info/");
            ASSERT_EQ (requests.size(), 1) << "its details asked for once, however often the reply is handled";
            // The "&" closes the value: "id=904&" cannot match a longer id such as 9041.
            EXPECT_TRUE (requests[0].startsWith ("id=" + juce::String (c.clipId) + "&")) << requests[0];
        }
        else
        {
            EXPECT_FALSE (clip.isValid());
        }
    }
}

//==============================================================================
TEST_F (LibraryRepliesTest, AGoodArchiveIsInstalledAnnouncedAndDeleted)
{
    MessagesShown messages;
    const auto userData = AppFolders::get().userDataFolder;

    // Two entries in different top folders, yet the archive is announced once: two archives give
    // the two messages expected below, not three.
    const auto archive = makeRawZip ({ { "Presets/Compressor/Warm Pack/Warm.fx", "<Preset/>" },
                                       { "Samples/Warm/hit.txt", "hit" } });
    const auto second = makeRawZip ({ { "Presets/Compressor/Cold Pack/Cold.fx", "<Preset/>" } });

    ASSERT_TRUE (downloadArchive ("packs/warm.zip", archive, messages, 1));
    ASSERT_TRUE (downloadArchive ("packs/cold.zip", second, messages, 2));

    EXPECT_EQ (messages.get(), juce::StringArray ({ "New Presets Installed", "New Presets Installed" }));
    EXPECT_EQ (userData.getChildFile ("Presets/Compressor/Warm Pack/Warm.fx").loadFileAsString(), "<Preset/>");
    EXPECT_EQ (userData.getChildFile ("Samples/Warm/hit.txt").loadFileAsString(), "hit");
    EXPECT_TRUE (userData.getChildFile ("Presets/Compressor/Cold Pack/Cold.fx").existsAsFile());

    // An installed archive leaves neither its file nor its cache record behind.
    const auto downloaded = getLocalFileForUrl (juce::URL (addressOf ("packs/warm.zip")));
    EXPECT_FALSE (downloaded.exists());
    EXPECT_FALSE (cacheHoldsDownloadOf (*library, downloaded));
}

TEST_F (LibraryRepliesTest, EveryHostileArchiveFailsWritesNothingAndIsSetAside)
{
    const auto userData = AppFolders::get().userDataFolder;

    // What the user has and no archive may change.
    for (const auto* folder : { "Settings", "Library", "Presets/Compressor/User" })
        ASSERT_TRUE (userData.getChildFile (folder).createDirectory().wasOk());

    ASSERT_TRUE (userData.getChildFile ("Settings/user").replaceWithText ("the user's record"));
    ASSERT_TRUE (userData.getChildFile ("Library/Samples").replaceWithText ("the user's samples"));
    ASSERT_TRUE (userData.getChildFile ("Presets/Compressor/User/Mine.fx").replaceWithText ("<Preset name=\"Mine\"/>"));

    // Zip archives store a link's target as the entry's data, so "/etc" is where the link would
    // point. The octal mode 0120777 is what marks the entry as a symbolic link.
    RawZipEntry link ("Presets/Compressor/Linked", "/etc", false);
    link.unixMode = 0120777;
    // The data is 17 characters long while both sizes in the header claim 4.
    RawZipEntry longer ("Presets/Compressor/Pack/long.fx", "more than it says", false);
    longer.size = 4;
    longer.packedSize = 4;

    // Halving this sound archive for the "truncated" row cuts off the directory that the zip
    // format keeps at its end.
    const std::string good = makeRawZip ({ { "Presets/Compressor/Pack/ok.fx", "fine" } });

    struct Case { const char* name; std::string bytes; };

    // The rows cover names that lead outside the data folder, a link, paths where the user's own
    // data lives, and archives that cannot be read whole. "user" in lower case has a row of its
    // own because a file system that ignores case takes it for the "User" folder.
    const Case cases[] =
    {
        { "a parent folder",              makeRawZip ({ { "../x.fx", "x" } }) },
        { "an absolute entry",            makeRawZip ({ { "/tmp/x.fx", "x" } }) },
        { "an overlong UTF-8 name",       makeRawZip ({ { std::string ("Presets/\xc0\xaf") + "x.fx", "x" } }) },
        { "a symbolic link",              makeRawZip ({ link }) },
        { "the user record",              makeRawZip ({ { "Settings/user", "taken over" } }) },
        { "a library file",               makeRawZip ({ { "Library/Samples", "taken over" } }) },
        { "the updates folder",           makeRawZip ({ { "Updates/setup.sh", "#!/bin/sh" } }) },
        { "a user pack in lower case",    makeRawZip ({ { "Presets/Compressor/user/Mine.fx", "taken over" } }) },
        { "the user pack",                makeRawZip ({ { "Presets/Compressor/User/Mine.fx", "taken over" } }) },
        { "no entries",                   makeRawZip ({}) },
        { "truncated",                    good.substr (0, good.size() / 2) },
        { "an entry longer than its header", makeRawZip ({ longer }) },
    };

    // Taken once, before the first case, so a change made by one archive would fail that case and
    // stay visible in those after it.
    const auto before = snapshotOf (userData);
    // Gives each case its own address and so its own local file, hostile0.zip to hostile11.zip.
    // With a shared name, the copies set aside by earlier cases would break the count of exactly
    // one.
    int n = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MessagesShown messages;
        const auto path = "packs/hostile" + juce::String (n++) + ".zip";

        ASSERT_TRUE (downloadArchive (path, c.bytes, messages, 1));
        EXPECT_EQ (messages.get(), juce::StringArray ({ "Install Failed" }));

        const auto downloaded = getLocalFileForUrl (juce::URL (addressOf (path)));
        EXPECT_FALSE (downloaded.exists());
        EXPECT_EQ (downloaded.getParentDirectory().findChildFiles (juce::File::findFiles, false, downloaded.getFileName() + ".damaged-*").size(), 1)
            << "kept for a look under another name, never deleted";
        EXPECT_FALSE (cacheHoldsDownloadOf (*library, downloaded));
        // The copy set aside does not disturb this comparison, since the snapshot leaves out the
        // download cache.
        EXPECT_TRUE (snapshotOf (userData) == before);
    }
}

TEST_F (LibraryRepliesTest, AnArchiveWhoseExtensionIsNotExactlyZipIsLeftAlone)
{
    MessagesShown messages;
    // A sound archive with an ordinary preset path, so the spelling of its extension is all that
    // keeps it from being installed.
    const auto bytes = makeRawZip ({ { "Presets/Compressor/Pack/upper.fx", "x" } });
    ASSERT_TRUE (service->setBehaviour ("packs/UPPER.ZIP", "file", { { "body_b64", juce::Base64::toBase64 (bytes.data(), bytes.size()) } }));

    const auto downloaded = getLocalFileForUrl (juce::URL (addressOf ("packs/UPPER.ZIP")));
    library->downloadFile (juce::URL (addressOf ("packs/UPPER.ZIP")));
    // No message is expected, so downloadArchive would wait in vain. The cache record shows
    // instead that the download has finished.
    ASSERT_TRUE (pumpUntil ([&] { return cacheHoldsDownloadOf (*library, downloaded); }, 10000));
    pumpFor (500);

    EXPECT_TRUE (messages.get().isEmpty());
    EXPECT_TRUE (downloaded.existsAsFile());
    EXPECT_FALSE (AppFolders::get().userDataFolder.getChildFile ("Presets/Compressor/Pack/upper.fx").exists());
}
