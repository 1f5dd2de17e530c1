#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include "dsp/DynamicsDetector.h"
#include "support/SignalMeasure.h"

namespace
{
    struct Settings
    {
        int mode = GainComputer::downwardCompression;
        float thresholdDb = -15.0f, ratio = 0.5f, knee = 0.0f;
        float attackMs = 1.0f, releaseMs = 10.0f, windowLength = 256.0f;
        bool usePeak = false, automaticRelease = false, feedback = false;
        double sampleRate = 48000.0;
    };

    void configure (DynamicsDetector& detector, const Settings& s)
    {
        detector.setMode (s.mode);
        detector.setThreshold (s.thresholdDb);
        detector.setRatio (s.ratio);
        detector.setKnee (s.knee);
        detector.setAttackTime (s.attackMs);
        detector.setReleaseTime (s.releaseMs);
        detector.setWindowLength (s.windowLength);
        detector.setUsePeak (s.usePeak);
        detector.setAutomaticRelease (s.automaticRelease);
        detector.setFeedback (s.feedback);
        detector.prepare ({ s.sampleRate, 512, 2 });
    }

    /** A stereo signal whose sample i is f (i) on both channels. */
    juce::AudioBuffer<float> makeSignal (int numSamples, const std::function<float (int)>& f)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (0, i, f (i)), buffer.setSample (1, i, f (i));

        return buffer;
    }

    struct Run
    {
        juce::AudioBuffer<float> gains, levels;
    };

    /** Feeds the signal through in blocks of blockSize and collects every sample's gain and RMS. */
    Run runInBlocks (DynamicsDetector& detector, const juce::AudioBuffer<float>& signal, int blockSize)
    {
        const auto numSamples = signal.getNumSamples();
        Run run { juce::AudioBuffer<float> (2, numSamples), juce::AudioBuffer<float> (2, numSamples) };

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto length = (size_t) std::min (blockSize, numSamples - start);
            const auto input = juce::dsp::AudioBlock<const float> (signal).getSubBlock ((size_t) start, length);

            detector.process (input,
                              juce::dsp::AudioBlock<float> (run.gains).getSubBlock ((size_t) start, length),
                              juce::dsp::AudioBlock<float> (run.levels).getSubBlock ((size_t) start, length));
        }

        return run;
    }

    /** Feeds a steady `to` one sample per block until channel 0's envelope has covered 63 % of
        the way from `from` and returns the milliseconds that took (the time constant). */
    double timeConstantMs (DynamicsDetector& detector, float from, float to, double sampleRate)
    {
        const auto step = makeSignal (1, [&] (int) { return to; });
        const auto target = from + (to - from) * 0.63212055882855767f;

        for (int samples = 1; samples < (int) sampleRate * 10; ++samples)
        {
            runInBlocks (detector, step, 1);
            const auto env = detector.getEnvelope (0);

            if ((to > from && env >= target) || (to < from && env <= target))
                return samples * 1000.0 / sampleRate;
        }

        return -1.0;
    }

    float toDb (float gain)                 { return 20.0f * std::log10 (gain); }
    float dbToLevel (float db)              { return std::pow (10.0f, db / 20.0f); }

    constexpr int oneSecond = 48000;
}

//==============================================================================
struct SteadyCase
{
    int mode;
    float ratio, inputDb, expectedChangeDb;
    bool usePeak;
};

class DynamicsDetectorSteady : public testing::TestWithParam<SteadyCase> {};

TEST_P (DynamicsDetectorSteady, SteadyLevelSettlesOnTheStaticCurve)
{
    const auto c = GetParam();
    Settings settings;
    settings.mode = c.mode;
    settings.ratio = c.ratio;
    settings.usePeak = c.usePeak;

    DynamicsDetector detector;
    configure (detector, settings);

    // A square wave reads its amplitude as peak and as RMS alike.
    const auto amplitude = dbToLevel (c.inputDb);
    const auto run = runInBlocks (detector, makeSignal (oneSecond, [&] (int i) { return (i / 24) % 2 == 0 ? amplitude : -amplitude; }), 512);

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_NEAR (-toDb (run.gains.getSample (channel, oneSecond - 1)), c.expectedChangeDb, 0.01f)
            << "mode " << c.mode << " at " << c.inputDb << " dB, channel " << channel;
}

// Threshold -15 dB throughout.
INSTANTIATE_TEST_SUITE_P (Modes, DynamicsDetectorSteady, testing::Values (
    SteadyCase { 0, 0.5f,  -5.0f,   5.0f, false },
    SteadyCase { 0, 0.5f,  -5.0f,   5.0f, true },
    SteadyCase { 0, 0.5f, -25.0f,   0.0f, false },
    SteadyCase { 1, 0.5f, -35.0f, -10.0f, false },
    SteadyCase { 1, 1.0f, -60.0f, -24.0f, true },    // the boost stops at +24 dB
    SteadyCase { 2, 0.5f, -35.0f,  10.0f, false },
    SteadyCase { 3, 0.5f,  -5.0f,  -5.0f, true },
    SteadyCase { 0, 0.0f,  -5.0f,   0.0f, false })); // ratio 0 changes nothing

