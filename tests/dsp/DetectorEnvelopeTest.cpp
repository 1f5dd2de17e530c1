#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include "dsp/DetectorEnvelope.h"
#include "support/SignalMeasure.h"

namespace
{
    constexpr double oneMinusOneOverE = 0.63212055882855767;

    /** Steps the envelope from `from` to a steady `to` and returns the milliseconds until it
        first covers 63 % of the way (the time constant), or -1 if it never does in 10 s. */
    double timeConstantMs (DetectorEnvelope& envelope, double sampleRate, float from, float to,
                           std::function<float()> releaseCoefficient = {})
    {
        envelope.reset();

        for (int i = 0; i < 100000 && std::abs (envelope.getEnvelope (0) - from) > 1.0e-7f; ++i)
            envelope.processSample (0, from, 0.0f);

        const auto target = from + (to - from) * oneMinusOneOverE;

        for (int n = 1; n <= (int) (10.0 * sampleRate); ++n)
        {
            const auto env = releaseCoefficient ? envelope.processSample (0, to, releaseCoefficient())
                                                : envelope.processSample (0, to);

            if ((to > from && env >= target) || (to < from && env <= target))
                return n * 1000.0 / sampleRate;
        }

        return -1.0;
    }
}

//==============================================================================
struct BallisticsCase
{
    double sampleRate;
    float attackMs, releaseMs;
};

class DetectorEnvelopeTimes : public testing::TestWithParam<BallisticsCase> {};

TEST_P (DetectorEnvelopeTimes, SixtyThreePercentOfAStepAfterTheSetTime)
{
    const auto c = GetParam();
    const auto attackTolerance = tw::test::timeConstantToleranceMs (c.attackMs, c.sampleRate);
    const auto releaseTolerance = tw::test::timeConstantToleranceMs (c.releaseMs, c.sampleRate);

    DetectorEnvelope envelope;
    envelope.setAttackTime (c.attackMs);
    envelope.setReleaseTime (c.releaseMs);
    envelope.prepare (c.sampleRate);

    // Attack on a rising level: a step up covers 63 % in the attack time, a step down in the release.
    envelope.setAttackWhen (DetectorEnvelope::AttackWhen::levelRises);
    EXPECT_NEAR (timeConstantMs (envelope, c.sampleRate, 0.0f, 1.0f), c.attackMs, attackTolerance);
    EXPECT_NEAR (timeConstantMs (envelope, c.sampleRate, 1.0f, 0.25f), c.releaseMs, releaseTolerance);

    // Attack on a falling level: the roles swap.
    envelope.setAttackWhen (DetectorEnvelope::AttackWhen::levelFalls);
    EXPECT_NEAR (timeConstantMs (envelope, c.sampleRate, 0.0f, 1.0f), c.releaseMs, releaseTolerance);
    EXPECT_NEAR (timeConstantMs (envelope, c.sampleRate, 1.0f, 0.25f), c.attackMs, attackTolerance);
}

INSTANTIATE_TEST_SUITE_P (RatesAndTimes, DetectorEnvelopeTimes, testing::Values (
    BallisticsCase { 22050.0,  1.0f,   10.0f },
    BallisticsCase { 48000.0,  1.0f,  100.0f },
    BallisticsCase { 48000.0,  0.5f,  400.0f },
    BallisticsCase { 96000.0, 20.0f,    5.0f },
    BallisticsCase { 192000.0, 0.1f, 1000.0f }));

TEST (DetectorEnvelope, NeverSmoothingFollowsTheLevelAtOnce)
{
    DetectorEnvelope envelope;
    envelope.prepare (48000.0);
    envelope.setAttackTime (100.0f);
    envelope.setReleaseTime (100.0f);
    envelope.setAttackWhen (DetectorEnvelope::AttackWhen::never);

    for (float level : { 0.5f, 0.1f, 0.9f, 0.0f })
        EXPECT_EQ (envelope.processSample (0, level), level);
}

TEST (DetectorEnvelope, ChannelsKeepTheirOwnEnvelope)
{
    DetectorEnvelope envelope;
    envelope.prepare (48000.0);

    for (int i = 0; i < 1000; ++i)
        envelope.processSample (0, 1.0f);

    EXPECT_GT (envelope.getEnvelope (0), 0.9f);
    EXPECT_EQ (envelope.getEnvelope (1), 0.0f);

    envelope.reset (0);
    EXPECT_EQ (envelope.getEnvelope (0), 0.0f);
}

