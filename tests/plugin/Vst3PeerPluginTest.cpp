// The peer benchmark's direct VST3 host (bench/peers/Vst3PeerPlugin): the product's bundle
// through the VST3 interfaces alone must sound exactly as it does through JUCE's hosting, hear
// a parameter change that comes only in a block's IParameterChanges, and refuse a bundle that is
// missing or broken with a message that says why.
#ifdef TW_COMPRESSOR_VST3_PATH

#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include "OfflineHostRunner.h"
#include "bench/peers/JucePeerPlugin.h"
#include "bench/peers/Vst3PeerPlugin.h"
#include "support/ScopedEnvironment.h"
#include "support/SignalMeasure.h"
#include "support/TempDataRoots.h"

namespace tw::test
{
    namespace
    {
        constexpr double sampleRate = 48000.0;

        /** One second of a 1 kHz tone, then one of a 120 Hz tone 20 dB louder (well above the
            threshold), on both channels with the right one half as loud. */
        juce::AudioBuffer<float> createTones()
        {
            const auto length = (int) sampleRate;
            juce::AudioBuffer<float> tones (2, 2 * length);

            for (int i = 0; i < tones.getNumSamples(); ++i)
            {
                const auto quiet = i < length;
                const auto sample = (quiet ? 0.05f : 0.5f)
                                    * (float) std::sin (juce::MathConstants<double>::twoPi * (quiet ? 1000.0 : 120.0) * i / sampleRate);
                tones.setSample (0, i, sample);
                tones.setSample (1, i, 0.5f * sample);
            }

            return tones;
        }

        class Vst3PeerPluginTest : public ::testing::Test
        {
        protected:
            static void SetUpTestSuite()
            {
                home = createUniqueTempFolder ("tw-direct-host-");
                environment = ScopedEnvironment::forPrivateHome (home);
            }

            static void TearDownTestSuite()
            {
                environment.reset();
                home.deleteRecursively();
            }

            static std::unique_ptr<peers::Vst3PeerPlugin> loadDirect (int blockSize)
            {
                juce::String error;
                auto plugin = peers::Vst3PeerPlugin::load (getCompressorBundle(), sampleRate, blockSize, error);
                EXPECT_NE (plugin, nullptr) << error;
                return plugin;
            }

            static inline juce::File home;
            static inline std::unique_ptr<ScopedEnvironment> environment;
        };

        /** The parameters set through each host before rendering. */
        struct RenderCase
        {
            const char* name;
            int blockSize;
            std::vector<peers::Setting> settings;
        };

        std::ostream& operator<< (std::ostream& stream, const RenderCase& c)   { return stream << c.name; }

        class Vst3PeerPluginRenderTest : public Vst3PeerPluginTest, public ::testing::WithParamInterface<RenderCase> {};
    }

    TEST_P (Vst3PeerPluginRenderTest, RendersBitForBitWhatJuceHostingRenders)
    {
        const auto& c = GetParam();

        auto direct = loadDirect (c.blockSize);
        ASSERT_NE (direct, nullptr);

        juce::String error;
        auto juceHosted = peers::JucePeerPlugin::load (getCompressorBundle(), sampleRate, c.blockSize, error);
        ASSERT_NE (juceHosted, nullptr) << error;

        for (auto* plugin : std::initializer_list<peers::PeerPlugin*> { direct.get(), juceHosted.get() })
        {
            for (const auto& setting : c.settings)
                ASSERT_TRUE (plugin->set (setting).wasOk()) << setting.describe();

            plugin->settle();

            for (const auto& setting : c.settings)
                EXPECT_TRUE (plugin->checkSetting (setting).wasOk()) << plugin->checkSetting (setting).getErrorMessage();
        }

        ASSERT_EQ (direct->getLatencySamples(), juceHosted->getLatencySamples());

        const auto input = createTones();
        const auto expected = juceHosted->render (input);
        const auto actual = direct->render (input);

        // The compressor works on the loud part: a render that passed the input through would
        // not show that the two hosts agree on anything.
        const auto half = input.getNumSamples() / 2;
        ASSERT_GT (rmsDb (input, 0, half, half) - rmsDb (expected, 0, half, half), 1.0f);

        for (int channel = 0; channel < 2; ++channel)
        {
            int firstDifference = -1;

            for (int i = 0; i < input.getNumSamples() && firstDifference < 0; ++i)
                if (std::memcmp (actual.getReadPointer (channel) + i, expected.getReadPointer (channel) + i, sizeof (float)) != 0)
                    firstDifference = i;

            EXPECT_EQ (firstDifference, -1) << "channel " << channel << ": " << actual.getSample (channel, std::max (0, firstDifference))
                                            << " against " << expected.getSample (channel, std::max (0, firstDifference));
        }
    }

