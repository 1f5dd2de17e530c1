#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>
#include "dsp/GainComputer.h"

namespace
{
    float dbToLevel (double db)    { return (float) std::pow (10.0, db / 20.0); }

    /** A glide of the threshold, the ratio and the knee from one curve to another. */
    struct Glide { float fromDb, toDb, fromRatio, toRatio, fromKnee, toKnee; };

    /** The glide's settings in equal steps over curves.numSamples, its last sample at the end. */
    void fillGlide (GainComputer::GlidingCurves& curves, const Glide& glide)
    {
        for (int k = 0; k < curves.numSamples; ++k)
        {
            const auto i = (size_t) k;
            const auto t = (float) k / (float) (curves.numSamples - 1);
            curves.thresholdDb[i] = glide.fromDb + t * (glide.toDb - glide.fromDb);
            curves.ratio[i] = glide.fromRatio + t * (glide.toRatio - glide.fromRatio);
            curves.knee[i] = glide.fromKnee + t * (glide.toKnee - glide.fromKnee);
        }
    }

    /** The flat side's bound as the class describes it: the threshold, or the knee's entry. */
    float flatBoundOf (bool flatBelow, float thresholdDb, float knee)
    {
        const auto entry = GainComputer::maxKneeWidthDb * knee - 0.1f;
        const auto reach = knee != 0.0f ? std::max (entry, 0.0f) : 0.0f;
        return dbToLevel (flatBelow ? thresholdDb - reach : thresholdDb + reach);
    }

    GainComputer makeComputer (int mode, float thresholdDb, float ratio, float knee)
    {
        GainComputer computer;
        computer.setMode (mode);
        computer.setThreshold (thresholdDb);
        computer.setRatio (ratio);
        computer.setKnee (knee);
        return computer;
    }

    // The quadratic knee of mode 0 in closed form, R (L - T + W)^2 / 4W inside the knee.
    double closedFormKnee (double levelDb, double thresholdDb, double ratio, double width)
    {
        const auto x = levelDb - thresholdDb + width;
        return ratio * x * x / (4.0 * width);
    }

    // Level conversions go through log2/exp2; against log10/pow in double they agree to this.
    constexpr float dbTolerance = 2.0e-4f;
}

//==============================================================================
struct StraightCase
{
    int mode;
    float thresholdDb, ratio, levelDb, expectedChangeDb;
};

class GainComputerStraight : public testing::TestWithParam<StraightCase> {};

TEST_P (GainComputerStraight, ChangeAtLevelFollowsTheModesFormula)
{
    const auto c = GetParam();
    const auto computer = makeComputer (c.mode, c.thresholdDb, c.ratio, 0.0f);

    EXPECT_NEAR (computer.getGainChange (dbToLevel (c.levelDb)), c.expectedChangeDb, dbTolerance)
        << "mode " << c.mode << " at " << c.levelDb << " dB";
    EXPECT_NEAR (computer.getGainChangeForDb (c.levelDb), c.expectedChangeDb, dbTolerance);
}

INSTANTIATE_TEST_SUITE_P (Modes, GainComputerStraight, testing::Values (
    // downward compression: R (L - T) above T
    StraightCase { 0, -15.0f, 0.5f,  -5.0f,  5.0f },
    StraightCase { 0, -15.0f, 0.5f, -15.0f,  0.0f },
    StraightCase { 0, -15.0f, 0.5f, -40.0f,  0.0f },
    StraightCase { 0, -15.0f, 1.0f,  -5.0f, 10.0f },   // R 1 holds the output at the threshold
    StraightCase { 0, -48.0f, 0.25f,  0.0f, 12.0f },
    // upward compression: -R (T - L) below T, never more than the boost limit
    StraightCase { 1, -15.0f, 0.5f, -35.0f, -10.0f },
    StraightCase { 1, -15.0f, 0.5f,  -5.0f,   0.0f },
    StraightCase { 1, -15.0f, 0.5f, -63.0f, -24.0f },
    StraightCase { 1, -15.0f, 0.5f, -90.0f, -24.0f },
    // downward expansion: R (T - L) below T
    StraightCase { 2, -15.0f, 0.5f, -35.0f, 10.0f },
    StraightCase { 2, -15.0f, 0.5f,  -5.0f,  0.0f },
    // upward expansion: R (T - L) above T, a boost
    StraightCase { 3, -15.0f, 0.5f,  -5.0f,  -5.0f },
    StraightCase { 3, -15.0f, 0.5f, -35.0f,   0.0f },
    StraightCase { 3, -48.0f, 1.0f,   0.0f, -24.0f },
    // any other mode changes nothing
    StraightCase { 4, -15.0f, 0.5f,  -5.0f, 0.0f },
    StraightCase { -1, -15.0f, 0.5f, -35.0f, 0.0f }));

