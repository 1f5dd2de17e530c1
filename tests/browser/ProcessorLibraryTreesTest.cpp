/*
 * Checks that a processor and the content library work on the same preset and pack nodes,
 * whichever source fills them first. One test holds the stored files back while the processor adds
 * entries, then lets the load merge into those lists, adds a folder and closes the library to read
 * the result from disk. The other scans the preset folder twice while a view keeps its handle to
 * the group. Handles are taken before each merge and compared after it, so replacing a node
 * instead of filling it fails the tests.
 */
#include "LibraryTest.h"
#include "support/SharedDataTest.h"
#include "support/TestProcessor.h"

using namespace tw::test;

namespace
{
    /** A processor named as the compressor, so its lists are the library's "Compressor" ones. */
    class LibraryProcessor : public TestProcessor
    {
    public:
        LibraryProcessor() : TestProcessor ("Compressor") {}

        using InternalPlugin::presets;
        using InternalPlugin::packs;

        /** Makes the named entry the current preset, as a load does. */
        void makeCurrent (const juce::String& name)
        {
            // The lookup and the assignment share one lock. A name not yet listed gains an entry
            // through the lookup, so pass one that a scan has already delivered.
            const juce::ScopedLock sl (stateLock);
            meta = findPresetTree (name);
        }

        /** A scan of the preset folder, its result handed over on this (the message) thread. */
        bool scan()
        {
            // Two waits are needed: the thread ending only means the search is done, while the
            // lists change when its result is delivered by the message loop. A search still
            // running after 10 seconds returns false without the second wait.
            scanPresetFolder (false);
            return pumpUntil ([this] { return ! presetSearcher->isThreadRunning(); }, 10000)
                && pumpUntilPolledUpdatesDelivered();
        }
    };

    juce::File processorFolder()   { return AppFolders::get().presetsFolder.getChildFile ("Compressor"); }
}

class ProcessorLibraryTreesTest : public LibraryTest {};