TEST (DynamicsDetector, CurvelessSettingsLeaveEveryGainAtOne)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto signal = makeSignal (4096, [&] (int) { return noise (random); });

    for (int mode : { 0, 1, 2, 3, 4, -1 })
    {
        Settings settings;
        settings.mode = mode;
        settings.ratio = mode >= 0 && mode <= 3 ? 0.0f : 0.5f;

        DynamicsDetector detector;
        configure (detector, settings);
        const auto run = runInBlocks (detector, signal, 64);

        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_EQ (run.gains.getSample (0, i), 1.0f) << "mode " << mode << ", sample " << i;
    }

    // A mode without a curve does not smooth: the envelope is the reading itself.
    Settings settings;
    settings.mode = 4;
    settings.usePeak = true;
    settings.windowLength = 1.0f;
    DynamicsDetector detector;
    configure (detector, settings);
    runInBlocks (detector, makeSignal (3, [] (int i) { return i == 2 ? 0.25f : 0.9f; }), 3);
    EXPECT_EQ (detector.getEnvelope (0), 0.25f);
}

//==============================================================================
struct BallisticsCase
{
    int mode;
    float from, to;
    bool expectAttack;
};

class DynamicsDetectorBallistics : public testing::TestWithParam<BallisticsCase> {};

TEST_P (DynamicsDetectorBallistics, AttackIsTheDirectionInWhichTheGainFalls)
{
    const auto c = GetParam();
    Settings settings;
    settings.mode = c.mode;
    settings.attackMs = 2.0f;
    settings.releaseMs = 20.0f;
    settings.usePeak = true;
    settings.windowLength = 1.0f;   // the peak reading follows the input exactly

    DynamicsDetector detector;
    configure (detector, settings);

    const auto settle = makeSignal (oneSecond, [&] (int) { return c.from; });
    runInBlocks (detector, settle, 512);

    // A single-precision envelope stops short of a steady level once a step is below half a
    // float step: here by up to 6e-8 / 2 / (1 - exp (-1 / 960)), about 3e-5.
    ASSERT_NEAR (detector.getEnvelope (0), c.from, 5.0e-5f);

    const auto expectedMs = c.expectAttack ? settings.attackMs : settings.releaseMs;
    EXPECT_NEAR (timeConstantMs (detector, c.from, c.to, settings.sampleRate), expectedMs,
                 tw::test::timeConstantToleranceMs (expectedMs, settings.sampleRate))
        << "mode " << c.mode << (c.to > c.from ? ", rising" : ", falling");
}

INSTANTIATE_TEST_SUITE_P (Modes, DynamicsDetectorBallistics, testing::Values (
    BallisticsCase { 0, 0.1f, 0.8f, true },    // more reduction: attack
    BallisticsCase { 0, 0.8f, 0.1f, false },
    BallisticsCase { 1, 0.1f, 0.8f, true },    // less boost: attack, so a returning sound is not blown up
    BallisticsCase { 1, 0.8f, 0.1f, false },
    BallisticsCase { 2, 0.8f, 0.1f, true },    // more reduction below the threshold: attack
    BallisticsCase { 2, 0.1f, 0.8f, false },
    BallisticsCase { 3, 0.8f, 0.1f, true },    // less boost: attack
    BallisticsCase { 3, 0.1f, 0.8f, false }));

TEST (DynamicsDetector, AutomaticReleaseOverridesTheSetRelease)
{
    // A steady signal has a crest factor of 1, so the automatic release is 20 ms whatever the
    // set release; without it the set 500 ms applies.
    for (bool automaticRelease : { true, false })
    {
        Settings settings;
        settings.usePeak = true;
        settings.windowLength = 1.0f;
        settings.releaseMs = 500.0f;
        settings.automaticRelease = automaticRelease;

        DynamicsDetector detector;
        configure (detector, settings);
        runInBlocks (detector, makeSignal (oneSecond / 10, [] (int) { return 1.0f; }), 512);

        const auto expectedMs = automaticRelease ? 20.0 : 500.0;
        EXPECT_NEAR (timeConstantMs (detector, 1.0f, 0.5f, settings.sampleRate), expectedMs,
                     tw::test::timeConstantToleranceMs (expectedMs, settings.sampleRate))
            << automaticRelease;
    }
}

//==============================================================================
TEST (DynamicsDetector, RmsReadingFillsTheWindowAndFollowsLengthChanges)
{
    Settings settings;
    settings.windowLength = 4.0f;
    DynamicsDetector detector;
    configure (detector, settings);

    const auto constant = makeSignal (6, [] (int) { return 0.5f; });
    const auto run = runInBlocks (detector, constant, 6);
    const float expected[] = { 0.25f, 0.35355339f, 0.4330127f, 0.5f, 0.5f, 0.5f };

    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (run.levels.getSample (1, i), expected[i], 1.0e-6f) << i;

    // A new length takes effect at the next block with an empty window; lengths outside
    // 1..1000 (NaN included) are clamped.
    struct LengthCase { float setLength; int effectiveLength; };

    for (auto [setLength, effectiveLength] : { LengthCase { 2.0f, 2 }, LengthCase { 0.0f, 1 },
                                               LengthCase { std::numeric_limits<float>::quiet_NaN(), 1 },
                                               LengthCase { 1.0e6f, 1000 }, LengthCase { 999.9f, 999 } })
    {
        detector.setWindowLength (setLength);
        const auto after = runInBlocks (detector, constant, 6);

        for (int i = 0; i < 6; ++i)
            ASSERT_NEAR (after.levels.getSample (0, i), 0.5 * std::sqrt (std::min (i + 1, effectiveLength) / (double) effectiveLength), 1.0e-6)
                << "set " << setLength << ", sample " << i;
    }
}

