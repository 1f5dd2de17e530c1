#pragma once

#include <gtest/gtest.h>
#include "support/DefaultLook.h"
#include "support/MessagePump.h"
#include "support/PaintCounter.h"
#include "support/SharedDataTest.h"
#include "support/TestProcessor.h"
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "framework/PresetFiles.h"

namespace tw::test
{
    /** A test processor that loads real preset files. Its scans leave the preset searcher
        alone: the searcher moves presets lying directly in the preset folder into "User" on a
        thread of its own, which would take the loose presets away while a test looks at them. */
    class PresetFolderProcessor : public TestProcessor
    {
    public:
        explicit PresetFolderProcessor (const juce::String& processorName = "Selector Test")
            : TestProcessor (processorName, 2) {}

        ~PresetFolderProcessor() override
        {
            // The load/save thread calls this object's overrides: it must stop before the
            // object stops being a PresetFolderProcessor, not in the base's destructor.
            stopBackgroundThreads();
        }

        void scanPresetFolder (bool) override         { InternalPlugin::scanPresetFolder (true); }
        void requestPresetDownload (juce::String presetName) override  { downloadsAsked.add (presetName); }

        /** The favourites list as it stands (fewer than ten entries before the settings are
            read). */
        juce::StringArray favouritesList()
        {
            const juce::ScopedLock sl (presetListLock);
            return favorites;
        }

        void setFavouritesList (const juce::StringArray& names)
        {
            const juce::ScopedLock sl (presetListLock);
            favorites = names;
        }

        /** Makes name the current preset without loading anything. */
        void setCurrentName (const juce::String& presetName)
        {
            const juce::ScopedLock sl (stateLock);
            meta.setProperty ("name", presetName, nullptr);
        }

        juce::StringArray downloadsAsked;
    };

    /** Fresh data folders, the product's look, and preset files for a PresetFolderProcessor. */
    class PresetFolderTest : public SharedDataTest
    {
    protected:
        void SetUp() override
        {
            SharedDataTest::SetUp();
            installDefaultLook();
        }

        void TearDown() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            pumpFor (20);
            shared->debug = false;
            SharedDataTest::TearDown();
        }

        static juce::File processorFolder (const juce::String& processorName = "Selector Test")
        {
            return AppFolders::get().presetsFolder.getChildFile (processorName);
        }

        /** A preset file at the path below the processor folder that loads into p (p's state
            as it is now, with parameter 0 at value0), named after its file. */
        static juce::File writePreset (TestProcessor& p, const juce::String& relativePath, float value0 = 0.25f,
                                       const juce::String& extraAttributes = "product_version=\"8.28\"")
        {
            const auto before = p.getParam (0)->getValue();
            p.getParam (0)->setValueNotifyingHost (value0);
            juce::MemoryBlock state;
            p.getStateInformation (state);
            p.getParam (0)->setValueNotifyingHost (before);

            const auto file = processorFolder (p.getName()).getChildFile (relativePath);
            file.getParentDirectory().createDirectory();
            const auto name = PresetFiles::presetNameOf (file).replace ("&", "&amp;").replace ("<", "&lt;")
                                                              .replace (">", "&gt;").replace ("\"", "&quot;");
            EXPECT_TRUE (file.replaceWithText (handWrittenPresetText (name, state, extraAttributes)));
            return file;
        }

        /** The usual folder: packs "Core" and "User", two presets lying in the preset folder
            itself, and a pack folder without preset files. Names, as the list sorts them:
            Alpha, Bright, Lead, Loose A, Loose B, Warm. */
        static void writeUsualFolder (TestProcessor& p)
        {
            for (const auto* path : { "Core/Bright.fx", "Core/Warm.fx", "User/Lead.fx", "User/Alpha.fx", "Loose A.fx", "Loose B.fx" })
                writePreset (p, path);

            processorFolder (p.getName()).getChildFile ("Empty").createDirectory();
            processorFolder (p.getName()).getChildFile ("Empty").getChildFile ("notes.txt").replaceWithText ("not a preset");
        }

        /** Loads name and waits until the load/save thread has applied it. */
        static void load (PresetFolderProcessor& p, const juce::String& name)
        {
            p.loadPreset (name);
            EXPECT_TRUE (p.waitUntilIdle());
            pumpUntilPolledUpdatesDelivered();
        }
    };
}