TEST (GainComputer, SilenceAndInvalidLevelsReadAsMinus200Db)
{
    const auto computer = makeComputer (GainComputer::downwardExpansion, -15.0f, 0.1f, 0.0f);
    const auto atSilence = 0.1f * (-15.0f - GainComputer::silenceDb);

    for (auto level : { 0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 1.0e-30f })
        EXPECT_NEAR (computer.getGainChange (level), atSilence, dbTolerance) << level;

    // Upward compression would ask for R (T + 200) = 92.5 dB of boost on silence; it stops at 24.
    const auto upward = makeComputer (GainComputer::upwardCompression, -15.0f, 0.5f, 0.0f);
    EXPECT_EQ (upward.getGainChange (0.0f), -GainComputer::maxBoostDb);
    EXPECT_NEAR (upward.getGain (0.0f), std::pow (10.0f, 24.0f / 20.0f), 1.0e-4f);
}

TEST (GainComputer, UpwardModesNeverBoostByMoreThanTheLimit)
{
    for (int mode : { 1, 3 })
        for (float knee : { 0.0f, 0.5f, 1.0f })
            for (float ratio : { 0.25f, 1.0f })
                for (float thresholdDb : { -48.0f, -15.0f, 0.0f })
                {
                    const auto computer = makeComputer (mode, thresholdDb, ratio, knee);

                    for (float levelDb = -200.0f; levelDb <= 40.0f; levelDb += 0.5f)
                        ASSERT_GE (computer.getGainChangeForDb (levelDb), -GainComputer::maxBoostDb)
                            << "mode " << mode << " knee " << knee << " ratio " << ratio << " at " << levelDb;
                }
}

//==============================================================================
TEST (GainComputer, KneeFollowsTheQuadraticBetweenItsEntryPoints)
{
    // Knee 0.5: W = 12 dB either side of -15 dB, entered only where |L - T| < W - 0.1.
    const auto computer = makeComputer (GainComputer::downwardCompression, -15.0f, 0.5f, 0.5f);

    EXPECT_NEAR (computer.getGainChangeForDb (-15.0f), 1.5f, 1.0e-5f);
    EXPECT_NEAR (computer.getGainChangeForDb (-26.85f), closedFormKnee (-26.85, -15.0, 0.5, 12.0), 1.0e-5f);
    EXPECT_EQ (computer.getGainChangeForDb (-26.95f), 0.0f) << "outside the entry point the straight line holds";
    EXPECT_NEAR (computer.getGainChangeForDb (-3.0f), 6.0f, 1.0e-5f);

    for (float levelDb = -26.85f; levelDb < -3.15f; levelDb += 0.05f)
        ASSERT_NEAR (computer.getGainChangeForDb (levelDb), closedFormKnee (levelDb, -15.0, 0.5, 12.0), 1.0e-4f) << levelDb;
}

struct KneeCase
{
    int mode;
    float midpointChangeDb;   // at L = T
    float startChangeDb;      // at L = T - W
    float endChangeDb;        // at L = T + W
};

class GainComputerKnee : public testing::TestWithParam<KneeCase> {};

