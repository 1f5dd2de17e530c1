/*
 * Checks the quantising functions with tables of exact results: rounding to a power of two,
 * snapping lengths to beat values chosen by an index, and snapping pitches to a scale given as a
 * root and a bit mask.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "parameters/Quantisation.h"

TEST (Quantisation, NearestPowerOfTwo)
{
    struct Case { double x; double expected; };
    // The nearest power is found on the exponent: log2 of 3 is about 1.58, which rounds to 2 and
    // gives 4. The sign is dropped, so -6 gives 8, and 0, which has no logarithm, stays 0.
    const Case cases[] = { { 0.0, 0.0 }, { 0.75, 1.0 }, { 3.0, 4.0 }, { 0.3, 0.25 }, { -6.0, 8.0 },
                           { std::exp2 (-2.5), std::exp2 (-3.0) } }; // halves away from zero

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (nearestPowerOfTwo (c.x), c.expected) << c.x;
}

TEST (Quantisation, BeatValues)
{
    struct Case { double v; int index; double expected; };
    // With index 2, 1.05 lies nearer to 0.75 than to 1.5, while 1.2 lies nearer to 1.5. With index
    // 4, 1.0 is halfway between 2/3 and 4/3 and takes the lower.
    const Case cases[] = {
        // common
        { 0.3, 5, 1.0 / 3.0 }, { 0.35, 5, 0.375 }, { 0.4, 5, 0.375 }, { 3.0, 5, 3.0 }, { 1.2, 5, 4.0 / 3.0 }, { 0.0, 5, 0.0 },
        // straight, dotted, triplets
        { -0.3, 3, -0.25 }, { 0.003, 3, 0.0 }, { 1.05, 2, 0.75 }, { 1.2, 2, 1.5 }, { 1.2, 4, 4.0 / 3.0 }, { 1.0, 4, 2.0 / 3.0 },
        // none and unknown indices leave the value alone
        { 0.37, 0, 0.37 }, { -0.37, 1, -0.37 }, { 2.2, 42, 2.2 },
        // indices that only come from saved state
        { 4.0, 7, 6.0 }, { 3.0, 7, 4.0 }, { 0.5, 7, 2.0 },
        { 3.5, 8, 4.0 }, { 4.2, 8, 4.0 }, { 5.0, 8, 6.0 }, { 0.5, 8, 1.0 }, { 0.0, 8, 2.0 },
        { 0.3, 10, 1.0 / 3.0 }, { 2.6, 10, 3.0 }, { 0.0, 10, 0.0 },
        { 7.0, 11, 6.0 }, { 12.0, 11, 11.0 }, { 4.0, 11, 1.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (quantiseBeatValue (c.v, c.index), c.expected) << "v " << c.v << " index " << c.index;
}

TEST (Quantisation, PitchToScale)
{
    constexpr int major = 2741;
    struct Case { int root; int mask; double x; double expected; };
    // Bit n of the mask allows the note n semitones above the root. The fraction is cut toward
    // zero first, then the pitch moves up to the next allowed note: 6.2 becomes 6, which major
    // lacks, so the result is 7.
    const Case cases[] = {
        { 0, major, 5.9, 5.0 }, { 0, major, 6.2, 7.0 }, { 0, major, 11.5, 11.0 }, { 0, major, 12.0, 12.0 },
        { 0, major, -0.5, 0.0 }, { 2, major, 0.0, 1.0 }, { 0, major, 13.5, 14.0 },
        { 0, 1, 3.7, 3.7 }, { 0, 0, 3.7, 3.7 },
        { 0, 4095, 3.7, 3.0 }, { 0, 4095, -3.7, -3.0 },
        { 0, 1 << 4, 5.0, 16.0 },                 // only E: the next E is an octave up
        { 0, major, -25.0, -25.0 }, { 0, major, 1.0e9, 1.0e9 }, { 0, major, 1.0e9 + 2.0, 1.0e9 + 3.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (quantisePitchToScale (c.root, c.mask, c.x), c.expected)
            << "root " << c.root << " mask " << c.mask << " x " << c.x;

    // NaN equals nothing, itself included, so it cannot be a row of the table above.
    EXPECT_TRUE (std::isnan (quantisePitchToScale (0, major, std::nan (""))));
}
