// What the battery cannot reach through the bundle, done to the compressor in this process as a
// host and the plug-in's own editor do it: parameters relinked by the editor while the host
// automates them, and audition, which is neither a parameter nor part of the state.
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include "support/AllocationCounter.h"
#include "support/CompressorTestHarness.h"
#include "support/MessagePump.h"
#include "support/ScopedSharedSampleRate.h"
#include "support/SignalMeasure.h"

namespace tw::test
{
    namespace
    {
        /** Finite and within the overload guard's limit, on every channel of the block. */
        bool isSound (const juce::AudioBuffer<float>& block)    { return allFiniteWithin (block, InternalPlugin::overloadLimit); }

        /** The whole of signal through processor, in place, in blocks of blockSize. */
        void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& signal, int blockSize)
        {
            juce::MidiBuffer midi;

            for (int start = 0; start < signal.getNumSamples(); start += blockSize)
            {
                juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start,
                                                std::min (blockSize, signal.getNumSamples() - start));
                processor.processBlock (block, midi);
            }
        }

        /** The listener JUCE's VST3 wrapper attaches: it answers a change by posting a message to
            itself, which allocates off the message thread. */
        struct WrapperLikeListener : public juce::AudioProcessorListener,
                                     private juce::AsyncUpdater
        {
            void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override    { ++parameterCalls; }

            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
            {
                if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                    ++callsOffTheMessageThread;

                triggerAsyncUpdate();
            }

            void handleAsyncUpdate() override {}

            std::atomic<int> parameterCalls { 0 }, callsOffTheMessageThread { 0 };
        };

        /** A change listener of the processor, as the editor's panel is. */
        struct EditorLikeListener : public juce::ChangeListener
        {
            void changeListenerCallback (juce::ChangeBroadcaster*) override
            {
                if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                    ++callsOffTheMessageThread;
            }

            std::atomic<int> callsOffTheMessageThread { 0 };
        };

        /** Runs work on the message thread every millisecond while it lives. */
        struct EveryMillisecond : private juce::Timer
        {
            explicit EveryMillisecond (std::function<void()> w) : work (std::move (w))    { startTimer (1); }
            ~EveryMillisecond() override                                                    { stopTimer(); }

            void stop()    { stopTimer(); }

            void timerCallback() override    { work(); }

            std::function<void()> work;
        };
    }

    /** The processors here are what a host made: their parameter changes follow the rate the
        top-level instance publishes to the process, as in the plug-in. */
    class HostBatteryInProcess : public CompressorTest
    {
    protected:
        ScopedSharedSampleRate processRate { sampleRate };
    };

    //==============================================================================
    // The editor's link menu moves parameters onto other parameters' values and back while the
    // host automates every parameter (the lookahead too) from its audio thread, with the editor
    // open and a listener attached as JUCE's VST3 wrapper attaches one. The audio thread
    // allocates nothing, every block is finite and bounded, no listener hears a change off the
    // message thread, and once each parameter has its own value again the host moves it alone.
    TEST_F (HostBatteryInProcess, ParametersRelinkedWhileTheHostAutomatesThem)
    {
        if (! ScopedAllocationCounter::isAvailable())
            GTEST_SKIP() << "allocations are counted in sanitizer builds only";

        CompressorProcessor p;
        prepare (p);
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isBusy(); }));

        WrapperLikeListener wrapper;
        EditorLikeListener panel;
        p.addListener (&wrapper);
        p.addChangeListener (&panel);
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        pumpFor (20);

        std::vector<ParameterValueObject::Ptr> own;

        for (int i = 0; i < CompressorProcessor::numParameters; ++i)
            own.push_back (p.getParam (i)->getValueObject());

        // Each tick links one parameter to another's value, as the menu does, and gives the one
        // linked before it its own value back.
        int tick = 0, relinks = 0;
        EveryMillisecond relinker ([&]
        {
            const auto a = tick % CompressorProcessor::numParameters;
            const auto b = (tick * 7 + 3) % CompressorProcessor::numParameters;
            const auto previous = (tick + CompressorProcessor::numParameters - 1) % CompressorProcessor::numParameters;
            p.getParam (previous)->setValueObject (own[(size_t) previous].get());

            if (a != b)
            {
                p.getParam (a)->linkTo (p.getParam (b), false);
                ++relinks;
            }

            ++tick;
        });

        std::atomic<int> bad { 0 };
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;

        const auto allocations = countAllocationsWhileMessagesFlow ([&]
        {
            std::mt19937 rng (11);
            std::uniform_real_distribution<float> value (0.0f, 1.0f);
            const int lengths[] = { 512, 1, 64, 0, 333 };

            for (int round = 0; round < 1500; ++round)
            {
                for (int i = 0; i < CompressorProcessor::numParameters; ++i)
                    p.getParam (i)->setValueNotifyingHost (value (rng));

                const auto length = lengths[round % (int) std::size (lengths)];
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, length);

                for (int ch = 0; ch < 2; ++ch)
                    for (int n = 0; n < length; ++n)
                        view.setSample (ch, n, 0.7f * std::sin (0.02f * (float) (round * 512 + n) * (float) (ch + 1)));

                p.processBlock (view, midi);

                if (! isSound (view))
                    ++bad;

                if (round % 10 == 0)
                    std::this_thread::yield();   // lets the relinker in between blocks
            }
        });

        relinker.stop();

        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (bad.load(), 0);
        EXPECT_GT (relinks, 20);
        EXPECT_GT (wrapper.parameterCalls.load(), 0);

        for (int i = 0; i < CompressorProcessor::numParameters; ++i)
            p.getParam (i)->setValueObject (own[(size_t) i].get());

        pumpFor (100);
        EXPECT_EQ (wrapper.callsOffTheMessageThread.load(), 0);
        EXPECT_EQ (panel.callsOffTheMessageThread.load(), 0);

        // Each on its own value again: the host moves one parameter and no other.
        for (int i = 0; i < CompressorProcessor::numParameters; ++i)
        {
            auto* param = p.getParam (i);
            const auto others = [&]
            {
                std::vector<float> values;

                for (int k = 0; k < CompressorProcessor::numParameters; ++k)
                    if (k != i)
                        values.push_back (p.getParam (k)->getValue());

                return values;
            };

            const auto before = others();
            const auto target = param->getValue() < 0.5f ? 1.0f : 0.0f;
            param->setValueNotifyingHost (target);
            EXPECT_NEAR (param->getValue(), target, 1.0e-4f) << param->getName (100);
            EXPECT_EQ (others(), before) << param->getName (100);
        }

        p.editorBeingDeleted (editor.get());
        editor.reset();
        p.removeListener (&wrapper);
        p.removeChangeListener (&panel);
    }

    //==============================================================================
    // Audition, switched by the editor's button: the output becomes what the detector hears (at
    // Stereo Link 0 with the equaliser off, the input itself), it is switched from the message
    // thread while the host automates every parameter without the audio thread allocating, it
    // moves no parameter, and a host save neither holds it nor brings it back.
    TEST_F (HostBatteryInProcess, AuditionIsNeitherAParameterNorSaved)
    {
        if (! ScopedAllocationCounter::isAvailable())
            GTEST_SKIP() << "allocations are counted in sanitizer builds only";

        CompressorProcessor p;
        prepare (p);
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isBusy(); }));

        // Switched on and off every millisecond under automation of every parameter.
        {
            EveryMillisecond button ([&] { p.audition = ! p.audition.load(); });
            std::atomic<int> bad { 0 };
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;

            const auto allocations = countAllocationsWhileMessagesFlow ([&]
            {
                std::mt19937 rng (12);
                std::uniform_real_distribution<float> value (0.0f, 1.0f);

                for (int round = 0; round < 600; ++round)
                {
                    for (int i = 0; i < CompressorProcessor::numParameters; ++i)
                        p.getParam (i)->setValueNotifyingHost (value (rng));

                    for (int ch = 0; ch < 2; ++ch)
                        for (int n = 0; n < 512; ++n)
                            block.setSample (ch, n, 3.98f * std::sin (0.03f * (float) (round * 512 + n)));

                    p.processBlock (block, midi);

                    if (! isSound (block))
                        ++bad;
                }
            });

            EXPECT_EQ (allocations, 0);
            EXPECT_EQ (bad.load(), 0);
        }

        // From a known state: a loud tone with the detector hearing the pair as it is.
        CompressorProcessor fresh;
        set (fresh, CompressorProcessor::stereoLinkIndex, 0.0f);
        set (fresh, CompressorProcessor::filterEnableIndex, 0.0f);
        set (fresh, CompressorProcessor::lookaheadIndex, 0.0f);
        juce::MemoryBlock known;
        fresh.getStateInformation (known);

        p.audition = false;
        p.setStateInformation (known.getData(), (int) known.getSize());
        ASSERT_TRUE (pumpUntil ([&] { return ! p.isBusy(); }));

        const auto tone = makeSignal (2, settleSamples, [] (int ch, int n) { return 0.9f * std::sin (0.01f * (float) n * (float) (ch + 1)); });
        const auto tail = settleSamples / 2;

        auto play = [&] (CompressorProcessor& processor)
        {
            auto out = tone;
            processInBlocks (processor, out, blockSize);

            return out;
        };

        std::vector<float> values;

        for (int i = 0; i < CompressorProcessor::numParameters; ++i)
            values.push_back (p.getParam (i)->getValue());

        juce::MemoryBlock savedOff, savedOn;
        p.getStateInformation (savedOff);

        play (p);   // past the ramps and crossfades the restore started from the automated settings
        play (p);   // past the ramps the restore starts from the automated settings
        const auto compressed = play (p);
        p.audition = true;
        const auto heard = play (p);
        p.getStateInformation (savedOn);

        // The tone is compressed, and auditioned it is the tone itself: what the detector hears.
        EXPECT_LT (rmsDb (compressed, 0, tail, tail), rmsDb (tone, 0, tail, tail) - 1.0f);

        for (int ch = 0; ch < 2; ++ch)
            for (int n = tail; n < settleSamples; ++n)
                ASSERT_NEAR (heard.getSample (ch, n), tone.getSample (ch, n), 1.0e-5f) << ch << ", " << n;

        for (int i = 0; i < CompressorProcessor::numParameters; ++i)
            EXPECT_EQ (p.getParam (i)->getValue(), values[(size_t) i]) << p.getParam (i)->getName (100);

        EXPECT_EQ (p.getParameters().size(), fresh.getParameters().size());

        // Saved alike with or without it, and a processor restored from the save plays the
        // compressed tone again.
        const auto treeOff = juce::ValueTree::readFromData (savedOff.getData(), savedOff.getSize());
        const auto treeOn = juce::ValueTree::readFromData (savedOn.getData(), savedOn.getSize());
        ASSERT_TRUE (treeOff.isValid());
        EXPECT_TRUE (treeOn.isEquivalentTo (treeOff)) << treeOn.toXmlString() << "\nwithout audition:\n" << treeOff.toXmlString();

        CompressorProcessor restored;
        prepare (restored);
        restored.setStateInformation (savedOn.getData(), (int) savedOn.getSize());
        ASSERT_TRUE (pumpUntil ([&] { return ! restored.isBusy(); }));
        EXPECT_FALSE (restored.audition.load());

        const auto again = play (restored);
        EXPECT_NEAR (rmsDb (again, 0, tail, tail), rmsDb (compressed, 0, tail, tail), 0.1f);
    }

    //==============================================================================
    // A restore right after host automation, played before the message thread has run at all
    // (a host that restores a session and renders at once): the compressor plays the restored
    // threshold, ratio, knee, times, window and lookahead, not the automated ones its parameters
    // reported earlier, so it sounds as a fresh instance restored from the same state.
    TEST_F (HostBatteryInProcess, ARestorePlaysItsValuesBeforeTheMessageThreadRuns)
    {
        CompressorProcessor reference;
        set (reference, CompressorProcessor::filterEnableIndex, 0.0f);
        juce::MemoryBlock known;
        reference.getStateInformation (known);
        reference.setStateInformation (known.getData(), (int) known.getSize());
        prepare (reference);
        ASSERT_TRUE (pumpUntil ([&] { return ! reference.isBusy(); }));

        const auto tone = makeSignal (2, settleSamples, [] (int ch, int n) { return 0.9f * std::sin (0.01f * (float) n * (float) (ch + 1)); });

        auto play = [&] (CompressorProcessor& processor)
        {
            auto out = tone;
            processInBlocks (processor, out, blockSize);

            return rmsDb (out, 0, settleSamples / 2, settleSamples / 2);
        };

        play (reference);
        const auto expected = play (reference);

        for (int index = 0; index < CompressorProcessor::numParameters; ++index)
        {
            CompressorProcessor p;
            SCOPED_TRACE (p.getParam (index)->getName (100));
            prepare (p);
            ASSERT_TRUE (pumpUntil ([&] { return ! p.isBusy(); }));

            // The host moves this parameter (its listener hears it at once), then restores.
            std::mt19937 rng ((unsigned) index);
            std::uniform_real_distribution<float> value (0.0f, 1.0f);

            for (int round = 0; round < 20; ++round)
                p.getParam (index)->setValueNotifyingHost (value (rng));

            p.setStateInformation (known.getData(), (int) known.getSize());

            // The pass that applies the rest of the state is under way as the restore returns
            // and needs no message thread: the output is silent until it ends.
            for (const auto until = juce::Time::getMillisecondCounter() + 10000;
                 p.isApplyingState() && juce::Time::getMillisecondCounter() < until;)
                std::this_thread::yield();

            ASSERT_FALSE (p.isApplyingState());
            play (p);   // past the ramps the restore starts from the automated value
            EXPECT_NEAR (play (p), expected, 0.01f);
        }
    }
}