TEST_P (GainComputerKnee, MidpointEdgesAndSlopesMatchTheStraightCurve)
{
    const auto c = GetParam();
    constexpr float thresholdDb = -20.0f, ratio = 0.5f, knee = 0.5f, width = 12.0f;
    const auto soft = makeComputer (c.mode, thresholdDb, ratio, knee);
    const auto hard = makeComputer (c.mode, thresholdDb, ratio, 0.0f);

    EXPECT_NEAR (soft.getGainChangeForDb (thresholdDb), c.midpointChangeDb, 1.0e-4f);
    EXPECT_NEAR (soft.getGainChangeForDb (thresholdDb - width), c.startChangeDb, 1.0e-4f);
    EXPECT_NEAR (soft.getGainChangeForDb (thresholdDb + width), c.endChangeDb, 1.0e-4f);

    // Crossing either entry point changes the curve by well under a thousandth of a dB, and its
    // slope just inside matches the straight line's just outside.
    for (float edge : { thresholdDb - width + 0.1f, thresholdDb + width - 0.1f })
    {
        constexpr float step = 0.01f;
        const auto outward = edge < thresholdDb ? -1.0f : 1.0f;
        const auto inside = edge - outward * step;
        const auto outside = edge + outward * step;

        EXPECT_NEAR (soft.getGainChangeForDb (inside), hard.getGainChangeForDb (inside), 1.0e-3f) << edge;
        EXPECT_NEAR (soft.getGainChangeForDb (outside), hard.getGainChangeForDb (outside), 1.0e-6f) << edge;

        const auto slopeInside = (soft.getGainChangeForDb (inside) - soft.getGainChangeForDb (inside - outward * step)) / step;
        const auto slopeOutside = (hard.getGainChangeForDb (outside + outward * step) - hard.getGainChangeForDb (outside)) / step;
        EXPECT_NEAR (slopeInside, slopeOutside, 0.01f) << edge;
    }
}

// With T -20, R 0.5, W 12 the knee's midpoint is R W / 4 = 1.5 dB of change (a boost in the
// upward modes) and its ends lie on the straight curve.
INSTANTIATE_TEST_SUITE_P (Modes, GainComputerKnee, testing::Values (
    KneeCase { 0,  1.5f,  0.0f,  6.0f },
    KneeCase { 1, -1.5f, -6.0f,  0.0f },
    KneeCase { 2,  1.5f,  6.0f,  0.0f },
    KneeCase { 3, -1.5f,  0.0f, -6.0f }));

TEST (GainComputer, LinearGainTakesTheFlatShortcutOnlyWhereTheCurveIsFlat)
{
    for (int mode : { 0, 1, 2, 3, 5 })
        for (float knee : { 0.0f, 0.002f, 0.5f, 1.0f })
        {
            const auto computer = makeComputer (mode, -20.0f, 0.5f, knee);

            for (double db = -210.0; db <= 20.0; db += 0.013)
            {
                const auto level = (float) std::pow (10.0, db / 20.0);
                const auto expected = GainComputer::changeToGain (computer.getGainChange (level));
                ASSERT_NEAR (computer.getGain (level), expected, 2.0e-5f * expected)
                    << "mode " << mode << ", knee " << knee << " at " << db << " dB";
            }

            EXPECT_EQ (computer.getGain (0.0f), GainComputer::changeToGain (computer.getGainChange (0.0f)));
        }
}

//==============================================================================
TEST (GainComputer, LevelAndGainConversionsMatchLog10AndPow)
{
    for (double db = -190.0; db <= 30.0; db += 0.37)
    {
        const auto level = (float) std::pow (10.0, db / 20.0);
        ASSERT_NEAR (GainComputer::levelToDb (level), 20.0 * std::log10 ((double) level), 1.0e-4) << db;
    }

    for (double change = -24.0; change < 100.0; change += 0.29)
    {
        const auto expected = std::pow (10.0, -change / 20.0);
        ASSERT_NEAR (GainComputer::changeToGain ((float) change) / expected, 1.0, 3.0e-6) << change;
    }

    EXPECT_EQ (GainComputer::changeToGain (100.0f), 0.0f) << "a cut of 100 dB or more is silence";
    EXPECT_GT (GainComputer::changeToGain (99.9f), 0.0f);
    EXPECT_NEAR (GainComputer::changeToGain (5.0f), std::pow (10.0, -0.25), 1.0e-6);
}