TEST (DynamicsDetector, BlockSizeDoesNotChangeTheResult)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    // Bursts of noise at changing levels with quiet passages between them. Not digital silence:
    // while a window is silent the automatic release keeps the coefficient it had, and each
    // block starts again from the set release, so there the block size does matter.
    const auto signal = makeSignal (20000, [&] (int i) { return noise (random) * ((i / 2500) % 3 == 2 ? 1.0e-4f : 0.05f + (float) ((i / 2500) % 4) * 0.3f); });

    Settings settings[3];
    settings[1].mode = GainComputer::upwardCompression;
    settings[1].automaticRelease = true;
    settings[1].knee = 0.5f;
    settings[2].mode = GainComputer::downwardExpansion;
    settings[2].feedback = true;
    settings[2].usePeak = true;
    settings[2].windowLength = 37.5f;

    for (const auto& s : settings)
    {
        DynamicsDetector reference;
        configure (reference, s);
        const auto whole = runInBlocks (reference, signal, signal.getNumSamples());

        for (int blockSize : { 1, 7, 64, 512 })
        {
            DynamicsDetector detector;
            configure (detector, s);

            // An empty block now and then must change nothing.
            detector.process (juce::dsp::AudioBlock<const float> (signal).getSubBlock (0, 0), {}, {});
            const auto run = runInBlocks (detector, signal, blockSize);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < signal.getNumSamples(); ++i)
                    ASSERT_EQ (run.gains.getSample (channel, i), whole.gains.getSample (channel, i))
                        << "mode " << s.mode << ", block " << blockSize << ", channel " << channel << ", sample " << i;
        }
    }
}

//==============================================================================
// In feedback mode a stereo block with levels to write runs both channels side by side (each
// channel's state in a lane of one vector), one without levels one channel after the other in
// the plain per-channel loop: the gains must be the same bit for bit, steady and while the curve
// glides, with the automatic release (channel 1 silent at first, so it runs again alone; channel
// 0 silent for longer than some windows now and then, so its coefficient holds), the peak, both attack directions, windows that
// wrap inside blocks, any block length.
TEST (DynamicsDetector, FeedbackPairSideBySideIsBitForBitOneChannelAfterTheOther)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    constexpr int total = 6000;
    juce::AudioBuffer<float> signal (2, total);

    for (int i = 0; i < total; ++i)
    {
        const auto level = 0.05f + 0.3f * (float) ((i / 700) % 4);
        signal.setSample (0, i, i % 1400 >= 600 && i % 1400 < 700 ? 0.0f : level * noise (random));
        signal.setSample (1, i, i < 900 ? 0.0f : 0.6f * level * (float) std::sin (0.07 * i));
    }

    Settings settings[4];
    settings[0].automaticRelease = true;
    settings[0].windowLength = 1000.0f;
    settings[1].usePeak = true;
    settings[1].knee = 0.5f;
    settings[1].windowLength = 37.5f;
    settings[2].mode = GainComputer::downwardExpansion;
    settings[2].automaticRelease = true;
    settings[2].windowLength = 64.0f;
    settings[3].mode = GainComputer::upwardCompression;
    settings[3].knee = 1.0f;
    settings[3].windowLength = 5.0f;
    settings[3].automaticRelease = true;

    for (auto s : settings)
    {
        s.feedback = true;

        for (int blockSize : { 1, 7, 64, 333 })
        {
            SCOPED_TRACE (blockSize);
            SCOPED_TRACE (s.mode);
            DynamicsDetector pair, oneByOne;
            configure (pair, s);
            configure (oneByOne, s);
            juce::AudioBuffer<float> pairGains (2, total), levels (2, total), oneByOneGains (2, total);

            for (int start = 0; start < total; start += blockSize)
            {
                // The threshold moves now and then, so the curve glides over some blocks.
                if (start % 2000 < blockSize)
                    for (auto* detector : { &pair, &oneByOne })
                        detector->setThreshold (s.thresholdDb - (float) (start / 2000) * 6.0f);

                const auto length = (size_t) std::min (blockSize, total - start);
                const auto input = juce::dsp::AudioBlock<const float> (signal).getSubBlock ((size_t) start, length);
                pair.process (input, juce::dsp::AudioBlock<float> (pairGains).getSubBlock ((size_t) start, length),
                              juce::dsp::AudioBlock<float> (levels).getSubBlock ((size_t) start, length));
                oneByOne.process (input, juce::dsp::AudioBlock<float> (oneByOneGains).getSubBlock ((size_t) start, length));
            }

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < total; ++i)
                    ASSERT_EQ (pairGains.getSample (channel, i), oneByOneGains.getSample (channel, i)) << "channel " << channel << ", sample " << i;
        }
    }
}

//==============================================================================
struct FeedbackCase
{
    float ratio;
    bool usePeak;
};

class DynamicsDetectorFeedback : public testing::TestWithParam<FeedbackCase> {};

TEST_P (DynamicsDetectorFeedback, FeedbackSettlesOnAGentlerSlope)
{
    // Feed-forward reduces R (L - T); a detector that hears its own output settles where
    // GR = R (L - GR - T), that is GR = R (L - T) / (1 + R).
    const auto c = GetParam();
    constexpr float inputDb = -5.0f, thresholdDb = -15.0f;
    const auto amplitude = dbToLevel (inputDb);
    const auto signal = makeSignal (oneSecond, [&] (int i) { return (i / 24) % 2 == 0 ? amplitude : -amplitude; });

    float reductionDb[2] {};

    for (bool feedback : { false, true })
    {
        Settings settings;
        settings.ratio = c.ratio;
        settings.usePeak = c.usePeak;
        settings.feedback = feedback;
        DynamicsDetector detector;
        configure (detector, settings);
        reductionDb[feedback] = -toDb (runInBlocks (detector, signal, 256).gains.getSample (0, oneSecond - 1));
    }

    EXPECT_NEAR (reductionDb[0], c.ratio * (inputDb - thresholdDb), 0.01f);
    EXPECT_NEAR (reductionDb[1], c.ratio * (inputDb - thresholdDb) / (1.0f + c.ratio), 0.01f);
    EXPECT_LT (reductionDb[1], reductionDb[0] - 0.1f);
}

