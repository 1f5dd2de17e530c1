#include <gtest/gtest.h>
#include <thread>
#include "StoreProcessor.h"
#include "support/SharedDataTest.h"
#include "core/GlobalConstants.h"
#include "framework/PresetSearcher.h"

using tw::test::pumpUntil;

namespace
{
    class ListProcessor : public tw::test::StoreProcessor
    {
    public:
        using InternalPlugin::presets;

        juce::ValueTree entry (const juce::String& name)
        {
            const juce::ScopedLock sl (stateLock);
            return presets.getChildWithProperty ("name", name);
        }

        /** One whole scan, its result swapped in on this (the message) thread. */
        bool scan()
        {
            const auto before = presets;
            presetSearcher->startScan();
            return pumpUntil ([&] { return ! presetSearcher->isThreadRunning() && presets != before; }, 10000);
        }
    };

    class PresetSearcherTest : public tw::test::StoreTest
    {
    protected:
        static juce::File folder()      { return AppFolders::get().presetsFolder.getChildFile ("Compressor"); }

        static juce::File write (const juce::String& relativePath, const juce::String& text)
        {
            const auto file = folder().getChildFile (relativePath);
            file.getParentDirectory().createDirectory();
            file.replaceWithText (text);
            return file;
        }

        static juce::String preset (const juce::String& name, const juce::String& attributes)
        {
            return tw::test::handWrittenPresetText (name, {}, attributes);
        }

        static juce::ValueTree entry (const juce::NamedValueSet& properties)
        {
            juce::ValueTree e ("Preset");

            for (const auto& p : properties)
                e.setProperty (p.name, p.value, nullptr);

            return e;
        }
    };
}

TEST_F (PresetSearcherTest, FilesAreMergedIntoTheListAndNothingIsDeleted)
{
    ListProcessor p;
    const auto warm = write ("Core/Warm Glue.fx", preset ("Warm Glue", "author=\"Ann\" pack=\"Elsewhere\""));
    write ("Core/Sub/Deep.fx", preset ("Deep", ""));
    const auto damaged = write ("Core/Half Saved.fx", "<?xml version=\"1.0\"?><Preset name=");
    write ("Loose.fx", preset ("Loose", "pack=\"Core\""));
    write ("Nowhere.fx", preset ("Nowhere", ""));
    write ("Core/Asset.fx", "<?xml version=\"1.0\"?>\r\n<Preset name=\"Asset\"><asset id=\"9\" owned=\"1\"/></Preset>\r\n");

    {
        const juce::ScopedLock sl (p.stateLock);
        p.presets.appendChild (entry ({ { "name", "Asset" }, { "preset_name", "Asset" }, { "id", 1 }, { "state", "00" } }), nullptr);
        p.presets.getChildWithProperty ("name", "Asset").appendChild (juce::ValueTree ("asset").setProperty ("stale", 1, nullptr), nullptr);
    }

    ASSERT_TRUE (p.scan());

    const auto w = p.entry ("Warm Glue");
    EXPECT_EQ (tw::test::propertiesOf (w), "author=Ann name=Warm Glue pack=Core path=" + warm.getFullPathName() + " preset_name=Warm Glue");
    EXPECT_EQ (p.entry ("Deep")["pack"].toString(), "Sub") << "the immediate parent folder";

    EXPECT_TRUE (damaged.existsAsFile()) << "a file that does not read is left alone";
    EXPECT_FALSE (p.entry ("Half Saved").isValid());

    // Loose files are moved into their pack, never deleted.
    EXPECT_TRUE (folder().getChildFile ("Core/Loose.fx").existsAsFile());
    EXPECT_TRUE (folder().getChildFile ("User/Nowhere.fx").existsAsFile());
    EXPECT_FALSE (folder().getChildFile ("Loose.fx").exists());
    EXPECT_EQ (p.entry ("Loose")["pack"].toString(), "Core");
    EXPECT_EQ (p.entry ("Nowhere")["path"].toString(), folder().getChildFile ("User/Nowhere.fx").getFullPathName());

    const auto a = p.entry ("Asset");
    EXPECT_FALSE (a.hasProperty ("state"));
    EXPECT_EQ (tw::test::propertiesOf (a.getChildWithName ("asset")), "id=9 owned=1");
}

TEST_F (PresetSearcherTest, PruningKeepsTheLaterOfLiveDuplicatesOnly)
{
    ListProcessor p;
    const auto live = write ("Core/Live.fx", preset ("Live", ""));
    const auto gone = folder().getChildFile ("Core/Gone.fx").getFullPathName();

    {
        const juce::ScopedLock sl (p.stateLock);

        for (auto e : { entry ({ { "name", "A" }, { "pack", "BC" }, { "id", 1 } }),
                        entry ({ { "name", "AB" }, { "pack", "C" }, { "id", 2 } }),
                        entry ({ { "name", "Dup" }, { "pack", "P" }, { "id", 3 } }),
                        entry ({ { "name", "Dup" }, { "pack", "P" }, { "id", 4 } }),
                        entry ({ { "name", "OnlyId" }, { "id", 42 } }),
                        entry ({ { "name", "Neither" } }),
                        entry ({ { "id", 5 } }),
                        entry ({ { "name", "Kept" }, { "pack", "Q" }, { "id", 6 } }),
                        entry ({ { "name", "Kept" }, { "pack", "Q" }, { "path", gone } }),
                        entry ({ { "name", "Folder" }, { "path", folder().getFullPathName() } }) })
            p.presets.appendChild (e, nullptr);
    }

    ASSERT_TRUE (p.scan());

    juce::StringArray listed;

    for (const auto& e : p.presets)
        listed.add (e["name"].toString() + "/" + e["id"].toString());

    EXPECT_EQ (listed.joinIntoString (","), "A/1,AB/2,Dup/4,OnlyId/42,Kept/6,Live/") << "a dead entry does not take a live one with it";
    EXPECT_TRUE (live.existsAsFile());
}

TEST_F (PresetSearcherTest, AnExitRequestHandsNothingOver)
{
    ListProcessor p;
    write ("Core/One.fx", preset ("One", ""));
    const auto before = p.presets;

    p.presetSearcher->signalThreadShouldExit();
    p.presetSearcher->run();
    tw::test::pumpFor (100);

    EXPECT_EQ (p.presets, before);
    EXPECT_EQ (p.presets.getNumChildren(), 0);
}

// Run under ThreadSanitizer too: the message thread reads and edits the list while a scan runs.
TEST_F (PresetSearcherTest, TheMessageThreadWorksOnTheListWhileAScanRuns)
{
    ListProcessor p;

    for (int i = 0; i < 40; ++i)
        write ("Core/P" + juce::String (i) + ".fx", preset ("P" + juce::String (i), "author=\"x\""));

    for (int round = 0; round < 3; ++round)
    {
        p.presetSearcher->startScan();

        while (p.presetSearcher->isThreadRunning())
        {
            {
                const juce::ScopedLock sl (p.stateLock);
                p.presets.appendChild (entry ({ { "name", "Mine" + juce::String (round) }, { "id", round } }), nullptr);

                for (const auto& e : p.presets)
                    (void) e["name"].toString();
            }

            tw::test::pumpFor (1);
        }

        tw::test::pumpFor (50);
    }

    EXPECT_TRUE (p.entry ("P39").isValid());
}
