/*
 * Checks how presets are written, found, loaded, imported and restored, with real files in a
 * temporary data folder. Most tests set parameter values, save or hand-write a preset file, change
 * the values to something else, load, and compare the values, the current name, the unsaved mark
 * and the files on disk. Saves called directly run on the test's thread; those sent through the
 * save trigger, and the application of a loaded state, run on the load/save thread, so tests pump
 * messages and wait for idle before they look. The login in the shared data decides which pack a
 * save goes to. Helpers near the menu tests look inside a saved file and wait for background
 * loads.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <thread>
#include <sys/resource.h>
#include "support/FakePlayHead.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/SharedDataTest.h"
#include "support/TempDataRoots.h"
#include "support/TestProcessor.h"
#include "support/WebDouble.h"
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "framework/PresetFiles.h"
#include "core/SafeFiles.h"
#include "web/API_Adaptor.h"

using tw::test::TestProcessor;

namespace
{
    /** The test processor with the real preset writer, a record of the downloads it asks for
        (the web client is not involved), and, when given one, a fixed host state. */
    class PresetProcessor : public TestProcessor
    {
    public:
        // The default name matches the default of processorFolder() in the fixture. The processor
        // has three parameters, which is why the value lists in the tests have three entries.
        explicit PresetProcessor (const juce::String& processorName = "Presets Test") : TestProcessor (processorName, 3) {}

        // Its threads and its calls on the message thread use the hooks below: they end first.
        ~PresetProcessor() override                         { stopBackgroundThreads(); }

        // Goes straight to InternalPlugin, so the tests exercise the writer that produces real
        // files.
        bool savePresetFile (PresetSaveOutcome* outcome = nullptr) override { return InternalPlugin::savePresetFile (outcome); }
        void requestPresetDownload (juce::String presetName) override { downloadsAsked.add (presetName); }

        void getStateInformation (juce::MemoryBlock& destData) override
        {
            // Three situations: no value gives the real state, a value gives exactly those bytes,
            // and a value that is empty gives no state at all, which a save must refuse.
            if (fixedState.has_value())
            {
                // append() adds to what is there, so the caller's old content has to go first.
                destData.reset();

                if (! fixedState->isEmpty())
                    destData.append (fixedState->getData(), fixedState->getSize());
            }
            else
                InternalPlugin::getStateInformation (destData);
        }

        // Fills the parameters from the first one on. A shorter list leaves the rest alone, so {
        // 0.7f } edits one parameter; a list must not be longer than the parameter count.
        void setValues (std::initializer_list<float> values)
        {
            int i = 0;

            for (auto v : values)
                getParam (i++)->setValueNotifyingHost (v);
        }

        // The tests compare this list with ==, so a value has to come back from its file exactly
        // and not just nearly.
        std::vector<float> getValues()
        {
            std::vector<float> values;

            for (int i = 0; i < params.size(); ++i)
                values.push_back (getParam (i)->getValue());

            return values;
        }

        /** Names the current preset and saves it as the load/save thread does. */
        bool saveAs (const juce::String& presetName, PresetSaveOutcome* outcome = nullptr)
        {
            {
                // The lock is given back at the end of this inner block, before the save starts.
                // Only the name changes, so a pack set by a test earlier stays.
                const juce::ScopedLock sl (stateLock);
                meta.setProperty ("name", presetName, nullptr);
            }

            return savePresetFile (outcome);
        }

        // Fixed bytes make a saved file predictable down to the byte, which the real state would
        // not.
        std::optional<juce::MemoryBlock> fixedState;
        juce::StringArray downloadsAsked;

        using InternalPlugin::presetNames;
        using InternalPlugin::requestedPresetName;
    };

    class InternalPluginPresetsTest : public tw::test::SharedDataTest
    {
    protected:
        // A test that gives its processor another name must pass the same name here.
        juce::File processorFolder (const juce::String& name = "Presets Test") const
        {
            return AppFolders::get().presetsFolder.getChildFile (name);
        }

        static juce::MemoryBlock bytesOf (const juce::File& file)
        {
            // An unreadable file gives an empty block, so two missing files would compare as
            // equal. The comparison with the hand-written files asserts first that the expected
            // one exists.
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            return bytes;
        }

        /** A preset file holding p's state as it is now, written by hand (not by the writer). */
        juce::File writePresetByHand (PresetProcessor& p, const juce::String& relativePath,
                                      const juce::String& extraAttributes = {})
        {
            // Holds the values at the time of the call, so set them before. The extra attributes
            // are put into the file as XML text, for example pack="Drums".
            juce::MemoryBlock state;
            p.getStateInformation (state);
            const auto file = processorFolder().getChildFile (relativePath);
            file.getParentDirectory().createDirectory();
            file.replaceWithText (tw::test::handWrittenPresetText (file.getFileNameWithoutExtension(), state, extraAttributes));
            return file;
        }

        // The login is a property of the shared data, not of one processor, and an empty address
        // means that nobody is logged in. Tests call this before they save.
        void logInAs (const juce::String& email)
        {
            if (email.isEmpty())
                shared->userData.removeProperty ("email", nullptr);
            else
                shared->userData.setProperty ("email", email, nullptr);
        }

        /** The preset files and temporary files below tempRoot (other data files come and go
            with the shared services). */
        juce::String presetLikeFilesBelowTempRoot() const
        {
            juce::StringArray lines;

            // Keeps preset files, temporary files and names containing "Escaped". Comparing this
            // text before and after a call shows a stray file anywhere below the root.
            for (const auto& line : juce::StringArray::fromLines (tw::test::filesBelow (tempRoot)))
                if (line.endsWithIgnoreCase (".fx") || line.contains (".tmp") || line.contains ("Escaped"))
                    lines.add (line);

            return lines.joinIntoString ("\n");
        }

        /** How many logged lines hold text. */
        static int countLines (const tw::test::ScopedLogCapture& log, const juce::String& text)
        {
            int n = 0;

            for (const auto& line : log.getLines())
                if (line.contains (text))
                    ++n;

            return n;
        }

        // A save under this login goes into the preset's own pack instead of "User".
        static constexpr const char* adminEmail = "admin@thornwell-software.invalid";
    };

    juce::MemoryBlock threeBytes()
    {
        // The cast is needed because 0xff does not fit a signed char in a braced list. The length
        // is passed along since the last byte is zero and would end a C string.
        const char bytes[] = { 0x0a, (char) 0xff, 0x00 };
        return { bytes, 3 };
    }

    juce::File goldenFile (const juce::String& name)
    {
        // The environment variable must name the root of the source tree. The test that uses the
        // file asserts its existence and prints the path it looked at.
        return juce::File (juce::SystemStats::getEnvironmentVariable ("TW_TEST_SOURCE_DIR", {}))
                   .getChildFile ("tests/framework/data").getChildFile (name);
    }
}

