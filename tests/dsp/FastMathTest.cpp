// The detector's fast logarithm and exponential, and the block gain computer built on them,
// measured against the library's functions in double precision.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "dsp/FastMath.h"
#include "dsp/GainComputer.h"

namespace
{
    /** Every 61st float bit pattern between two positive floats, both included. */
    template <typename Check>
    void forFloatsBetween (float low, float high, Check&& check)
    {
        for (auto bits = FastMath::bitsOf (low); bits < FastMath::bitsOf (high); bits += 61)
            check (FastMath::floatOf (bits));

        check (high);
    }
}

// Both forms of each function: the polynomial one the block loops vectorise, and the look-up one
// the feedback detector's chain waits on.
struct FastMathForm
{
    const char* name;
    float (*log2) (float);
    float (*exp2) (float);
};

class FastMathForms : public testing::TestWithParam<FastMathForm> {};

TEST_P (FastMathForms, Log2IsWithinFourMillionthsOfAnOctave)
{
    const auto log2 = GetParam().log2;

    // The detector's levels: from -200 dB (1e-10) to the largest level it lets in (+300 dB).
    double largestError = 0.0;

    forFloatsBetween (1.0e-10f, 1.0e15f, [&] (float x)
    {
        largestError = std::max (largestError, std::abs ((double) log2 (x) - std::log2 ((double) x)));
    });

    // 2.4e-5 dB: the rounding of the float result itself is of that order around |log2| = 50.
    EXPECT_LT (largestError, 4.0e-6);
    std::cout << GetParam().name << ": largest log2 error: " << largestError << " octaves, "
              << largestError * 6.0206 << " dB" << std::endl;

    EXPECT_EQ (log2 (1.0f), 0.0f);
    EXPECT_EQ (log2 (0.25f), -2.0f);
}

TEST_P (FastMathForms, Exp2IsWithinThreeTenMillionths)
{
    const auto exp2 = GetParam().exp2;
    double largestError = 0.0;

    for (int i = -1260000; i <= 1260000; ++i)
    {
        const auto x = (float) i * 1.0e-4f;
        const auto exact = std::exp2 ((double) x);
        largestError = std::max (largestError, std::abs ((double) exp2 (x) - exact) / exact);
    }

    EXPECT_LT (largestError, 3.0e-7);
    std::cout << GetParam().name << ": largest exp2 error: " << largestError << " relative, "
              << 20.0 * std::log10 (1.0 + largestError) << " dB" << std::endl;

    EXPECT_EQ (exp2 (0.0f), 1.0f);
    EXPECT_EQ (exp2 (3.0f), 8.0f);
}

INSTANTIATE_TEST_SUITE_P (PolynomialAndLookup, FastMathForms, testing::Values (
    FastMathForm { "polynomial", [] (float x) { return FastMath::log2 (x); }, [] (float x) { return FastMath::exp2 (x); } },
    FastMathForm { "look-up", [] (float x) { return FastMath::log2Lookup (x); }, [] (float x) { return FastMath::exp2Lookup (x); } }),
    [] (const testing::TestParamInfo<FastMathForm>& info) { return info.param.name[0] == 'p' ? "Polynomial" : "Lookup"; });

// The gain the detector applies, from its block computer and from the chained form the feedback
// detector uses, against the exact curve in double precision: within 0.001 dB over every mode,
// knee and level the detector meets, and exactly 1 on the flat side.
TEST (FastMath, GainComputerIsWithinAThousandthOfADecibel)
{
    std::vector<float> levels;

    for (double db = -220.0; db <= 40.0; db += 0.0137)
        levels.push_back ((float) std::pow (10.0, db / 20.0));

    levels.push_back (0.0f);

    std::vector<float> gains (levels.size());
    double largestErrorDb = 0.0, largestChainedErrorDb = 0.0;

    for (int mode = 0; mode < 4; ++mode)
    {
        for (auto knee : { 0.0f, 0.3f, 1.0f })
        {
            for (auto [threshold, ratio] : { std::pair { -15.0f, 0.5f }, std::pair { -40.0f, 1.0f }, std::pair { 0.0f, 0.1f } })
            {
                GainComputer computer;
                computer.setMode (mode);
                computer.setThreshold (threshold);
                computer.setRatio (ratio);
                computer.setKnee (knee);

                computer.getGains (levels.data(), gains.data(), (int) levels.size());

                for (size_t i = 0; i < levels.size(); ++i)
                {
                    // The exact curve: getGainChange in float, its power in double.
                    const auto change = (double) computer.getGainChange (levels[i]);
                    const auto exact = change < 100.0 ? std::pow (10.0, -change / 20.0) : 0.0;

                    // Clearly on the flat side: exactly unity, not merely close to it.
                    const auto levelDb = 20.0 * std::log10 ((double) levels[i]);
                    const auto chained = computer.getGainChained (levels[i]);

                    if (change == 0.0 && std::abs (levelDb - threshold) > 24.0 * knee + 0.5)
                    {
                        ASSERT_EQ (gains[i], 1.0f) << "mode " << mode << ", level " << levels[i];
                        ASSERT_EQ (chained, 1.0f) << "mode " << mode << ", level " << levels[i];
                    }

                    if (exact > 1.0e-5)
                    {
                        largestErrorDb = std::max (largestErrorDb, std::abs (20.0 * std::log10 (gains[i] / exact)));
                        largestChainedErrorDb = std::max (largestChainedErrorDb, std::abs (20.0 * std::log10 (chained / exact)));
                    }

                    // A cut of 100 dB or more is silence in both forms (the boundary itself may
                    // round either way).
                    if (change > 100.01)
                        ASSERT_EQ (chained, 0.0f) << "mode " << mode << ", level " << levels[i];
                }

                // One level at a time, as feedback mode asks, gives the same.
                for (size_t i = 0; i < levels.size(); i += 97)
                    ASSERT_EQ (computer.getGainFast (levels[i]), gains[i]);
            }
        }
    }

    EXPECT_LT (largestErrorDb, 0.001);
    EXPECT_LT (largestChainedErrorDb, 0.001);
    std::cout << "largest gain error: " << largestErrorDb << " dB, one at a time through the look-up forms: "
              << largestChainedErrorDb << " dB" << std::endl;
}
