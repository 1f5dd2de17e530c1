#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>
#include "dsp/BlockLevel.h"

namespace
{
    /** The meters' and the guard's answers worked out one sample at a time. */
    struct Expected
    {
        float peak = 0.0f;   ///< infinity when any sample is NaN or infinite
        double rms = 0.0;
        bool finite = true;
    };

    Expected measureSlowly (const std::vector<float>& samples)
    {
        Expected e;
        double sum = 0.0;

        for (auto x : samples)
        {
            if (! std::isfinite (x))
                e.finite = false;
            else
                e.peak = std::max (e.peak, std::abs (x));

            sum += (double) x * (double) x;
        }

        if (! e.finite)
            e.peak = std::numeric_limits<float>::infinity();

        e.rms = samples.empty() ? 0.0 : std::sqrt (sum / (double) samples.size());
        return e;
    }
}

namespace
{
    bool sameBits (float a, float b)
    {
        return std::memcmp (&a, &b, sizeof (a)) == 0;
    }

    /** The levels and peaks of two channels from one pass are, bit for bit, what the
        functions that measure one thing each give. */
    void expectOnePassAgrees (const std::vector<float>& first, const std::vector<float>& second)
    {
        const auto n = (int) first.size();
        const auto levels = BlockLevel::rmsAndPeak (first.data(), second.data(), n);
        const auto rms = BlockLevel::rms (first.data(), second.data(), n);

        EXPECT_TRUE (sameBits (levels.rms.first, rms.first)) << levels.rms.first << " against " << rms.first;
        EXPECT_TRUE (sameBits (levels.rms.second, rms.second)) << levels.rms.second << " against " << rms.second;
        EXPECT_TRUE (sameBits (levels.peak.first, BlockLevel::peakOrInfinity (first.data(), n)));
        EXPECT_TRUE (sameBits (levels.peak.second, BlockLevel::peakOrInfinity (second.data(), n)));
    }
}

TEST (BlockLevel, PeakFinitenessAndRmsAgreeWithASampleBySampleCount)
{
    // Lengths around the loops' widths (16 lanes, eight partial sums, AVX2's eight floats),
    // with the largest magnitude or a non-finite value in the wide part and in the tail.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const float odd[] { nan, -nan, inf, -inf, -3.5f, 1.0e-40f, -0.0f, std::numeric_limits<float>::max() };

    std::mt19937 random (7);
    std::uniform_real_distribution<float> level (-0.9f, 0.9f);

    for (int n : { 0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 64, 100, 512 })
    {
        std::vector<float> samples ((size_t) n);

        for (auto& x : samples)
            x = level (random);

        for (int position : { 0, n / 2, n - 1 })
        {
            for (auto special : odd)
            {
                if (n == 0)
                    continue;

                auto block = samples;
                block[(size_t) position] = special;
                const auto expected = measureSlowly (block);

                SCOPED_TRACE (testing::Message() << n << " samples, " << special << " at " << position);
                EXPECT_EQ (BlockLevel::allFinite (block.data(), n), expected.finite);
                EXPECT_EQ (BlockLevel::peakOrInfinity (block.data(), n), expected.peak);

                if (expected.finite)
                    EXPECT_NEAR (BlockLevel::rms (block.data(), n), expected.rms, 1.0e-6 * expected.rms);

                expectOnePassAgrees (block, samples);
                expectOnePassAgrees (samples, block);
            }
        }

        const auto expected = measureSlowly (samples);
        expectOnePassAgrees (samples, samples);
        EXPECT_TRUE (BlockLevel::allFinite (samples.data(), n));
        EXPECT_EQ (BlockLevel::peakOrInfinity (samples.data(), n), expected.peak) << n << " samples";
        EXPECT_NEAR (BlockLevel::rms (samples.data(), n), expected.rms, 1.0e-6 * expected.rms) << n << " samples";
    }
}