//==============================================================================
TEST_F (InternalPluginPresetsTest, ASavedPresetIsTheFileWrittenByHandToTheByte)
{
    // One row gives a login and the preset's properties, and names both the expected file in the
    // test data and the place below the processor folder where the save should land.
    struct Case
    {
        const char* golden;
        const char* email;
        const char* savedAs;
        std::function<void (juce::ValueTree&)> fillMeta;
    };

    const Case cases[] =
    {
        { "Lead.fx", "someone@example.com", "User/Lead.fx", [] (juce::ValueTree& meta)
            {
                meta.setProperty ("name", "Lead", nullptr);
                meta.setProperty ("pack", "User", nullptr);
                meta.setProperty ("preset_name", "Lead", nullptr);
                meta.setProperty ("tags", "warm, wide", nullptr);
                // The & and < must be escaped in an XML attribute, so this row covers the writer's
                // escaping.
                meta.setProperty ("comments", "A & B <test>", nullptr);
                meta.setProperty ("group", "Bass", nullptr);
                meta.setProperty ("dirty", true, nullptr);
            } },
        { "Deep Bass.fx", adminEmail, "Factory/Deep Bass.fx", [] (juce::ValueTree& meta)
            {
                meta.setProperty ("name", "Deep Bass", nullptr);
                meta.setProperty ("pack", "Factory", nullptr);
                meta.setProperty ("id", 12, nullptr);
                meta.setProperty ("owned", true, nullptr);

                // A child tree below the preset's properties, to cover how the writer treats
                // nested data as well as plain properties.
                juce::ValueTree asset ("asset");
                asset.setProperty ("id", 12, nullptr);
                asset.setProperty ("owned", true, nullptr);
                asset.setProperty ("download_link", "https://store.invalid/presets/Deep%20Bass.fx", nullptr);
                meta.appendChild (asset, nullptr);
            } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.golden);
        logInAs (c.email);
        PresetProcessor p ("Golden");
        // With the state fixed, the file depends only on the properties and the writer, so it can
        // be compared with one made by hand.
        p.fixedState = threeBytes();

        {
            const juce::ScopedLock sl (p.stateLock);
            c.fillMeta (p.meta);
        }

        ASSERT_TRUE (p.savePresetFile());

        const auto saved = processorFolder ("Golden").getChildFile (c.savedAs);
        const auto expected = goldenFile (c.golden);
        ASSERT_TRUE (expected.existsAsFile()) << expected.getFullPathName();
        // Compared as text first, since a failure then prints both versions. The byte comparison
        // after it catches what decoding to text may hide.
        EXPECT_EQ (saved.loadFileAsString().toStdString(), expected.loadFileAsString().toStdString());
        EXPECT_TRUE (bytesOf (saved) == bytesOf (expected)) << "byte for byte";

        // What is read back is what was written, and its state is the bytes given.
        const auto read = p.readPresetFile (saved);
        ASSERT_TRUE (read.isValid());
        EXPECT_EQ (PresetFiles::decodeState (read["state"].toString()), threeBytes());
        // The files in the test data contain this version too, so a new product version means
        // changing them together with this check.
        EXPECT_EQ (read["product_version"].toString(), "8.28");
    }
}

// Each case prepares some files, saves "Lead" once, and then checks both the place of the new file
// and that the other files kept their content.
TEST_F (InternalPluginPresetsTest, ThePackFollowsTheUserKindAndOtherPacksKeepTheirCopies)
{
    // The before list names files that exist ahead of the save, and written is the expected target
    // in the spelling it has on disk, not in the spelling of the preset.
    struct Case
    {
        const char* name;
        const char* email;
        const char* metaPack;           // nullptr: none
        juce::StringArray before;
        const char* written;
    };

    // In the first row the preset belongs to Core, yet an ordinary user's save lands in User, and
    // the copies in Core and outside any pack stay. In the last row the pack "factory" finds the
    // folder "Factory" and replaces lead.fx there.
    const Case cases[] =
    {
        { "an ordinary user writes into User, whatever the pack", "someone@example.com", "Core",
          { "Core/Lead.fx", "Lead.fx" }, "User/Lead.fx" },
        { "nobody logged in", nullptr, "Factory", { "Core/Lead.fx" }, "User/Lead.fx" },
        { "the maker writes into the preset's pack", adminEmail, "Factory", { "User/Lead.fx" }, "Factory/Lead.fx" },
        { "the maker's preset without a pack goes to Core", adminEmail, nullptr, { "User/Lead.fx" }, "Core/Lead.fx" },
        { "another spelling replaces that file in that folder", "someone@example.com", nullptr,
          { "user/LEAD.fx", "Core/lead.fx" }, "user/LEAD.fx" },
        { "the maker's pack in another spelling", adminEmail, "factory", { "Factory/lead.fx" }, "Factory/lead.fx" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processorFolder().deleteRecursively();

        logInAs (c.email != nullptr ? c.email : "");

        PresetProcessor p;
        p.fixedState = threeBytes();

        for (const auto& path : c.before)
        {
            const auto file = processorFolder().getChildFile (path);
            file.getParentDirectory().createDirectory();
            // All earlier files carry the name "old", so after the save the name inside a file
            // tells whether that file was replaced.
            file.replaceWithText ("<Preset name=\"old\" state=\"01\"/>");
        }

        {
            const juce::ScopedLock sl (p.stateLock);

            // Without a pack in the row the property is left unset, which is a different case from
            // an empty pack.
            if (c.metaPack != nullptr)
                p.meta.setProperty ("pack", c.metaPack, nullptr);
        }

        tw::test::ChangeMessageCounter changes (p);
        InternalPlugin::PresetSaveOutcome outcome;
        // Set to the opposite of what is expected, so the check below proves that the save resets
        // it.
        outcome.userTold = true;
        ASSERT_TRUE (p.saveAs ("Lead", &outcome));

        // The caller learns the file as it lies on disk, in its spelling there.
        EXPECT_EQ (outcome.written.getFullPathName(), processorFolder().getChildFile (c.written).getFullPathName());
        EXPECT_FALSE (outcome.userTold);

        // Every file that was there is still there; only the target holds the new preset.
        auto expectedFiles = c.before;
        // Compares with regard to case, so a target that replaces an existing file adds nothing,
        // while a new path is added once.
        expectedFiles.addIfNotAlreadyThere (c.written);
        // Sorted with regard to case to match the order of the listing it is compared with.
        expectedFiles.sort (false);
        EXPECT_EQ (tw::test::filesBelow (processorFolder()), expectedFiles.joinIntoString ("\n"));

        for (const auto& path : expectedFiles)
        {
            const auto preset = p.readPresetFile (processorFolder().getChildFile (path));
            EXPECT_EQ (preset["name"].toString(), path == c.written ? "Lead" : "old") << path;
        }

        EXPECT_TRUE (tw::test::pumpUntil ([&] { return changes.messages > 0; }));
    }
}

// Three reasons to refuse a save: no state, no name, and a load in progress. Only in the last does
// the processor tell the user itself.
TEST_F (InternalPluginPresetsTest, WithoutAStateOrANameOrWhileLoadingNothingIsWritten)
{
    for (const bool emptyState : { true, false })
    {
        SCOPED_TRACE (emptyState ? "empty state" : "no name");
        PresetProcessor p;

        // An empty block counts as a fixed state here, so the processor reports no bytes although
        // it has a valid name. The other round has a state but no name.
        if (emptyState)
            p.fixedState = juce::MemoryBlock();

        tw::test::ChangeMessageCounter changes (p);
        InternalPlugin::PresetSaveOutcome outcome;
        // Filled with a real path beforehand, so that an empty result can only come from the
        // refused save.
        outcome.written = tempRoot;
        EXPECT_FALSE (p.saveAs (emptyState ? "Lead" : "", &outcome));
        // Time for a change message sent by mistake to arrive; without it the count would be zero
        // in any case.
        tw::test::pumpFor (50);

        EXPECT_EQ (changes.messages, 0);
        EXPECT_FALSE (processorFolder().exists());

        // Nobody asked by name: the caller has to say what went wrong.
        EXPECT_EQ (outcome.written, juce::File());
        EXPECT_FALSE (outcome.userTold);
    }

    // Nor while the load/save thread loads: the user who asked is told.
    PresetProcessor p;
    juce::WaitableEvent release;
    // Holds the load/save thread inside its load until the test lets go. The limit of five seconds
    // keeps a failing test from hanging.
    p.onLoadSettings = [&] { release.wait (5000); };
    p.setTopLevelAndMarkLoaded();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return p.isLoading(); }));

    tw::test::ScopedLogCapture log;
    InternalPlugin::PresetSaveOutcome outcome;
    // The release comes only after this call, so the save must refuse at once. If it waited for
    // the load to end, both would stand still until the time limit.
    EXPECT_FALSE (p.saveAs ("Lead", &outcome));
    release.signal();
    ASSERT_TRUE (p.waitUntilIdle());

    EXPECT_FALSE (processorFolder().exists());
    EXPECT_TRUE (log.contains ("The preset was not saved: the plug-in is loading a state."));
    EXPECT_EQ (outcome.written, juce::File());
    EXPECT_TRUE (outcome.userTold);
}

