#pragma once

#include <array>
#include <bit>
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

    log2Lookup and exp2Lookup serve a chain of computations in which each waits for the one
    before (the feedback detector): a small table look-up beside a polynomial of degree 2, about
    half the steps one after the other of log2 and exp2, but no vectorisation (a table read per
    lane). Accuracy, measured as above:
    - log2Lookup of a positive normal float: within 4e-6 of the exact value, 129 entries;
    - exp2Lookup of -126..126: within 3e-7 relative, 64 entries.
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

    //==============================================================================
    namespace detail
    {
        constexpr double ln2 = 0.69314718055994530942;

        /** ln (x) for x in [1, 2], by the artanh series, in double (for the tables only). */
        constexpr double lnOf (double x)
        {
            const auto t = (x - 1.0) / (x + 1.0), t2 = t * t;
            auto term = t, sum = 0.0;

            for (int k = 1; k < 61; k += 2, term *= t2)
                sum += term / k;

            return 2.0 * sum;
        }

        /** 2^x for x in [0, 1), by the Taylor series, in double (for the tables only). */
        constexpr double exp2Of (double x)
        {
            auto term = 1.0, sum = 0.0;

            for (int k = 1; k < 40; ++k)
            {
                sum += term;
                term *= x * ln2 / k;
            }

            return sum;
        }

        constexpr int logTableBits = 7, logTableSteps = 1 << logTableBits;

        /** For the 129 points c = 1 + k/128 of the mantissa's range [1, 2]: 1 / c and log2 (c). */
        struct LogTable
        {
            std::array<float, logTableSteps + 1> reciprocal, log2OfPoint;
        };

        constexpr LogTable makeLogTable()
        {
            LogTable table {};

            for (int k = 0; k <= logTableSteps; ++k)
            {
                const auto point = 1.0 + (double) k / logTableSteps;   // exact in float
                table.reciprocal[(size_t) k] = (float) (1.0 / point);
                table.log2OfPoint[(size_t) k] = (float) (lnOf (point) / ln2);
            }

            return table;
        }

        inline constexpr LogTable logTable = makeLogTable();

        constexpr int expTableBits = 6, expTableSize = 1 << expTableBits;

        /** The bits of 2^(j / 64), j = 0..63. */
        constexpr std::array<std::uint32_t, expTableSize> makeExpTable()
        {
            std::array<std::uint32_t, expTableSize> table {};

            for (int j = 0; j < expTableSize; ++j)
                table[(size_t) j] = std::bit_cast<std::uint32_t> ((float) exp2Of ((double) j / expTableSize));

            return table;
        }

        inline constexpr std::array<std::uint32_t, expTableSize> expTable = makeExpTable();
    }

    /** log2 (x) for a positive normal x, with fewer steps one after the other than log2 (see
        above). x = m 2^e with m in [1, 2); m = c (1 + r) for the table's point c nearest to m,
        so |r| <= 1/256 and log2 (1 + r) needs only r and r^2 (and a power of two is exact).
        Returns log2 (x) - minus: subtracted from the exponent, minus costs no step after the
        polynomial. */
    inline float log2Lookup (float x, float minus = 0.0f) noexcept
    {
        constexpr auto fractionBits = 23 - detail::logTableBits;
        const auto bits = bitsOf (x);
        const auto point = ((bits & 0x007fffffu) + (1u << (fractionBits - 1))) >> fractionBits;
        const auto exponent = (float) ((std::int32_t) (bits >> 23) - 127);
        const auto m = floatOf ((bits & 0x007fffffu) | 0x3f800000u);
        const auto r = m * detail::logTable.reciprocal[point] - 1.0f;

        constexpr auto c1 = (float) (1.0 / detail::ln2), c2 = (float) (-0.5 / detail::ln2);
        return ((exponent - minus) + detail::logTable.log2OfPoint[point]) + (r * c1 + (r * r) * c2);
    }

    /** 2^x for x within -126..126 (the caller keeps it there), with fewer steps one after the
        other than exp2: x = n + j/64 + r with |r| <= 1/128, 2^(j/64) from the table with n added
        to its exponent bits, 2^r to degree 2. */
    inline float exp2Lookup (float x) noexcept
    {
        // As in exp2, the sum's low bits hold x rounded to 64ths.
        constexpr float roundingOffset = 12582912.0f / detail::expTableSize;
        const auto shifted = x + roundingOffset;
        const auto r = x - (shifted - roundingOffset);
        const auto steps = (std::int32_t) (bitsOf (shifted) - bitsOf (roundingOffset));
        const auto scale = floatOf (detail::expTable[(size_t) (steps & (detail::expTableSize - 1))]
                                    + ((std::uint32_t) (steps >> detail::expTableBits) << 23));

        constexpr auto c1 = (float) detail::ln2, c2 = (float) (detail::ln2 * detail::ln2 / 2.0);
        return scale * ((1.0f + r * c1) + (r * r) * c2);
    }
}