//==============================================================================
struct AutomaticReleaseCase
{
    float peak, rms;
    double expectedMs;
};

class AutomaticReleaseTimes : public testing::TestWithParam<AutomaticReleaseCase> {};

TEST_P (AutomaticReleaseTimes, ReleaseTimeConstantIsTwentyTimesTheCrestFactor)
{
    const auto c = GetParam();
    constexpr double sampleRate = 48000.0;

    EXPECT_NEAR (AutomaticRelease::getReleaseTime (c.peak, c.rms), c.expectedMs, 1.0e-4 * c.expectedMs);

    // Measured: an envelope releasing with the coefficient it hands out.
    AutomaticRelease automaticRelease;
    automaticRelease.prepare (sampleRate);
    automaticRelease.reset (0.0f);

    DetectorEnvelope envelope;
    envelope.prepare (sampleRate);
    envelope.setAttackTime (0.0f);
    envelope.setReleaseTime (5000.0f);

    if (c.expectedMs >= 0.1)
    {
        EXPECT_NEAR (timeConstantMs (envelope, sampleRate, 1.0f, 0.0f, [&] { return automaticRelease.processSample (c.peak, c.rms); }),
                     c.expectedMs, tw::test::timeConstantToleranceMs (c.expectedMs, sampleRate));
    }
}

INSTANTIATE_TEST_SUITE_P (CrestFactors, AutomaticReleaseTimes, testing::Values (
    AutomaticReleaseCase { 0.9f, 0.3f, 60.0 },
    AutomaticReleaseCase { 0.5f, 0.5f, 20.0 },
    AutomaticReleaseCase { 1.0f, 0.1f, 200.0 },
    AutomaticReleaseCase { 1000.0f, 1.0f, 5000.0 },          // clamped to the longest time
    AutomaticReleaseCase { 1.0e-6f, 1.0f, 0.005 }));         // clamped to the shortest time

// The coefficient against exp (-(1000 / t) / rate) in double, for crest factors from far below
// the shortest time to far above the longest, at the lowest, a common and the highest rate:
// both the polynomial near 1 and the look-up exponential below it. At the shortest times the
// float rounding of the exponent itself (up to 13 at 22.05 kHz) sets the bound.
TEST (AutomaticRelease, CoefficientIsWithinAMillionthOfTheExactOne)
{
    for (const auto sampleRate : { 22050.0, 48000.0, 192000.0 })
    {
        AutomaticRelease automaticRelease;
        automaticRelease.prepare (sampleRate);
        double largestError = 0.0;

        for (auto crest = 1.0e-7; crest < 1.0e4; crest *= 1.01)
        {
            const auto peak = (float) crest, rms = 1.0f;
            const auto timeMs = (double) AutomaticRelease::getReleaseTime (peak, rms);
            const auto exact = std::exp (-(1000.0 / timeMs) / sampleRate);
            largestError = std::max (largestError, std::abs ((double) automaticRelease.coefficientFor (peak, rms) - exact) / exact);
        }

        EXPECT_LT (largestError, sampleRate < 40000.0 ? 1.5e-6 : 6.0e-7) << sampleRate << " Hz";
    }
}

TEST (AutomaticRelease, SilentWindowKeepsTheCoefficientInForce)
{
    AutomaticRelease automaticRelease;
    automaticRelease.prepare (48000.0);
    automaticRelease.reset (0.5f);

    EXPECT_EQ (automaticRelease.processSample (0.0f, 0.0f), 0.5f) << "the set release until a reading exists";

    const auto sixtyMs = automaticRelease.processSample (0.9f, 0.3f);
    EXPECT_EQ (sixtyMs, DetectorEnvelope::timeToCoefficient (60.0f, 48000.0));
    EXPECT_EQ (automaticRelease.processSample (0.2f, 0.0f), sixtyMs);

    automaticRelease.reset (0.5f);
    EXPECT_EQ (automaticRelease.getCoefficient(), 0.5f);
}