//==============================================================================
// A gliding detector works a curve out for every sample: a run of them at once
// (prepareGlidingCurves, getGlidingGains) and, with feedback, takes them one at a time
// (setCurveForChain). Both must give the gains of a computer set to each sample's curve bit for
// bit, also for levels a float step either side of the flat side's bound, where only the exact
// bound tells them apart, and for a run whose levels all lie on the flat side (which skips the
// curve).
TEST (GainComputer, GlidingCurvesGiveTheGainsOfEachSamplesCurveBitForBit)
{
    const auto bits = [] (float x) { return std::bit_cast<std::uint32_t> (x); };

    for (int mode : { 0, 1, 2, 3, 5 })
        for (const auto& glide : { Glide { -40.0f, -10.0f, 0.2f, 0.9f, 0.0f, 0.0f },
                                   Glide { -12.0f, -30.0f, 0.5f, 0.5f, 0.0f, 1.0f },
                                   Glide { -20.0f, -20.5f, 0.95f, 0.1f, 0.004f, 0.002f },
                                   Glide { -650.0f, -600.0f, 0.5f, 0.6f, 0.2f, 0.3f } })   // beyond the band's range
        for (bool allFlat : { false, true })
        {
            GainComputer gliding;
            gliding.setMode (mode);

            GainComputer::GlidingCurves curves;
            curves.numSamples = GainComputer::GlidingCurves::maxSamples;
            std::array<float, GainComputer::GlidingCurves::maxSamples> levels {}, gains {};

            const auto flatBelow = mode != GainComputer::upwardCompression && mode != GainComputer::downwardExpansion;
            fillGlide (curves, glide);

            for (int k = 0; k < curves.numSamples; ++k)
            {
                const auto i = (size_t) k;
                const auto bound = flatBoundOf (flatBelow, curves.thresholdDb[i], curves.knee[i]);
                const std::array<float, 9> around { bound, std::nextafter (bound, 0.0f), std::nextafter (bound, 1.0f),
                                                    bound * 1.00005f, bound * 0.99995f, bound * 3.0f, bound * 0.3f,
                                                    0.0f, std::numeric_limits<float>::quiet_NaN() };
                // All on the flat side: from far off it to inside the band around the bound.
                const std::array<float, 4> flat { flatBelow ? 0.0f : bound * 1.0e3f, flatBelow ? bound * 0.3f : bound * 3.0f,
                                                  flatBelow ? bound * 0.99999f : bound * 1.00001f,
                                                  flatBelow ? bound * 0.9999f : bound * 1.0001f };
                levels[i] = allFlat ? flat[i % flat.size()] : around[i % around.size()];
            }

            auto chainCurves = curves;
            gliding.prepareGlidingCurves (curves, GainComputer::GlidingUse::gains);
            gliding.getGlidingGains (curves, levels.data(), gains.data());
            gliding.prepareGlidingCurves (chainCurves, GainComputer::GlidingUse::chain);

            for (int k = 0; k < curves.numSamples; ++k)
            {
                const auto i = (size_t) k;
                const auto context = testing::Message() << "mode " << mode << ", sample " << k << ": threshold "
                                                        << curves.thresholdDb[i] << " dB, ratio " << curves.ratio[i]
                                                        << ", knee " << curves.knee[i] << ", level " << levels[i];
                GainComputer each;
                each.setMode (mode);
                each.setCurve (curves.thresholdDb[i], curves.ratio[i], curves.knee[i]);

                float expected = 0.0f;
                each.getGains (&levels[i], &expected, 1);
                ASSERT_EQ (bits (gains[i]), bits (expected)) << context;

                if (allFlat && mode != 5)
                    ASSERT_EQ (expected, 1.0f) << context << ": the level is on the flat side";

                gliding.setCurveForChain (chainCurves, k);
                ASSERT_EQ (bits (gliding.getGainChained (levels[i])), bits (each.getGainChained (levels[i]))) << context;

                // The sample's own settings once more after the chain's curve: the whole curve
                // again, not what the chain left of it.
                auto settled = gliding;
                settled.setModeAndCurve (mode, curves.thresholdDb[i], curves.ratio[i], curves.knee[i]);
                float again = 0.0f;
                settled.getGains (&levels[i], &again, 1);
                ASSERT_EQ (bits (again), bits (expected)) << context << " (set again after the chain's curve)";
            }
        }
}