    INSTANTIATE_TEST_SUITE_P (Settings, Vst3PeerPluginRenderTest,
                              ::testing::Values (RenderCase { "Defaults_Block64", 64, {} },
                                                 // No lookahead: its new latency makes the plug-in ask
                                                 // JUCE's host for a restart from the plug-in's own
                                                 // message thread, which JUCE's host asserts against.
                                                 RenderCase { "Feedback_AutoRelease_Block512", 512,
                                                              { { "Threshold", "-30" }, { "Ratio", "4" }, { "Feedback", "1" },
                                                                { "AutoRelease", "1" }, { "Post", "3" } } }),
                              [] (const auto& testCase) { return std::string (testCase.param.name); });

    TEST_F (Vst3PeerPluginTest, AParameterChangeInTheBlocksParameterChangesReachesTheParameter)
    {
        constexpr int blockSize = 256;
        auto plugin = loadDirect (blockSize);
        ASSERT_NE (plugin, nullptr);

        // A tone far below the threshold, so that only the output gain changes its level.
        juce::AudioBuffer<float> block (2, blockSize);

        const auto processTone = [&]
        {
            for (int i = 0; i < blockSize; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    block.setSample (channel, i, 0.01f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / sampleRate));

            plugin->process (block);
            return rmsDb (block, 0, 0, blockSize);
        };

        for (int i = 0; i < 20; ++i)
            processTone();

        const auto before = processTone();
        const peers::Setting post { "Post", "6" };
        ASSERT_TRUE (plugin->sendWithNextBlock (post).wasOk());

        // The gain glides to its new value over about half a second, starting in the block
        // that carries the change.
        EXPECT_GT (processTone() - before, 0.01f);

        for (int i = 0; i < 120; ++i)
            processTone();

        EXPECT_NEAR (processTone() - before, 6.0f, 0.05f);

        const peers::Setting unknown { "No Such Parameter", "1" };
        EXPECT_TRUE (plugin->sendWithNextBlock (unknown).getErrorMessage().contains ("Threshold"));
    }

