/*
 * Drives a test processor's preset list against real files in a folder named "List Test". A test
 * writes preset or plain text files there, has the processor scan, then checks the names, the step
 * order, the favourites or the pack tree, often as one joined string. Loads take effect on the
 * calling thread and leave work for background threads, so tests that load wait until the
 * processor is idle before they end. Change messages arrive only while the message loop is pumped.
 * The processor records requested downloads, so a test can show that none was asked for.
 */
#include <gtest/gtest.h>
#include <thread>
#include "support/FakePlayHead.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/SharedDataTest.h"
#include "support/TestProcessor.h"
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "framework/PresetFiles.h"

using tw::test::TestProcessor;

namespace
{
    /** The test processor with the real preset writer, and a record of the downloads it asks
        for (the web client is not involved). */
    class ListProcessor : public TestProcessor
    {
    public:
        // The name has to equal the folder name in processorFolder() below; with another name the
        // processor would scan a folder that the tests do not fill.
        ListProcessor() : TestProcessor ("List Test", 2) {}

        // Its threads and its calls on the message thread use the hooks below: they end first.
        ~ListProcessor() override                                       { stopBackgroundThreads(); }

        // Calls the InternalPlugin version by name and so passes over whatever TestProcessor does
        // for a save.
        bool savePresetFile (PresetSaveOutcome* outcome = nullptr) override { return InternalPlugin::savePresetFile (outcome); }
        void requestPresetDownload (juce::String presetName) override   { downloadsAsked.add (presetName); }

        /** Makes name the current preset without loading anything, as a host state naming a
            preset does. */
        void setCurrentName (const juce::String& presetName)
        {
            // The lock covers both the new tree and its name, so a thread that takes stateLock
            // cannot see a meta without a name in between.
            const juce::ScopedLock sl (stateLock);
            // A fresh tree rather than a changed name: properties left by an earlier load, such as
            // a pack, go with the old one.
            meta = juce::ValueTree ("meta");
            meta.setProperty ("name", presetName, nullptr);
        }

        // A reference, so records appended through it land in the processor's own tree, as if the
        // store had supplied them.
        juce::ValueTree& packsTree()    { return packs; }
        // The lock covers only the copying of the handle. A ValueTree copy refers to the same
        // data, so a later read through it sees the list as it is by then.
        juce::ValueTree presetsTree()   { const juce::ScopedLock sl (stateLock); return presets; }

        // Names in the order asked for, with repeats kept. An empty array proves that no download
        // was requested.
        juce::StringArray downloadsAsked;
    };

    /** Tells of program changes the way a VST3 wrapper hears of them. */
    struct ProgramChangeCounter : public juce::AudioProcessorListener
    {
        // Registered for the counter's whole life, so the processor must outlive it: declare the
        // counter after the processor, and it is destroyed first.
        explicit ProgramChangeCounter (juce::AudioProcessor& p) : processor (p)     { processor.addListener (this); }
        ~ProgramChangeCounter() override                                            { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        // One notification can report latency, parameter info or program changes. Only those with
        // the program flag count, so other changes cannot satisfy a test.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.programChanged)
                ++changes;
        }

        juce::AudioProcessor& processor;
        int changes = 0;
    };

    class InternalPluginPresetListTest : public tw::test::SharedDataTest
    {
    protected:
        // Asks for the folder at each call instead of keeping it, so the path follows the data
        // folders in force at that moment.
        static juce::File processorFolder()
        {
            return AppFolders::get().presetsFolder.getChildFile ("List Test");
        }

        /** A loadable preset file for p (its current state) at the path below the processor
            folder, named after its file. */
        static juce::File writePreset (ListProcessor& p, const juce::String& relativePath)
        {
            // The state is taken at the time of the call. Parameter values that the preset should
            // hold must be set before.
            juce::MemoryBlock state;
            p.getStateInformation (state);
            const auto file = processorFolder().getChildFile (relativePath);
            file.getParentDirectory().createDirectory();
            // The name inside the file is derived from the file's own name, so the two agree.
            // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
            EXPECT_TRUE (file.replaceWithText (tw::test::handWrittenPresetText (PresetFiles::presetNameOf (file), state)));
            return file;
        }

