// The product's VST3 bundle under what hosts do to it in the field: loaded through JUCE's VST3
// hosting in this process, as a DAW loads it, and driven through rates, block sizes, layouts,
// hostile input, automation from several threads and states good and broken. Every case asserts
// what a user would notice: no crash, every output sample finite and within the overload guard's
// limit, the lookahead reported as latency, and the clean sound back once bad input has passed.
#ifdef TW_COMPRESSOR_VST3_PATH

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <thread>
#include <juce_audio_processors/juce_audio_processors.h>
#include "core/GlobalConstants.h"
#include "engine/CompressorProcessor.h"
#include "framework/InternalPlugin.h"
#include "support/AllocationCounter.h"
#include "support/HostStateBlob.h"
#include "support/MessagePump.h"
#include "support/SignalMeasure.h"
#include "support/TempDataRoots.h"

namespace tw::test
{
    namespace
    {
        /** The parameters the plug-in itself shows the host (the wrapper's bypass and MIDI CC
            parameters follow them). */
        constexpr int numOwnParameters = 23;
        constexpr float outputLimit = InternalPlugin::overloadLimit;

        juce::File getBundle()     { return juce::File (TW_COMPRESSOR_VST3_PATH); }

        /** Samples of the first two channels that differ from the reference's before `before` or
            from `settled` on. */
        int countDifferingOutside (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference,
                                   int before, int settled)
        {
            int differing = 0;

            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < output.getNumSamples(); ++n)
                    if ((n < before || n >= settled) && std::abs (output.getSample (ch, n) - reference.getSample (ch, n)) > 1.0e-5f)
                        ++differing;

            return differing;
        }

        /** Finite and within the limit, on every channel of the block. */
        bool isSound (const juce::AudioBuffer<float>& block)    { return allFiniteWithin (block, outputLimit); }

        /** A clean run as the reference, then each case on a fresh instance: every output sound,
            and a guarded case's equal to the reference up to the block its bad input starts in (the
            guard silences a channel for a whole block) and again from a lookahead and a block
            after it ends. */
        template <typename Cases, typename Open, typename Run>
        void expectSoundAndSettledAfterBadInput (const Cases& cases, Open&& open, Run&& run, int length, int badStart, int badEnd)
        {
            auto reference = open();
            ASSERT_NE (reference, nullptr);
            const auto clean = run (*reference, nullptr);
            ASSERT_TRUE (isSound (clean));
            ASSERT_GT (clean.getMagnitude (length / 2, length / 2), 0.01f);

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.name);
                auto plugin = open();
                ASSERT_NE (plugin, nullptr);
                const auto latency = plugin->getLatencySamples();
                const auto output = run (*plugin, &c);

                EXPECT_TRUE (isSound (output));