    /** Sixty blocks of 64 of the tones' loud part (the compressor works) through two instances of
        the bundle, the hosted one and the reference. Block 20 goes to `departingBlock`, which
        processes it through both and says whether their outputs must agree in it; in every other
        block the two are given the same input the usual way, and agree bit for bit. */
    static void renderBesideReference (peers::Vst3PeerPlugin::InputBuses buses,
                                       const std::function<bool (peers::Vst3PeerPlugin& hosted, juce::AudioBuffer<float>& hostedBlock,
                                                                 peers::Vst3PeerPlugin& reference, juce::AudioBuffer<float>& referenceBlock)>& departingBlock)
    {
        constexpr int blockSize = 64;
        constexpr int departingIndex = 20;

        juce::String error;
        auto hosted = peers::Vst3PeerPlugin::load (getCompressorBundle(), sampleRate, blockSize, error, buses);
        auto reference = peers::Vst3PeerPlugin::load (getCompressorBundle(), sampleRate, blockSize, error, buses);
        ASSERT_NE (hosted, nullptr) << error;
        ASSERT_NE (reference, nullptr) << error;

        const auto input = createTones();
        const auto start = input.getNumSamples() / 2;
        juce::AudioBuffer<float> hostedBlock (2, blockSize), referenceBlock (2, blockSize);
        float loudestOutput = 0.0f;

        for (int block = 0; block < 60; ++block)
        {
            for (int channel = 0; channel < 2; ++channel)
            {
                hostedBlock.copyFrom (channel, 0, input, channel, start + block * blockSize, blockSize);
                referenceBlock.copyFrom (channel, 0, input, channel, start + block * blockSize, blockSize);
            }

            auto mustAgree = true;

            if (block == departingIndex)
            {
                mustAgree = departingBlock (*hosted, hostedBlock, *reference, referenceBlock);
            }
            else
            {
                hosted->process (hostedBlock);
                reference->process (referenceBlock);
            }

            loudestOutput = std::max (loudestOutput, referenceBlock.getMagnitude (0, blockSize));

            for (int channel = 0; channel < 2 && mustAgree; ++channel)
                ASSERT_EQ (std::memcmp (hostedBlock.getReadPointer (channel), referenceBlock.getReadPointer (channel),
                                        sizeof (float) * (size_t) blockSize), 0)
                    << "block " << block << ", channel " << channel;
        }

        EXPECT_GT (loudestOutput, 0.1f);
    }

    /** A block a host hands over in a way JUCE's wrapper does not take: it gives the processor
        silence in place of every input. */
    struct UnusableBlockCase
    {
        const char* name;
        peers::Vst3PeerPlugin::BlockBuffers buffers;
    };

    std::ostream& operator<< (std::ostream& stream, const UnusableBlockCase& c)   { return stream << c.name; }

    class Vst3UnusableBlockTest : public Vst3PeerPluginTest, public ::testing::WithParamInterface<UnusableBlockCase> {};

    // JUCE's wrapper works out once how it maps the host's buffers, and checks each block
    // against that: one block that departs from it (and the blocks after it, which do not) must
    // reach the processor as they did when the wrapper worked it out in every block. The same
    // plug-in given silence in that block is the reference, bit for bit in every block.
    TEST_P (Vst3UnusableBlockTest, TheProcessorHearsSilenceInThatBlockAndTheHostsSignalAfterIt)
    {
       #if JUCE_DEBUG
        GTEST_SKIP() << "JUCE's wrapper asserts on such a block in a Debug build";
       #endif

        renderBesideReference (peers::Vst3PeerPlugin::InputBuses::all,
                               [&] (auto& hosted, auto& hostedBlock, auto& reference, auto& referenceBlock)
                               {
                                   hosted.process (hostedBlock, GetParam().buffers);
                                   referenceBlock.clear();
                                   reference.process (referenceBlock);
                                   return true;
                               });
    }

    INSTANTIATE_TEST_SUITE_P (Buffers, Vst3UnusableBlockTest,
                              ::testing::Values (UnusableBlockCase { "NullMainInputChannel", { .nullInputBus = 0, .nullInputChannel = 1 } },
                                                 UnusableBlockCase { "NullSidechainChannel", { .nullInputBus = 1, .nullInputChannel = 0 } },
                                                 UnusableBlockCase { "MonoMainInput", { .mainInputChannels = 1 } },
                                                 UnusableBlockCase { "NoSidechainBus", { .numInputBuses = 1 } },
                                                 UnusableBlockCase { "NoInputBuses", { .numInputBuses = 0 } }),
                              [] (const auto& testCase) { return std::string (testCase.param.name); });

