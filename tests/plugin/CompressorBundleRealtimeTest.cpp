// The built bundle on the audio thread, JUCE's VST3 wrapper included: hosted through the VST3
// interfaces themselves (the peer benchmark's direct host), no process call allocates or frees,
// at any block size, with the product's default settings or its most expensive ones, with or
// without a parameter change in every block, with the sidechain bus on or off. JUCE 7.0.5's
// wrapper copied every input bus's channel mapping in each call (cmake/juce-patches/0001).
#ifdef TW_COMPRESSOR_VST3_PATH

#include <gtest/gtest.h>
#include <cmath>
#include <stdexcept>
#include "OfflineHostRunner.h"
#include "bench/peers/Contestants.h"
#include "bench/peers/Vst3PeerPlugin.h"
#include "support/AllocationCounter.h"
#include "support/PrivateHomeSuite.h"

namespace tw::test
{
    namespace
    {
        constexpr double sampleRate = 48000.0;
        constexpr int callsPerRun = 2000;

        struct RealtimeCase
        {
            const char* contestantId;
            int blockSize;
            bool sidechain;
        };

        std::ostream& operator<< (std::ostream& stream, const RealtimeCase& c)
        {
            return stream << c.contestantId << ", block " << c.blockSize << ", sidechain " << (c.sidechain ? "on" : "off");
        }

        class CompressorBundleRealtimeTest : public PrivateHomeSuite<::testing::TestWithParam<RealtimeCase>> {};

        const peers::Contestant& findContestant (const std::vector<peers::Contestant>& contestants, const char* id)
        {
            for (const auto& contestant : contestants)
                if (contestant.id == id)
                    return contestant;

            throw std::runtime_error (std::string ("no contestant ") + id);
        }
    }

    TEST_P (CompressorBundleRealtimeTest, NoProcessCallAllocatesOrFrees)
    {
        if (! ScopedAllocationCounter::isAvailable())
            GTEST_SKIP() << "this build counts no allocations";

        const auto& c = GetParam();
        const auto contestants = peers::createContestants (false);
        const auto& contestant = findContestant (contestants, c.contestantId);

        juce::String error;
        auto plugin = peers::Vst3PeerPlugin::load (getCompressorBundle(), sampleRate, c.blockSize, error,
                                                   c.sidechain ? peers::Vst3PeerPlugin::InputBuses::all
                                                               : peers::Vst3PeerPlugin::InputBuses::first);
        ASSERT_NE (plugin, nullptr) << error;

        const auto setUp = peers::applyContestant (*plugin, contestant);
        ASSERT_TRUE (setUp.wasOk()) << setUp.getErrorMessage();

        struct Run
        {
            const char* name;
            bool automated;
            ScopedAllocationCounter::Tally counted;
        };

        Run runs[] = { { "no parameter changes", false, {} }, { "one parameter change per block", true, {} } };
        juce::AudioBuffer<float> block (2, c.blockSize);
        double phase = 0.0;

        for (auto& run : runs)
        {
            if (run.automated)
            {
                ASSERT_TRUE (plugin->startAutomation (contestant.automated).wasOk());
            }

            // A tone loud enough to be compressed, on its own thread as a host's audio thread.
            countAllocationsWhileMessagesFlow ([&]
            {
                // A thread's first call into the bundle makes the C library allocate the bundle's
                // thread-local block for that thread (once per thread, as on a host's audio
                // thread), so the count starts with the second call.
                plugin->process (block);
                const ScopedAllocationCounter counter;

                for (int call = 0; call < callsPerRun; ++call)
                {
                    for (int i = 0; i < c.blockSize; ++i, phase += 0.06)
                        for (int channel = 0; channel < 2; ++channel)
                            block.setSample (channel, i, 0.5f * (float) std::sin (phase));

                    plugin->process (block);
                }

                run.counted = { counter.getCount(), counter.getFrees() };
            });
        }

        plugin->stopAutomation();

        for (const auto& run : runs)
        {
            EXPECT_EQ (run.counted.allocations, 0) << run.name << " over " << callsPerRun << " calls";
            EXPECT_EQ (run.counted.frees, 0) << run.name << " over " << callsPerRun << " calls";
        }

        // The calls did process: the tone comes out, shaped, not silenced.
        EXPECT_GT (block.getMagnitude (0, c.blockSize), 0.01f);
    }

    INSTANTIATE_TEST_SUITE_P (SettingsBlocksAndBuses, CompressorBundleRealtimeTest,
                              ::testing::Values (RealtimeCase { peers::productDefaultId, 32, false },
                                                 RealtimeCase { peers::productDefaultId, 32, true },
                                                 RealtimeCase { peers::productDefaultId, 512, false },
                                                 RealtimeCase { peers::productDefaultId, 512, true },
                                                 RealtimeCase { peers::productWorstCaseId, 32, false },
                                                 RealtimeCase { peers::productWorstCaseId, 32, true },
                                                 RealtimeCase { peers::productWorstCaseId, 512, false },
                                                 RealtimeCase { peers::productWorstCaseId, 512, true }),
                              [] (const auto& testCase)
                              {
                                  return juce::String (testCase.param.contestantId).removeCharacters ("-").toStdString()
                                         + "_Block" + std::to_string (testCase.param.blockSize)
                                         + (testCase.param.sidechain ? "_SidechainOn" : "_SidechainOff");
                              });
}

#endif
