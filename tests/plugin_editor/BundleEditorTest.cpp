// The product's editor as a host opens it: the VST3 bundle loaded through JUCE's VST3 hosting,
// its editor embedded in a window on the Xvfb desktop.
#ifdef TW_COMPRESSOR_VST3_PATH

#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "engine/CompressorProcessor.h"
#include "support/DefaultLook.h"
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "support/XErrors.h"
#include "ui/AP_Editor.h"

namespace
{
    /** The data folders of the plug-in (which reads them from the environment) and of this
        process point at one temporary folder for the whole suite. */
    class BundleEditorTest : public tw::test::TempDataRootsTest
    {
    protected:
        void SetUp() override
        {
            TempDataRootsTest::SetUp();
            ::setenv ("XDG_DATA_HOME", sharedRoot.getFullPathName().toRawUTF8(), 1);
            ::setenv ("XDG_CONFIG_HOME", userRoot.getFullPathName().toRawUTF8(), 1);
            xErrorsBefore = tw::test::XErrors::count();
        }

        void TearDown() override
        {
            ::unsetenv ("XDG_DATA_HOME");
            ::unsetenv ("XDG_CONFIG_HOME");
            EXPECT_EQ (tw::test::XErrors::count(), xErrorsBefore) << tw::test::XErrors::describeLast();
            TempDataRootsTest::TearDown();
        }

        int xErrorsBefore = 0;
    };

    /** The size the shell has around the compressor's panel, built by this process's copy of
        the product: the panel's width + 8, in the layout's proportion. */
    juce::Rectangle<int> expectedShellSize()
    {
        tw::test::installDefaultLook();
        CompressorProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        EXPECT_NE (shell, nullptr);
        EXPECT_EQ (shell->getWidth(), shell->getContent()->getWidth() + 8);
        EXPECT_EQ (shell->getHeight(), shell->getContent()->getHeight() + 26 + 8);
        const auto size = shell->getLocalBounds();
        processor.editorBeingDeleted (editor.get());
        return size;
    }
}

TEST_F (BundleEditorTest, TheHostedEditorOpensAtTheShellsSizeAndClosesThreeTimes)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> descriptions;
    formats.getFormat (0)->findAllTypesForFile (descriptions, juce::File (TW_COMPRESSOR_VST3_PATH).getFullPathName());
    ASSERT_EQ (descriptions.size(), 1) << TW_COMPRESSOR_VST3_PATH;

    const auto expected = expectedShellSize();

    juce::String error;
    auto instance = formats.createPluginInstance (*descriptions.getFirst(), 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    ASSERT_TRUE (instance->hasEditor());

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        // A host's window around the plug-in's view.
        juce::Component window;
        window.setBounds (30, 30, 100, 100);
        window.addAndMakeVisible (*editor);
        window.addToDesktop (0);
        window.setVisible (true);

        // The shell keeps the layout's proportion to within a pixel of height (it corrects only a
        // larger difference), and the host's scale can round that pixel either way.
        EXPECT_TRUE (tw::test::pumpUntil ([&] { return editor->getWidth() == expected.getWidth()
                                                        && std::abs (editor->getHeight() - expected.getHeight()) <= 1; }, 20000))
            << editor->getWidth() << " x " << editor->getHeight() << ", expected " << expected.getWidth() << " x " << expected.getHeight();

        instance->editorBeingDeleted (editor.get());
        editor.reset();
        tw::test::pumpFor (100);
    }

    instance.reset();
    tw::test::pumpFor (100);
}

#endif
