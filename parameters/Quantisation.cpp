#include "Quantisation.h"
#include <bit>
#include <cmath>

double nearestPowerOfTwo (double x)
{
    if (x == 0.0 || ! std::isfinite (x))
        return x == 0.0 ? 0.0 : x;

    return std::exp2 (std::round (std::log2 (std::abs (x))));
}

namespace
{
    // The next power of two up when x lies more than 10 % above P (or at least 10 % for "common").
    double beatBase (double x, double p, bool inclusive)
    {
        const auto above = inclusive ? x >= 1.1 * p : x > 1.1 * p;
        return above ? 2.0 * p : p;
    }

    double quantiseMagnitude (double x, int index)
    {
        switch (index)
        {
            case 2:  return 0.75 * beatBase (x, nearestPowerOfTwo (x), false);
            case 3:  return nearestPowerOfTwo (x);
            case 4:  return 2.0 * beatBase (x, nearestPowerOfTwo (x), false) / 3.0;

            case 5:
            {
                if (x == 0.0)
                    return 0.0;

                const auto q = beatBase (x, nearestPowerOfTwo (x), true);

                if (x <= 0.68 * q)  return 2.0 * q / 3.0;
                if (x <= 0.8 * q)   return 0.75 * q;
                return q;
            }

            case 7:
            {
                const auto n = std::trunc (x);
                return n - std::fmod (n, 2.0) + 2.0;
            }

            case 8:
                return std::trunc (x) - std::fmod (std::trunc (x - 1.0), 2.0) + 1.0;

            case 10:
                if (x > 1.0)
                    return std::round (x);

                return x == 0.0 ? 0.0 : 1.0 / std::round (1.0 / x);

            case 11:
            {
                const auto n = std::trunc (x);
                return n - std::fmod (n, 5.0) + 1.0;
            }

            default:
                return x;
        }
    }
}

double quantiseBeatValue (double v, int index)
{
    if (! std::isfinite (v))
        return v;

    const auto sign = v < 0.0 ? -1.0 : 1.0;
    auto x = std::abs (v);

    if (x < 1.0 / 256.0)
        x = 0.0;

    return sign * quantiseMagnitude (x, index);
}

double quantisePitchToScale (int root, int mask, double x)
{
    mask &= 0xfff; // only the twelve notes of an octave mean anything

    if (mask <= 1 || ! std::isfinite (x))
        return x;

    // Move the root down by whole octaves until it is not above x (closed form of the loop, so a
    // huge value cannot spin).
    auto r = (double) root;

    if (r > x)
        r -= 12.0 * std::ceil ((r - x) / 12.0);

    const auto n = std::trunc (x);
    const auto d = (int) std::fmod (n - r, 12.0);

    const auto atOrAbove = (unsigned) mask >> d;

    if (atOrAbove != 0)
        return n - d + (d + std::countr_zero (atOrAbove));

    return n - d + std::countr_zero ((unsigned) mask) + 12.0;
}