        static juce::File writeText (const juce::String& relativePath, const juce::String& text)
        {
            const auto file = processorFolder().getChildFile (relativePath);
            // Writing a file does not create missing folders, so the pack folder is made first.
            file.getParentDirectory().createDirectory();
            EXPECT_TRUE (file.replaceWithText (text));
            return file;
        }
    };
}

//==============================================================================
TEST_F (InternalPluginPresetListTest, TheListHoldsEachPresetFileOnceSortedWithoutRegardToCase)
{
    // The expected names are joined with single spaces, so names in this table must not contain
    // any. An empty string stands for an empty list.
    struct Case
    {
        const char* what;
        std::vector<const char*> files;
        const char* expected;
    };

    // Names come from the file names: "Vox.old.fx" loses only its last part, while "README" and
    // "x.fxp" do not have the extension. In the last row the N after \x01 ends the escape; a
    // letter from A to F there would be read as part of it.
    const Case cases[] =
    {
        { "one name in two packs",          { "Core/Lead.fx", "User/Lead.fx" },                   "Lead" },
        { "two spellings of one name",      { "User/Lead.fx", "User/lead.fx" },                   "Lead" },
        { "sorted without regard to case",  { "A/keys.fx", "B/Drums.fx", "C/bass.fx" },           "bass Drums keys" },
        { "only the last dot ends the name",{ "User/Vox.old.fx", "User/README", "User/x.fxp" },   "Vox.old" },
        { "the extension in any case",      { "User/Pad.FX" },                                    "Pad" },
        { "outside any pack and deep down", { "Loose.fx", "User/Sub/Deep.fx" },                   "Deep Loose" },
        { "unreadable files are listed",    { "User/Garbage.fx", "User/Empty.fx" },               "Empty Garbage" },
        { "no name, temporary, unusable",   { "User/.fx", "User/.Lead.fx.123-1.tmp", "User/Bad\x01Name.fx" }, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The cases share one folder, and a file left from the case before would appear in this
        // case's list.
        processorFolder().deleteRecursively();

        // Paths containing "Empty" get no content and the others get text that is no XML. Both
        // must be listed, so the list cannot depend on reading the files.
        for (const auto* path : c.files)
            writeText (path, juce::String (path).contains ("Empty") ? "" : "not a preset <<<");

        // Built after the files exist and without a scan call, so the names have to be there
        // without the test asking for a scan.
        ListProcessor p;
        EXPECT_EQ (p.getPresetNames().joinIntoString (" "), c.expected);

        // A listing reads; every file stays as it was.
        for (const auto* path : c.files)
            EXPECT_TRUE (processorFolder().getChildFile (path).existsAsFile()) << path;
    }
}

TEST_F (InternalPluginPresetListTest, EveryScanRebuildsTheListFromDisk)
{
    // Created before the processor folder exists, to show that a missing folder gives an empty
    // list and no failure.
    ListProcessor p;
    EXPECT_TRUE (p.getPresetNames().isEmpty()) << "no processor folder yet";
    EXPECT_TRUE (AppFolders::get().presetsFolder.isDirectory()) << "the scan makes the preset folder";

    writePreset (p, "User/A.fx");
    const auto b = writePreset (p, "User/B.fx");
    // The names are checked right after this call without pumping messages, so the scan must have
    // put its list in place when it returns.
    p.scanPresetFolder (true);
    EXPECT_EQ (p.getPresetNames().joinIntoString (" "), "A B");

    // One file goes and one comes between the scans. "A C" needs both changes, so a scan that
    // merely added to the old list would give "A B C".
    ASSERT_TRUE (b.deleteFile());
    writePreset (p, "Core/C.fx");

    tw::test::ChangeMessageCounter changes (p);
    p.scanPresetFolder (true);
    EXPECT_EQ (p.getPresetNames().joinIntoString (" "), "A C") << "a deleted preset leaves the list";
    // The list is already right here, but the message to listeners is delivered later by the
    // message loop, hence the pumping.
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return changes.messages > 0; })) << "and listeners hear of it";
}