//==============================================================================
TEST_F (ProcessorLibraryTreesTest, ListsTakenBeforeTheLoadStayTheLibrarysAndGetTheStoredEntries)
{
    ASSERT_TRUE (libraryFolder().createDirectory().wasOk());

    juce::ValueTree storedPresets ("Presets");
    storedPresets.appendChild (juce::ValueTree ("Compressor", {}, { juce::ValueTree ("Preset", { { "name", "Stored" }, { "owned", true } }) }), nullptr);
    juce::ValueTree storedPacks ("Packs");
    storedPacks.appendChild (juce::ValueTree ("Compressor", {}, { juce::ValueTree ("pack", { { "id", 1 }, { "name", "Lead" } }),
                                                                  juce::ValueTree ("pack", { { "id", 2 }, { "name", "Drums" } }) }), nullptr);
    ASSERT_TRUE (writeValueTreeFile (storedPresets, libraryFile ("Presets")));
    ASSERT_TRUE (writeValueTreeFile (storedPacks, libraryFile ("Packs")));
    ASSERT_TRUE (processorFolder().getChildFile ("lead").createDirectory().wasOk());

    // Declared outside the block below, so the processor and both handles outlive the hold and can
    // be compared once the load has gone through.
    std::unique_ptr<LibraryProcessor> p;
    juce::ValueTree group, packList;

    {
        LibraryManager::ScopedLoadHold hold;
        auto& lib = openLibrary();
        p = std::make_unique<LibraryProcessor>();

        // The processor's own additions while the stored files are still out.
        p->findPresetTree ("Mine");
        // Lists the folder "lead" before the stored record with id 1 arrives, so the load meets an
        // existing pack.
        p->buildPackTree();
        group = p->presets;
        packList = p->packs;

        // ValueTree equality compares the underlying node, not its contents: two lists with equal
        // entries would still fail here.
        EXPECT_EQ (group, lib.getPresetGroup ("Compressor"));
        EXPECT_EQ (packList, lib.getPackLibrary ("Compressor"));
        // Runs the message loop so that a load not held back would have its chance to finish.
        pumpFor (100);
        EXPECT_FALSE (lib.hasLoaded());
    }

    ASSERT_TRUE (waitUntilSettled (*library));

    EXPECT_EQ (p->presets, library->getPresetGroup ("Compressor"));
    EXPECT_EQ (p->packs, library->getPackLibrary ("Compressor"));
    EXPECT_EQ (namesIn (group), juce::StringArray ({ "Stored", "Mine" }));
    // A lookup also succeeds by adding a blank entry, so the flag found only in the file proves
    // which one came back.
    EXPECT_TRUE ((bool) p->findPresetTree ("Stored")["owned"]) << "the stored entry, found by the processor";

    // The folder "lead" and the stored "Lead" are one pack: matched by name, not by type.
    ASSERT_EQ (packList.getNumChildren(), 2) << namesIn (packList).joinIntoString (",");
    EXPECT_EQ ((int) childNamed (packList, "lead")["id"], 1);
    EXPECT_TRUE (childNamed (packList, "lead").getChildWithName ("presets").isValid());

    // A folder for a stored store pack ("pack", typed so by the store) joins that record.
    ASSERT_TRUE (processorFolder().getChildFile ("DRUMS").createDirectory().wasOk());
    EXPECT_EQ (p->buildPackTree(), packList);
    ASSERT_EQ (packList.getNumChildren(), 2) << namesIn (packList).joinIntoString (",");
    // Found by id because the name takes the folder's spelling: "Drums" becomes "DRUMS".
    const auto drums = packList.getChildWithProperty ("id", 2);
    EXPECT_EQ (drums.getType().toString(), "pack");
    EXPECT_TRUE (drums.getChildWithName ("presets").isValid());
    EXPECT_EQ (p->getPackNames(), juce::StringArray ({ "DRUMS", "lead" }));

    // The next shutdown writes what the processor and the files put together.
    p.reset();
    closeLibrary();

    EXPECT_EQ (namesIn (readBack ("Presets").getChildWithName ("Compressor")), juce::StringArray ({ "Stored", "Mine" }));
    const auto writtenPacks = readBack ("Packs").getChildWithName ("Compressor");
    EXPECT_EQ (writtenPacks.getNumChildren(), 2);
    EXPECT_EQ ((int) childNamed (writtenPacks, "lead")["id"], 1);
}

TEST_F (ProcessorLibraryTreesTest, TheSearchersResultFillsTheGroupAViewHolds)
{
    const auto write = [] (const juce::String& path, const juce::String& name)
    {
        const auto file = processorFolder().getChildFile (path);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (handWrittenPresetText (name, {}, {})));
    };

    write ("Core/Alpha.fx", "Alpha");
    write ("Core/Beta.fx", "Beta");

    auto& lib = openSettledLibrary();
    auto view = lib.getPresetGroup ("Compressor");
    // A marker on the node itself, which copying only the children into a new group would lose.
    view.setProperty ("shown", true, nullptr);

    LibraryProcessor p;
    ASSERT_TRUE (p.scan());

    EXPECT_EQ (p.presets, view);
    EXPECT_EQ (namesIn (view), juce::StringArray ({ "Alpha", "Beta" }));

    // Holds one entry across the second scan: were it swapped for a fresh "Alpha", the current
    // preset would no longer have the group as its parent.
    p.makeCurrent ("Alpha");
    write ("Core/Gamma.fx", "Gamma");
    ASSERT_TRUE (p.scan());

    EXPECT_EQ (p.presets, view) << "a second hand-over keeps the node too";
    EXPECT_TRUE ((bool) view["shown"]) << "and the node's own properties";
    EXPECT_EQ (namesIn (view), juce::StringArray ({ "Alpha", "Beta", "Gamma" }));
    EXPECT_EQ (p.getMeta().getParent(), view) << "the current preset stays the list's entry";
    EXPECT_EQ (p.getMeta()["name"].toString(), "Alpha");
}
