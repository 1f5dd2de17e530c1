// The product's VST3 bundle under what hosts do to it in the field: loaded through JUCE's VST3
// hosting in this process, as a DAW loads it, and driven through rates, block sizes, layouts,
// hostile input, automation from several threads and states good and broken. Every case asserts
// what a user would notice: no crash, every output sample finite and within the overload guard's
// limit, the lookahead reported as latency, and the clean sound back once bad input has passed.
#ifdef TW_COMPRESSOR_VST3_PATH

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <juce_audio_processors/juce_audio_processors.h>
#include "engine/CompressorProcessor.h"
#include "framework/InternalPlugin.h"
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

        /** Finite and within the limit, on every channel of the block. */
        bool isSound (const juce::AudioBuffer<float>& block)
        {
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    if (const auto x = block.getSample (ch, i); ! std::isfinite (x) || std::abs (x) > outputLimit)
                        return false;

            return true;
        }

        class EnvironmentFolder
        {
        public:
            EnvironmentFolder() : home (createUniqueTempFolder ("tw-compressor-battery-"))
            {
                set ("HOME", home);
                set ("XDG_DATA_HOME", home.getChildFile ("share"));
                set ("XDG_CONFIG_HOME", home.getChildFile ("config"));
                ::unsetenv ("DISPLAY");
            }

            ~EnvironmentFolder()    { home.deleteRecursively(); }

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
            juce::AudioBuffer<float> block (plugin->getTotalNumInputChannels(), 512);
            juce::MidiBuffer midi;

            for (int round = 0; round < 2500; ++round)
            {
                block.clear();

                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::fill (block.getWritePointer (ch), 1.0e-4f, 512);

                plugin->processBlock (block, midi);

                if (block.getMagnitude (0, 0, 512) > 0.0f)
                    return plugin;

                pumpFor (2);
            }

            ADD_FAILURE() << "the plug-in never answered with sound";
            return {};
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

        auto reference = openPlaying();
        ASSERT_NE (reference, nullptr);
        const auto clean = run (*reference, nullptr);
        ASSERT_TRUE (isSound (clean));
        ASSERT_GT (clean.getMagnitude (length / 2, length / 2), 0.01f);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            auto plugin = openPlaying();
            ASSERT_NE (plugin, nullptr);
            const auto latency = plugin->getLatencySamples();
            const auto output = run (*plugin, &c);

            EXPECT_TRUE (isSound (output));

            if (! c.guarded)
                continue;

            // The same tone up to the block the bad input starts in (the guard silences a channel
            // for a whole block), and again from a lookahead and a block after it.
            const auto before = badStart - 512, settled = badEnd + latency + 512;
            int differing = 0;

            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < length; ++n)
                    if ((n < before || n >= settled) && std::abs (output.getSample (ch, n) - clean.getSample (ch, n)) > 1.0e-5f)
                        ++differing;

            EXPECT_EQ (differing, 0);
        }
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
        juce::MemoryBlock component;

        if (auto xml = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize()))
            if (auto* child = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (child->getAllSubText());

        const auto tree = juce::ValueTree::readFromData (component.getData(), component.getSize());
        ASSERT_TRUE (tree.isValid());

        auto hostBlob = [] (const juce::MemoryBlock& bytes)
        {
            juce::XmlElement state ("VST3PluginState");
            state.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
            juce::MemoryBlock blob;
            juce::AudioProcessor::copyXmlToBinary (state, blob);
            return blob;
        };

        std::vector<juce::MemoryBlock> blobs;

        // Each of the four modes, mid/side on and off, and each of the equaliser's nine filter
        // types (the audio thread switches the equaliser on and off).
        for (int type = 0; type < 9; ++type)
        {
            auto crafted = tree.createCopy();
            crafted.setProperty ("compressorMode", type % 4, nullptr);
            crafted.setProperty ("useMidSideMode", type % 2 == 1, nullptr);
            auto equaliser = crafted.getChildWithName ("AutoFilter");
            ASSERT_TRUE (equaliser.isValid());
            equaliser.setProperty ("filterType", type, nullptr);

            juce::MemoryOutputStream out;
            crafted.writeToStream (out);
            blobs.push_back (hostBlob (out.getMemoryBlock()));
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
}

#endif