TEST_F (InternalPluginPresetListTest, AFileWhereThePresetFolderBelongsIsMovedAsideNotDeleted)
{
    const auto presetsFolder = AppFolders::get().presetsFolder;
    // The parent is made first so that the plain file can be written at the path where the preset
    // folder belongs.
    presetsFolder.getParentDirectory().createDirectory();
    ASSERT_TRUE (presetsFolder.replaceWithText ("the user's notes"));

    // Capture starts before the processor is built, so a report made during construction counts as
    // well as one from the scan.
    tw::test::ScopedLogCapture log;
    ListProcessor p;
    p.scanPresetFolder (true);

    EXPECT_TRUE (presetsFolder.isDirectory());
    const auto aside = presetsFolder.getSiblingFile ("Presets (moved aside)");
    ASSERT_TRUE (aside.existsAsFile());
    EXPECT_EQ (aside.loadFileAsString(), "the user's notes");
    EXPECT_TRUE (log.contains ("moved aside") || log.contains (aside.getFullPathName())) << "the user is told where it went";

    // A second plain file later is moved beside the first, which stays.
    ASSERT_TRUE (presetsFolder.deleteRecursively());
    // The folder had to be deleted first: a file cannot be written at a path that a folder
    // occupies.
    ASSERT_TRUE (presetsFolder.replaceWithText ("newer notes"));
    p.scanPresetFolder (true);
    EXPECT_TRUE (presetsFolder.isDirectory());
    EXPECT_EQ (aside.loadFileAsString(), "the user's notes");
    // The first name is taken by the older file, so the second one gets a number. Reusing the
    // first name would have overwritten the user's notes.
    EXPECT_EQ (presetsFolder.getSiblingFile ("Presets (moved aside 2)").loadFileAsString(), "newer notes");
}

//==============================================================================
TEST_F (InternalPluginPresetListTest, StepsWrapRoundAtBothEnds)
{
    // Each row is run twice, once with a step forward and once with a step back from the same
    // current name.
    struct Case
    {
        std::vector<const char*> names;
        const char* current;
        const char* afterNext;
        const char* afterPrevious;
    };

    // In the second row "C" is the last of three, so forward wraps to "A" and back gives "B". A
    // name that is not listed has no position, so a step enters the list at the end it comes from.
    const Case cases[] =
    {
        { { "A", "B", "C" }, "B", "C", "A" },
        { { "A", "B", "C" }, "C", "A", "B" },
        { { "A", "B", "C" }, "A", "B", "C" },
        { { "A", "B", "C" }, "b", "C", "A" },     // the current name in another spelling
        { { "A", "B", "C" }, "Z", "A", "C" },     // not listed: first going forward, last going back
        { { "A", "B", "C" }, "",  "A", "C" },
        { { "A", "B" },      "Z", "A", "B" },
        { { "A" },           "Z", "A", "A" },
        { { "A" },           "A", "A", "A" },     // the only preset is already loaded
        { {},                "Z", "Z", "Z" },     // an empty list does nothing
    };

    for (const auto& c : cases)
    {
        // Each direction gets its own folder and processor, so the step back does not begin where
        // the step forward ended.
        for (const auto forward : { true, false })
        {
            SCOPED_TRACE (juce::String (forward ? "next" : "previous") + " from \"" + c.current + "\" in "
                          + juce::String ((int) c.names.size()) + " names");
            processorFolder().deleteRecursively();

            ListProcessor p;

            for (const auto* name : c.names)
                writePreset (p, juce::String ("User/") + name + ".fx");

            p.scanPresetFolder (true);
            // Set after the scan and without a load, so current names such as "Z", which have no
            // file, can be tried too.
            p.setCurrentName (c.current);

            ProgramChangeCounter programChanges (p);
            forward ? p.nextPreset() : p.previousPreset();

            // Where the expected name equals the current one, as with the single preset "A", there
            // is no program change to look for and the host checks below are skipped.
            const juce::String expected = forward ? c.afterNext : c.afterPrevious;
            EXPECT_EQ (p.getCurrentPresetName(), expected);
            EXPECT_TRUE (p.downloadsAsked.isEmpty()) << "stepping never asks the store";

            // The host sees the new program name and hears that the program changed.
            if (! expected.equalsIgnoreCase (c.current))
            {
                EXPECT_EQ (p.getProgramName (0), expected);
                EXPECT_TRUE (tw::test::pumpUntil ([&] { return programChanges.changes > 0; }));
            }

            // Lets the load/save thread finish before the processor goes and the next round
            // deletes the folder under it.
            ASSERT_TRUE (p.waitUntilIdle());
        }
    }
}