INSTANTIATE_TEST_SUITE_P (RatiosAndReadings, DynamicsDetectorFeedback, testing::Values (
    FeedbackCase { 0.5f, false },
    FeedbackCase { 0.5f, true },
    FeedbackCase { 1.0f, false },
    FeedbackCase { 0.25f, true }));

//==============================================================================
struct NonFiniteCase
{
    int mode;
    float badSample;
    bool feedback;
};

class DynamicsDetectorNonFinite : public testing::TestWithParam<NonFiniteCase> {};

TEST_P (DynamicsDetectorNonFinite, ChannelStartsAfreshAfterANonFiniteSample)
{
    const auto c = GetParam();
    Settings settings;
    settings.mode = c.mode;
    settings.feedback = c.feedback;
    settings.knee = 0.25f;

    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    const auto before = makeSignal (3000, [&] (int) { return noise (random); });
    const auto after = makeSignal (3000, [&] (int i) { return noise (random) * (i < 1500 ? 1.0f : 0.01f); });

    // One block: the loud signal, the bad sample in both channels, then the signal that follows.
    constexpr int badAt = 3000;
    juce::AudioBuffer<float> hit (2, 6001);

    for (int channel = 0; channel < 2; ++channel)
    {
        hit.copyFrom (channel, 0, before, channel, 0, 3000);
        hit.setSample (channel, badAt, c.badSample);
        hit.copyFrom (channel, badAt + 1, after, channel, 0, 3000);
    }

    DynamicsDetector detector, fresh;
    configure (detector, settings);
    configure (fresh, settings);
    const auto hitRun = runInBlocks (detector, hit, hit.getNumSamples());
    const auto freshRun = runInBlocks (fresh, after, after.getNumSamples());

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto badGain = hitRun.gains.getSample (channel, badAt);
        EXPECT_TRUE (std::isfinite (badGain) && badGain >= 0.0f && badGain <= dbToLevel (GainComputer::maxBoostDb) * 1.0001f) << badGain;

        // From the first finite sample on, the same gains as a detector that never saw the bad one.
        for (int i = 0; i < after.getNumSamples(); ++i)
            ASSERT_EQ (hitRun.gains.getSample (channel, badAt + 1 + i), freshRun.gains.getSample (channel, i))
                << "channel " << channel << ", sample " << i << " after the bad one";
    }
}

INSTANTIATE_TEST_SUITE_P (ModesAndValues, DynamicsDetectorNonFinite, testing::Values (
    NonFiniteCase { 0, std::numeric_limits<float>::quiet_NaN(), false },
    NonFiniteCase { 0, std::numeric_limits<float>::infinity(), true },
    NonFiniteCase { 1, std::numeric_limits<float>::quiet_NaN(), false },
    NonFiniteCase { 1, -std::numeric_limits<float>::infinity(), true },
    NonFiniteCase { 2, std::numeric_limits<float>::infinity(), false },
    NonFiniteCase { 2, std::numeric_limits<float>::quiet_NaN(), true },
    NonFiniteCase { 3, -std::numeric_limits<float>::infinity(), false },
    NonFiniteCase { 3, std::numeric_limits<float>::quiet_NaN(), true }));

TEST (DynamicsDetector, HugeFiniteInputKeepsTheGainsFinite)
{
    for (int mode : { 0, 1, 2, 3 })
    {
        Settings settings;
        settings.mode = mode;
        settings.automaticRelease = true;
        DynamicsDetector detector;
        configure (detector, settings);

        const auto run = runInBlocks (detector, makeSignal (2000, [] (int i) { return i < 1000 ? 3.0e38f : 0.1f; }), 128);

        for (int i = 0; i < 2000; ++i)
            ASSERT_TRUE (std::isfinite (run.gains.getSample (0, i)) && std::isfinite (run.levels.getSample (0, i))) << "mode " << mode << ", sample " << i;

        EXPECT_NEAR (run.levels.getSample (0, 1999), 0.1f, 1.0e-6f) << "the window has forgotten the huge samples";
    }
}

//==============================================================================
struct OnsetCase
{
    float ratio, releaseMs;
    bool usePeak;
    float windowLength;
    float amplitude;   // of the square wave that starts after the silence
};

class DynamicsDetectorOnset : public testing::TestWithParam<OnsetCase> {};

TEST_P (DynamicsDetectorOnset, UpwardCompressionDoesNotBlowUpASoundAfterSilence)
{
    // Silence asks upward compression for its largest boost; when a loud sound starts, the boost
    // must go within the attack time, not the release time.
    const auto c = GetParam();
    Settings settings;
    settings.mode = GainComputer::upwardCompression;
    settings.ratio = c.ratio;
    settings.attackMs = 1.0f;
    settings.releaseMs = c.releaseMs;
    settings.usePeak = c.usePeak;
    settings.windowLength = c.windowLength;

    DynamicsDetector detector;
    configure (detector, settings);

    constexpr int onset = oneSecond / 2;
    const auto signal = makeSignal (oneSecond, [&] (int i) { return i < onset ? 0.0f : ((i / 48) % 2 == 0 ? c.amplitude : -c.amplitude); });
    const auto run = runInBlocks (detector, signal, 64);

    EXPECT_NEAR (toDb (run.gains.getSample (0, onset - 1)), GainComputer::maxBoostDb, 0.01f) << "silence gets the largest boost";

    int samplesAboveFullScale = 0;

    for (int i = onset; i < oneSecond; ++i)
        if (std::abs (signal.getSample (0, i) * run.gains.getSample (0, i)) > 1.0f)
            ++samplesAboveFullScale;

    const auto attackSamples = (int) (settings.attackMs * settings.sampleRate / 1000.0);
    EXPECT_LE (samplesAboveFullScale, attackSamples);
}