TEST_F (InternalPluginPresetsTest, HostileNamesNeverReachOutsideTheirFolders)
{
    // Both kinds of slash, drive letters, dots, blanks, a line break and a name too long for
    // common file systems. Backslashes and drive letters are refused even where the system would
    // allow them in a file name.
    const juce::StringArray hostile { "../Escaped", "..\\Escaped", "../../../../Escaped", "/tmp/Escaped",
                                      "C:\\Escaped", "C:Escaped", "Core/Escaped", "..", ".", "   ",
                                      "Line\nBreak", juce::String::repeatedString ("x", 300) };

    // Bait outside the processor folder that a name with a path in it would reach.
    const auto outsideBait = AppFolders::get().presetsFolder.getChildFile ("Escaped.fx");
    outsideBait.getParentDirectory().createDirectory();
    ASSERT_TRUE (outsideBait.replaceWithText ("<Preset name=\"Escaped\" state=\"01\"/>"));
    // Taken after the bait was written, so the bait belongs to the expected listing.
    const auto before = presetLikeFilesBelowTempRoot();
    const juce::File rootBait ("/tmp/Escaped.fx");
    // This path lies outside the temporary root and may exist on the machine already, so the test
    // compares with this state instead of expecting no file.
    const auto rootBaitExisted = rootBait.exists();

    tw::test::ScopedLogCapture log;

    // As a preset name (anyone) and as a pack name (the maker, who saves into the preset's pack).
    for (const bool asPack : { false, true })
    {
        // Only the maker's save uses the preset's pack as a folder, so the pack round needs that
        // login.
        logInAs (asPack ? adminEmail : "someone@example.com");

        for (const auto& name : hostile)
        {
            SCOPED_TRACE ((asPack ? "pack " : "name ") + name.quoted().toStdString());
            PresetProcessor p;
            p.fixedState = threeBytes();

            {
                const juce::ScopedLock sl (p.stateLock);
                // One of the two is harmless in each round: a hostile name goes with the pack
                // "User", and a hostile pack with the name "Lead". A refusal therefore points to
                // the one being tried.
                p.meta.setProperty ("pack", asPack ? name : juce::String ("User"), nullptr);
            }

            InternalPlugin::PresetSaveOutcome outcome;
            EXPECT_FALSE (p.saveAs (asPack ? juce::String ("Lead") : name, &outcome));
            EXPECT_EQ (outcome.written, juce::File());
            EXPECT_TRUE (outcome.userTold);
            EXPECT_EQ (presetLikeFilesBelowTempRoot(), before) << "nothing written anywhere";
            EXPECT_EQ (rootBait.exists(), rootBaitExisted);

            // Nor is anything read through it.
            EXPECT_EQ (p.findPresetFile (name), juce::File());
            const auto current = p.getCurrentPresetName();
            // Known values before the load, so any state read through the name would show as a
            // change.
            p.setValues ({ 0.5f, 0.5f, 0.5f });
            p.loadPreset (name);
            EXPECT_EQ (p.getCurrentPresetName(), current);
            EXPECT_EQ (p.getValues(), (std::vector<float> { 0.5f, 0.5f, 0.5f }));
            EXPECT_TRUE (p.downloadsAsked.isEmpty());
        }
    }

    // One log covers both rounds: this message comes from the names, the next from the packs.
    EXPECT_TRUE (log.contains ("was not saved: its name cannot be a file name"));
    EXPECT_TRUE (log.contains ("cannot be a folder name"));
    EXPECT_TRUE (outsideBait.existsAsFile());

    // A file that names a hostile pack is taken into the list but not moved by that name. The
    // preset searcher may meanwhile move the loose file into "User" (a rename, so at any moment
    // the file is in one of the two places).
    PresetProcessor p;
    // The file itself lies directly in the processor folder under a plain name; only the pack it
    // asks for points elsewhere.
    const auto incoming = writePresetByHand (p, "Incoming.fx", "pack=\"../../Escaped\"");
    const auto folder = incoming.getParentDirectory();
    p.importPresetFile (incoming.getFullPathName());
    EXPECT_TRUE (incoming.existsAsFile() || folder.getChildFile ("User").getChildFile ("Incoming.fx").existsAsFile());
    // Two levels above the processor folder is where "../../Escaped" would lead, so a folder of
    // that name there would mean the pack was used as a path.
    EXPECT_FALSE (folder.getParentDirectory().getParentDirectory().getChildFile ("Escaped").exists());
    EXPECT_TRUE (log.contains ("could not be moved into the pack \"../../Escaped\""));
}

