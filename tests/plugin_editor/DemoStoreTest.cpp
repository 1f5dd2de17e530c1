// scripts/demo-store as a user runs it, with the Standalone of this build: it keeps to folders of
// its own, and its preset menu holds the factory presets.
#ifdef TW_COMPRESSOR_STANDALONE_PATH

#include <gtest/gtest.h>
#include "engine/CompressorProcessor.h"
#include "framework/PresetFiles.h"
#include "support/MessagePump.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDataRoots.h"

namespace
{
    /** Every file below folder with its size, modification time and bytes, one a line (the files are small). */
    juce::String describeFilesBelow (const juce::File& folder)
    {
        juce::StringArray lines;

        for (const auto& relative : juce::StringArray::fromLines (tw::test::filesBelow (folder)))
        {
            if (relative.isEmpty())
                continue;

            const auto file = folder.getChildFile (relative);
            lines.add (relative + "  " + juce::String (file.getSize()) + "  "
                       + juce::String (file.getLastModificationTime().toMilliseconds()) + "  "
                       + tw::test::bytesOf (file).toBase64Encoding());
        }

        return lines.joinIntoString ("\n");
    }

    void writeFile (const juce::File& file, const juce::String& text)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    class DemoStoreTest : public tw::test::TempDataRootsTest {};
}

TEST_F (DemoStoreTest, TheDemoLeavesTheUsersHomeAsItWasAndItsPresetMenuListsTheFactoryPresets)
{
    const juce::File source (juce::SystemStats::getEnvironmentVariable ("TW_TEST_SOURCE_DIR", {}));
    ASSERT_TRUE (source.getChildFile ("scripts/demo-store").existsAsFile());

    // The home of somebody who uses the product: the Standalone's own settings, a preset of
    // their own, their user record.
    const auto home = tempRoot.getChildFile ("users-home");
    writeFile (home.getChildFile (".config/TW Compressor.settings"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n</PROPERTIES>\n");
    writeFile (home.getChildFile (".config/Application Support/Thornwell Software/Presets/Compressor/User/Mine.fx"), "mine");
    writeFile (home.getChildFile (".local/share/Application Support/Thornwell Software/Settings/user"), "record");
    ASSERT_FALSE (HasFatalFailure());
    const auto before = describeFilesBelow (home);

    // The demo's own folders, which the test's data roots are too (tempRoot/share, tempRoot/config).
    const auto output = tempRoot.getChildFile ("demo-output.txt");
    juce::ChildProcess demo;

    // The Standalone quits as a user quits it, and a sanitized one then looks for leaks: JUCE's
    // OpenGL context and Mesa's driver keep theirs (see the tests' own main), and the driver is
    // unloaded by then, so they cannot be named. This test is about files.
    const auto sanitizerOptions = juce::SystemStats::getEnvironmentVariable ("ASAN_OPTIONS", {}) + ":detect_leaks=0";

    {
        const tw::test::ScopedEnvironment environment ({ { "HOME", home.getFullPathName() },
                                                         { "XDG_DATA_HOME", {} },
                                                         { "XDG_CONFIG_HOME", {} },
                                                         { "XDG_CACHE_HOME", {} },
                                                         { "XDG_STATE_HOME", {} },
                                                         { "ASAN_OPTIONS", sanitizerOptions },
                                                         { "TW_DEMO_DATA", tempRoot.getFullPathName() },
                                                         { "TW_DEMO_STANDALONE", TW_COMPRESSOR_STANDALONE_PATH } });

        ASSERT_TRUE (demo.start (juce::StringArray { "/bin/sh", "-c", "exec \"$0\" --check >\"$1\" 2>&1",
                                                     source.getChildFile ("scripts/demo-store").getFullPathName(),
                                                     output.getFullPathName() },
                                 0));
    }

    // The test run's time-out is the guard; this one only keeps a failure readable.
    ASSERT_TRUE (demo.waitForProcessToFinish (240000)) << output.loadFileAsString();
    EXPECT_EQ (demo.getExitCode(), 0u) << output.loadFileAsString();

    EXPECT_EQ (describeFilesBelow (home), before);

    // What the Standalone wrote on its way out went to the demo's own home.
    EXPECT_TRUE (tempRoot.getChildFile ("home/.config/TW Compressor.settings").existsAsFile())
        << tw::test::filesBelow (tempRoot);

    // The preset menu as the product builds it from the demo's folders.
    juce::StringArray factory;

    for (const auto& file : PresetFiles::findAllPresetFiles (source.getChildFile ("resources/presets/Core")))
        factory.add (PresetFiles::presetNameOf (file));

    ASSERT_EQ (factory.size(), 18);

    auto processor = std::make_unique<CompressorProcessor>();
    processor->setTopLevelAndMarkLoaded();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! processor->isBusy() && processor->areSettingsLoaded(); }, 30000));

    const auto names = processor->getPresetNames();

    for (const auto& name : factory)
        EXPECT_TRUE (names.contains (name)) << name << " is not in " << names.joinIntoString (", ");
}

#endif