//==============================================================================
// A threshold that glides alone (the ratio and the knee held) moves the knee along without
// changing its shape, so a feedback detector's chain takes the knee's coefficients worked out
// once. Each sample's chained gain must stay within a thousandth of a decibel of its own curve's
// (levels across the knee, the straight part and both sides of the bound, knees from a hard
// corner to the widest, the upward modes at their boost limit, a knee that would start below
// silence), a level on the flat side must still get exactly 1, a sample must get the same gain
// whichever run it falls in (so the block size cannot move it), and everything the plain gains
// read must stay each sample's own bit for bit.
TEST (GainComputer, AThresholdGlidingAloneKeepsEachSamplesCurve)
{
    const auto bits = [] (float x) { return std::bit_cast<std::uint32_t> (x); };
    const auto toDb = [] (float gain) { return 20.0 * std::log10 ((double) gain); };

    for (int mode : { 0, 1, 2, 3, 5 })
        for (const auto& glide : { Glide { -40.0f, -10.0f, 0.5f, 0.5f, 0.5f, 0.5f },
                                   Glide { -6.0f, -60.0f, 1.0f, 1.0f, 1.0f, 1.0f },
                                   Glide { -20.0f, -19.0f, 0.2f, 0.2f, 0.0f, 0.0f },
                                   Glide { -30.0f, -31.0f, 0.9f, 0.9f, 0.004f, 0.004f },
                                   Glide { -170.0f, -185.0f, 0.7f, 0.7f, 1.0f, 1.0f } })   // the knee's start reaches silence
        {
            GainComputer gliding;
            gliding.setMode (mode);

            GainComputer::GlidingCurves curves;
            curves.numSamples = GainComputer::GlidingCurves::maxSamples;
            fillGlide (curves, glide);
            const auto flatBelow = mode != GainComputer::upwardCompression && mode != GainComputer::downwardExpansion;

            // The same samples as two runs of their own.
            auto firstRun = curves, secondRun = curves;
            constexpr int split = 23;
            firstRun.numSamples = split;
            secondRun.numSamples = curves.numSamples - split;

            for (auto* settings : { &secondRun.thresholdDb, &secondRun.ratio, &secondRun.knee })
                std::rotate (settings->begin(), settings->begin() + split, settings->end());

            auto plainCurves = curves;
            gliding.prepareGlidingCurves (plainCurves, GainComputer::GlidingUse::gains);

            for (auto* prepared : { &curves, &firstRun, &secondRun })
                gliding.prepareGlidingCurves (*prepared, GainComputer::GlidingUse::chain);

            std::array<float, GainComputer::GlidingCurves::maxSamples> plainLevels {}, plainGains {};

            for (int k = 0; k < curves.numSamples; ++k)
            {
                const auto i = (size_t) k;
                GainComputer each;
                each.setMode (mode);
                each.setCurve (curves.thresholdDb[i], curves.ratio[i], curves.knee[i]);

                const auto boundDb = 20.0 * std::log10 ((double) flatBoundOf (flatBelow, curves.thresholdDb[i], curves.knee[i]));
                const auto context = testing::Message() << "mode " << mode << ", sample " << k << ": threshold " << curves.thresholdDb[i]
                                                        << " dB, ratio " << curves.ratio[i] << ", knee " << curves.knee[i];
                const auto& run = k < split ? firstRun : secondRun;
                const auto inRun = k < split ? k : k - split;

                ASSERT_EQ (bits (run.kneeExponent1[(size_t) inRun]), bits (curves.kneeExponent1[i])) << context << ": in a run of its own";

                // From 30 dB on the flat side across the bound and the knee to 60 dB beyond it.
                for (int step = -30; step <= 60; ++step)
                {
                    const auto level = dbToLevel (boundDb + (flatBelow ? 1.0 : -1.0) * (step + 0.37));
                    const auto expected = each.getGainChained (level);
                    gliding.setCurveForChain (curves, k);
                    const auto gain = gliding.getGainChained (level);

                    if (expected > 1.0e-5f || gain > 1.0e-5f)
                    {
                        ASSERT_NEAR (toDb (gain), toDb (expected), 1.0e-3) << context << ", level " << level;
                    }

                    if (step < 0 && mode != 5)
                    {
                        ASSERT_EQ (gain, 1.0f) << context << ", level " << level << " lies on the flat side";
                    }

                    ASSERT_EQ (bits (gliding.getGlidingGainChained (run, inRun, level)), bits (gain)) << context << ", level " << level
                                                                                                         << ": in a run of its own";
                }

                plainLevels[i] = dbToLevel (boundDb + (flatBelow ? 1.0 : -1.0) * (k % 13 - 3.0));
                float expected = 0.0f;
                each.getGains (&plainLevels[i], &expected, 1);
                plainGains[i] = expected;
            }

            std::array<float, GainComputer::GlidingCurves::maxSamples> gains {};
            gliding.getGlidingGains (plainCurves, plainLevels.data(), gains.data());

            for (int k = 0; k < curves.numSamples; ++k)
                ASSERT_EQ (bits (gains[(size_t) k]), bits (plainGains[(size_t) k])) << "mode " << mode << ", sample " << k << ": the plain gain";
        }
}