// Makes the system refuse part of a write and checks that the earlier file survives, that no
// temporary file remains and that the failure is reported, first for a direct save and then for
// one through the load/save thread.
TEST_F (InternalPluginPresetsTest, AFailedWriteLeavesTheOldFileWholeAndIsReported)
{
    PresetProcessor p;
    p.setValues ({ 0.1f, 0.2f, 0.3f });
    ASSERT_TRUE (p.saveAs ("Lead"));
    const auto file = processorFolder().getChildFile ("User/Lead.fx");
    const auto old = bytesOf (file);
    // The limit of 100 bytes set below must fall inside the file. With a smaller preset the write
    // could succeed and the test would show nothing.
    ASSERT_GT (old.getSize(), 200u);

    // A file-size limit below the preset's size: the system takes part of the write, then none.
    std::signal (SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise it again
    // without special rights.
    limited.rlim_cur = 100;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

    tw::test::ScopedLogCapture log;
    p.setValues ({ 0.9f, 0.8f, 0.7f });
    InternalPlugin::PresetSaveOutcome outcome;
    // The result is kept and checked later, because the limit holds for each file the process
    // writes, including a test report. It is lifted first.
    const auto saved = p.saveAs ("Lead", &outcome);

    setrlimit (RLIMIT_FSIZE, &previous);

    EXPECT_FALSE (saved);
    EXPECT_EQ (outcome.written, juce::File());
    EXPECT_TRUE (outcome.userTold);
    EXPECT_EQ (bytesOf (file), old);
    EXPECT_EQ (tw::test::filesBelow (processorFolder()), "User/Lead.fx") << "no temporary file left";
    EXPECT_TRUE (log.contains ("\"Lead\" could not be saved to " + file.getFullPathName()));

    // Saved through the load/save thread, a failed write leaves the preset marked unsaved.
    p.setDirty (true);
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);
    p.saveTrigger.sendChangeMessage();
    // Two lines in all: one from the direct save above and one from this save. Waiting for the
    // thread to be idle as well keeps the limit in place until its write is over.
    const auto reported = tw::test::pumpUntil ([&] { return countLines (log, "could not be saved") == 2 && ! p.isBusy(); });
    // Lifted before the assertion, which could leave the test and would otherwise pass the limit
    // on to the tests after it.
    setrlimit (RLIMIT_FSIZE, &previous);
    ASSERT_TRUE (reported);
    EXPECT_TRUE (p.isDirty());
    EXPECT_EQ (bytesOf (file), old);
}

// The same name exists in several folders and spellings. Finding it must choose one copy by its
// time and leave the rest on disk.
TEST_F (InternalPluginPresetsTest, TheNewestCopyIsFoundAndTheOthersAreKept)
{
    PresetProcessor p;
    const auto now = juce::Time::getCurrentTime();

    struct Copy { const char* path; int ageSeconds; };

    // B/x.fx is the youngest at 100 seconds. The ages lie a hundred seconds apart, so a file
    // system with coarse times still keeps them in order.
    for (const auto& copy : { Copy { "A/X.fx", 300 }, Copy { "B/x.fx", 100 }, Copy { "C/X.FX", 200 }, Copy { "X.fx", 400 } })
    {
        const auto file = writePresetByHand (p, copy.path);
        ASSERT_TRUE (file.setLastModificationTime (now - juce::RelativeTime::seconds (copy.ageSeconds)));
    }

    const auto listing = tw::test::filesBelow (processorFolder());

    // Asked in both spellings, since the newest copy is written with a small x and must be found
    // for "X" too.
    for (const auto* name : { "X", "x" })
        EXPECT_EQ (p.findPresetFile (name), processorFolder().getChildFile ("B/x.fx")) << name;

    EXPECT_EQ (p.findPresetFile ("Y"), juce::File());
    EXPECT_EQ (tw::test::filesBelow (processorFolder()), listing) << "no copy removed";

    // Equal times: the first in path order, every time.
    for (const auto* path : { "A/X.fx", "B/x.fx", "C/X.FX", "X.fx" })
        processorFolder().getChildFile (path).setLastModificationTime (now);

    // With equal times the path decides, and A/X.fx comes first. Without such a rule the choice
    // could change with the order in which the system lists a folder.
    EXPECT_EQ (p.findPresetFile ("X"), processorFolder().getChildFile ("A/X.fx"));
}

TEST_F (InternalPluginPresetsTest, EveryParameterComesBackFromItsFileAndTheHostIsTold)
{
    PresetProcessor p;

    // Fractions plus both ends of the range, 0 and 1, over the two presets, with a different value
    // for each parameter so that a mix-up between them shows.
    p.setValues ({ 0.125f, 0.5f, 1.0f });
    ASSERT_TRUE (p.saveAs ("Bright"));
    p.setValues ({ 0.75f, 0.0f, 0.25f });
    ASSERT_TRUE (p.saveAs ("Dark"));

    struct HostListener : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.programChanged)
                ++programChanges;
        }

        int programChanges = 0;
    } host;

    p.addListener (&host);

    // The third pair asks for "bright" in small letters while "Dark" is current, so it is a real
    // load and not a repeated name.
    for (const auto& [name, values] : { std::pair { "Bright", std::vector<float> { 0.125f, 0.5f, 1.0f } },
                                        std::pair { "Dark", std::vector<float> { 0.75f, 0.0f, 0.25f } },
                                        std::pair { "bright", std::vector<float> { 0.125f, 0.5f, 1.0f } } })
    {
        SCOPED_TRACE (name);
        // None of the presets holds 0.3, so each of the three parameters has to be written by the
        // load to pass.
        p.setValues ({ 0.3f, 0.3f, 0.3f });
        p.loadPreset (name);

        // As a host state does: the values are there when the load returns.
        EXPECT_EQ (p.getValues(), values);
        EXPECT_TRUE (p.getCurrentPresetName().equalsIgnoreCase (name));
        ASSERT_TRUE (p.waitUntilIdle());
        // Checked again because the load/save thread works on the state after loadPreset() has
        // returned and must not change the values.
        EXPECT_EQ (p.getValues(), values);
    }

    EXPECT_EQ (p.getCurrentPresetName(), "Bright") << "the entry keeps the file's spelling";
    // At least one notice for each of the three loads. More are allowed, as the test does not fix
    // how often the host is told.
    EXPECT_GE (host.programChanges, 3);
    // The listener is declared after the processor and is destroyed first, so it must be taken off
    // the list here.
    p.removeListener (&host);
}

