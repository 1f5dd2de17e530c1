/*
 * Measures blocks of samples without keeping anything between calls: RMS from sums of squares in
 * double, peak and finiteness from an integer maximum over the samples' bit patterns. The loops
 * take whole groups of samples first, then the leftover ones singly, and fold the partial results
 * into one figure at the end.
 */
#include "BlockLevel.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include "VectorClones.h"

namespace
{
    /** The largest of (bits & mask) over n samples. The masked bits never reach the sign bit,
        so a signed maximum orders them as an unsigned one would: the baseline's SSE2 has a
        signed compare but no unsigned one, which it would work around with two more steps per
        vector. Sixteen partial maxima keep several vectors' chains apart. */
    inline std::int32_t largestMaskedBits (const float* samples, int n, std::int32_t mask) noexcept
    {
        constexpr int lanes = 16;
        std::int32_t partial[lanes] {};
        int i = 0;

        // With n = 35 this loop covers samples 0..31 in two groups and the next one takes the last
        // three. For n of 0 or less neither runs and the result is 0.
        for (; i + lanes <= n; i += lanes)
        {
            for (int k = 0; k < lanes; ++k)
            {
                std::int32_t bits;
                // Copying the bytes is the defined way to read a float's bits; a pointer cast
                // would break the aliasing rules.
                std::memcpy (&bits, samples + i + k, sizeof (bits));
                partial[k] = std::max (partial[k], bits & mask);
            }
        }

        std::int32_t largest = 0;

        for (; i < n; ++i)
        {
            std::int32_t bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            largest = std::max (largest, bits & mask);
        }

        for (auto p : partial)
            largest = std::max (largest, p);

        return largest;
    }
}

TW_VECTOR_CLONES
float BlockLevel::rms (const float* samples, int n) noexcept
{
    // Keeps the division by n below away from zero.
    if (n <= 0)
        return 0.0f;

    double partial[8] {};
    int i = 0;

    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
            partial[k] += (double) samples[i + k] * (double) samples[i + k];

    double sum = 0.0;

    for (; i < n; ++i)
        sum += (double) samples[i] * (double) samples[i];

    for (auto p : partial)
        sum += p;

    return (float) std::sqrt (sum / (double) n);
}

TW_VECTOR_CLONES
BlockLevel::Pair BlockLevel::rms (const float* first, const float* second, int n) noexcept
{
    if (n <= 0)
        return { 0.0f, 0.0f };

    double partialA[8] {}, partialB[8] {};
    int i = 0;

    for (; i + 8 <= n; i += 8)
    {
        for (int k = 0; k < 8; ++k)
        {
            partialA[k] += (double) first[i + k] * (double) first[i + k];
            partialB[k] += (double) second[i + k] * (double) second[i + k];
        }
    }

    double sumA = 0.0, sumB = 0.0;

    for (; i < n; ++i)
    {
        sumA += (double) first[i] * (double) first[i];
        sumB += (double) second[i] * (double) second[i];
    }

    for (int k = 0; k < 8; ++k)
    {
        sumA += partialA[k];
        sumB += partialB[k];
    }

    return { (float) std::sqrt (sumA / (double) n), (float) std::sqrt (sumB / (double) n) };
}

TW_VECTOR_CLONES
float BlockLevel::peakOrInfinity (const float* samples, int n) noexcept
{
    constexpr std::int32_t magnitudeBits = 0x7fffffff, infinityBits = 0x7f800000;
    // A NaN's masked bits lie above infinity's, so the cap turns them into infinity. Among finite
    // values, -2.0 masks to 0x40000000, above 1.0's 0x3f800000, and the peak comes out as 2.0.
    const auto largest = std::min (largestMaskedBits (samples, n, magnitudeBits), infinityBits);

    float peak;
    std::memcpy (&peak, &largest, sizeof (peak));
    return peak;
}

TW_VECTOR_CLONES
bool BlockLevel::allFinite (const float* samples, int n) noexcept
{
    constexpr std::int32_t exponentBits = 0x7f800000;
    // The largest finite float has exponent bits 0x7f000000, so only a NaN or an infinity can
    // reach the full mask. An empty block counts as finite.
    return largestMaskedBits (samples, n, exponentBits) != exponentBits;
}