// The list is deliberately left stale here: the files change after the scan, so the steps meet
// names whose files no longer load.
TEST_F (InternalPluginPresetListTest, StepsPassOverFilesThatAreGoneOrCannotBeLoaded)
{
    ListProcessor p;

    for (const auto* name : { "A", "B", "C", "D" })
        writePreset (p, juce::String ("User/") + name + ".fx");

    p.scanPresetFolder (true);

    // After the scan: B becomes unreadable, C is deleted.
    const auto broken = writeText ("User/B.fx", "<Preset name=\"B\" state=\"zz\"");
    // No scan follows, so B and C stay in the list and the steps have to deal with them.
    ASSERT_TRUE (processorFolder().getChildFile ("User/C.fx").deleteFile());

    tw::test::ScopedLogCapture log;
    p.setCurrentName ("A");
    // From A the step tries B, which cannot be read, then C, which has no file, and settles on D.
    p.nextPreset();
    EXPECT_EQ (p.getCurrentPresetName(), "D") << "B and C are stepped over";
    EXPECT_TRUE (p.downloadsAsked.isEmpty()) << "the deleted preset is not asked of the store";
    EXPECT_TRUE (log.contains (broken.getFullPathName())) << "the broken file is reported";
    EXPECT_TRUE (broken.existsAsFile()) << "and kept";

    p.previousPreset();
    EXPECT_EQ (p.getCurrentPresetName(), "A") << "back over them the other way";

    // Every other preset broken: the steps end where they started.
    writeText ("User/D.fx", "");
    // Now B, C and D all fail. The walk must stop after one round instead of circling the list,
    // and it leaves A in place.
    p.nextPreset();
    EXPECT_EQ (p.getCurrentPresetName(), "A");
    ASSERT_TRUE (p.waitUntilIdle());
}

TEST_F (InternalPluginPresetListTest, AStepLoadsANameAskedForBefore)
{
    // A host state named a preset after A was loaded: stepping forward from it to A loads A,
    // even though A was the name asked for last.
    ListProcessor p;
    writePreset (p, "User/A.fx");
    writePreset (p, "User/B.fx");
    p.scanPresetFolder (true);

    // Makes "A" both the current name and the name asked for last.
    p.loadPreset ("A");
    ASSERT_EQ (p.getCurrentPresetName(), "A");
    // Changes only the current name; the name asked for last is still "A".
    p.setCurrentName ("From The Host");

    // "From The Host" is not listed, so forward means the first name, A. If a step were dropped
    // because its name equals the one asked for last, the current name would not change.
    p.nextPreset();
    EXPECT_EQ (p.getCurrentPresetName(), "A");
    ASSERT_TRUE (p.waitUntilIdle());
}

TEST_F (InternalPluginPresetListTest, LoadingByIndexLoadsOnlyListedNames)
{
    ListProcessor p;

    for (const auto* name : { "A", "B", "C" })
        writePreset (p, juce::String ("User/") + name + ".fx");

    p.scanPresetFolder (true);

    // The order matters: index 0 loads A, and the three indices outside 0 to 2 that follow must
    // leave it. The last pair shows that a valid index still works afterwards.
    for (const auto& [index, expected] : { std::pair { 2, "C" }, std::pair { 0, "A" }, std::pair { -1, "A" },
                                           std::pair { 3, "A" }, std::pair { 1000, "A" }, std::pair { 1, "B" } })
    {
        p.loadPresetByIndex (index);
        EXPECT_EQ (p.getCurrentPresetName(), expected) << "index " << index;
    }

    EXPECT_TRUE (p.downloadsAsked.isEmpty()) << "an index outside the list asks the store for nothing";
    ASSERT_TRUE (p.waitUntilIdle());
}

