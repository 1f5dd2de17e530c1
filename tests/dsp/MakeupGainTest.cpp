#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>
#include "dsp/MakeupGain.h"

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;   // 10 ms

    float dbToGain (float db)       { return std::pow (10.0f, db / 20.0f); }
    float gainToDb (float gain)     { return 20.0f * std::log10 (gain); }

    /** The make-up stage on its own: a reference (what the level should be) and an output that
        the compressor took down by reductionDb (t), both a 997 Hz sine of peak `level (t)`. */
    class MakeupGainTest : public ::testing::Test
    {
    protected:
        void SetUp() override   { makeup.prepare (rate); }

        /** Runs seconds of signal and returns the gain that make-up applied at each sample. */
        std::vector<float> run (double seconds, const std::function<float (double)>& level,
                                const std::function<float (double)>& reductionDb)
        {
            std::vector<float> gains;
            const auto total = (int) (seconds * rate);

            for (int start = 0; start < total; start += blockSize)
            {
                juce::AudioBuffer<float> reference (2, blockSize), audio (2, blockSize), unity (2, blockSize);

                for (int i = 0; i < blockSize; ++i)
                {
                    const auto t = time + (double) i / rate;
                    const auto x = level (t) * (float) std::sin (juce::MathConstants<double>::twoPi * 997.0 * t);

                    for (int ch = 0; ch < 2; ++ch)
                    {
                        reference.setSample (ch, i, x);
                        audio.setSample (ch, i, x * dbToGain (-reductionDb (t)));
                    }
                }

                const auto before = audio;
                makeup.process (audio, reference);

                for (int i = 0; i < blockSize; ++i)
                    gains.push_back (std::abs (before.getSample (0, i)) > 1.0e-6f ? audio.getSample (0, i) / before.getSample (0, i)
                                                                                  : std::numeric_limits<float>::quiet_NaN());

                time += (double) blockSize / rate;
            }

            return gains;
        }

        static float lastGainDb (const std::vector<float>& gains)
        {
            for (auto it = gains.rbegin(); it != gains.rend(); ++it)
                if (std::isfinite (*it))
                    return gainToDb (*it);

            return std::numeric_limits<float>::quiet_NaN();
        }

        /** The gain at a moment, in dB; the next sample with a gain where the sine crosses 0. */
        static float gainDbAt (const std::vector<float>& gains, double seconds)
        {
            for (auto i = (size_t) (seconds * rate); i < gains.size(); ++i)
                if (std::isfinite (gains[i]))
                    return gainToDb (gains[i]);

            return std::numeric_limits<float>::quiet_NaN();
        }

        static float largestGainDb (const std::vector<float>& gains, double fromSeconds, double toSeconds)
        {
            auto largest = -1000.0f;

            for (auto i = (size_t) (fromSeconds * rate); i < (size_t) (toSeconds * rate) && i < gains.size(); ++i)
                if (std::isfinite (gains[i]))
                    largest = std::max (largest, gainToDb (gains[i]));

            return largest;
        }

        static std::function<float (double)> constant (float value)    { return [value] (double) { return value; }; }

        MakeupGain makeup;
        double time = 0.0;
    };
}

//==============================================================================
// Automatic make-up gives back what the compressor took, up to +24 dB, and nothing more; in the
// upward modes the compressor adds level and make-up takes it away again.
TEST_F (MakeupGainTest, SettlesAtTheLevelOfItsReference)
{
    for (const auto [reductionDb, expectedDb] : { std::pair { 6.0f, 6.0f }, std::pair { 18.0f, 18.0f },
                                                  std::pair { 40.0f, 24.0f }, std::pair { -9.0f, -9.0f } })
    {
        SCOPED_TRACE (reductionDb);
        makeup.prepare (rate);
        makeup.setAutomatic (true);
        makeup.reset();

        const auto gains = run (3.0, constant (0.5f), constant (reductionDb));
        EXPECT_NEAR (lastGainDb (gains), expectedDb, 0.02f);
    }
}

// An onset after a quiet passage that make-up had raised: the loud passage outweighs the quiet
// one at once, so the gain that lifted the quiet passage is gone when the loud one arrives,
// instead of lifting it too (a downward expander opening, say).
TEST_F (MakeupGainTest, FallsAtOnceWhenALoudPassageNeedsLess)
{
    makeup.setAutomatic (true);
    makeup.reset();

    const auto quietUntil = 2.0;
    const auto level = [=] (double t) { return t < quietUntil ? 0.001f : 0.5f; };
    const auto reduction = [=] (double t) { return t < quietUntil ? 24.0f : 0.0f; };
    const auto gains = run (2.5, level, reduction);

    ASSERT_NEAR (gainDbAt (gains, 1.9), 24.0f, 0.05f) << "the quiet passage was raised";
    EXPECT_LT (largestGainDb (gains, quietUntil + 0.002, 2.5), 0.5f) << "and the loud one is not";
    EXPECT_NEAR (lastGainDb (gains), 0.0f, 0.02f);
}