//==============================================================================
// A feedback detector takes its two channels' chained gains side by side in the lanes of one
// vector: each lane must be getGainChained of its level bit for bit, in every mode, with and
// without a knee, on both sides of the flat side's bound and a float step either side of it, for
// silence, levels beyond the curve's range and NaN, with the other lane flat or not, and also for
// a curve a gliding chain set (whose band around the bound is left open). The lanes read the
// look-up tables a lane's position at a time: levels at every point of the logarithm's table (a
// mantissa that rounds up to the last point among them) and a sweep in steps small enough that
// the gains meet every entry of the exponential's.
TEST (GainComputer, ChainedGainsInLanesAreBitForBitOneLevelAtATime)
{
    const auto bits = [] (float x) { return std::bit_cast<std::uint32_t> (x); };

    struct Curve { float thresholdDb, ratio, knee; };

    for (int mode : { 0, 1, 2, 3, 5 })
        for (const auto& curve : { Curve { -20.0f, 0.6f, 0.0f }, Curve { -35.0f, 0.9f, 0.5f }, Curve { -6.0f, 0.25f, 1.0f },
                                   Curve { -60.0f, 1.0f, 0.01f } })
        for (bool setByAChain : { false, true })
        {
            GainComputer computer;
            computer.setMode (mode);
            computer.setCurve (curve.thresholdDb, curve.ratio, curve.knee);

            if (setByAChain)
            {
                GainComputer::GlidingCurves curves;
                curves.numSamples = 1;
                curves.thresholdDb[0] = curve.thresholdDb;
                curves.ratio[0] = curve.ratio;
                curves.knee[0] = curve.knee;
                computer.prepareGlidingCurves (curves, GainComputer::GlidingUse::chain);
                computer.setCurveForChain (curves, 0);
            }

            // From far below silence to far above full scale, and around both ends of the knee.
            std::vector<float> levels { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0e-30f, 1.0e30f };

            for (int k = 0; k <= 160; ++k)
                levels.push_back (dbToLevel (-240.0 + 2.0 * k));

            for (auto edgeDb : { curve.thresholdDb, curve.thresholdDb - 24.0f * curve.knee + 0.1f, curve.thresholdDb + 24.0f * curve.knee - 0.1f })
                for (auto level : { dbToLevel (edgeDb), dbToLevel (edgeDb) * 1.00005f, dbToLevel (edgeDb) * 0.99995f })
                    levels.insert (levels.end(), { level, std::nextafter (level, 0.0f), std::nextafter (level, 1.0f) });

            for (int exponent : { -8, -3, -1 })
                for (int k = 0; k <= 128; ++k)
                {
                    const auto point = std::ldexp (1.0f + (float) k / 128.0f, exponent);
                    levels.insert (levels.end(), { point, std::nextafter (point, 0.0f) });
                }

            for (int k = 0; k <= 1200; ++k)
                levels.push_back (dbToLevel (curve.thresholdDb - 30.0f + 0.05f * (float) k));

            const auto lanes = computer.getChainedLanes();
            const auto n = levels.size();

            for (size_t k = 0; k < n; ++k)
            {
                // The other lane runs through the levels in another order, so flat and curved meet.
                const auto first = levels[k], second = levels[(k * 7 + 3) % n];
                const auto gains = computer.getGainsChained (lanes, GainComputer::Lanes { first, second, 0.0f, 0.0f });
                const auto context = testing::Message() << "mode " << mode << ", threshold " << curve.thresholdDb << " dB, knee "
                                                        << curve.knee << (setByAChain ? ", set by a chain" : "")
                                                        << ": levels " << first << " and " << second;
                ASSERT_EQ (bits (gains[0]), bits (computer.getGainChained (first))) << context;
                ASSERT_EQ (bits (gains[1]), bits (computer.getGainChained (second))) << context;
            }
        }
}