TEST_F (InternalPluginPresetListTest, SteppingWhileTheAudioThreadRuns)
{
    ListProcessor p;
    tw::test::FakePlayHead playHead;
    p.setPlayHead (&playHead);
    // The processor has to be prepared before the audio thread below calls processBlock, with the
    // same block size as its buffer.
    p.prepareToPlay (48000.0, 64);

    for (const auto* name : { "A", "B", "C" })
    {
        // Each preset gets its own first value, 0.1, 0.5 or 0.9, so the value at the end tells
        // which preset is in force.
        p.getParam (0)->setValueNotifyingHost (name[0] == 'A' ? 0.1f : name[0] == 'B' ? 0.5f : 0.9f);
        writePreset (p, juce::String ("User/") + name + ".fx");
    }

    p.scanPresetFolder (true);

    // Shared by both threads, hence atomic. The audio thread only counts, and the test checks the
    // totals after it has ended.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            buffer.clear();
            // A single non-zero sample gives the processing something to work on besides silence.
            buffer.setSample (0, 0, 0.5f);
            p.processBlock (buffer, midi);

            if (! std::isfinite (buffer.getMagnitude (0, 64)))
                ++nonFinite;

            ++blocks;
        }
    });

    // Two steps forward and one back move on by one name in each round of three, so both
    // directions and both ends of the list are used while audio runs.
    for (int step = 0; step < 30; ++step)
    {
        step % 3 == 2 ? p.previousPreset() : p.nextPreset();
        // Gives the message loop a turn between steps, so calls that a step posted to it run while
        // the audio thread is busy.
        tw::test::pumpFor (1);
    }

    stop = true;
    // Joined before the first check that can leave the test: destroying a std::thread that is
    // still joinable ends the whole program.
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);

    // Ten rounds of two steps forward and one back from no preset: A, B, A, B, C, B, ... end on
    // the tenth name forward of the start.
    ASSERT_TRUE (p.waitUntilIdle());
    // The tenth name in a list of three is at index 9 % 3 = 0, which is A.
    EXPECT_EQ (p.getCurrentPresetName(), "A");
    EXPECT_FLOAT_EQ (p.getParam (0)->getValue(), 0.1f) << "and its values are the ones in force";
    p.releaseResources();
}

//==============================================================================
TEST_F (InternalPluginPresetListTest, FavouritesKeepTheirSlots)
{
    ListProcessor p;
    writePreset (p, "User/Lead.fx");
    p.scanPresetFolder (true);

    // Reads run past both ends on purpose: a slot outside the range reads as empty instead of
    // failing.
    for (int slot = -1; slot <= 12; ++slot)
        EXPECT_EQ (p.getFavorite (slot), "") << "slot " << slot << " starts empty";

    // Slot 7 is set while all slots before it are empty. The name must stay at 7 and not slide
    // down to the first free place.
    p.setFavorite (7, "Lead");
    p.setFavorite (2, "Gone Preset");
    // Slots 12 and -1 are outside the range, so these writes are dropped. The test leaves open
    // where between 7 and 12 the range ends.
    p.setFavorite (12, "Nowhere");
    p.setFavorite (-1, "Nowhere");
    p.setFavorite (3, "../../outside");

    EXPECT_EQ (p.getFavorite (7), "Lead") << "a slot past the end is that slot";
    EXPECT_EQ (p.getFavorite (2), "Gone Preset");
    EXPECT_EQ (p.getFavorite (0), "") << "slots before it stay empty";
    EXPECT_EQ (p.getFavorite (12), "");
    EXPECT_EQ (p.getFavorite (-1), "");
    EXPECT_EQ (p.getFavorite (3), "../../outside") << "a favourite is a name; loading it goes through the name checks";

    // Favourites outlast scans and the files they name.
    ASSERT_TRUE (processorFolder().getChildFile ("User/Lead.fx").deleteFile());
    p.scanPresetFolder (true);
    EXPECT_EQ (p.getFavorite (7), "Lead");

    p.setFavorite (7, {});
    EXPECT_EQ (p.getFavorite (7), "") << "an empty name clears the slot";
    EXPECT_EQ (p.getFavorite (2), "Gone Preset");

    tw::test::ScopedLogCapture log;
    p.loadPreset (p.getFavorite (3));
    EXPECT_TRUE (p.downloadsAsked.isEmpty());
    // From the processor folder, "../../outside" leads to the folder above the preset folder, so
    // this is where a file would appear if the name were used as a path.
    EXPECT_FALSE (AppFolders::get().presetsFolder.getParentDirectory().getChildFile ("outside.fx").exists());
}