    /** A block whose inputs JUCE's wrapper takes and whose outputs it does not: the processor
        hears the host's signal, and the wrapper clears the outputs it can reach and writes nothing
        else. */
    struct UnusableOutputCase
    {
        const char* name;
        peers::Vst3PeerPlugin::BlockBuffers buffers;
        std::array<float, 2> expectedOutput;   ///< each main output channel's every sample in that block
    };

    std::ostream& operator<< (std::ostream& stream, const UnusableOutputCase& c)   { return stream << c.name; }

    class Vst3UnusableOutputTest : public Vst3PeerPluginTest, public ::testing::WithParamInterface<UnusableOutputCase> {};

    // The wrapper checks the host's outputs before processing: a block whose outputs depart
    // from the arrangement must not be written as if they matched, and must not cost the
    // processor the block's input (the blocks after it sound as if the host had taken the output).
    TEST_P (Vst3UnusableOutputTest, TheOutputsAreLeftAsJuceLeavesThemAndTheProcessorHeardTheBlock)
    {
       #if JUCE_DEBUG
        GTEST_SKIP() << "JUCE's wrapper asserts on such a block in a Debug build";
       #endif

        const auto& c = GetParam();

        renderBesideReference (peers::Vst3PeerPlugin::InputBuses::first,
                               [&] (auto& hosted, auto& hostedBlock, auto& reference, auto& referenceBlock)
                               {
                                   hosted.process (hostedBlock, c.buffers);
                                   reference.process (referenceBlock);

                                   for (int channel = 0; channel < 2; ++channel)
                                       for (int i = 0; i < hostedBlock.getNumSamples(); ++i)
                                           EXPECT_EQ (hostedBlock.getSample (channel, i), c.expectedOutput[(size_t) channel])
                                               << "channel " << channel << ", sample " << i;

                                   return false;
                               });
    }

    // The host fills its outputs with 0.5 before the call: an output the wrapper clears reads 0,
    // one it cannot reach keeps 0.5.
    INSTANTIATE_TEST_SUITE_P (Buffers, Vst3UnusableOutputTest,
                              ::testing::Values (UnusableOutputCase { "NullMainOutputChannel", { .nullOutputChannel = 1, .outputBefore = 0.5f }, { 0.0f, 0.5f } },
                                                 UnusableOutputCase { "NoOutputBuses", { .numOutputBuses = 0, .outputBefore = 0.5f }, { 0.5f, 0.5f } }),
                              [] (const auto& testCase) { return std::string (testCase.param.name); });