//==============================================================================
// A block of levels all on the flat side comes out exactly unity without a gain worked out; one
// level beyond the bound anywhere (in the vector part of the block or in its tail) must take the
// whole block through the curve. Each gain bit for bit as getGainFast gives its level, in every
// mode, for lengths around the vector width; a level that is not a number lies on neither side.
TEST (GainComputer, OneLevelBeyondTheFlatSideAnywhereInABlockIsGivenItsGain)
{
    const auto bits = [] (float x) { return std::bit_cast<std::uint32_t> (x); };
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (int mode = GainComputer::downwardCompression; mode <= GainComputer::upwardExpansion; ++mode)
    {
        const auto computer = makeComputer (mode, -20.0f, 0.5f, 0.0f);
        const auto acting = mode == GainComputer::downwardCompression || mode == GainComputer::upwardExpansion;
        const auto flat = dbToLevel (acting ? -40.0 : 0.0), beyond = dbToLevel (acting ? -5.0 : -35.0);

        for (int n : { 1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33 })
        {
            std::vector<float> levels ((size_t) n, flat), gains ((size_t) n);

            // A NaN among flat levels: still all flat.
            levels[(size_t) (n / 2)] = nan;
            computer.getGains (levels.data(), gains.data(), n);

            for (int i = 0; i < n; ++i)
                ASSERT_EQ (gains[(size_t) i], 1.0f) << "mode " << mode << ", " << n << " levels, all flat but one NaN";

            for (int at = 0; at < n; ++at)
            {
                std::fill (levels.begin(), levels.end(), flat);
                levels[(size_t) at] = beyond;
                computer.getGains (levels.data(), gains.data(), n);

                ASSERT_NE (gains[(size_t) at], 1.0f) << "mode " << mode << ", " << n << " levels, beyond the bound at " << at;

                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (bits (gains[(size_t) i]), bits (computer.getGainFast (levels[(size_t) i])))
                        << "mode " << mode << ", " << n << " levels, beyond the bound at " << at << ", gain " << i;
            }
        }
    }
}