                if (c.guarded)
                    EXPECT_EQ (countDifferingOutside (output, clean, badStart - 512, badEnd + latency + 512), 0);
            }
        }

        class EnvironmentFolder
        {
        public:
            EnvironmentFolder() : home (createUniqueTempFolder ("tw-compressor-battery-"))
            {
                set ("HOME", home);
                set ("XDG_DATA_HOME", getDataRoot());
                set ("XDG_CONFIG_HOME", getConfigRoot());
                ::unsetenv ("DISPLAY");
            }

            ~EnvironmentFolder()    { home.deleteRecursively(); }

            /** Where the plug-in's data and settings folders are, for this process to write
                presets the plug-in then finds. */
            juce::File getDataRoot() const      { return home.getChildFile ("share"); }
            juce::File getConfigRoot() const    { return home.getChildFile ("config"); }

        private:
            static void set (const char* name, const juce::File& f)    { ::setenv (name, f.getFullPathName().toRawUTF8(), 1); }
            juce::File home;
        };
    }

    class HostBattery : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()     { folder = std::make_unique<EnvironmentFolder>(); }
        static void TearDownTestSuite()  { folder.reset(); }

        void SetUp() override
        {
            formats.addFormat (new juce::VST3PluginFormat());
            formats.getFormat (0)->findAllTypesForFile (descriptions, getBundle().getFullPathName());
            ASSERT_EQ (descriptions.size(), 1) << getBundle().getFullPathName();
        }

        std::unique_ptr<juce::AudioPluginInstance> open (double rate = 48000.0, int block = 512)
        {
            juce::String error;
            auto plugin = formats.createPluginInstance (*descriptions.getFirst(), rate, block, error);
            EXPECT_NE (plugin, nullptr) << error;
            return plugin;
        }

        static bool setLayout (juce::AudioPluginInstance& plugin, juce::AudioChannelSet main, bool sidechain)
        {
            auto layout = plugin.getBusesLayout();
            layout.inputBuses.getReference (0) = main;
            layout.inputBuses.getReference (1) = sidechain ? main : juce::AudioChannelSet::disabled();
            layout.outputBuses.getReference (0) = main;
            return plugin.setBusesLayout (layout);
        }

        /** Stereo, prepared, and past the start-up "Default" preset: answers with sound. */
        std::unique_ptr<juce::AudioPluginInstance> openPlaying (bool sidechain = false)
        {
            auto plugin = open();

            if (plugin == nullptr || ! setLayout (*plugin, juce::AudioChannelSet::stereo(), sidechain))
                return {};

            plugin->prepareToPlay (48000.0, 512);
            return waitForSound (*plugin) ? std::move (plugin) : nullptr;
        }

        /** Feeds a prepared plug-in a quiet steady input until it answers with sound: it is silent
            only while its load/save thread applies a state or a preset (at most 2500 blocks). */
        static bool waitForSound (juce::AudioPluginInstance& plugin, juce::MidiBuffer midi = {})
        {
            juce::AudioBuffer<float> block (plugin.getTotalNumInputChannels(), 512);

            for (int round = 0; round < 2500; ++round)
            {
                block.clear();

                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::fill (block.getWritePointer (ch), 1.0e-4f, 512);

                plugin.processBlock (block, midi);
                midi.clear();

                if (block.getMagnitude (0, 0, 512) > 0.0f)
                    return true;

                pumpFor (2);
            }

            ADD_FAILURE() << "the plug-in never answered with sound";
            return false;
        }

        juce::AudioPluginFormatManager formats;
        juce::OwnedArray<juce::PluginDescription> descriptions;
        static inline std::unique_ptr<EnvironmentFolder> folder;
    };

    namespace
    {
        /** Runs one block of `length` samples (0 allowed) of `source` from `position` through the
            plug-in, in a buffer as wide as its buses; the sidechain gets the source halved. */
        void runBlock (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& scratch,
                       const std::function<float (int channel, int sample)>& source, int position, int length,
                       juce::AudioBuffer<float>* output = nullptr)
        {
            juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), scratch.getNumChannels(), length);
            view.clear();
            const auto mainChannels = plugin.getChannelCountOfBus (true, 0);
            const auto sideChannels = plugin.getChannelCountOfBus (true, 1);

            for (int i = 0; i < length; ++i)
            {
                for (int ch = 0; ch < mainChannels; ++ch)
                    view.setSample (ch, i, source (ch, position + i));

                for (int ch = 0; ch < sideChannels; ++ch)
                    view.setSample (mainChannels + ch, i, 0.5f * source (ch, position + i));
            }

            juce::MidiBuffer midi;
            plugin.processBlock (view, midi);

            if (output != nullptr)
                for (int ch = 0; ch < std::min (output->getNumChannels(), plugin.getChannelCountOfBus (false, 0)); ++ch)
                    output->copyFrom (ch, position, view, ch, 0, length);
        }

        float sine (int channel, int sample, float amplitude)
        {
            return amplitude * std::sin (0.031f * (float) sample * (channel == 0 ? 1.0f : 1.37f));
        }

        void withoutDirtyMarks (juce::ValueTree tree)
        {
            tree.removeProperty ("dirty", nullptr);

            for (auto child : tree)
                withoutDirtyMarks (child);
        }

        /** What a host saves of the plug-in now, as the plug-in's own tree. */
        juce::ValueTree savedTree (juce::AudioPluginInstance& plugin)
        {
            juce::MemoryBlock saved;
            plugin.getStateInformation (saved);
            const auto component = componentBytes (saved);
            return juce::ValueTree::readFromData (component.getData(), component.getSize());
        }
    }

    //==============================================================================
    // Every rate a host runs at and every announced block size, with the blocks it then really
    // sends: empty ones, single samples and odd lengths. The layout
    // changes (with a release first, as hosts do), and the plug-in is re-prepared with and
    // without a release in between. A mono bus is refused and leaves the plug-in playing stereo.
    TEST_F (HostBattery, PlaysAtEveryRateBlockSizeAndLayoutAHostPreparesItFor)
    {
        auto plugin = openPlaying();
        ASSERT_NE (plugin, nullptr);

        const auto lookaheadMs = plugin->getParameters()[CompressorProcessor::lookaheadIndex]->getCurrentValueAsText().getFloatValue();
        const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
        const int announcedSizes[] = { 1, 16, 64, 511, 1024, 4096, 8192 };
        int combination = 0, withSound = 0;

        for (const auto rate : rates)
        {
            for (const auto announced : announcedSizes)
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (announced));
                const auto sidechain = (combination / 3) % 2 == 1;
                const auto layoutChanges = combination % 3 == 0;

                if (layoutChanges || combination % 2 == 1)
                    plugin->releaseResources();

                if (layoutChanges)
                {
                    EXPECT_FALSE (setLayout (*plugin, juce::AudioChannelSet::mono(), sidechain));
                    ASSERT_TRUE (setLayout (*plugin, juce::AudioChannelSet::stereo(), sidechain));
                }

                plugin->prepareToPlay (rate, announced);
                EXPECT_EQ (plugin->getLatencySamples(), CompressorProcessor::lookaheadSamples (lookaheadMs, rate));

                // What hosts send after announcing a size: that size, nothing, one sample and odd
                // lengths. Not more than announced: VST3 forbids it, and JUCE 7.0.5's VST3 wrapper
                // (ClientBufferMapperData::setUpInputChannels) then copies past the scratch buffer
                // it sized in setupProcessing, before the plug-in's code is reached.
                const int lengths[] = { announced, 0, 1, announced / 2 + 1, announced, 7 };
                int total = 0;

                for (const auto length : lengths)
                    total += length;

                juce::AudioBuffer<float> scratch (4, announced), output (2, total);

                for (int i = 0, position = 0; i < (int) std::size (lengths); position += lengths[i++])
                    runBlock (*plugin, scratch, [] (int ch, int n) { return sine (ch, n, 0.5f); }, position, lengths[i], &output);

                EXPECT_TRUE (isSound (output));

                if (output.getMagnitude (0, total) > 0.0f)
                    ++withSound;

                ++combination;
            }
        }

        // Sound comes through, not merely silence that is trivially finite.
        EXPECT_GT (withSound, combination / 2);
        plugin->releaseResources();
    }

    //==============================================================================
    // Hostile input between stretches of a quiet tone, against a clean run of the same tone in a
    // second instance. Whatever the input, every block is finite and bounded; after input the
    // overload guard refuses (not a number, infinite, beyond its limit) the output is the clean
    // run's again within the lookahead plus one block.
    TEST_F (HostBattery, HostileInputNeverReachesTheOutputAndTheSoundComesBack)
    {
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        const auto inf = std::numeric_limits<float>::infinity();

        struct Case
        {
            const char* name;
            std::function<float (int channel, int sample)> bad;
            bool guarded;   // refused by the overload guard: the sound must come back exactly
        };

        juce::Random random (33);
        const Case cases[] = {
            { "silence", [] (int, int) { return 0.0f; }, false },
            { "DC", [] (int, int) { return 1.0f; }, false },
            { "full-scale square", [] (int, int n) { return (n / 50) % 2 == 0 ? 1.0f : -1.0f; }, false },
            { "white noise at +12 dBFS", [&] (int, int) { return 3.98f * (2.0f * random.nextFloat() - 1.0f); }, false },
            { "denormals", [] (int, int n) { return (n % 2 == 0 ? 1.0f : -1.0f) * 1.0e-39f; }, false },
            { "NaN", [&] (int, int) { return nan; }, true },
            { "infinity", [&] (int ch, int) { return ch == 0 ? inf : -inf; }, true },
            { "one NaN on the left", [&] (int ch, int n) { return ch == 0 && n % 700 == 3 ? nan : sine (ch, n, 0.03f); }, true },
            { "beyond the guard's limit", [] (int, int n) { return n % 2 == 0 ? 40.0f : -40.0f; }, true },
        };

        constexpr int length = 48000, badStart = 9600, badEnd = 14400;
        const int blockLengths[] = { 480, 1, 37, 300, 0, 512 };

        auto run = [&] (juce::AudioPluginInstance& plugin, const Case* bad)
        {
            juce::AudioBuffer<float> scratch (2, 512), output (2, length);

            for (int i = 0, position = 0; position < length; ++i)
            {
                const auto num = std::min (blockLengths[i % (int) std::size (blockLengths)], length - position);
                runBlock (plugin, scratch, [&] (int ch, int n)
                {
                    return bad != nullptr && n >= badStart && n < badEnd ? bad->bad (ch, n) : sine (ch, n, 0.03f);
                }, position, num, &output);
                position += num;
            }

            return output;
        };

        expectSoundAndSettledAfterBadInput (cases, [&] { return openPlaying(); }, run, length, badStart, badEnd);
    }

    //==============================================================================
    // A session's threads at once: the audio thread automates every parameter the host sees with
    // random values on every block and switches the bypass on and off, a second thread automates
    // from the host's side, and the message thread applies crafted states (each of the four
    // modes, mid/side on and off) and truncated or corrupt ones. Every block stays finite and
    // bounded, and a state restored at the end reads back at once, parameter by parameter.
    TEST_F (HostBattery, AutomationFromTwoThreadsWhileStatesGoodAndBrokenArrive)
    {
        auto plugin = openPlaying (true);
        ASSERT_NE (plugin, nullptr);

        juce::MemoryBlock good;
        plugin->getStateInformation (good);

        // The plug-in's own bytes inside JUCE's host blob: the modes are not host parameters,
        // so they come in through crafted states.
        const auto component = componentBytes (good);
        const auto tree = juce::ValueTree::readFromData (component.getData(), component.getSize());
        ASSERT_TRUE (tree.isValid());

        auto hostBlob = [] (const juce::MemoryBlock& bytes) { return hostBlobOf (bytes); };
        std::vector<juce::MemoryBlock> blobs;

        // Each of the four modes, mid/side on and off, and each of the equaliser's nine filter
        // types (1..9) and an unusable one (the audio thread switches the equaliser on and off).
        for (int type = 0; type <= 9; ++type)
        {
            auto crafted = tree.createCopy();
            crafted.setProperty ("compressorMode", type % 4, nullptr);
            crafted.setProperty ("useMidSideMode", type % 2 == 1, nullptr);
            auto equaliser = crafted.getChildWithName ("AutoFilter");
            ASSERT_TRUE (equaliser.isValid());
            equaliser.setProperty ("filterType", type, nullptr);
            blobs.push_back (hostBlobOf (crafted));
        }

        juce::Random random (3333);

        for (const auto cut : { (size_t) 0, (size_t) 1, (size_t) 7, component.getSize() / 2, component.getSize() - 1 })
        {
            blobs.push_back (hostBlob (juce::MemoryBlock (component.getData(), cut)));
            blobs.push_back (juce::MemoryBlock (good.getData(), std::min (cut, good.getSize())));
        }

        for (int k = 0; k < 6; ++k)
        {
            auto flipped = component;
            for (int f = 0; f < 1 + k * 3; ++f)
                static_cast<char*> (flipped.getData())[random.nextInt ((int) flipped.getSize())] ^= (char) (1 + random.nextInt (255));

            blobs.push_back (hostBlob (flipped));

            juce::MemoryBlock garbage ((size_t) (1 + random.nextInt (4000)));
            random.fillBitsRandomly (garbage.getData(), garbage.getSize());
            blobs.push_back (k % 2 == 0 ? garbage : hostBlob (garbage));
        }

        const auto& parameters = plugin->getParameters();
        auto* bypass = plugin->getBypassParameter();
        ASSERT_NE (bypass, nullptr);

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 }, bad { 0 };

        // The lookahead stays: its latency report reaches this host from the plug-in's own message
        // thread, which JUCE's host does not allow.
        auto automatable = [] (int index) { return index != CompressorProcessor::lookaheadIndex; };

        std::thread audio ([&]
        {
            std::mt19937 rng (1);
            std::uniform_real_distribution<float> value (0.0f, 1.0f);
            juce::AudioBuffer<float> scratch (4, 512);
            const int lengths[] = { 512, 1, 0, 129, 64, 511 };

            for (int round = 0; ! stop.load() || round < 400; ++round)
            {
                for (int i = 0; i < numOwnParameters; ++i)
                    if (automatable (i))
                        parameters[i]->setValueNotifyingHost (value (rng));

                if (round % 37 == 0)
                    bypass->setValueNotifyingHost (bypass->getValue() < 0.5f ? 1.0f : 0.0f);

                const auto length = lengths[round % (int) std::size (lengths)];
                runBlock (*plugin, scratch, [&] (int ch, int n) { return sine (ch, n, 0.7f); }, 0, length, nullptr);

                juce::AudioBuffer<float> out (scratch.getArrayOfWritePointers(), 2, length);
                if (! isSound (out))
                    ++bad;

                ++blocks;
            }
        });

        std::thread host ([&]
        {
            std::mt19937 rng (2);
            std::uniform_real_distribution<float> value (0.0f, 1.0f);

            while (! stop.load())
            {
                for (int i = 0; i < numOwnParameters; ++i)
                    if (automatable (i))
                        parameters[i]->setValueNotifyingHost (value (rng));

                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

        for (int round = 0; round < 3; ++round)
        {
            for (const auto& blob : blobs)
            {
                plugin->setStateInformation (blob.getData(), (int) blob.getSize());
                juce::MemoryBlock saved;
                plugin->getStateInformation (saved);
                pumpFor (3);
            }
        }

        stop = true;
        audio.join();
        host.join();

        EXPECT_GE (blocks.load(), 400);
        EXPECT_EQ (bad.load(), 0);

        // With the threads quiet, every parameter reads back the good state right after the
        // restore returns.
        plugin->setStateInformation (good.getData(), (int) good.getSize());

        auto fresh = open();
        ASSERT_NE (fresh, nullptr);
        fresh->setStateInformation (good.getData(), (int) good.getSize());

        for (int i = 0; i < numOwnParameters; ++i)
            EXPECT_NEAR (parameters[i]->getValue(), fresh->getParameters()[i]->getValue(), 1.0e-4f) << parameters[i]->getName (100);

        plugin->releaseResources();
    }

    //==============================================================================
    // Opened and closed cold and warm, with and without playing in between; then two and eight
    // instances at once, each played from a thread of its own.
    TEST_F (HostBattery, ManyInstancesOpenCloseAndPlayOnTheirOwnThreads)
    {
        for (int round = 0; round < 4; ++round)
        {
            SCOPED_TRACE ("open and close " + juce::String (round));
            auto plugin = open();
            ASSERT_NE (plugin, nullptr);

            if (round % 2 == 1)
            {
                ASSERT_TRUE (setLayout (*plugin, juce::AudioChannelSet::stereo(), false));
                plugin->prepareToPlay (48000.0, 512);
                juce::AudioBuffer<float> scratch (4, 512);

                for (int b = 0; b < 20; ++b)
                    runBlock (*plugin, scratch, [] (int ch, int n) { return sine (ch, n, 0.5f); }, b * 512, 512);

                if (round == 3)
                    plugin->releaseResources();   // the last one closes without a release
            }
        }

        for (const auto count : { 2, 8 })
        {
            SCOPED_TRACE (juce::String (count) + " instances");
            std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;

            for (int k = 0; k < count; ++k)
            {
                plugins.push_back (open());
                ASSERT_NE (plugins.back(), nullptr);
                ASSERT_TRUE (setLayout (*plugins.back(), juce::AudioChannelSet::stereo(), k % 2 == 0));
                plugins.back()->prepareToPlay (48000.0, 256);
            }

            std::atomic<int> bad { 0 }, silent { 0 }, running { count };
            std::vector<std::thread> threads;

            for (int k = 0; k < count; ++k)
            {
                threads.emplace_back ([&, k]
                {
                    juce::AudioBuffer<float> scratch (4, 256), output (2, 256 * 300);

                    for (int b = 0; b < 300; ++b)
                    {
                        runBlock (*plugins[(size_t) k], scratch, [] (int ch, int n) { return sine (ch, n, 0.5f); }, b * 256, 256, &output);
                        std::this_thread::yield();
                    }

                    if (! isSound (output))
                        ++bad;

                    if (output.getMagnitude (256 * 250, 256 * 50) == 0.0f)
                        ++silent;

                    --running;
                });
            }

            pumpUntil ([&] { return running.load() == 0; }, 120000);

            for (auto& t : threads)
                t.join();

            EXPECT_EQ (bad.load(), 0);
            EXPECT_EQ (silent.load(), 0);

            for (auto& p : plugins)
                p->releaseResources();
        }
    }

    //==============================================================================
    // The modes, mid/side and the detector equaliser's filter type are not host parameters: they
    // reach the plug-in through its state. Each crafted state comes back from a host save as it
    // went in, parameter by parameter, and each filter type reaches the sound: a loud 100 Hz tone
    // is compressed when the type lets the detector hear it at the equaliser's 8 kHz, and
    // passes when a high pass or a band pass keeps it from the detector.
    TEST_F (HostBattery, ModesMidSideAndEveryFilterTypeComeBackFromTheirStates)
    {
        auto plugin = openPlaying();
        ASSERT_NE (plugin, nullptr);

        const auto tree = savedTree (*plugin);
        ASSERT_TRUE (tree.isValid());
        ASSERT_TRUE (tree.getChildWithName ("AutoFilter").isValid());

        struct Case { int mode; bool midSide; int filterType; };
        std::vector<Case> cases;

        // 0 is no type: read as the low pass, also after a high pass.
        for (const auto type : { 1, 2, 0, 3, 4, 5, 6, 7, 8, 9 })
            cases.push_back ({ 0, false, type });

        for (int mode = 0; mode < 4; ++mode)
            for (const auto midSide : { false, true })
                cases.push_back ({ mode, midSide, 1 + (mode * 2 + (midSide ? 1 : 0)) % 9 });

        constexpr int length = 24000;
        std::map<int, float> levelOfType;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String ("mode ") + juce::String (c.mode) + (c.midSide ? ", mid/side" : "")
                          + ", filter type " + juce::String (c.filterType));
            auto crafted = tree.createCopy();
            crafted.setProperty ("compressorMode", c.mode, nullptr);
            crafted.setProperty ("useMidSideMode", c.midSide, nullptr);
            crafted.getChildWithName ("AutoFilter").setProperty ("filterType", c.filterType, nullptr);

            // A host saving gets back what it gave, the equaliser's part included, the unusable
            // type read as the low pass once the state is applied (the marks of unsaved changes
            // aside): right after the restore returns (the plug-in's message thread may have
            // applied it meanwhile, or not yet), and as soon as the plug-in plays again. The
            // equaliser's part is applied in the compressor's own pass: nothing is waited for.
            const auto type = c.filterType == 0 ? 1 : c.filterType;
            auto expected = crafted.createCopy();
            expected.getChildWithName ("AutoFilter").setProperty ("filterType", type, nullptr);

            const auto expectSaved = [&] (const juce::ValueTree& asApplied, const juce::ValueTree& asGiven)
            {
                auto saved = savedTree (*plugin);
                withoutDirtyMarks (saved);
                EXPECT_TRUE (saved.isEquivalentTo (asApplied) || saved.isEquivalentTo (asGiven))
                    << "saved:\n" << saved.toXmlString() << "\nexpected:\n" << asApplied.toXmlString();
            };

            const auto blob = hostBlobOf (crafted);
            plugin->setStateInformation (blob.getData(), (int) blob.getSize());
            expectSaved (expected, crafted);
            ASSERT_TRUE (waitForSound (*plugin));
            expectSaved (expected, expected);

            juce::AudioBuffer<float> scratch (2, 512), output (2, length);

            for (int position = 0; position < length; position += 480)
                runBlock (*plugin, scratch, [] (int, int n) { return 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 100.0f * (float) n / 48000.0f); },
                          position, std::min (480, length - position), &output);

            EXPECT_TRUE (isSound (output));

            if (c.mode == 0 && ! c.midSide)
                levelOfType[c.filterType] = rmsDb (output, 0, length / 2, length / 2);

            expectSaved (expected, expected);
        }

        // High pass, band pass 1 and 2 keep the tone from the detector; every other type lets it
        // through (the shelves at their default "Res" of 1 are flat), and so does type 0.
        const auto heard = levelOfType[1];

        for (const auto& [type, level] : levelOfType)
        {
            SCOPED_TRACE ("filter type " + juce::String (type));

            if (type == 2 || type == 3 || type == 4)
                EXPECT_GT (level, heard + 1.0f);
            else
                EXPECT_NEAR (level, heard, 0.5f);
        }

        plugin->releaseResources();
    }

    //==============================================================================
    // The host's bypass switched on and off mid-stream, every few blocks of varying length, at
    // rest (a quiet tone at the default settings): the output is the input delayed by the
    // latency throughout, bypassed or not, so no switch is heard. A block of NaN while bypassed
    // and one of infinity while processing come out silent and leave the same signal behind
    // them within the lookahead and a block.
    TEST_F (HostBattery, BypassSwitchedMidStreamKeepsTheSignalInTime)
    {
        auto plugin = openPlaying();
        ASSERT_NE (plugin, nullptr);
        auto* bypass = plugin->getBypassParameter();
        ASSERT_NE (bypass, nullptr);

        const auto latency = plugin->getLatencySamples();
        constexpr int length = 48000;
        const int blockLengths[] = { 512, 1, 300, 0, 77, 512, 129 };
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        const auto inf = std::numeric_limits<float>::infinity();

        struct Bad { int start, end; bool bypassed; float value; };
        std::vector<Bad> bad;

        juce::AudioBuffer<float> scratch (2, 512), output (2, length);
        int bypassedBlocks = 0, blocks = 0;

        for (int i = 0, position = 0; position < length; ++i)
        {
            if (i % 5 == 0)
                bypass->setValueNotifyingHost (bypass->getValue() < 0.5f ? 1.0f : 0.0f);

            const auto bypassed = bypass->getValue() >= 0.5f;
            const auto num = std::min (blockLengths[i % (int) std::size (blockLengths)], length - position);

            // One bad block of each kind, far enough from the start and from each other.
            float value = 0.0f;
            auto badBlock = false;

            if (num > 100 && position > 8000 && bad.size() < 2 && (bad.empty() || (bad.back().bypassed != bypassed && position > bad.back().end + 4000)))
            {
                value = bypassed ? nan : inf;
                bad.push_back ({ position, position + num, bypassed, value });
                badBlock = true;
            }

            runBlock (*plugin, scratch, [&] (int ch, int n) { return badBlock ? value : sine (ch, n, 0.03f); }, position, num, &output);
            position += num;
            bypassedBlocks += bypassed ? 1 : 0;
            ++blocks;
        }

        ASSERT_EQ (bad.size(), 2u);
        EXPECT_GT (bypassedBlocks, blocks / 4);
        EXPECT_LT (bypassedBlocks, blocks * 3 / 4);
        EXPECT_TRUE (isSound (output));

        int differing = 0;

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int n = latency; n < length; ++n)
            {
                const auto source = n - latency;
                const auto nearBad = std::any_of (bad.begin(), bad.end(), [&] (const Bad& b) { return source >= b.start - 512 && source < b.end + 512; });

                if (! nearBad && std::abs (output.getSample (ch, n) - sine (ch, source, 0.03f)) > 1.0e-5f)
                    ++differing;
            }
        }

        EXPECT_EQ (differing, 0);
        bypass->setValueNotifyingHost (0.0f);
        plugin->releaseResources();
    }

    //==============================================================================
    // Hostile input on the sidechain alone, with the sidechain heard by the detector: the main
    // signal never carries it to the output, and after input the guard refuses the output is a
    // clean run's again within the lookahead and a block.
    TEST_F (HostBattery, HostileSidechainInputNeverReachesTheOutput)
    {
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        const auto inf = std::numeric_limits<float>::infinity();

        struct Case
        {
            const char* name;
            std::function<float (int channel, int sample)> bad;
            bool guarded;
        };

        juce::Random random (34);
        const Case cases[] = {
            { "white noise at +12 dBFS", [&] (int, int) { return 3.98f * (2.0f * random.nextFloat() - 1.0f); }, false },
            { "denormals", [] (int, int n) { return (n % 2 == 0 ? 1.0f : -1.0f) * 1.0e-39f; }, false },
            { "NaN", [&] (int, int) { return nan; }, true },
            { "infinity on the right", [&] (int ch, int n) { return ch == 1 ? inf : sine (ch, n, 0.05f); }, true },
            { "beyond the guard's limit", [] (int, int n) { return n % 2 == 0 ? 40.0f : -40.0f; }, true },
        };

        constexpr int length = 48000, badStart = 9600, badEnd = 14400;
        const int blockLengths[] = { 480, 1, 37, 300, 0, 512 };

        auto openWithSidechain = [&]
        {
            auto plugin = openPlaying (true);

            if (plugin != nullptr)
                plugin->getParameters()[CompressorProcessor::sidechainIndex]->setValueNotifyingHost (1.0f);

            return plugin;
        };

        auto run = [&] (juce::AudioPluginInstance& plugin, const Case* bad)
        {
            juce::AudioBuffer<float> scratch (4, 512), output (2, length);

            for (int i = 0, position = 0; position < length; ++i)
            {
                const auto num = std::min (blockLengths[i % (int) std::size (blockLengths)], length - position);
                juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), 4, num);

                for (int n = 0; n < num; ++n)
                {
                    const auto at = position + n;

                    for (int ch = 0; ch < 2; ++ch)
                    {
                        view.setSample (ch, n, sine (ch, at, 0.03f));
                        view.setSample (2 + ch, n, bad != nullptr && at >= badStart && at < badEnd ? bad->bad (ch, at) : sine (ch, at, 0.05f));
                    }
                }

                juce::MidiBuffer midi;
                plugin.processBlock (view, midi);

                for (int ch = 0; ch < 2; ++ch)
                    output.copyFrom (ch, position, view, ch, 0, num);

                position += num;
            }

            return output;
        };

        {
            auto reference = openWithSidechain();
            ASSERT_NE (reference, nullptr);
            ASSERT_EQ (reference->getTotalNumInputChannels(), 4);
        }

        expectSoundAndSettledAfterBadInput (cases, [&] { return openWithSidechain(); }, run, length, badStart, badEnd);
    }

    //==============================================================================
    // The listeners of a session while the host automates every parameter from its audio thread:
    // JUCE's VST3 wrapper's inside the bundle, the plug-in's own editor opened through the host
    // (its controls listen to their parameters and to the processor), and this host's listener
    // on the instance and its parameters, as a host's mixer strip and generic editor attach
    // them. JUCE's VST3 wrapper and host copy each bus's channel list on every block, automated
    // or not: the plain blocks measure that, and the automated ones add nothing to it. Every
    // report of a change the host hears comes on its message thread.
    TEST_F (HostBattery, ListenersAndAnOpenEditorHearAutomationWithoutAllocatingOnTheAudioThread)
    {
        if (! ScopedAllocationCounter::isAvailable())
            GTEST_SKIP() << "allocations are counted in sanitizer builds only";

        auto plugin = openPlaying (true);
        ASSERT_NE (plugin, nullptr);

        struct HostListener : public juce::AudioProcessorListener,
                              public juce::AudioProcessorParameter::Listener
        {
            void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override    { ++parameterCalls; }
            void parameterValueChanged (int, float) override                                       { ++parameterCalls; }
            void parameterGestureChanged (int, bool) override {}

            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
            {
                ++changeCalls;

                if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                    ++changeCallsOffTheMessageThread;
            }

            std::atomic<int> parameterCalls { 0 }, changeCalls { 0 }, changeCallsOffTheMessageThread { 0 };
        } listener;

        const auto& parameters = plugin->getParameters();
        plugin->addListener (&listener);

        for (auto* p : parameters)
            p->addListener (&listener);

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        pumpFor (50);

        constexpr int blocksPerRun = 150;
        int plain = -1, automated = -1;

        countAllocationsWhileMessagesFlow ([&]
        {
            std::mt19937 rng (33);
            std::uniform_real_distribution<float> value (0.0f, 1.0f);
            juce::AudioBuffer<float> scratch (4, 512);

            auto run = [&] (bool automate)
            {
                int count = 0;

                for (int round = 0; round < blocksPerRun; ++round)
                {
                    if (automate)
                        for (int i = 0; i < numOwnParameters; ++i)
                            if (i != CompressorProcessor::lookaheadIndex)
                                parameters[i]->setValueNotifyingHost (value (rng));

                    const ScopedAllocationCounter counter;
                    runBlock (*plugin, scratch, [] (int ch, int n) { return sine (ch, n, 0.5f); }, round * 512, 512);
                    count += counter.getCount();
                }

                return count;
            };

            run (true);   // the first blocks settle what JUCE sizes once
            run (false);
            plain = run (false);
            automated = run (true);
        });

        EXPECT_EQ (automated, plain);
        EXPECT_GT (listener.parameterCalls.load(), blocksPerRun);

        // What the plug-in holds back for its message thread reaches this host on its own.
        pumpFor (200);
        EXPECT_EQ (listener.changeCallsOffTheMessageThread.load(), 0) << "of " << listener.changeCalls.load();

        editor.reset();

        for (auto* p : parameters)
            p->removeListener (&listener);

        plugin->removeListener (&listener);
        plugin->releaseResources();
    }

    //==============================================================================
    // Presets arrive through program changes in the host's blocks while the audio thread
    // automates every parameter: the plug-in's message thread and load/save thread apply one
    // preset after the other under the automation. Every block stays finite and bounded; with the
    // automation stopped, the next step brings that preset's every value and routing back.
    TEST_F (HostBattery, PresetsStepInUnderAutomationFromTheAudioThread)
    {
        struct Preset { const char* name; int mode; bool midSide; int filterType; std::vector<float> values; };
        std::vector<Preset> presets { { "Default", 0, false, 1, {} }, { "P1", 1, true, 2, {} },
                                      { "P2", 2, false, 6, {} }, { "P3", 3, true, 9, {} } };

        // The presets go again afterwards: later tests in this process open the plug-in in the
        // same folders and expect it as built.
        struct PresetsFolder
        {
            ~PresetsFolder()    { path.deleteRecursively(); }
            juce::File path;
        } written { AppFolders::fromRoots (folder->getDataRoot(), folder->getConfigRoot()).presetsFolder };

        {
            // This process writes where the plug-in reads.
            AppFolders::setRootsForTesting (folder->getDataRoot(), folder->getConfigRoot());

            struct SavingCompressor : public CompressorProcessor
            {
                using InternalPlugin::meta;
            };

            for (size_t k = 0; k < presets.size(); ++k)
            {
                auto& preset = presets[k];
                SavingCompressor source;

                for (int i = 0; i < numOwnParameters; ++i)
                {
                    auto* parameter = source.getParameters()[i];
                    const auto isSwitch = parameter->isBoolean() || parameter->getNumSteps() == 2;
                    const auto value = i == CompressorProcessor::lookaheadIndex ? parameter->getValue()
                                         : isSwitch ? (float) ((k + (size_t) i) % 2) : (float) ((k + (size_t) i) % 5) / 4.0f;
                    parameter->setValueNotifyingHost (value);
                    preset.values.push_back (parameter->getValue());
                }

                source.compressorMode = (GainComputer::Mode) preset.mode;
                source.useMidSideMode = preset.midSide;
                source.detectorFilter.setFilterType (preset.filterType);

                {
                    const juce::ScopedLock sl (source.stateLock);
                    source.meta.setProperty ("name", preset.name, nullptr);
                }

                ASSERT_TRUE (source.savePresetFile()) << preset.name;
            }

            AppFolders::setRootsForTesting ({}, {});
        }

        auto plugin = openPlaying();
        ASSERT_NE (plugin, nullptr);

        const auto& parameters = plugin->getParameters();
        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 }, bad { 0 };
        int program = 10;

        std::thread audio ([&]
        {
            std::mt19937 rng (5);
            std::uniform_real_distribution<float> value (0.0f, 1.0f);
            juce::AudioBuffer<float> scratch (2, 512);
            const int lengths[] = { 512, 64, 1, 333 };

            for (int round = 0; ! stop.load() || round < 300; ++round)
            {
                for (int i = 0; i < numOwnParameters; ++i)
                    if (i != CompressorProcessor::lookaheadIndex)
                        parameters[i]->setValueNotifyingHost (value (rng));

                const auto length = lengths[round % (int) std::size (lengths)];
                juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), 2, length);

                for (int ch = 0; ch < 2; ++ch)
                    for (int n = 0; n < length; ++n)
                        view.setSample (ch, n, sine (ch, round * 512 + n, 0.7f));

                juce::MidiBuffer midi;

                if (round % 20 == 0 && length > 0)
                    midi.addEvent (juce::MidiMessage::programChange (1, ++program), 0);

                plugin->processBlock (view, midi);

                if (! isSound (view))
                    ++bad;

                ++blocks;
            }
        });

        pumpUntil ([&] { return blocks.load() >= 300; }, 120000);
        pumpFor (300);
        stop = true;
        audio.join();

        EXPECT_EQ (bad.load(), 0);

        // Quiet now, once the last step the automation sent has landed (the name stays put for
        // a second of blocks): one more step lands on the preset after the current one, whole.
        juce::AudioBuffer<float> block (2, 512);
        auto current = savedTree (*plugin)["name"].toString();

        for (auto stableSince = juce::Time::getMillisecondCounter(); juce::Time::getMillisecondCounter() - stableSince < 1000;)
        {
            block.clear();
            juce::MidiBuffer none;
            plugin->processBlock (block, none);
            pumpFor (5);

            if (const auto now = savedTree (*plugin)["name"].toString(); now != current)
            {
                current = now;
                stableSince = juce::Time::getMillisecondCounter();
            }
        }

        const auto at = std::find_if (presets.begin(), presets.end(), [&] (const Preset& p) { return current == p.name; });
        ASSERT_NE (at, presets.end()) << current;
        const auto& next = presets[(size_t) ((at - presets.begin()) + 1) % presets.size()];

        juce::MidiBuffer step;
        step.addEvent (juce::MidiMessage::programChange (1, ++program), 0);
        plugin->processBlock (block, step);

        ASSERT_TRUE (pumpUntil ([&]
        {
            block.clear();
            juce::MidiBuffer none;
            plugin->processBlock (block, none);
            return savedTree (*plugin)["name"].toString() == next.name
                && std::abs (parameters[CompressorProcessor::thresholdIndex]->getValue() - next.values[CompressorProcessor::thresholdIndex]) < 1.0e-4f;
        }, 20000)) << "still at " << savedTree (*plugin)["name"].toString() << ", waiting for " << next.name;

        SCOPED_TRACE (next.name);

        for (int i = 0; i < numOwnParameters; ++i)
            EXPECT_NEAR (parameters[i]->getValue(), next.values[(size_t) i], 1.0e-4f) << parameters[i]->getName (100);

        const auto saved = savedTree (*plugin);
        EXPECT_EQ ((int) saved["compressorMode"], next.mode);
        EXPECT_EQ ((bool) saved["useMidSideMode"], next.midSide);
        EXPECT_EQ ((int) saved.getChildWithName ("AutoFilter")["filterType"], next.filterType);

        plugin->releaseResources();
    }
}

#endif