    // Buses the host switches off and on between blocks: an input switched off is heard as
    // silence whatever its buffers hold, an output switched off is left as the host filled it,
    // and once switched on again each carries the signal again.
    TEST_F (Vst3PeerPluginTest, BusesSwitchedOffAndOnAreSilencedAndHeardAgain)
    {
        constexpr int blockSize = 64;
        juce::String error;
        auto plugin = peers::Vst3PeerPlugin::load (getCompressorBundle(), sampleRate, blockSize, error, peers::Vst3PeerPlugin::InputBuses::all);
        ASSERT_NE (plugin, nullptr) << error;

        // The detector listens to the sidechain: a loud one pulls the quiet main signal down,
        // which alone stays below the threshold.
        ASSERT_TRUE (plugin->set ({ "Sidechain", "Sidechain (3 & 4)" }).wasOk());
        ASSERT_TRUE (plugin->set ({ "Threshold", "-15" }).wasOk());
        plugin->settle();

        const auto tones = createTones();
        juce::AudioBuffer<float> quiet (2, blockSize), loud (2, blockSize);

        for (int channel = 0; channel < 2; ++channel)
        {
            quiet.copyFrom (channel, 0, tones, channel, 0, blockSize);
            loud.copyFrom (channel, 0, tones, channel, tones.getNumSamples() / 2, blockSize);
        }

        // The output's level in dB after enough blocks for the gain to settle.
        const auto outputLevel = [&] (peers::Vst3PeerPlugin::BlockBuffers buffers)
        {
            buffers.sidechain = &loud;
            juce::AudioBuffer<float> block (2, blockSize);

            for (int i = 0; i < 100; ++i)
            {
                block.makeCopyOf (quiet);
                plugin->process (block, buffers);
            }

            return juce::Decibels::gainToDecibels (block.getMagnitude (0, blockSize), -200.0f);
        };

        const auto inputLevel = juce::Decibels::gainToDecibels (quiet.getMagnitude (0, blockSize));
        const auto ducked = outputLevel ({});
        ASSERT_LT (ducked, inputLevel - 2.0f) << "the sidechain does not reach the detector";

        // Switched off, the sidechain leaves the processor's layout: the detector hears the main signal.
        ASSERT_TRUE (plugin->setBusActive (true, 1, false).wasOk());
        EXPECT_NEAR (outputLevel ({}), inputLevel, 0.1f) << "the sidechain switched off still reaches the detector";

        ASSERT_TRUE (plugin->setBusActive (true, 1, true).wasOk());
        EXPECT_NEAR (outputLevel ({}), ducked, 0.1f) << "the sidechain switched on again does not reach the detector";

        // The main buses cannot leave the processor's layout: the wrapper silences or skips them.
        ASSERT_TRUE (plugin->setBusActive (true, 0, false).wasOk());
        EXPECT_LT (outputLevel ({}), -120.0f) << "the main input switched off still reaches the processor";

        ASSERT_TRUE (plugin->setBusActive (true, 0, true).wasOk());
        EXPECT_NEAR (outputLevel ({}), ducked, 0.1f) << "the main input switched on again does not reach the processor";

        ASSERT_TRUE (plugin->setBusActive (false, 0, false).wasOk());
        EXPECT_EQ (outputLevel ({ .outputBefore = 0.5f }), juce::Decibels::gainToDecibels (0.5f))
            << "the wrapper writes to an output switched off";

        ASSERT_TRUE (plugin->setBusActive (false, 0, true).wasOk());
        EXPECT_NEAR (outputLevel ({ .outputBefore = 0.5f }), ducked, 0.1f) << "the output switched on again is not written";
    }

    TEST_F (Vst3PeerPluginTest, AMissingOrBrokenBundleIsRefusedWithItsReason)
    {
        const auto folder = createUniqueTempFolder ("tw-broken-bundles-");
        const auto library = [] (const juce::File& bundle)
        {
            return bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        };

        struct BrokenCase
        {
            const char* name;
            std::function<juce::File()> make;
            const char* reason;
        };

        const BrokenCase cases[] = {
            { "missing", [&] { return folder.getChildFile ("Missing.vst3"); }, "no VST3 bundle at" },
            { "no library", [&]
              {
                  const auto bundle = folder.getChildFile ("Empty.vst3");
                  bundle.getChildFile ("Contents/x86_64-linux").createDirectory();
                  return bundle;
              }, "holds no library" },
            { "not a library", [&]
              {
                  const auto bundle = folder.getChildFile ("Garbage.vst3");
                  library (bundle).getParentDirectory().createDirectory();
                  library (bundle).replaceWithText ("not an ELF file");
                  return bundle;
              }, "cannot load" },
            { "a library but no plug-in", [&]
              {
                  const auto bundle = folder.getChildFile ("NoFactory.vst3");
                  library (bundle).getParentDirectory().createDirectory();
                  // Any shared library that is no VST3 module: zlib's is on every machine.
                  juce::File ("/lib/x86_64-linux-gnu/libz.so.1").copyFileTo (library (bundle));
                  return bundle;
              }, "no GetPluginFactory" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            juce::String error;
            EXPECT_EQ (peers::Vst3PeerPlugin::load (c.make(), sampleRate, 64, error), nullptr);
            EXPECT_TRUE (error.contains (c.reason)) << error;
        }

        folder.deleteRecursively();
    }
}

#endif