//==============================================================================
TEST_F (InternalPluginPresetListTest, PackNamesInNaturalOrderWithTheStoresPacks)
{
    ListProcessor p;

    for (const auto* folder : { "Core", "User", "Drums 10", "Drums 9", "pack" })
        ASSERT_TRUE (processorFolder().getChildFile (folder).createDirectory().wasOk());

    writeText ("pack/Kept.fx", "the user's preset");
    writeText ("Loose.fx", "not a pack");

    // Natural order puts 9 before 10, and the lower-case "pack" sorts between Drums and User. The
    // folders are read without a scan.
    EXPECT_EQ (p.getPackNames().joinIntoString (","), "Core,Drums 9,Drums 10,pack,User");

    auto& packs = p.packsTree();
    // The name property is what gets listed, not the tree's type: the next record has the type
    // storePack but appears as "Store Pack".
    packs.appendChild (juce::ValueTree ("Core", { { "name", "Core" } }), nullptr);
    packs.appendChild (juce::ValueTree ("storePack", { { "name", "Store Pack" } }), nullptr);
    packs.appendChild (juce::ValueTree ("user", { { "name", "user" } }), nullptr);
    // A record without a name property must not produce an empty entry in either list below.
    packs.appendChild (juce::ValueTree ("noName"), nullptr);

    EXPECT_EQ (p.getPackNames().joinIntoString (","), "Core,Drums 9,Drums 10,pack,Store Pack,User")
        << "a store pack without a folder is listed; a record of a listed pack adds nothing";

    EXPECT_EQ (processorFolder().getChildFile ("pack/Kept.fx").loadFileAsString(), "the user's preset")
        << "a folder called pack is the user's and stays";

    // Its presets are found like any other's.
    p.scanPresetFolder (true);
    EXPECT_TRUE (p.getPresetNames().contains ("Kept"));
    EXPECT_EQ (p.getPresetFilesInPack ("pack").joinIntoString (","), "Kept");

    processorFolder().deleteRecursively();
    // With the folders gone, the record's own spelling "user" shows. Before, the folder's "User"
    // took its place.
    EXPECT_EQ (p.getPackNames().joinIntoString (","), "Core,Store Pack,user") << "no folder: the store's packs";
}