INSTANTIATE_TEST_SUITE_P (Settings, DynamicsDetectorOnset, testing::Values (
    OnsetCase { 0.5f,  100.0f, true,    16.0f, 0.9f },
    OnsetCase { 1.0f, 1000.0f, true,   256.0f, 0.9f },
    OnsetCase { 0.5f,  100.0f, false,   16.0f, 0.9f },
    OnsetCase { 1.0f, 5000.0f, false,  256.0f, 0.9f },
    // A -6 dBFS tone, which a boost that never ends or follows the release time brings far
    // above full scale.
    OnsetCase { 1.0f, 5000.0f, false,  256.0f, 0.5f },
    OnsetCase { 0.5f, 5000.0f, true,     1.0f, 0.5f }));

TEST (DynamicsDetector, UpwardExpansionRisesToItsBoostWithoutOvershoot)
{
    Settings settings;
    settings.mode = GainComputer::upwardExpansion;
    settings.releaseMs = 50.0f;
    DynamicsDetector detector;
    configure (detector, settings);

    constexpr int onset = oneSecond / 4;
    const auto signal = makeSignal (oneSecond, [] (int i) { return i < onset ? 0.0f : ((i / 48) % 2 == 0 ? 0.9f : -0.9f); });
    const auto run = runInBlocks (detector, signal, 64);

    const auto steadyGain = GainComputer::changeToGain (0.5f * (-15.0f - GainComputer::levelToDb (0.9f)));
    EXPECT_NEAR (run.gains.getSample (0, oneSecond - 1), steadyGain, 1.0e-4f);

    for (int i = onset + 1; i < oneSecond; ++i)
    {
        ASSERT_LE (run.gains.getSample (0, i), steadyGain * 1.0001f) << i;
        ASSERT_GE (run.gains.getSample (0, i), run.gains.getSample (0, i - 1)) << "the boost grows steadily, sample " << i;
    }
}

//==============================================================================
// A jump of the threshold, the ratio or the knee glides the gain computer's curve there over
// curveGlideSeconds, a new curve every sample: the gain moves in small steps, whatever the
// block size, and from the end of the glide on it is exactly the gain of a detector that had
// the new settings all along. After prepare() or reset() the first block is at its settings.
struct GlideCase
{
    const char* name;
    Settings from, to;
    float levelDb;
};

class DynamicsDetectorGlide : public testing::TestWithParam<GlideCase> {};

TEST_P (DynamicsDetectorGlide, ACurveSettingGlidesInEvenSteps)
{
    const auto& c = GetParam();
    const auto glideSamples = juce::roundToInt (DynamicsDetector::curveGlideSeconds * c.to.sampleRate);
    const auto settle = oneSecond / 2, length = settle + 2 * glideSamples;
    const auto signal = makeSignal (length, [&] (int) { return dbToLevel (c.levelDb); });

    const auto render = [&] (int blockSize, bool resetAtTheJump)
    {
        DynamicsDetector detector;
        configure (detector, c.from);
        auto before = runInBlocks (detector, makeSignal (settle, [&] (int) { return dbToLevel (c.levelDb); }), 512);
        detector.setThreshold (c.to.thresholdDb);
        detector.setRatio (c.to.ratio);
        detector.setKnee (c.to.knee);

        if (resetAtTheJump)
            detector.settleCurve();

        juce::AudioBuffer<float> rest (2, length - settle);
        rest.copyFrom (0, 0, signal, 0, settle, length - settle);
        rest.copyFrom (1, 0, signal, 1, settle, length - settle);
        auto after = runInBlocks (detector, rest, blockSize);
        return std::pair { before.gains.getSample (0, settle - 1), after.gains };
    };

    DynamicsDetector reference;
    configure (reference, c.to);
    const auto settled = runInBlocks (reference, signal, length).gains;

    const auto [startGain, glided] = render (512, false);
    const auto totalDb = std::abs (toDb (settled.getSample (0, length - 1)) - toDb (startGain));
    ASSERT_GT (totalDb, 3.0f) << "the jump must move the gain for this test to mean anything";

    auto previous = startGain;

    for (int i = 0; i < glided.getNumSamples(); ++i)
    {
        const auto gain = glided.getSample (0, i);
        // Even steps: a knee that opens is entered a little way into its glide, a small step
        // of its own, so no step may exceed four times the average (a jump is all of it).
        EXPECT_LE (std::abs (toDb (gain) - toDb (previous)), 4.0f * totalDb / (float) glideSamples) << "sample " << i;
        previous = gain;

        if (i >= glideSamples - 1)
            ASSERT_EQ (gain, settled.getSample (0, settle + i)) << "sample " << i << ": the glide is over";
    }

    for (int blockSize : { 1, 37 })
    {
        const auto inBlocks = render (blockSize, false).second;

        for (int i = 0; i < glided.getNumSamples(); ++i)
            ASSERT_EQ (inBlocks.getSample (0, i), glided.getSample (0, i)) << "blocks of " << blockSize << ", sample " << i;
    }

    // Settled, the new curve applies from the first sample.
    EXPECT_EQ (render (512, true).second.getSample (0, 0), settled.getSample (0, settle));
}

