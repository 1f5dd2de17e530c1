// The parameters' automators as the base processor runs them: once per block, before the hook,
// at the block's tempo, telling the processor of every value they move.
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>
#include "engine/AutoFilterProcessor.h"
#include "support/AllocationCounter.h"
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"
#include "support/ScopedSharedSampleRate.h"
#include "support/TempDataRoots.h"
#include "support/TestProcessor.h"

namespace
{
    using tw::test::FakePlayHead;

    /** Records what its parameter listener hears and what the hook sees of parameter 0. */
    class ListeningProcessor : public tw::test::TestProcessor
    {
    public:
        // Called on whichever thread moves the value, here the audio thread, which is why the
        // counters are atomic. existsAndIsCurrentThread can be asked from any thread and does not
        // create a message manager.
        void parameterValueChanged (int index, float newValue) override
        {
            if (index == 0)
            {
                ++heardFirst;
                lastHeard = newValue;
                heardOffMessageThread += juce::MessageManager::existsAndIsCurrentThread() ? 0 : 1;
            }
            else
            {
                ++heardOthers;
            }
        }

        void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            // Read before the base class does its work, so this is the value the automator had set
            // when the hook began.
            seenByHook = getParam (0)->getUnnormalisedValue();
            TestProcessor::process (buffer, midi);
        }

        std::atomic<int> heardFirst { 0 }, heardOthers { 0 }, heardOffMessageThread { 0 };
        // -1 lies outside the 0 to 1 span the parameter moves in, so a value that was never
        // written cannot pass for a real one.
        std::atomic<float> lastHeard { -1.0f }, seenByHook { -1.0f };
    };

    /** Starts parameter index's automator: full depth around 0.5, at hz. */
    ParameterAutomator* automate (InternalPlugin& processor, int index, float hz)
    {
        auto* p = processor.getParam (index);
        p->setValueInternal (0.5f, false, 0.0);

        auto* a = p->getOrCreateAutomator();
        a->rangeValue->setValue (100.0f);
        a->freqValue->setQIndex (0);
        a->freqValue->setValue (hz);
        a->setRunning (true);
        return a;
    }

    /** A processor prepared at rate, with a host's play head at 120 bpm. */
    template <typename Processor>
    struct Running
    {
        Running (double rate, int blockSize) : sharedRate (rate)
        {
            processor.setPlayHead (&head);
            processor.prepareToPlay (rate, blockSize);
        }

        ~Running()      { processor.releaseResources(); }

        // Members are destroyed in reverse order, so the processor goes first, while the play head
        // it was given and the shared rate still exist. Keep the processor last.
        tw::test::ScopedSharedSampleRate sharedRate;
        FakePlayHead head = FakePlayHead::playing (120.0);
        Processor processor;
    };

    class InternalPluginAutomationTest : public tw::test::TempDataRootsTest {};
}

TEST_F (InternalPluginAutomationTest, ProcessBlockMovesAutomatedParametersBeforeTheHookAndTellsTheProcessor)
{
    constexpr double rate = 48000.0;
    Running<ListeningProcessor> running (rate, 512);
    auto& processor = running.processor;
    automate (processor, 0, 2.0f);
    // Updates still queued from the set-up are delivered first; otherwise they could be counted
    // after the counters are cleared.
    tw::test::pumpUntilPolledUpdatesDelivered();
    processor.heardFirst = 0;
    processor.heardOthers = 0;

    // Taken after each block: the moved value, the value the host reads, and the value the hook
    // saw during that block.
    struct Point { double seconds; float value, hostValue, hookValue; };
    std::vector<Point> trace;

    // The host's audio thread.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        // Includes an empty block and a block of one sample. Five blocks make 926 samples, so the
        // 76800 samples of 1.6 s take 83 rounds.
        const int sizes[] = { 512, 0, 1, 100, 313 };
        juce::int64 samples = 0;

        for (int k = 0; samples < (juce::int64) (1.6 * rate); ++k)
        {
            // Refers to the first samples of the same memory, so the block size can change without
            // a new buffer.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, sizes[k % 5]);
            processor.processBlock (view, midi);
            samples += view.getNumSamples();

            // An empty block moves no time forward, so it adds no point to the trace.
            if (view.getNumSamples() > 0)
                trace.push_back ({ (double) samples / rate, processor.getParam (0)->getUnnormalisedValue(),
                                   processor.getParameters()[0]->getValue(), processor.seenByHook.load() });
        }
    });

    // The trace is a plain vector written by the audio thread; it may be read only after this
    // join.
    audio.join();

    std::vector<double> rises;
    auto low = 1.0f, high = 0.0f;

    for (size_t i = 0; i < trace.size(); ++i)
    {
        const auto& p = trace[i];
        low = std::min (low, p.value);
        high = std::max (high, p.value);
        EXPECT_EQ (p.hookValue, p.value) << "the hook sees the block's value";
        EXPECT_EQ (p.hostValue, 0.5f) << "the host sees the base value";

        // An upward crossing of the base value 0.5 happens once per cycle, which makes it a marker
        // for measuring the rate.
        if (i > 0 && trace[i - 1].value < 0.5f && p.value >= 0.5f)
            rises.push_back (p.seconds);
    }

    // 1.6 s at 2 Hz hold 3.2 cycles, enough for three crossings.
    ASSERT_GE (rises.size(), 3u);
    // Three crossings enclose two full cycles: 2 divided by about 1.0 s gives 2 Hz.
    EXPECT_NEAR ((double) (rises.size() - 1) / (rises.back() - rises.front()), 2.0, 0.05);
    EXPECT_NEAR (low, 0.0f, 0.01f);
    EXPECT_NEAR (high, 1.0f, 0.01f);

    // 83 rounds with four non-empty blocks each give 332 chances to move, so 100 leaves ample room
    // for blocks in which the value did not change.
    EXPECT_GT (processor.heardFirst.load(), 100);
    EXPECT_EQ (processor.heardOffMessageThread.load(), processor.heardFirst.load()) << "on the audio thread, as host automation";
    EXPECT_NEAR (processor.lastHeard.load(), trace.back().value, 1.0e-6f) << "told the moved value";
    EXPECT_EQ (processor.heardOthers.load(), 0) << "the other parameter did not move";
    EXPECT_FLOAT_EQ (processor.getParam (1)->getUnnormalisedValue(), 0.0f);
}