// Two names are compared with a request: the one asked for last and the one that is current. The
// steps below separate the two.
TEST_F (InternalPluginPresetsTest, TheSameNameTwiceTheCurrentNameOrADownloadDoNothing)
{
    PresetProcessor p;
    p.setValues ({ 0.1f, 0.1f, 0.1f });
    ASSERT_TRUE (p.saveAs ("One"));
    p.setValues ({ 0.9f, 0.9f, 0.9f });
    ASSERT_TRUE (p.saveAs ("Two"));

    p.loadPreset ("One");
    EXPECT_EQ (p.getValues(), (std::vector<float> { 0.1f, 0.1f, 0.1f }));

    // Asked again (in any spelling) after a change: nothing.
    for (const auto* again : { "One", "ONE", "one" })
    {
        // A value that neither preset holds, so a reload of One (0.1) or of Two (0.9) would be
        // seen.
        p.setValues ({ 0.5f, 0.5f, 0.5f });
        p.loadPreset (again);
        EXPECT_EQ (p.getValues(), (std::vector<float> { 0.5f, 0.5f, 0.5f })) << again;
    }

    // The current preset's name, though another name was asked for last.
    p.loadPreset ("Missing");
    EXPECT_EQ (p.downloadsAsked, juce::StringArray ({ "Missing" })) << "a preset without a file is asked of the store";
    // This differs from the name asked for last but is the current preset in another spelling, so
    // nothing loads and the stored request stays "Missing".
    p.loadPreset ("one");
    EXPECT_EQ (p.getValues(), (std::vector<float> { 0.5f, 0.5f, 0.5f }));
    EXPECT_EQ (p.requestedPresetName, "Missing");

    p.loadPreset ("Two");
    EXPECT_EQ (p.getValues(), (std::vector<float> { 0.9f, 0.9f, 0.9f }));
}

// A file loads whatever its version. The version only decides whether a newer copy is asked for,
// either by the file alone or by comparison with the list's entry.
TEST_F (InternalPluginPresetsTest, FileVersionsDecideWhetherTheStoreIsAskedForAnUpdate)
{
    struct Case { const char* attributes; bool update; };

    int i = 0;

    // The border lies at 8.2: 8.1 asks for an update, while 8.2, 8.28 and 9 do not. A missing
    // version and one that is not a number count as old.
    for (const auto& c : { Case { "product_version=\"8.1\"", true },
                           Case { "product_version=\"8.2\"", false },
                           Case { "product_version=\"8.28\"", false },
                           Case { "product_version=\"9\"", false },
                           Case { "", true },
                           Case { "product_version=\"new\"", true } })
    {
        SCOPED_TRACE (c.attributes);
        PresetProcessor p;
        p.setValues ({ 0.25f, 0.25f, 0.25f });
        // A new name for each case, as the files of earlier cases stay in the folder.
        const auto name = "V" + juce::String (i++);
        writePresetByHand (p, "User/" + name + ".fx", c.attributes);
        p.setValues ({ 0.0f, 0.0f, 0.0f });

        p.loadPreset (name);
        EXPECT_EQ (p.getValues(), (std::vector<float> { 0.25f, 0.25f, 0.25f })) << "loaded either way";
        // A counter apart from the recorded downloads: an old file version raises this one and
        // leaves the download list empty.
        EXPECT_EQ (p.presetUpdateRequests.load(), c.update ? 1 : 0);
        EXPECT_TRUE (p.downloadsAsked.isEmpty());
    }

    // The list knows a newer version than the file: the file is loaded and the newer asked for.
    PresetProcessor p;
    writePresetByHand (p, "User/Old.fx", "product_version=\"8.2\"");
    // The returned tree shares its data with the list, so setting the property on it changes the
    // entry itself.
    p.findPresetTree ("Old").setProperty ("product_version", "8.5", nullptr);
    p.loadPreset ("Old");
    EXPECT_EQ (p.getCurrentPresetName(), "Old");
    // Version 8.2 alone asks for nothing, as the table above shows, so this request comes from the
    // 8.5 in the list.
    EXPECT_EQ (p.downloadsAsked, juce::StringArray ({ "Old" }));
}

// Each content fails at a different stage, from the XML through the attributes and the hex text to
// the state tree. The outcome must be the same: a report, no change, and the file kept.
TEST_F (InternalPluginPresetsTest, AFileThatCannotBeLoadedIsSkippedReportedAndKept)
{
    PresetProcessor p;
    p.setValues ({ 0.3f, 0.3f, 0.3f });
    ASSERT_TRUE (p.saveAs ("Current"));

    // Holds the content as raw bytes, because the file must be compared afterwards with exactly
    // what was written.
    struct Case { const char* name; std::string content; };

    for (const auto& c : { Case { "not XML", "garbage" },
                           Case { "no attribute", "<Preset/>" },
                           Case { "no state", "<Preset name=\"Broken\"/>" },
                           Case { "empty state", "<Preset name=\"Broken\" state=\"\"/>" },
                           Case { "state that is no hex", "<Preset name=\"Broken\" state=\"zz yy\"/>" },
                           Case { "state that is no tree", "<Preset name=\"Broken\" state=\"01 02 03 04\"/>" },
                           Case { "cut off", "<Preset name=\"Broken\" state=\"0a ff" } })
    {
        SCOPED_TRACE (c.name);
        const auto file = processorFolder().getChildFile ("User/Broken.fx");
        ASSERT_TRUE (file.replaceWithData (c.content.data(), c.content.size()));

        // A new capture for each case, since the file path and so the message are the same in all
        // of them.
        tw::test::ScopedLogCapture log;
        // The name is the same in each case, and a name asked for twice in a row does nothing.
        // Without this reset only the first case would try to load.
        p.requestedPresetName = {};
        p.loadPreset ("Broken");

        EXPECT_EQ (p.getValues(), (std::vector<float> { 0.3f, 0.3f, 0.3f }));
        EXPECT_EQ (p.getCurrentPresetName(), "Current") << "the current preset stays";
        EXPECT_EQ (bytesOf (file), juce::MemoryBlock (c.content.data(), c.content.size())) << "the file is kept";
        EXPECT_TRUE (log.contains ("The preset file " + file.getFullPathName() + " was skipped: "));

        // Taking the broken file into the list is a second way to meet it, and must not remove it
        // either.
        p.importPresetFile (file.getFullPathName());
        EXPECT_TRUE (file.existsAsFile());
    }
}

