#include "DefaultSignal.h"
#include "DisplayTest.h"
#include "SignalPlayer.h"
#include "compressor_ui/CompressorUI.h"
#include "support/AllocationCounter.h"
#include "support/MessagePump.h"
#include "support/XErrors.h"
#include "ui/AP_Editor.h"

namespace
{
    using namespace tw::test;

    /** The compressor as a host holds it: the top-level instance, prepared, its transport
        playing and the detector equaliser on, so every display has something to show. */
    class CompressorEditorTest : public DisplayTest
    {
    protected:
        void SetUp() override
        {
            DisplayTest::SetUp();
            processor.setTopLevelAndMarkLoaded();
            processor.registerParameters();
            ASSERT_TRUE (pumpUntil ([&] { return processor.areSettingsLoaded() && ! processor.isBusy(); }));
            processor.sharedData->getProductSettings().setProperty ("useGL", false, nullptr);
            host.info.setIsPlaying (true);
            host.info.setBpm (120.0);
            prepare (processor);
            processor.sharedData->playHead.syncFrom (&host);
            set (processor, CompressorProcessor::filterEnableIndex, 1.0f);
            xErrorsBefore = XErrors::count();
        }

        void TearDown() override
        {
            EXPECT_EQ (XErrors::count(), xErrorsBefore) << XErrors::describeLast();
            DisplayTest::TearDown();
        }

        /** Opened as a host opens it, on the desktop, so its timers and repaints run for real. */
        AP_Editor* open()
        {
            auto* editor = dynamic_cast<AP_Editor*> (processor.createEditorIfNeeded());

            if (editor != nullptr)
            {
                editor->setTopLeftPosition (100, 100);
                editor->addToDesktop (0);
                editor->setVisible (true);
            }

            return editor;
        }

        /** Closed as a host closes it: the processor hears of it first. */
        void close (AP_Editor* editor)
        {
            processor.editorBeingDeleted (editor);
            delete editor;
        }

        CompressorProcessor processor;
        int xErrorsBefore = 0;
    };
}

TEST_F (CompressorEditorTest, TheEditorShowsTheCompressorsPanel)
{
    auto* editor = open();
    ASSERT_NE (editor, nullptr);
    auto* panel = dynamic_cast<CompressorUI*> (editor->getContent());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->processor, &processor);
    EXPECT_EQ (panel->getBounds().getWidth(), CompressorUI::defaultWidth);
    EXPECT_EQ (panel->getBounds().getHeight(), CompressorUI::defaultHeight);
    close (editor);
}

TEST_F (CompressorEditorTest, OpensAndClosesWhileAudioPlays)
{
    tw::offline::SignalPlayer player (processor, tw::offline::createDefaultSignal (sampleRate), sampleRate, blockSize);
    player.start();

    for (int i = 0; i < 10; ++i)
    {
        auto* editor = open();
        ASSERT_NE (editor, nullptr);
        pumpFor (60);
        close (editor);
        pumpFor (10);
    }

    player.stop();
    EXPECT_GT (player.getBlocksPlayed(), 0);
}

TEST_F (CompressorEditorTest, TheAudioThreadAllocatesNothingWhileTheEditorIsOpen)
{
    auto* editor = open();
    ASSERT_NE (editor, nullptr);

    const auto signal = tw::offline::createDefaultSignal (sampleRate);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);   // the first block settles what a prepared processor keeps

    // A second of the drum signal at real-time pace, while the editor's displays tick.
    const auto allocations = countAllocationsWhileMessagesFlow ([&]
    {
        for (int start = 0; start + blockSize <= (int) sampleRate; start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, signal, ch, start, blockSize);

            processor.processBlock (block, midi);
            juce::Thread::sleep (10);
        }
    });

    EXPECT_EQ (allocations, 0);

    // The displays did see the signal.
    auto* panel = dynamic_cast<CompressorUI*> (editor->getContent());
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return panel->inMeter.getLevelPosition (0) > 0.0f; }));
    close (editor);
}