TEST_F (InternalPluginAutomationTest, AutomatorsHoldStillWhileAStateIsApplied)
{
    Running<ListeningProcessor> running (48000.0, 256);
    auto& processor = running.processor;
    automate (processor, 0, 5.0f);

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;

    auto valueAfterBlocks = [&] (int blocks)
    {
        for (int k = 0; k < blocks; ++k)
            processor.processBlock (block, midi);

        return processor.getParam (0)->getUnnormalisedValue();
    };

    // Lets the automator move the value first, so that the hold is tested in mid-cycle and not at
    // the starting point.
    valueAfterBlocks (3);
    processor.setApplyingState (true);
    const auto held = processor.getParam (0)->getUnnormalisedValue();
    // 20 blocks of 256 samples last about 0.107 s, roughly half of the 0.2 s cycle at 5 Hz. A
    // running automator would have moved the value far in that time, so exact equality is asked
    // for.
    EXPECT_EQ (valueAfterBlocks (20), held);

    processor.setApplyingState (false);
    EXPECT_NE (valueAfterBlocks (20), held);
}

TEST_F (InternalPluginAutomationTest, AtZeroDepthTheDetectorEqualisersCutoffStaysWhereItIs)
{
    Running<AutoFilterProcessor> running (44100.0, 512);
    auto& filter = running.processor;

    auto* freq = filter.getParam (AutoFilterProcessor::freqIndex);
    const auto cutoff = freq->getUnnormalisedValue();
    ASSERT_NEAR (cutoff, 8000.1f, 0.1f);

    auto* a = freq->getOrCreateAutomator();
    a->rangeValue->setValue (0.0f);
    // The automator runs although its depth is zero, so the cutoff still goes through its
    // computation in each block.
    a->setRunning (true);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int k = 0; k < 200; ++k)
    {
        filter.processBlock (block, midi);
        // Compared with the starting value and not with the previous block, so that tiny rounding
        // errors adding up over the 200 blocks, about 2.3 s, would be noticed.
        ASSERT_NEAR (freq->getUnnormalisedValue(), cutoff, 0.05f) << "block " << k;
    }
}

TEST_F (InternalPluginAutomationTest, ProcessBlockWithRunningAutomatorsAllocatesNothing)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are counted in sanitizer builds only";

    Running<ListeningProcessor> running (48000.0, 512);
    auto& processor = running.processor;
    automate (processor, 0, 3.0f);
    // The second automator follows the beat instead of a rate in Hz, so the path that depends on
    // the host's tempo is covered too.
    automate (processor, 1, 0.5f)->freqValue->setQIndex (ParameterAutomator::beatQuantisation);

    // Buffers are made before counting begins, so only processBlock and the views are measured.
    juce::AudioBuffer<float> block (2, 2048);
    juce::MidiBuffer midi;

    const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        // 2048 is four times the block size given to prepareToPlay; a block longer than announced
        // must not allocate either.
        const int sizes[] = { 512, 0, 1, 2048, 77 };

        for (int k = 0; k < 500; ++k)
        {
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, sizes[k % 5]);
            processor.processBlock (view, midi);
        }
    });

    EXPECT_EQ (allocations, 0);
}