INSTANTIATE_TEST_SUITE_P (Jumps, DynamicsDetectorGlide, testing::Values (
    GlideCase { "ThresholdDown", Settings { .thresholdDb = -10.0f }, Settings { .thresholdDb = -40.0f }, -6.0f },
    GlideCase { "ThresholdUpInUpwardCompression", Settings { .mode = GainComputer::upwardCompression, .thresholdDb = -20.0f },
                Settings { .mode = GainComputer::upwardCompression, .thresholdDb = -6.0f }, -30.0f },
    GlideCase { "RatioUp", Settings { .thresholdDb = -40.0f, .ratio = 0.1f }, Settings { .thresholdDb = -40.0f, .ratio = 0.95f }, -6.0f },
    GlideCase { "KneeOpens", Settings { .thresholdDb = -6.0f, .ratio = 0.95f, .knee = 0.0f },
                Settings { .thresholdDb = -6.0f, .ratio = 0.95f, .knee = 1.0f }, -6.0f },
    GlideCase { "ThresholdAndRatioAtOnce", Settings { .thresholdDb = -10.0f, .ratio = 0.2f }, Settings { .thresholdDb = -30.0f, .ratio = 0.8f }, -3.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Host automation moves the threshold, the ratio and the knee at every block, smoothly and in
// jumps. Those glides are kept as rendered by the detector that worked a curve out for every
// sample (tests/dsp/fixtures/detector_glides.f32: every third gain of each render, both
// channels, little-endian floats); the detector must stay within 0.01 dB of them, in every
// path the gains can take (plain, with feedback, with the automatic release and a channel that
// starts silent, an upward mode at its boost limit) and at block sizes that split the glides
// anywhere. Setting TW_WRITE_GLIDE_FIXTURE to a folder writes the file there instead.
namespace
{
    struct AutomationCase
    {
        const char* name;
        Settings settings;
        float thresholdOffsetDb;      // where the threshold swings around
        bool silentStartOnChannel1;
    };

    constexpr int automatedLength = 2400, keepEveryGlide = 3;
    constexpr int automatedBlockSizes[] = { 1, 7, 32, 333 };

    const AutomationCase automationCases[] = {
        { "PlainWithKneeMoves", Settings { .knee = 0.3f }, -36.0f, false },
        { "Feedback", Settings { .knee = 0.0f, .windowLength = 64.0f, .feedback = true }, -36.0f, false },
        { "FeedbackAutomaticRelease", Settings { .knee = 0.5f, .windowLength = 100.0f, .automaticRelease = true, .feedback = true }, -30.0f, true },
        { "UpwardCompressionAtItsLimit", Settings { .mode = GainComputer::upwardCompression, .windowLength = 32.0f }, -6.0f, false },
    };

    /** The automation of the block that starts at sample start: slow swings with jumps laid
        over them (the threshold by 25 dB, the ratio to 0.95, the knee to 1 and to a hard 0). */
    std::array<float, 3> automationAt (int start, float thresholdOffsetDb)
    {
        const auto phase = [start] (double period) { return (float) std::sin (juce::MathConstants<double>::twoPi * start / period); };
        const auto within = [start] (int from, int to) { return start >= from && start < to; };

        return { thresholdOffsetDb + 10.0f * phase (2000.0) + (within (1200, 2000) ? 25.0f : 0.0f),
                 within (1600, 2100) ? 0.95f : 0.4f + 0.25f * phase (1500.0),
                 within (500, 900) ? 1.0f : within (1800, 2400) ? 0.0f : 0.4f + 0.35f * phase (1100.0) };
    }

    void automate (DynamicsDetector& detector, int start, float thresholdOffsetDb)
    {
        const auto [thresholdDb, ratio, knee] = automationAt (start, thresholdOffsetDb);
        detector.setThreshold (thresholdDb);
        detector.setRatio (ratio);
        detector.setKnee (knee);
    }

    juce::AudioBuffer<float> makeAutomatedSignal (const AutomationCase& c)
    {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        juce::AudioBuffer<float> signal (2, automatedLength);

        // Noise bursts and a tone at levels around the threshold's swing, the channels apart.
        for (int i = 0; i < automatedLength; ++i)
        {
            const auto envelope = 0.1f + 0.9f * (float) ((i / 300) % 4) / 3.0f;
            signal.setSample (0, i, envelope * noise (random));
            signal.setSample (1, i, c.silentStartOnChannel1 && i < 250 ? 0.0f
                                                                       : 0.6f * (float) std::sin (0.05 * i) + 0.2f * noise (random));
        }

        return signal;
    }

    juce::AudioBuffer<float> renderAutomated (const AutomationCase& c, int blockSize)
    {
        const auto signal = makeAutomatedSignal (c);
        DynamicsDetector detector;
        configure (detector, c.settings);
        juce::AudioBuffer<float> gains (2, automatedLength), levels (2, automatedLength);

        for (int start = 0; start < automatedLength; start += blockSize)
        {
            const auto length = (size_t) std::min (blockSize, automatedLength - start);
            automate (detector, start, c.thresholdOffsetDb);
            detector.process (juce::dsp::AudioBlock<const float> (signal).getSubBlock ((size_t) start, length),
                              juce::dsp::AudioBlock<float> (gains).getSubBlock ((size_t) start, length),
                              juce::dsp::AudioBlock<float> (levels).getSubBlock ((size_t) start, length));
        }

        return gains;
    }
}

TEST (DynamicsDetector, AutomatedGlidesStayWithinAHundredthOfADecibelOfTheKeptRenders)
{
    // Order in the file: case, block size, channel, kept sample.
    juce::Array<float> rendered;

    for (const auto& c : automationCases)
        for (auto blockSize : automatedBlockSizes)
        {
            const auto gains = renderAutomated (c, blockSize);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < automatedLength; i += keepEveryGlide)
                    rendered.add (gains.getSample (channel, i));
        }

    const auto fileName = "detector_glides.f32";

    if (const auto writeTo = juce::SystemStats::getEnvironmentVariable ("TW_WRITE_GLIDE_FIXTURE", {}); writeTo.isNotEmpty())
    {
        juce::FileOutputStream out { juce::File (writeTo).getChildFile (fileName) };
        ASSERT_TRUE (out.openedOk() && out.setPosition (0) && out.truncate().wasOk());

        for (auto value : rendered)
            out.writeFloat (value);

        return;
    }

    const auto fixture = juce::File (juce::SystemStats::getEnvironmentVariable ("TW_TEST_SOURCE_DIR", {}))
                             .getChildFile ("tests/dsp/fixtures").getChildFile (fileName);
    juce::MemoryBlock kept;
    ASSERT_TRUE (fixture.loadFileAsData (kept)) << fixture.getFullPathName();
    ASSERT_EQ (kept.getSize(), (size_t) rendered.size() * sizeof (float));

    juce::MemoryInputStream in (kept, false);
    const auto perRender = 2 * ((automatedLength + keepEveryGlide - 1) / keepEveryGlide);
    int index = 0;

    for (const auto& c : automationCases)
        for (auto blockSize : automatedBlockSizes)
        {
            auto largestDb = 0.0f, largestReductionDb = 0.0f;

            for (int k = 0; k < perRender; ++k, ++index)
            {
                const auto expected = in.readFloat(), gain = rendered[index];

                // A cut of 100 dB or more is silence either way.
                if (expected < 1.0e-5f && gain < 1.0e-5f)
                    continue;

                largestDb = std::max (largestDb, std::abs (toDb (gain) - toDb (expected)));
                largestReductionDb = std::max (largestReductionDb, std::abs (toDb (expected)));
            }

            EXPECT_LE (largestDb, 0.01f) << c.name << ", blocks of " << blockSize;
            EXPECT_GT (largestReductionDb, 6.0f) << c.name << ": the automation must move the gain for this to mean anything";
        }
}

//==============================================================================
// A signal path hands every setting over in one value at the top of each block, and the detector
// skips the lot when none moved. A setting that moved between two blocks must be heard from the
// next block on, bit for bit as the single setters give it, also after a single setter moved one
// behind the value's back (the same value again then is a change).
TEST (DynamicsDetector, SettingsHandedOverAtOnceAreHeardInTheNextBlock)
{
    const auto toDetectorSettings = [] (const Settings& s)
    {
        DynamicsDetector::Settings d;
        d.mode = s.mode;
        d.thresholdDb = s.thresholdDb;
        d.ratio = s.ratio;
        d.knee = s.knee;
        d.attackMs = s.attackMs;
        d.releaseMs = s.releaseMs;
        d.windowLength = s.windowLength;
        d.usePeak = s.usePeak;
        d.automaticRelease = s.automaticRelease;
        d.feedback = s.feedback;
        return d;
    };

    const auto applyOneByOne = [] (DynamicsDetector& detector, const Settings& s)
    {
        detector.setAttackTime (s.attackMs);
        detector.setReleaseTime (s.releaseMs);
        detector.setUsePeak (s.usePeak);
        detector.setAutomaticRelease (s.automaticRelease);
        detector.setFeedback (s.feedback);
        detector.setMode (s.mode);
        detector.setThreshold (s.thresholdDb);
        detector.setRatio (s.ratio);
        detector.setKnee (s.knee);
        detector.setWindowLength (s.windowLength);
    };

    struct Case
    {
        const char* name;
        std::function<void (Settings&)> change;
    };

    const Case cases[] = {
        { "nothing",          [] (Settings&) {} },
        { "mode",             [] (Settings& s) { s.mode = GainComputer::downwardExpansion; } },
        { "threshold",        [] (Settings& s) { s.thresholdDb = -30.0f; } },
        { "ratio",            [] (Settings& s) { s.ratio = 0.9f; } },
        { "knee",             [] (Settings& s) { s.knee = 0.7f; } },
        { "attack",           [] (Settings& s) { s.attackMs = 20.0f; } },
        { "release",          [] (Settings& s) { s.releaseMs = 300.0f; } },
        { "window",           [] (Settings& s) { s.windowLength = 40.0f; } },
        { "use peak",         [] (Settings& s) { s.usePeak = true; } },
        { "automatic release", [] (Settings& s) { s.automaticRelease = true; } },
        { "feedback",         [] (Settings& s) { s.feedback = true; } },
        { "threshold NaN",    [] (Settings& s) { s.thresholdDb = std::numeric_limits<float>::quiet_NaN(); } },
    };

    const auto signal = makeSignal (600, [] (int i) { return 0.6f * std::sin (0.05f * (float) i) * (i % 150 < 90 ? 1.0f : 0.05f); });
    constexpr int blockSize = 50;

    for (const auto& c : cases)
    {
        Settings first;
        auto second = first;
        c.change (second);

        DynamicsDetector handedOver, oneByOne;
        configure (handedOver, first);
        configure (oneByOne, first);

        // Blocks: first settings, then the changed ones, then a single setter behind the
        // value's back, then the changed ones again (which must undo that setter).
        ::Run expected { juce::AudioBuffer<float> (2, signal.getNumSamples()), juce::AudioBuffer<float> (2, signal.getNumSamples()) };
        ::Run got = expected;

        for (int start = 0, block = 0; start < signal.getNumSamples(); start += blockSize, ++block)
        {
            const auto& wanted = block < 3 ? first : second;
            handedOver.setSettings (toDetectorSettings (wanted));
            applyOneByOne (oneByOne, wanted);

            if (block == 6)
            {
                handedOver.setRatio (0.1f);
                oneByOne.setRatio (0.1f);
            }

            const auto length = (size_t) std::min (blockSize, signal.getNumSamples() - start);
            const auto input = juce::dsp::AudioBlock<const float> (signal).getSubBlock ((size_t) start, length);

            for (auto [detector, run] : { std::pair { &handedOver, &got }, std::pair { &oneByOne, &expected } })
                detector->process (input, juce::dsp::AudioBlock<float> (run->gains).getSubBlock ((size_t) start, length),
                                   juce::dsp::AudioBlock<float> (run->levels).getSubBlock ((size_t) start, length));
        }

        auto someReduction = false;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < signal.getNumSamples(); ++i)
            {
                const auto g = got.gains.getSample (channel, i), e = expected.gains.getSample (channel, i);
                ASSERT_EQ (std::memcmp (&g, &e, sizeof (float)), 0) << c.name << ": channel " << channel << ", sample " << i
                                                                     << ": " << g << " against " << e;
                someReduction = someReduction || e < 0.9f;
            }

        EXPECT_TRUE (someReduction) << c.name << ": the signal must be compressed for the comparison to mean anything";
    }
}

//==============================================================================
// The same automation against a reference worked out here: a detector that takes every sample
// with its own curve settled, the threshold, the ratio and the knee where a linear glide over
// curveGlideSeconds from wherever it stood at the last change puts them at that sample. The
// gliding detector must stay within 0.01 dB of it at every sample, in every path and at block
// sizes that split the glides anywhere (with the automatic release, which starts again every
// block, at the reference's block of one sample).
namespace
{
    /** A parameter's glide as the reference takes it: linear over a fixed number of steps from
        where it stood when its target moved. */
    struct LinearGlide
    {
        float from = 0.0f, target = 0.0f;
        int start = 0, steps = 0;
        bool started = false;

        float at (int sample) const
        {
            const auto j = sample - start + 1;
            return j < steps ? from + (target - from) / (float) steps * (float) j : target;
        }

        void moveTo (float newTarget, int sample, int glideSteps)
        {
            if (started && newTarget == target)
                return;

            from = started ? at (sample - 1) : newTarget;
            target = newTarget;
            start = sample;
            steps = started ? glideSteps : 0;
            started = true;
        }
    };

    juce::AudioBuffer<float> renderWithEachSamplesCurve (const AutomationCase& c, int blockSize)
    {
        const auto signal = makeAutomatedSignal (c);
        const auto glideSteps = (int) std::floor (DynamicsDetector::curveGlideSeconds * c.settings.sampleRate);
        DynamicsDetector detector;
        configure (detector, c.settings);
        juce::AudioBuffer<float> gains (2, automatedLength), levels (2, automatedLength);
        std::array<LinearGlide, 3> glides;

        for (int i = 0; i < automatedLength; ++i)
        {
            if (i % blockSize == 0)
            {
                const auto settings = automationAt (i, c.thresholdOffsetDb);

                for (size_t k = 0; k < glides.size(); ++k)
                    glides[k].moveTo (settings[k], i, glideSteps);
            }

            detector.setThreshold (glides[0].at (i));
            detector.setRatio (glides[1].at (i));
            detector.setKnee (glides[2].at (i));
            detector.settleCurve();
            detector.process (juce::dsp::AudioBlock<const float> (signal).getSubBlock ((size_t) i, 1),
                              juce::dsp::AudioBlock<float> (gains).getSubBlock ((size_t) i, 1),
                              juce::dsp::AudioBlock<float> (levels).getSubBlock ((size_t) i, 1));
        }

        return gains;
    }
}

TEST (DynamicsDetector, AutomatedGlidesStayWithinAHundredthOfADecibelOfEachSamplesOwnCurve)
{
    for (const auto& c : automationCases)
        for (auto blockSize : automatedBlockSizes)
        {
            if (c.settings.automaticRelease && blockSize != 1)
                continue;

            const auto gains = renderAutomated (c, blockSize);
            const auto reference = renderWithEachSamplesCurve (c, blockSize);
            auto largestDb = 0.0f, largestReductionDb = 0.0f;
            auto worstChannel = 0, worstSample = 0;

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < automatedLength; ++i)
                {
                    const auto expected = reference.getSample (channel, i), gain = gains.getSample (channel, i);

                    // A cut of 100 dB or more is silence either way.
                    if (expected < 1.0e-5f && gain < 1.0e-5f)
                        continue;

                    if (const auto differenceDb = std::abs (toDb (gain) - toDb (expected)); differenceDb > largestDb)
                        largestDb = differenceDb, worstChannel = channel, worstSample = i;

                    largestReductionDb = std::max (largestReductionDb, std::abs (toDb (expected)));
                }

            EXPECT_LE (largestDb, 0.01f) << c.name << ", blocks of " << blockSize << ": channel " << worstChannel << ", sample " << worstSample;
            EXPECT_GT (largestReductionDb, 6.0f) << c.name << ": the automation must move the gain for this to mean anything";
        }
}
