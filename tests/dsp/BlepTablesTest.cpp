#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include "dsp/BlepTables.h"

namespace
{
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;
    constexpr int last = BlepTables::size - 1;

    /** |H(f)| in dB of a real sequence over 2^order bins (0..half the rate). */
    std::vector<double> magnitudeDb (const std::vector<float>& h, int order)
    {
        const auto size = (size_t) 1 << order;
        std::vector<std::complex<float>> in (size), out (size);

        for (size_t i = 0; i < h.size(); ++i)
            in[i] = h[i];

        juce::dsp::FFT (order).perform (in.data(), out.data(), false);

        std::vector<double> db (size / 2 + 1);

        for (size_t k = 0; k < db.size(); ++k)
            db[k] = 20.0 * std::log10 (std::max (1.0e-12, (double) std::abs (out[k])));

        return db;
    }
}

TEST (BlepTables, StepAndRampAreFiniteResidualsThatFadeOut)
{
    const auto& tables = BlepTables::get();

    for (int i = 0; i < BlepTables::size; ++i)
    {
        ASSERT_TRUE (std::isfinite (tables.step[(size_t) i])) << i;
        ASSERT_TRUE (std::isfinite (tables.ramp[(size_t) i])) << i;
    }

    // The step residual starts near 1 (the band-limited step has barely begun at the jump) and
    // ends at 0; the ramp residual is 0 at both ends and lags the ideal ramp in between.
    EXPECT_GT (tables.step.front(), 0.9f);
    EXPECT_LT (tables.step.front(), 1.05f);
    EXPECT_EQ (tables.step.back(), 0.0f);
    EXPECT_NEAR (tables.ramp.front(), 0.0f, 1.0e-3f);
    EXPECT_NEAR (tables.ramp.back(), 0.0f, 1.0e-6f);
    EXPECT_LT (*std::min_element (tables.ramp.begin(), tables.ramp.end()), -0.01f);

    // Past the overshoot, the residual step stays within a few percent of 0 for the last half.
    for (int i = BlepTables::size / 2; i < BlepTables::size; ++i)
        ASSERT_LT (std::abs (tables.step[(size_t) i]), 0.03f) << i;
}

TEST (BlepTables, RampIsTheExactRunningSumOfTheStep)
{
    const auto& tables = BlepTables::get();

    // Rebuild the ramp from the stored step: band-limited step = 1 - residual, its running sum
    // normalised to end at 1, minus the ideal ramp. Partial sums cut to whole numbers would sit
    // about 10 % off this.
    std::vector<double> runningSum (BlepTables::size);
    double sum = 0.0;

    for (int i = 0; i < BlepTables::size; ++i)
        runningSum[(size_t) i] = (sum += 1.0 - (double) tables.step[(size_t) i]);

    const auto largest = *std::max_element (runningSum.begin(), runningSum.end());

    for (int i = 0; i < BlepTables::size; ++i)
        ASSERT_NEAR (tables.ramp[(size_t) i], runningSum[(size_t) i] / largest - (double) i / last, 2.0e-5) << i;
}

TEST (BlepTables, MinimumPhaseKeepsTheMagnitudeAndMovesTheEnergyToTheStart)
{
    constexpr int order = 12;
    const auto sinc = BlepTables::makeWindowedSinc();
    const auto minimum = minimumPhase (realCepstrum (sinc, BlepTables::fftOrder), BlepTables::size);

    ASSERT_EQ (minimum.size(), sinc.size());

    // Same magnitude response wherever the sinc passes more than -60 dB of its DC gain.
    const auto original = magnitudeDb (sinc, order);
    const auto transformed = magnitudeDb (minimum, order);
    double worstDb = 0.0;

    for (size_t k = 0; k < original.size(); ++k)
        if (original[k] > original[0] - 60.0)
            worstDb = std::max (worstDb, std::abs (original[k] - transformed[k]));

    EXPECT_LT (worstDb, 0.05) << "largest magnitude difference in the pass band, dB";

    // Minimum phase: of all sequences with this magnitude, the one whose energy builds up
    // fastest, so every partial energy is at least the linear-phase sinc's; the peak moves from
    // the centre (80) into the first quarter.
    double energyMin = 0.0, energySinc = 0.0, totalMin = 0.0, totalSinc = 0.0;

    for (size_t i = 0; i < sinc.size(); ++i)
    {
        totalMin += minimum[i] * minimum[i];
        totalSinc += sinc[i] * sinc[i];
    }

    EXPECT_NEAR (totalMin / totalSinc, 1.0, 1.0e-3);

    for (size_t i = 0; i < sinc.size(); ++i)
    {
        energyMin += minimum[i] * minimum[i];
        energySinc += sinc[i] * sinc[i];
        ASSERT_GE (energyMin / totalMin, energySinc / totalSinc - 1.0e-4) << i;
    }

    const auto peak = std::max_element (minimum.begin(), minimum.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_LT (peak - minimum.begin(), BlepTables::size / 4);
}

TEST (BlepTables, SineAndTriangleFunctions)
{
    struct Case { float x, sine, triangle; };

    // The sine table has 100 entries; halfway between two of them the linear interpolation falls
    // short of the sine by at most (2 pi / 100)^2 / 8 = 5e-4.
    for (const auto c : { Case { 0.0f, 0.0f, 0.0f },
                          Case { (float) twoPi / 4.0f, 1.0f, 1.0f },
                          Case { (float) twoPi / 2.0f, 0.0f, 0.0f },
                          Case { (float) twoPi * 0.75f, -1.0f, -1.0f },
                          Case { 0.5f, std::sin (0.5f), 0.5f / ((float) twoPi / 4.0f) },
                          Case { -0.5f, -std::sin (0.5f), -0.5f / ((float) twoPi / 4.0f) },
                          Case { 0.5f + 3.0f * (float) twoPi, std::sin (0.5f), 0.5f / ((float) twoPi / 4.0f) } })
    {
        EXPECT_NEAR (sineTableLookup (c.x), c.sine, 5.0e-4f) << c.x;
        EXPECT_NEAR (sineWave (123.0f, c.x), c.sine, 5.0e-4f) << c.x;
        EXPECT_NEAR (triangleWave (-7.0f, c.x), c.triangle, 1.0e-5f) << c.x;
    }

    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f })
    {
        EXPECT_TRUE (std::isfinite (sineTableLookup (bad))) << bad;
        EXPECT_TRUE (std::isfinite (triangleWave (0.0f, bad))) << bad;
    }

    double worst = 0.0;

    for (int i = 0; i < 10000; ++i)
    {
        const auto x = (double) i / 10000.0 * twoPi;
        worst = std::max (worst, std::abs ((double) sineTableLookup ((float) x) - std::sin (x)));
    }

    EXPECT_LT (worst, 5.0e-4);
}
