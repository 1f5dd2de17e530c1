#include "BlockLevel.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include "VectorClones.h"

namespace
{
    typedef std::int32_t Ints8 __attribute__ ((vector_size (32)));

    /** The largest of (bits & mask) over n samples. Sixteen partial maxima, as two vectors that
        stay in registers, keep several vectors' chains apart (as an array they lived on the
        stack: four stores to clear it and a store and a load of each half around the loop, a
        third of a short block's pass). The masked bits never reach the sign bit, so a signed
        maximum (a > b ? a : b, lane by lane) orders them as an unsigned one would: the
        baseline's SSE2 has a signed compare but no unsigned one, which it would work around
        with two more steps per vector. */
    inline std::int32_t largestMaskedBits (const float* samples, int n, std::int32_t mask) noexcept
    {
        Ints8 low {}, high {};
        int i = 0;

        for (; i + 16 <= n; i += 16)
        {
            Ints8 a, b;
            std::memcpy (&a, samples + i, sizeof (a));
            std::memcpy (&b, samples + i + 8, sizeof (b));
            a &= mask;
            b &= mask;
            low = a > low ? a : low;
            high = b > high ? b : high;
        }

        std::int32_t largest = 0;

        for (; i < n; ++i)
        {
            std::int32_t bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            largest = std::max (largest, bits & mask);
        }

        const auto partial = high > low ? high : low;

        for (int k = 0; k < 8; ++k)
            largest = std::max (largest, partial[k]);

        return largest;
    }
}

namespace
{
    // Four doubles and four floats as one value each, so that the eight partial sums are two
    // vectors whatever the vectoriser makes of the loop (it split them unevenly, partly into
    // single lanes, once two channels shared a loop). SSE2 takes each as two halves.
    typedef double Doubles4 __attribute__ ((vector_size (32)));
    typedef float Floats4 __attribute__ ((vector_size (16)));

    /** Eight partial sums of squares, partial k over the samples i with i % 8 == k, as lanes
        0..3 of low and 0..3 of high. */
    struct Partials
    {
        Doubles4 low {}, high {};

        void add (const float* eight) noexcept
        {
            Floats4 a, b;
            std::memcpy (&a, eight, sizeof (a));
            std::memcpy (&b, eight + 4, sizeof (b));
            const auto x = __builtin_convertvector (a, Doubles4), y = __builtin_convertvector (b, Doubles4);
            low += x * x;
            high += y * y;
        }

        /** The RMS with the samples after the last whole eight summed first, then the partial
            sums in order. */
        float finish (const float* samples, int whole, int n) const noexcept
        {
            double sum = 0.0;

            for (int i = whole; i < n; ++i)
                sum += (double) samples[i] * (double) samples[i];

            for (int k = 0; k < 4; ++k)
                sum += low[k];

            for (int k = 0; k < 4; ++k)
                sum += high[k];

            return (float) std::sqrt (sum / (double) n);
        }
    };
}

namespace
{
    constexpr std::int32_t magnitudeBits = 0x7fffffff, infinityBits = 0x7f800000;

    float fromBits (std::int32_t bits) noexcept
    {
        float x;
        std::memcpy (&x, &bits, sizeof (x));
        return x;
    }

    /** The largest magnitude's bits (as largestMaskedBits keeps them) in eight lanes, lane k
        over the samples i with i % 8 == k, beside the eight partial sums of Partials. */
    struct PartialPeaks
    {
        Ints8 largest {};

        void add (const float* eight) noexcept
        {
            Ints8 bits;
            std::memcpy (&bits, eight, sizeof (bits));
            bits &= magnitudeBits;
            largest = bits > largest ? bits : largest;
        }

        float finish (const float* samples, int whole, int n) const noexcept
        {
            std::int32_t result = 0;

            for (int i = whole; i < n; ++i)
            {
                std::int32_t bits;
                std::memcpy (&bits, samples + i, sizeof (bits));
                result = std::max (result, bits & magnitudeBits);
            }

            for (int k = 0; k < 8; ++k)
                result = std::max (result, largest[k]);

            return fromBits (std::min (result, infinityBits));
        }
    };
}

TW_VECTOR_CLONES
float BlockLevel::rms (const float* samples, int n) noexcept
{
    if (n <= 0)
        return 0.0f;

    Partials partials;
    int i = 0;

    for (; i + 8 <= n; i += 8)
        partials.add (samples + i);

    return partials.finish (samples, i, n);
}

TW_VECTOR_CLONES
BlockLevel::Pair BlockLevel::rms (const float* first, const float* second, int n) noexcept
{
    if (n <= 0)
        return { 0.0f, 0.0f };

    // Each channel's sums are one chain of additions per vector: two channels side by side
    // keep twice as many additions under way.
    Partials a, b;
    int i = 0;

    for (; i + 8 <= n; i += 8)
    {
        a.add (first + i);
        b.add (second + i);
    }

    return { a.finish (first, i, n), b.finish (second, i, n) };
}

TW_VECTOR_CLONES
BlockLevel::PairLevels BlockLevel::rmsAndPeak (const float* first, const float* second, int n) noexcept
{
    if (n <= 0)
        return { { 0.0f, 0.0f }, { 0.0f, 0.0f } };

    Partials a, b;
    PartialPeaks peakA, peakB;
    int i = 0;

    for (; i + 8 <= n; i += 8)
    {
        a.add (first + i);
        b.add (second + i);
        peakA.add (first + i);
        peakB.add (second + i);
    }

    return { { a.finish (first, i, n), b.finish (second, i, n) }, { peakA.finish (first, i, n), peakB.finish (second, i, n) } };
}

TW_VECTOR_CLONES
float BlockLevel::peakOrInfinity (const float* samples, int n) noexcept
{
    return fromBits (std::min (largestMaskedBits (samples, n, magnitudeBits), infinityBits));
}

TW_VECTOR_CLONES
bool BlockLevel::allFinite (const float* samples, int n) noexcept
{
    constexpr std::int32_t exponentBits = 0x7f800000;
    return largestMaskedBits (samples, n, exponentBits) != exponentBits;
}