TEST_F (InternalPluginPresetsTest, ImportMovesAFileFromTheProcessorFolderIntoItsPack)
{
    // The name after is the only file expected in the folder once the import is done, so a copy
    // left at the old place fails the test.
    struct Case { const char* name; const char* attributes; juce::StringArray before; const char* after; };

    const Case cases[] =
    {
        { "no pack: User", "", {}, "User/Incoming.fx" },
        { "its own pack", "pack=\"Drums\"", {}, "Drums/Incoming.fx" },
        { "replaces the file in the pack, in its spelling", "pack=\"drums\"", { "Drums/INCOMING.fx" }, "Drums/INCOMING.fx" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processorFolder().deleteRecursively();
        PresetProcessor p;

        for (const auto& path : c.before)
        {
            const auto file = processorFolder().getChildFile (path);
            file.getParentDirectory().createDirectory();
            file.replaceWithText ("<Preset name=\"old\" state=\"01\"/>");
        }

        p.setValues ({ 0.6f, 0.6f, 0.6f });
        const auto incoming = writePresetByHand (p, "Incoming.fx", c.attributes);
        // Kept to show that the import moves the file as it is instead of writing it anew.
        const auto content = bytesOf (incoming);

        p.importPresetFile (incoming.getFullPathName());

        EXPECT_EQ (tw::test::filesBelow (processorFolder()), c.after);
        EXPECT_EQ (bytesOf (processorFolder().getChildFile (c.after)), content);
        // The expected pack is the text between the first two quotation marks: pack="drums" gives
        // drums, and a row without attributes gives an empty pack. The entry keeps the file's
        // spelling although the folder is "Drums".
        EXPECT_EQ (p.findPresetTree ("Incoming")["pack"].toString(), juce::String (c.attributes).fromFirstOccurrenceOf ("\"", false, false)
                                                                            .upToFirstOccurrenceOf ("\"", false, false))
            << "the entry takes the file's properties";
        EXPECT_FALSE (p.findPresetTree ("Incoming").hasProperty ("state")) << "but not its state, which a save would embed";
        // Compared without regard to case, because the file may have taken over the spelling of
        // the one it replaced.
        EXPECT_TRUE (p.presetNames.contains ("INCOMING", true)) << "and the list the file";

        // A file already in its pack stays where it is.
        p.importPresetFile (processorFolder().getChildFile (c.after).getFullPathName());
        // After the second import the listing is unchanged: the file was neither moved again nor
        // copied.
        EXPECT_EQ (tw::test::filesBelow (processorFolder()), c.after);
    }
}

// Run under ThreadSanitizer too: the host's audio thread automates the parameters and processes
// blocks while presets load on the message thread and the load/save thread applies them.
TEST_F (InternalPluginPresetsTest, LoadingWhileTheHostAutomatesOnTheAudioThread)
{
    PresetProcessor p;
    tw::test::FakePlayHead playHead;
    p.setPlayHead (&playHead);
    p.prepareToPlay (48000.0, 256);

    p.setValues ({ 0.2f, 0.4f, 0.6f });
    ASSERT_TRUE (p.saveAs ("A"));
    p.setValues ({ 0.8f, 0.6f, 0.4f });
    ASSERT_TRUE (p.saveAs ("B"));

    // The audio thread only counts what it sees; the checks on these totals wait until it has been
    // joined.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        for (int round = 0; ! stop.load(); ++round)
        {
            // Goes through the three parameters and seven values from 0 to 1. As 3 and 7 share no
            // factor, every parameter gets every value within 21 rounds.
            p.getParam (round % 3)->setValueNotifyingHost ((float) (round % 7) / 6.0f);
            buffer.clear();
            buffer.setSample (0, 0, 0.5f);
            p.processBlock (buffer, midi);

            if (! std::isfinite (buffer.getMagnitude (0, 256)))
                ++nonFinite;

            ++blocks;
        }
    });

    for (int round = 0; round < 60; ++round)
    {
        // Alternates between two names, since asking for the same one again would do nothing and
        // leave the audio thread without a load to compete with.
        p.loadPreset (round % 2 == 0 ? "A" : "B");
        tw::test::pumpFor (2);
    }

    stop = true;
    // No assertion that can leave the test stands between the start of the thread and this join,
    // as destroying a running std::thread ends the program.
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);

    // With the host quiet, a load reads back whole, and the files are as they were saved.
    p.loadPreset ("A");
    ASSERT_TRUE (p.waitUntilIdle());
    EXPECT_EQ (p.getValues(), (std::vector<float> { 0.2f, 0.4f, 0.6f }));
    EXPECT_EQ (tw::test::filesBelow (processorFolder()), "User/A.fx\nUser/B.fx");
    p.releaseResources();
}

//==============================================================================
namespace
{
    /** What a preset file holds: the first parameter's value in its state, and whether the file
        or its state carries an unsaved mark or an embedded state text. */
    struct FileContent
    {
        // The defaults are values that the checks reject: -1 lies outside the parameter range, and
        // both flags start as true.
        float firstValue = -1.0f;
        bool marked = true, embedsState = true;
    };

    // Undoes the layers of a preset file in turn: XML, the state text, its bytes, and the tree in
    // them. An unreadable file gives an invalid tree and the value 0. The raw text is searched for
    // "dirty" as well, so a test preset must not have that word in its name.
    FileContent contentOf (const juce::File& file, const juce::Identifier& firstParameter)
    {
        juce::String problem;
        const auto preset = PresetFiles::readPresetFile (file, problem);
        const auto bytes = PresetFiles::decodeState (preset["state"].toString());
        juce::String error;
        const auto state = parseStateBlob (bytes.getData(), bytes.getSize(), error);

        return { (float) (double) state.getChildWithName (firstParameter)["value"],
                 preset.hasProperty ("dirty") || state.hasProperty ("dirty") || file.loadFileAsString().contains ("dirty"),
                 state.hasProperty ("state") };
    }
}

namespace
{
    /** Waits until the preset searcher that a scan started has handed its list over. */
    bool listScanned (PresetProcessor& p)
    {
        // The end of the thread is not enough: its list travels to the message thread as a
        // message, so the second wait lets that arrive.
        return tw::test::pumpUntil ([&] { return ! p.presetSearcher->isThreadRunning(); })
                && tw::test::pumpUntilPolledUpdatesDelivered();
    }

    /** Runs change (a load, a choice in the menu, a host's restore) and waits until the load/save
        thread has applied the state it gave and the mark it left has arrived. */
    bool applied (PresetProcessor& p, const std::function<void()>& change)
    {
        // Read before the change runs, so a load that finishes quickly still counts as new. The
        // change must hand a state to the load/save thread; otherwise this count does not rise and
        // the wait fails.
        const auto before = p.extraStateLoads.load();
        change();
        return tw::test::pumpUntil ([&] { return p.extraStateLoads.load() > before && ! p.isBusy(); })
                && tw::test::pumpUntilPolledUpdatesDelivered();
    }
}

