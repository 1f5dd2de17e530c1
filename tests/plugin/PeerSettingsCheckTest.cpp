// The peer benchmarks' settings check (bench/peers/SettingsCheck): both benchmarks refuse to
// time or count a plug-in whose settings did not take effect, and they know it only from what
// the check measures on a steady tone. A compressor made here, whose curve is known exactly,
// must pass with the common settings and be refused, naming what is wrong, when it runs with
// others (a host whose settings never arrived leaves a plug-in at its own defaults).
#ifdef TW_COMPRESSOR_VST3_PATH

#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include "bench/peers/SettingsCheck.h"

namespace tw::test
{
    namespace
    {
        constexpr double rate = 48000.0;

        /** A feed-forward compressor on the RMS over one period of the check's 1 kHz tone, so that
            its detector holds still on a steady tone, with a gain that moves with 1 ms of attack
            and 10 ms of release. */
        class KnownCompressor final : public peers::PeerPlugin
        {
        public:
            KnownCompressor (float thresholdDbIn, float ratioIn)
                : PeerPlugin (rate, 256), thresholdDb (thresholdDbIn), ratio (ratioIn)
            {
            }

            juce::String getDescription() const override                       { return "known compressor"; }
            juce::String listParameters() const override                       { return {}; }
            juce::Result set (const peers::Setting&) override                  { return juce::Result::ok(); }
            juce::Result checkSetting (const peers::Setting&) const override   { return juce::Result::ok(); }
            void settle() override                                             {}
            int getLatencySamples() const override                             { return 0; }
            juce::Result startAutomation (const juce::String&) override        { return juce::Result::ok(); }
            void stopAutomation() override                                     {}

            void process (juce::AudioBuffer<float>& stereo) override
            {
                for (int i = 0; i < stereo.getNumSamples(); ++i)
                {
                    const auto square = 0.5 * (juce::square ((double) stereo.getSample (0, i)) + juce::square ((double) stereo.getSample (1, i)));
                    sum += square - window[(size_t) position];
                    window[(size_t) position] = square;
                    position = (position + 1) % (int) window.size();

                    const auto levelDb = 10.0 * std::log10 (std::max (sum / (double) window.size(), 1.0e-20));
                    const auto target = std::max (0.0, levelDb - thresholdDb) * (1.0 - 1.0 / ratio);
                    reductionDb += (target - reductionDb) * (target > reductionDb ? attack : release);

                    const auto gain = (float) juce::Decibels::decibelsToGain (-reductionDb);

                    for (int channel = 0; channel < 2; ++channel)
                        stereo.setSample (channel, i, gain * stereo.getSample (channel, i));
                }
            }

        private:
            static double coefficient (double milliseconds)   { return 1.0 - std::exp (-1000.0 / (milliseconds * rate)); }

            const double thresholdDb, ratio;
            const double attack = coefficient (1.0), release = coefficient (10.0);
            std::array<double, 48> window {};
            double sum = 0.0, reductionDb = 0.0;
            int position = 0;
        };
    }

    TEST (PeerSettingsCheck, PassesTheCommonSettingsAndRefusesOthersSayingWhich)
    {
        struct Case
        {
            const char* what;
            float thresholdDb, ratio;
            const char* fault;   // nullptr: the check passes
        };

        const Case cases[] = {
            { "-15 dB, 2:1", -15.0f, 2.0f, nullptr },
            { "no compression (the settings never arrived)", -15.0f, 1.0f, "ratio" },
            { "a 4:1 ratio", -15.0f, 4.0f, "ratio" },
            { "a threshold of -25 dB", -25.0f, 2.0f, "threshold" },
        };

        for (const auto& c : cases)
        {
            KnownCompressor plugin (c.thresholdDb, c.ratio);
            const auto measured = peers::measureCurve (plugin, rate);
            const auto result = measured.check();

            if (c.fault == nullptr)
                EXPECT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage() << "\n" << measured.describe();
            else
                EXPECT_TRUE (result.failed() && result.getErrorMessage().contains (c.fault))
                    << c.what << ": " << result.getErrorMessage() << "\n" << measured.describe();

            // Its smooth gain leaves the tone's peaks as a sine's: no shaping stage at work.
            EXPECT_TRUE (measured.checkShaping().failed()) << c.what;
        }
    }
}

#endif