// After a quiet passage, what it needed says nothing about the loud one that follows: the
// averages start again at the onset, and the gain is what the loud passage needs within
// milliseconds, upwards as quickly as downwards. Before, the gain that took 20 dB off a passage
// an upward compressor had lifted held the onset down for most of a second (it rose at 24 dB a
// second), and one that made up for a compressor's work on the onset came in as slowly.
TEST_F (MakeupGainTest, FollowsAnOnsetAtOnceEitherWay)
{
    struct Case { float quietDb, loudDb; };

    for (const auto c : { Case { 24.0f, 0.0f }, Case { -20.0f, 0.0f }, Case { 0.0f, 12.0f }, Case { -20.0f, 12.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.quietDb << " dB, then " << c.loudDb << " dB");
        makeup.setAutomatic (true);
        makeup.reset();
        time = 0.0;

        const auto quietUntil = 2.0;
        const auto level = [=] (double t) { return t < quietUntil ? 0.001f : 0.5f; };
        const auto reduction = [=] (double t) { return t < quietUntil ? c.quietDb : c.loudDb; };
        const auto gains = run (2.5, level, reduction);

        ASSERT_NEAR (gainDbAt (gains, 1.99), c.quietDb, 0.05f) << "the quiet passage was made up for";
        EXPECT_NEAR (gainDbAt (gains, quietUntil + 0.002), c.loudDb, 0.1f);
        EXPECT_LT (largestGainDb (gains, quietUntil + 0.002, 2.5), c.loudDb + 0.1f);
        EXPECT_NEAR (lastGainDb (gains), c.loudDb, 0.02f);
    }
}

// Without an onset (a passage 10 dB louder, that the compressor takes 12 dB off, long after the
// sound began), the gain rises along one ramp of at most 24 dB a second, never restarting it,
// rather than jumping.
TEST_F (MakeupGainTest, RisesAlongARampOfLimitedSlope)
{
    makeup.setAutomatic (true);
    makeup.reset();

    constexpr double louder = 5.0;
    const auto level = [] (double t) { return t < louder ? 0.15f : 0.5f; };
    const auto reduction = [] (double t) { return t < louder ? 0.0f : 12.0f; };
    const auto gains = run (louder + 3.0, level, reduction);

    // At 24 dB a second: in a straight line in dB, while the target runs ahead of it.
    for (const auto [t, expectedDb] : { std::pair { 0.0625, 1.5f }, std::pair { 0.125, 3.0f }, std::pair { 0.25, 6.0f } })
        EXPECT_NEAR (gainDbAt (gains, louder + t), expectedDb, 0.1f) << t;

    EXPECT_NEAR (lastGainDb (gains), 12.0f, 0.05f);
}

// Silence says nothing about the level to restore: the gain holds through it.
TEST_F (MakeupGainTest, HoldsThroughSilence)
{
    makeup.setAutomatic (true);
    makeup.reset();

    const auto level = [] (double t) { return t < 2.0 || t >= 4.0 ? 0.5f : 0.0f; };
    const auto gains = run (4.2, level, constant (6.0f));

    EXPECT_NEAR (gainDbAt (gains, 1.99), 6.0f, 0.02f);
    EXPECT_NEAR (gainDbAt (gains, 4.0), 6.0f, 0.02f);
}

// Manual gain ramps linearly over half a second; switching between manual and automatic
// crossfades over half a second; neither ever steps.
TEST_F (MakeupGainTest, ManualChangesAndSwitchingRampWithoutSteps)
{
    const auto reduction = constant (12.0f);   // what automatic make-up would give back
    makeup.setManualGain (1.0f);
    makeup.reset();

    auto gains = run (1.0, constant (0.5f), reduction);
    ASSERT_NEAR (lastGainDb (gains), 0.0f, 1.0e-4f);

    makeup.setManualGain (2.0f);
    gains = run (1.0, constant (0.5f), reduction);
    EXPECT_NEAR (gainDbAt (gains, 0.25), gainToDb (1.5f), 0.01f) << "halfway";
    EXPECT_NEAR (gainDbAt (gains, 0.75), gainToDb (2.0f), 1.0e-3f);

    makeup.setAutomatic (true);
    gains = run (1.0, constant (0.5f), reduction);
    EXPECT_NEAR (gainDbAt (gains, 0.25), gainToDb (0.5f * (2.0f + dbToGain (12.0f))), 0.02f) << "halfway";
    EXPECT_NEAR (lastGainDb (gains), 12.0f, 0.02f);

    for (size_t i = 1; i < gains.size(); ++i)
        if (std::isfinite (gains[i]) && std::isfinite (gains[i - 1]))
            ASSERT_LT (std::abs (gains[i] - gains[i - 1]), 1.0e-3f) << i;
}

// After prepare or reset the manual gain and the switch are at their settings at once.
TEST_F (MakeupGainTest, FirstBlockAfterPrepareOrResetIsAtItsGain)
{
    makeup.setManualGain (2.0f);
    makeup.prepare (rate);
    EXPECT_NEAR (gainDbAt (run (0.01, constant (0.5f), constant (0.0f)), 0.0), gainToDb (2.0f), 1.0e-4f);

    makeup.setManualGain (4.0f);
    makeup.reset();
    EXPECT_NEAR (gainDbAt (run (0.01, constant (0.5f), constant (0.0f)), 0.0), gainToDb (4.0f), 1.0e-4f);
}

// Levels that are no numbers leave the gain finite, and forgetting them starts afresh.
TEST_F (MakeupGainTest, BrokenLevelsLeaveTheGainUsable)
{
    makeup.setAutomatic (true);
    makeup.reset();
    run (1.0, constant (0.5f), constant (6.0f));

    juce::AudioBuffer<float> reference (2, blockSize), audio (2, blockSize);
    reference.clear();
    audio.clear();
    reference.setSample (0, 10, std::numeric_limits<float>::infinity());
    audio.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    makeup.process (audio, reference);

    EXPECT_TRUE (std::isfinite (makeup.getAutomaticGain (0)));

    makeup.clearLevels();
    EXPECT_NEAR (lastGainDb (run (1.0, constant (0.5f), constant (6.0f))), 6.0f, 0.02f);
}

TEST_F (MakeupGainTest, AutomaticGainIsTheSampleBySampleRecursionAtAnyBlockLength)
{
    // The stage works a block in spans, some steps a vector at a time and one span's gain beside
    // the next span's averages: the result must be exactly what one loop over the samples gives,
    // whatever the block length and wherever the spans end. The signal steps down and up, so the
    // gain falls at once, rises along its ramp, holds through a silent stretch and follows the
    // onsets after it.
    const auto a = (float) (1.0 - std::exp (-1.0 / (MakeupGain::averageSeconds * rate)));
    const auto rise = (float) std::pow (10.0, MakeupGain::riseDbPerSecond / 20.0 / rate);
    const auto recentCoefficient = (float) (1.0 - std::exp (-1.0 / (MakeupGain::onsetSeconds * rate)));
    const auto onsetRatio = juce::Decibels::decibelsToGain (2.0f * MakeupGain::onsetRatioDb);
    constexpr int total = 9000;

    const auto input = [] (int channel, int i)
    {
        const auto level = i < 3000 ? 0.5f : i < 4000 ? 0.0f : i < 6500 ? 0.05f : 0.8f;
        return level * (float) std::sin (0.031 * i + channel);
    };
    const auto reduction = [] (int channel, int i) { return i < 5000 ? 0.5f : 0.9f - 0.1f * (float) channel; };

    // A mono block takes the one-channel path, a stereo block the channels side by side.
    for (int numChannels : { 1, 2 })
    for (int blockLength : { 1, 63, 64, 65, 127, 128, 200, 512, 1000 })
    {
        SCOPED_TRACE (blockLength);
        SCOPED_TRACE (numChannels);
        MakeupGain stage;
        stage.prepare (rate);
        stage.setAutomatic (true);
        stage.reset();

        std::array<float, 2> referenceEnergy {}, outputEnergy {}, recentReference {}, gain { 1.0f, 1.0f }, coefficient { a, a };

        for (int start = 0; start < total; start += blockLength)
        {
            const auto n = std::min (blockLength, total - start);
            juce::AudioBuffer<float> reference (2, n), audio (numChannels, n);

            for (int channel = 0; channel < 2; ++channel)
            {
                for (int i = 0; i < n; ++i)
                {
                    reference.setSample (channel, i, input (channel, start + i));

                    if (channel < numChannels)
                        audio.setSample (channel, i, input (channel, start + i) * reduction (channel, start + i));
                }
            }

            const auto before = audio;
            stage.process (audio, reference);

            for (int channel = 0; channel < numChannels; ++channel)
            {
                for (int i = 0; i < n; ++i)
                {
                    auto& r = referenceEnergy[(size_t) channel];
                    auto& o = outputEnergy[(size_t) channel];
                    auto& g = gain[(size_t) channel];
                    auto& recent = recentReference[(size_t) channel];
                    auto& weight = coefficient[(size_t) channel];
                    const auto x = reference.getSample (channel, i), y = before.getSample (channel, i);
                    recent += recentCoefficient * (x * x - recent);
                    const auto onset = recent > onsetRatio * r;
                    const auto c = onset ? 1.0f : weight;
                    r += c * (x * x - r);
                    o += c * (y * y - o);
                    weight = std::max (a, c - c * c * (1.0f / MakeupGain::onsetGrowth));

                    const auto ratio = std::sqrt (r / o);
                    const auto heard = r > 0.0f && o > 0.0f && ratio >= 0.0f;
                    const auto target = heard ? juce::jlimit (MakeupGain::minAutomaticGain, MakeupGain::maxAutomaticGain, ratio) : g;
                    g = c > a ? target : std::min (target, g * rise);

                    ASSERT_EQ (audio.getSample (channel, i), y * g) << "channel " << channel << ", sample " << start + i;
                }
            }
        }
    }
}

TEST_F (MakeupGainTest, ManualModeFollowsEachChannelOfAPairAsAOneChannelStageWould)
{
    // In manual mode the averages and the automatic gain of a pair are worked out side by side:
    // each channel must come out bit for bit as a stage with that channel alone, whatever the
    // other channel carries, both in the gain kept for the switch and in what the automatic
    // gain then does with the averages.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    struct Signal { const char* what; std::function<float (int)> sample; };
    const std::vector<Signal> signals {
        { "a sine", [] (int i) { return 0.5f * (float) std::sin (0.05 * i); } },
        { "silence", [] (int) { return 0.0f; } },
        { "denormals", [] (int i) { return (i % 2 == 0 ? 1.0f : -1.0f) * 1.0e-41f; } },
        { "a NaN", [] (int i) { return i == 40 ? nan : 0.25f; } },
        { "an infinity", [] (int i) { return i == 3 ? -inf : 0.1f; } },
        { "a loud square", [] (int i) { return (i / 7) % 2 == 0 ? 1.0f : -1.0f; } },
    };

    for (const auto& left : signals)
    for (const auto& right : signals)
    for (int blockLength : { 7, 32, 100 })
    {
        SCOPED_TRACE (juce::String (left.what) + " and " + right.what + ", blocks of " + juce::String (blockLength));
        MakeupGain pair, alone[2];

        for (auto* stage : { &pair, &alone[0], &alone[1] })
        {
            stage->prepare (rate);
            stage->setManualGain (1.5f);
        }

        const auto run = [&] (int blocks)
        {
            for (int block = 0; block < blocks; ++block)
            {
                const auto start = block * blockLength;
                juce::AudioBuffer<float> reference (2, blockLength), audio (2, blockLength);

                for (int i = 0; i < blockLength; ++i)
                {
                    // The reference louder than the output, as after a compressor.
                    for (auto [channel, signal] : { std::pair { 0, &left }, std::pair { 1, &right } })
                    {
                        const auto x = signal->sample (start + i);
                        reference.setSample (channel, i, x);
                        audio.setSample (channel, i, 0.5f * x);
                    }
                }

                const auto before = audio;
                pair.process (audio, reference);

                for (int channel = 0; channel < 2; ++channel)
                {
                    juce::AudioBuffer<float> oneReference (2, blockLength), oneAudio (1, blockLength);

                    for (int k = 0; k < 2; ++k)
                        oneReference.copyFrom (k, 0, reference, channel, 0, blockLength);

                    oneAudio.copyFrom (0, 0, before, channel, 0, blockLength);
                    alone[channel].process (oneAudio, oneReference);

                    for (int i = 0; i < blockLength; ++i)
                    {
                        const auto a = audio.getSample (channel, i), b = oneAudio.getSample (0, i);
                        ASSERT_EQ (std::memcmp (&a, &b, sizeof (a)), 0) << "channel " << channel << ", sample " << start + i;
                    }
                }
            }
        };

        run (1200 / blockLength);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto a = pair.getAutomaticGain (channel), b = alone[channel].getAutomaticGain (0);
            ASSERT_EQ (std::memcmp (&a, &b, sizeof (a)), 0) << "channel " << channel << ": " << a << " against " << b;
        }

        // Switched on, the automatic gain starts from the averages manual mode kept.
        for (auto* stage : { &pair, &alone[0], &alone[1] })
            stage->setAutomatic (true);

        run (300 / blockLength);
    }
}