// One processor goes through a chain of steps, and after each the mark, the name, the value and
// both files are checked. A step relies on the state that the one before it left.
TEST_F (InternalPluginPresetsTest, TheMarkFollowsEditsSavesReloadsAndChoicesFromTheMenu)
{
    PresetProcessor p;
    p.setValues ({ 0.25f, 0.25f, 0.25f });
    ASSERT_TRUE (p.saveAs ("Other"));
    p.setValues ({ 0.5f, 0.5f, 0.5f });
    // Saved last, so this is the current preset when the steps begin, with 0.5 in its file.
    ASSERT_TRUE (p.saveAs ("Walk Test Vocal"));
    p.scanPresetFolder (true);

    const auto file = processorFolder().getChildFile ("User/Walk Test Vocal.fx");
    const auto otherFile = processorFolder().getChildFile ("User/Other.fx");
    const auto firstId = p.getParam (0)->getStateId();
    // Looks the name up in the list as the menu does. Choosing by index also reloads the current
    // preset, which loadPreset() with a bare name does not. An ASSERT in here leaves only the
    // lambda, so the test itself goes on.
    const auto chooseInMenu = [&p] (const char* name)
    {
        ASSERT_TRUE (applied (p, [&] { p.loadPresetByIndex (p.getPresetNames().indexOf (name, true)); }));
    };

    // The value is the first parameter in the processor, and fileValue is the same parameter in
    // the file of "Walk Test Vocal", whichever preset is current.
    struct Step
    {
        const char* what;
        std::function<void()> action;
        const char* current;
        bool marked;
        float value, fileValue;
    };

    // The file's value goes from 0.5 to 0.7 with the first save and to 0.3 with the second, while
    // unsaved edits such as 0.9 reach only the processor. The first step passes true because the
    // preset is already current and would not load otherwise.
    const Step steps[] =
    {
        { "loaded", [&] { ASSERT_TRUE (applied (p, [&] { p.loadPreset ("Walk Test Vocal", true); })); }, "Walk Test Vocal", false, 0.5f, 0.5f },
        { "an edit marks it", [&] { p.setValues ({ 0.7f }); }, "Walk Test Vocal", true, 0.7f, 0.5f },
        { "the save panel's save clears the mark", [&] { ASSERT_TRUE (p.savePresetFile()); }, "Walk Test Vocal", false, 0.7f, 0.7f },
        { "and its import of the file written leaves it clear", [&] { p.importPresetFile (file.getFullPathName()); }, "Walk Test Vocal", false, 0.7f, 0.7f },
        { "an edit", [&] { p.setValues ({ 0.9f }); }, "Walk Test Vocal", true, 0.9f, 0.7f },
        { "an import of another preset's file leaves the mark", [&] { p.importPresetFile (otherFile.getFullPathName()); }, "Walk Test Vocal", true, 0.9f, 0.7f },
        { "chosen again in the menu, it comes back as saved", [&] { chooseInMenu ("Walk Test Vocal"); }, "Walk Test Vocal", false, 0.7f, 0.7f },
        { "chosen again while clean", [&] { chooseInMenu ("Walk Test Vocal"); }, "Walk Test Vocal", false, 0.7f, 0.7f },
        { "an edit", [&] { p.setValues ({ 0.3f }); }, "Walk Test Vocal", true, 0.3f, 0.7f },
        { "the load/save thread's save clears it", [&]
            {
                // This only asks for a save, which happens later on the load/save thread. The wait
                // therefore looks at the file itself until the new value is in it.
                p.saveTrigger.sendChangeMessage();
                ASSERT_TRUE (tw::test::pumpUntil ([&] { return contentOf (file, firstId).firstValue == 0.3f; }));
            }, "Walk Test Vocal", false, 0.3f, 0.3f },
        { "another preset", [&] { chooseInMenu ("Other"); }, "Other", false, 0.25f, 0.3f },
        { "an edit of that one", [&] { p.setValues ({ 0.1f }); }, "Other", true, 0.1f, 0.3f },
        { "back through the menu", [&] { chooseInMenu ("Walk Test Vocal"); }, "Walk Test Vocal", false, 0.3f, 0.3f },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.action();
        ASSERT_TRUE (p.waitUntilIdle());
        ASSERT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());   // marks handed over from the load/save thread

        EXPECT_EQ (p.isDirty(), step.marked);
        EXPECT_EQ (p.getCurrentPresetName(), step.current);
        EXPECT_FLOAT_EQ (p.getValues()[0], step.value);

        // The file of "Other" must stay at 0.25 throughout, even after the edit to 0.1, which is
        // never saved.
        for (const auto& [f, expected] : { std::pair { file, step.fileValue }, std::pair { otherFile, 0.25f } })
        {
            const auto content = contentOf (f, firstId);
            EXPECT_FLOAT_EQ (content.firstValue, expected) << f.getFileName();
            EXPECT_FALSE (content.marked) << f.getFileName() << ": a file holds no unsaved mark";
            EXPECT_FALSE (content.embedsState) << f.getFileName();
        }
    }
}

TEST_F (InternalPluginPresetsTest, OlderFilesWithAMarkOrAnEmbeddedStateLoadCleanAndAreSavedOnce)
{
    PresetProcessor p;
    p.setValues ({ 0.125f, 0.375f, 0.625f });

    // What older versions wrote: the mark on the file and in its state, and the state of the
    // preset's earlier file embedded as text in the state.
    juce::MemoryBlock earlier;
    // The state serves twice: as the basis of the old state and, turned into text, as the earlier
    // copy embedded in it.
    p.getStateInformation (earlier);
    juce::String error;
    auto state = parseStateBlob (earlier.getData(), earlier.getSize(), error);
    // Both leftovers go into the state here; the mark on the file itself is added as an attribute
    // when the file is written.
    state.setProperty ("dirty", true, nullptr).setProperty ("state", PresetFiles::encodeState (earlier), nullptr);
    juce::MemoryOutputStream oldState;
    state.writeToStream (oldState);

    const auto file = processorFolder().getChildFile ("User/Old.fx");
    file.getParentDirectory().createDirectory();
    file.replaceWithText (tw::test::handWrittenPresetText ("Old", oldState.getMemoryBlock(), "dirty=\"1\""));
    const auto oldSize = file.getSize();

    // Different from the file's values, so the comparison after the load proves that the old state
    // was really applied.
    p.setValues ({ 0.9f, 0.9f, 0.9f });
    p.importPresetFile (file.getFullPathName());
    ASSERT_TRUE (applied (p, [&] { p.loadPreset ("Old"); }));

    EXPECT_EQ (p.getValues(), (std::vector<float> { 0.125f, 0.375f, 0.625f }));
    EXPECT_FALSE (p.isDirty()) << "a flag read from a file does not mark a preset just loaded";
    // The embedded copy must not reach the preset's properties, or the next save would carry it
    // on.
    EXPECT_FALSE (p.getMeta().hasProperty ("state"));

    ASSERT_TRUE (p.savePresetFile());
    const auto content = contentOf (file, p.getParam (0)->getStateId());
    EXPECT_FALSE (content.marked);
    EXPECT_FALSE (content.embedsState);
    // The embedded text is encoded a second time inside the old file. At two hex digits a byte, a
    // state of n bytes takes 2n alone, but the copy adds about 4n, so dropping it brings the file
    // well below half.
    EXPECT_LT (file.getSize() * 2, oldSize) << "the earlier state is no longer carried";
}

