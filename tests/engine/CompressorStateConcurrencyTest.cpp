// Run under ThreadSanitizer too (scripts/test --tsan): the compressor keeps processing on an
// audio thread while the message thread restores states (which its load/save thread applies),
// asks for host saves and saves presets, over and over.

#include <thread>
#include "support/CompressorTestHarness.h"
#include "support/MessagePump.h"

namespace
{
    class CompressorStateConcurrencyTest : public tw::test::CompressorTest {};

    /** The host blob of a compressor set to threshold, lookahead and mode. */
    juce::MemoryBlock blobWith (float thresholdDb, float lookaheadMs, int mode)
    {
        CompressorProcessor source;
        tw::test::CompressorTest::set (source, CompressorProcessor::thresholdIndex, thresholdDb);
        tw::test::CompressorTest::set (source, CompressorProcessor::lookaheadIndex, lookaheadMs);
        source.setCompressorMode (mode);

        juce::MemoryBlock blob;
        source.getStateInformation (blob);
        return blob;
    }
}

TEST_F (CompressorStateConcurrencyTest, AudioThreadRunsWhileStatesAreRestoredSavedAndApplied)
{
    CompressorProcessor p;
    p.setTopLevelAndMarkLoaded();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); }));
    prepare (p, 256);

    const std::vector<juce::MemoryBlock> blobs { blobWith (-30.0f, 0.0f, 0), blobWith (-12.0f, 5.0f, 2),
                                                 blobWith (-24.0f, 10.0f, 1), blobWith (-6.0f, 2.0f, 3) };

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (p.getTotalNumInputChannels(), 256);
        juce::MidiBuffer midi;
        int phase = 0;

        while (! stop.load())
        {
            for (int c = 0; c < block.getNumChannels(); ++c)
                for (int i = 0; i < 256; ++i)
                    block.setSample (c, i, 0.8f * std::sin (0.05f * (float) (phase + i)));

            phase += 256;
            p.processBlock (block, midi);

            for (int c = 0; c < block.getNumChannels(); ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (block.getSample (c, i)))
                        ++nonFinite;

            ++blocks;
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 40; ++round)
    {
        const auto& blob = blobs[(size_t) round % blobs.size()];
        p.setStateInformation (blob.getData(), (int) blob.getSize());

        if (round % 3 == 0)
            p.saveTrigger.sendChangeMessage();

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        EXPECT_GT (saved.getSize(), 0u);

        tw::test::pumpFor (2);
    }

    EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); }));
    tw::test::pumpFor (20);
    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);

    // The last state is the one in force, latency included.
    EXPECT_NEAR (p.getParam (CompressorProcessor::thresholdIndex)->getUnnormalisedValue(), -6.0f, 0.01f);
    EXPECT_EQ (p.compressorMode.load(), 3);
    EXPECT_EQ (p.getLatencySamples(), juce::roundToInt (2.0 * sampleRate / 1000.0));
    p.stopBackgroundThreads();
}
