#pragma once

#include <cstdint>
#include <cstring>

/**
    log2 and exp2 for the detector's gain computer, written without branches or library calls so
    that a loop over a block of them vectorises.

    Accuracy (measured over the whole range the detector uses, see FastMathTest):
    - log2 of a positive normal float: within 2e-6 of the exact value (1.2e-5 dB once scaled to
      decibels; most of it the rounding of a float result near 50), from a rational series in
      (m - 1) / (m + 1) on the mantissa m taken within [sqrt(1/2), sqrt(2));
    - exp2 of -126..126: within 3e-7 relative of the exact value (2e-6 dB), a degree-6
      polynomial on the fraction within [-1/2, 1/2] times 2 to the whole part, assembled in the
      exponent bits.
    The gain computer built on them stays within 2e-5 dB of the exact curve, fifty times inside
    the 0.001 dB it may be off by.
*/
namespace FastMath
{
    inline std::uint32_t bitsOf (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return bits;
    }

    inline float floatOf (std::uint32_t bits) noexcept
    {
        float x;
        std::memcpy (&x, &bits, sizeof (x));
        return x;
    }

    /** log2 (x) for a positive normal x (the caller keeps zero, denormals, NaN and infinity
        away). */
    inline float log2 (float x) noexcept
    {
        // x = m 2^e with m in [sqrt(1/2), sqrt(2)): shifting the cut from 1 to sqrt(1/2) keeps
        // the series argument within +-0.172.
        constexpr std::uint32_t sqrtHalfBits = 0x3f3504f3u;
        const auto bits = bitsOf (x);
        const auto shifted = bits - sqrtHalfBits;
        const auto exponent = (float) ((std::int32_t) shifted >> 23);
        const auto m = floatOf ((shifted & 0x007fffffu) + sqrtHalfBits);

        // ln (m) = 2 artanh (t), t = (m - 1) / (m + 1): 2 (t + t^3/3 + t^5/5 + t^7/7 + t^9/9).
        // The series in pairs of terms (Estrin's scheme): the feedback detector waits for every
        // logarithm, and pairs take three steps fewer one after the other than nesting all five.
        const auto t = (m - 1.0f) / (m + 1.0f);
        const auto t2 = t * t;
        const auto t4 = t2 * t2;
        const auto series = t * ((2.0f + t2 * (2.0f / 3.0f)) + t4 * ((2.0f / 5.0f + t2 * (2.0f / 7.0f)) + t4 * (2.0f / 9.0f)));

        constexpr float log2OfE = 1.4426950408889634f;
        return exponent + series * log2OfE;
    }

    /** 2^x, for x within -126..126; beyond that range x counts as its nearer end, and NaN as
        -126 (the conversion to an integer below must never see a value it cannot hold). */
    inline float exp2 (float x) noexcept
    {
        x = x > -126.0f ? (x < 126.0f ? x : 126.0f) : -126.0f;

        // Round to the nearest whole part by adding 1.5 x 2^23, where a float has no bits below
        // the units left: two additions instead of two conversions on the way to the fraction,
        // and the whole part is left in the sum's low bits, ready for the exponent.
        constexpr float roundingOffset = 12582912.0f;
        const auto shifted = x + roundingOffset;
        const auto f = x - (shifted - roundingOffset);   // -0.5 .. 0.5

        // 2^f = e^(f ln 2): Taylor to degree 6, whose first dropped term is below 1.3e-7.
        constexpr float ln2 = 0.69314718055994531f;
        // In pairs of terms, as in log2: about half the steps one after the other.
        const auto y = f * ln2;
        const auto y2 = y * y;
        const auto y4 = y2 * y2;
        const auto p = ((1.0f + y) + y2 * (0.5f + y * (1.0f / 6.0f)))
                     + y4 * ((1.0f / 24.0f + y * (1.0f / 120.0f)) + y2 * (1.0f / 720.0f));

        // The sum's bits are those of 1.5 x 2^23 plus the whole part; shifted left by 23, the
        // offset's own bits fall out and the whole part plus the bias lands in the exponent.
        return p * floatOf ((bitsOf (shifted) + 127u) << 23);
    }
}