// Guards against growth from round to round: if a save took anything from the earlier file into
// the new one, ten rounds would make it visible.
TEST_F (InternalPluginPresetsTest, SavedAndLoadedTenTimesAPresetKeepsItsSize)
{
    for (const bool downloaded : { false, true })
    {
        SCOPED_TRACE (downloaded ? "a downloaded preset" : "a preset of the Core pack");
        processorFolder().deleteRecursively();
        PresetProcessor p;
        p.setValues ({ 0.2f, 0.4f, 0.6f });

        // A download lands in the processor folder and is taken into its pack, as the web
        // replies take it; the pack's presets are installed in place.
        const auto original = writePresetByHand (p, downloaded ? "Bought.fx" : "Core/Bought.fx",
                                                 downloaded ? "pack=\"Store Pack\" id=\"77\" product_name=\"Presets Test\" product_version=\"8.28\""
                                                            : "pack=\"Core\" product_name=\"Presets Test\" product_version=\"8.28\"");
        const auto originalSize = original.getSize();
        p.importPresetFile (original.getFullPathName());

        juce::Array<juce::int64> sizes;

        for (int round = 0; round < 10; ++round)
        {
            // The true makes the load happen although "Bought" is already current from the second
            // round on.
            ASSERT_TRUE (applied (p, [&] { p.loadPreset ("Bought", true); }));
            ASSERT_TRUE (p.savePresetFile());

            // The saves land in User whatever pack the preset came from, so from the first round
            // on there is a second, newer copy, and that is the one loaded next.
            const auto saved = processorFolder().getChildFile ("User/Bought.fx");
            sizes.add (saved.getSize());

            // The save panel takes the file it wrote into the list; the list's scan ends.
            p.importPresetFile (saved.getFullPathName());
            // Waits for the search that the import started, so that it cannot change the list
            // during the next load.
            ASSERT_TRUE (listScanned (p));
        }

        // The first saves may add what the list learns of the file they wrote (its pack, the
        // name it is saved under, where it lies: a few hundred bytes); nothing grows from round
        // to round beyond a few bytes of what a save writes of the moment (an embedded copy of
        // the earlier state would double it).
        for (int round = 5; round < sizes.size(); ++round)
            EXPECT_LE (std::abs (sizes[round] - sizes[4]), 64) << "round " << round + 1 << ": " << sizes[round] << " against " << sizes[4];

        // Gives positions in the array and not values, hence the stars below; the array must not
        // change while they are in use.
        const auto [smallest, largest] = std::minmax_element (sizes.begin(), sizes.end());
        EXPECT_LT (*largest - *smallest, sizes[0] / 10) << *smallest << " to " << *largest << " bytes";

        // The earlier checks compare the saves only with each other. This one ties them to the
        // source file, so a first save that is already too large fails as well.
        EXPECT_LT (sizes.getFirst(), originalSize * 3 / 2) << "about the size of the preset it was made from";
        EXPECT_EQ (p.getValues(), (std::vector<float> { 0.2f, 0.4f, 0.6f }));
    }
}

// Saves a session in one processor and restores it in another, for presets in Core and in User,
// each with and without an unsaved edit.
TEST_F (InternalPluginPresetsTest, ASessionBringsBackThePresetItWasSavedWithAndItsMark)
{
    struct Case { const char* name; const char* path; bool changed; };

    const Case cases[] =
    {
        { "Kick Punch", "Core/Kick Punch.fx", false },
        { "Kick Punch", "Core/Kick Punch.fx", true },
        { "My Own", "User/My Own.fx", false },
        { "My Own", "User/My Own.fx", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + (c.changed ? ", changed" : ""));
        processorFolder().deleteRecursively();

        juce::MemoryBlock session;

        {
            // The first processor is gone at the end of this block, so what the second one knows
            // comes from the session bytes and the files on disk.
            PresetProcessor before;
            before.setValues ({ 0.3f, 0.6f, 0.9f });
            writePresetByHand (before, c.path);
            ASSERT_TRUE (applied (before, [&] { before.loadPreset (c.name); }));

            if (c.changed)
                before.setValues ({ 0.1f });

            ASSERT_EQ (before.isDirty(), c.changed);
            before.getStateInformation (session);
        }

        // A new instance: the Standalone's next start, or the host's session opened again.
        PresetProcessor after;
        // The check inside runs directly after the restore, before any message is pumped. The
        // remaining checks wait for the load/save thread.
        ASSERT_TRUE (applied (after, [&]
        {
            after.setStateInformation (session.getData(), (int) session.getSize());
            EXPECT_EQ (after.getCurrentPresetName(), c.name) << "the name is there when the restore returns";
        }));

        EXPECT_EQ (after.getCurrentPresetName(), c.name);
        EXPECT_EQ (after.isDirty(), c.changed);
        // A changed session must bring back the edit and not the file's value: 0.1 against 0.3.
        EXPECT_FLOAT_EQ (after.getValues()[0], c.changed ? 0.1f : 0.3f);

        // The preset is the list's own entry: choosing it again brings the saved values back.
        after.scanPresetFolder (true);
        // Finding the name in the list proves that the restored preset is a listed one. Loading it
        // drops the edit, so the value is 0.3 in all four cases.
        ASSERT_TRUE (applied (after, [&] { after.loadPresetByIndex (after.getPresetNames().indexOf (c.name, true)); }));
        EXPECT_FALSE (after.isDirty());
        EXPECT_FLOAT_EQ (after.getValues()[0], 0.3f);
    }

    // A state saved without a preset names none, whatever the instance showed before.
    juce::MemoryBlock unnamed;
    PresetProcessor fresh;
    // Taken from a processor that has loaded nothing, so the state names no preset.
    fresh.getStateInformation (unnamed);

    PresetProcessor showing;
    writePresetByHand (showing, "User/Shown.fx");
    ASSERT_TRUE (applied (showing, [&] { showing.loadPreset ("Shown"); }));
    // The processor already shows a preset, so an empty name afterwards means the restore removed
    // the old one and did not just leave it out.
    ASSERT_TRUE (applied (showing, [&] { showing.setStateInformation (unnamed.getData(), (int) unnamed.getSize()); }));
    EXPECT_EQ (showing.getCurrentPresetName(), juce::String());
}

//==============================================================================
// A preset that the web client is downloading right now is not loaded, nor asked for again.
class InternalPluginPresetsWebTest : public tw::test::WebDoubleTest {};

TEST_F (InternalPluginPresetsWebTest, APresetBeingDownloadedIsLeftToTheDownload)
{
    PresetProcessor p;
    // This has to be the path where the processor would look for "Arriving", since a running
    // download is recognised by its full path.
    const auto target = AppFolders::get().presetsFolder.getChildFile ("Presets Test/Arriving.fx");

    // The delay of three seconds keeps the download under way while the checks below run.
    ASSERT_TRUE (service->setBehaviour ("media/big.bin", "normal", { { "delay_ms", 3000 } }));
    p.apiAdaptor->downloadToFile (endpoint ("media/big.bin"), target);
    // Waits until the transfer is registered. A load before that would find neither a file nor a
    // download and would ask the store.
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return p.apiAdaptor->isDownloading (target.getFullPathName()); }));

    p.loadPreset ("Arriving");
    EXPECT_TRUE (p.downloadsAsked.isEmpty());
    // The request is remembered although nothing was loaded, so the processor still knows which
    // preset was wanted.
    EXPECT_EQ (p.requestedPresetName, "Arriving");

    p.loadPreset ("Elsewhere");
    // A running download holds back only its own name; another missing preset is asked for as
    // usual.
    EXPECT_EQ (p.downloadsAsked, juce::StringArray ({ "Elsewhere" }));
}