TEST_F (InternalPluginPresetListTest, PresetsOfOnePackStayInsideItsFolder)
{
    ListProcessor p;
    // The folder holds one name in two spellings, a file of another type and a deeper folder, so
    // "Pad 9,Pad 10" shows that all three are dealt with.
    writeText ("User/Pad 10.fx", "x");
    writeText ("User/Pad 9.fx", "x");
    writeText ("User/pad 9.FX", "x");
    writeText ("User/Notes.txt", "x");
    writeText ("User/Sub/Deep.fx", "x");
    writeText ("Loose.fx", "x");
    writeText ("Core/Lead.fx", "x");

    // A folder beside the processor folder that a hostile pack name might reach.
    const auto outside = AppFolders::get().presetsFolder.getChildFile ("Outside");
    // create() also makes the missing "Outside" folder. If "../Outside" were followed, the name
    // Secret would turn up in the result.
    outside.getChildFile ("Secret.fx").create();

    struct Case { const char* pack; const char* expected; };

    // "User/Sub" does lie inside the processor folder and holds Deep.fx, yet it gives nothing: a
    // pack is a single folder name, not a path.
    const Case cases[] =
    {
        { "User",           "Pad 9,Pad 10" },
        { "user",           "Pad 9,Pad 10" },    // pack names compare without regard to case
        { "",               "Loose" },           // the processor folder itself
        { "Missing",        "" },
        { "../Outside",     "" },
        { "..",             "" },
        { ".",              "" },
        { "User/Sub",       "" },
        { "/tmp",           "" },
        { "C:\\Windows",    "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.getPresetFilesInPack (c.pack).joinIntoString (","), c.expected) << "pack \"" << c.pack << "\"";
}

TEST_F (InternalPluginPresetListTest, ThePackTreeFollowsTheFoldersAndKeepsTheStoresRecords)
{
    ListProcessor p;
    writeText ("Core/Lead.fx", "x");
    writeText ("Core/Bass 10.fx", "x");
    writeText ("Core/Bass 9.fx", "x");
    const auto pad = writeText ("User/Pad.fx", "x");

    auto& packs = p.packsTree();
    packs.appendChild (juce::ValueTree ("storePack", { { "name", "Store Pack" }, { "id", 42 } }), nullptr);

    // Builds the tree anew for each question, so the answer reflects the folders at that moment.
    // An unknown pack gives an invalid tree without children and so an empty string.
    const auto presetsOf = [&] (const char* pack)
    {
        juce::StringArray names;

        for (const auto& preset : p.buildPackTree().getChildWithName (pack).getChildWithName ("presets"))
            names.add (preset["name"].toString());

        return names.joinIntoString (",");
    };

    // Built twice in a row to show that a second build replaces the presets of a pack and does not
    // append them again.
    p.buildPackTree();
    const auto tree = p.buildPackTree();
    // ValueTree equality asks whether both handles refer to the same data, so a copy with equal
    // content would fail here.
    EXPECT_EQ (tree, p.packsTree()) << "the processor's own tree, not a copy";

    EXPECT_EQ (presetsOf ("Core"), "Bass 9,Bass 10,Lead") << "each preset once, however often it is built";
    EXPECT_EQ (presetsOf ("User"), "Pad");
    EXPECT_EQ (tree.getChildWithName ("Core")["name"].toString(), "Core");

    ASSERT_TRUE (pad.deleteFile());
    writeText ("User/Keys.fx", "x");
    EXPECT_EQ (presetsOf ("User"), "Keys") << "the folder as it is now";

    const auto store = p.buildPackTree().getChildWithName ("storePack");
    ASSERT_TRUE (store.isValid()) << "the store's record stays";
    EXPECT_EQ (store["name"].toString(), "Store Pack");
    EXPECT_EQ ((int) store["id"], 42);
    // Core, User and the store's record make three, however many builds have run by now.
    EXPECT_EQ (p.buildPackTree().getNumChildren(), 3);
}

//==============================================================================
TEST_F (InternalPluginPresetListTest, TheSearchersResultsReachTheListOnTheMessageThread)
{
    ListProcessor p;
    juce::ValueTree results ("presets");
    results.appendChild (juce::ValueTree ("Preset", { { "name", "Found" } }), nullptr);

    tw::test::ChangeMessageCounter changes (p);

    std::thread searcher ([&] { p.setPresetList (results); });
    // The message thread is blocked in this join, so setPresetList() must post its result and
    // return. Waiting there for the message thread would deadlock.
    searcher.join();

    EXPECT_TRUE (tw::test::pumpUntil ([&] { return p.presetsTree().getChildWithProperty ("name", "Found").isValid(); }));
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return changes.messages > 0; }));

    // A searcher that is being stopped hands nothing over.
    struct StoppingThread : public juce::Thread
    {
        StoppingThread (ListProcessor& proc) : juce::Thread ("stopping"), processor (proc) {}

        void run() override
        {
            // The thread marks itself as stopping and then hands over its list, which gives the
            // moment of a stopped search without any timing.
            signalThreadShouldExit();
            // An empty list on purpose: if it were accepted, the entry "Found" would vanish.
            processor.setPresetList (juce::ValueTree ("presets"));
        }

        ListProcessor& processor;
    };

    StoppingThread stopping (p);
    stopping.startThread();
    EXPECT_TRUE (stopping.waitForThreadToExit (5000));
    // Gives a handover posted by mistake the time to arrive before the list is checked.
    tw::test::pumpFor (20);
    EXPECT_EQ (p.presetsTree().getNumChildren(), 1);
    EXPECT_TRUE (p.presetsTree().getChildWithProperty ("name", "Found").isValid());
}
