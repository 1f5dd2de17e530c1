#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

/**
    Level figures of whole blocks, written so that the compiler can vectorise them. A sum kept in
    one accumulator is a chain of additions, each waiting for the one before it; the signal path
    measures several channels per block, and those chains were a tenth of its cost.
*/
namespace BlockLevel
{
    /** The RMS of n samples (0 for none), summed in double in eight independent partial sums. */
    inline float rms (const float* samples, int n) noexcept
    {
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

    /** The largest magnitude of n samples (0 for none), or infinity when any of them is NaN or
        infinite: one integer maximum per sample over the bits without the sign, whose order is
        that of the magnitudes (NaN and infinity above every finite value). The overload guard
        and the meters get both answers from one pass instead of two. */
    inline float peakOrInfinity (const float* samples, int n) noexcept
    {
        constexpr std::uint32_t magnitudeBits = 0x7fffffffu, infinityBits = 0x7f800000u;
        std::uint32_t largest = 0;

        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            largest = std::max (largest, bits & magnitudeBits);
        }

        largest = std::min (largest, infinityBits);
        float peak;
        std::memcpy (&peak, &largest, sizeof (peak));
        return peak;
    }

    /** True when none of the n samples is NaN or infinite, the values whose exponent bits are
        all ones: one integer maximum per sample instead of a test and a branch. */
    inline bool allFinite (const float* samples, int n) noexcept
    {
        constexpr std::uint32_t exponentBits = 0x7f800000u;
        std::uint32_t largestExponent = 0;

        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            largestExponent = std::max (largestExponent, bits & exponentBits);
        }

        return largestExponent != exponentBits;
    }
}
