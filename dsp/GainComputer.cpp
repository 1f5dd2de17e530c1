#include "GainComputer.h"
#include "VectorClones.h"
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

void GainComputer::setMode (int newMode) noexcept
{
    mode = newMode;
    update();
}

void GainComputer::setThreshold (float newThresholdDb) noexcept
{
    thresholdDb = newThresholdDb;
    update();
}

void GainComputer::setRatio (float newRatio) noexcept
{
    ratio = newRatio;
    update();
}

void GainComputer::setKnee (float newKnee) noexcept
{
    knee = newKnee;
    update();
}

void GainComputer::setCurve (float newThresholdDb, float newRatio, float newKnee) noexcept
{
    thresholdDb = newThresholdDb;
    ratio = newRatio;
    knee = newKnee;
    update();
}

void GainComputer::setModeAndCurve (int newMode, float newThresholdDb, float newRatio, float newKnee) noexcept
{
    // A gliding detector sets the curve where the last block's glide left it at the start of
    // every block; its power is worked out once.
    const auto same = [] (float a, float b) { return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b); };

    if (derivedFromSettings && newMode == mode && same (newThresholdDb, thresholdDb) && same (newRatio, ratio) && same (newKnee, knee))
        return;

    mode = newMode;
    setCurve (newThresholdDb, newRatio, newKnee);
}

void GainComputer::update() noexcept
{
    derivedFromSettings = true;
    hasKnee = knee != 0.0f && hasCurve();
    flatBelow = isFlatBelow (mode);

    const auto derived = derive (mode, thresholdDb, ratio, knee);
    kneeWidthDb = derived.kneeWidthDb;
    kneeEntry = derived.kneeEntry;
    kneeStartDb = derived.kneeStartDb;
    kneeStartPoint = derived.kneeStartPoint;
    kneeEndPoint = derived.kneeEndPoint;
    inverseKneeSpan = derived.inverseKneeSpan;
    kneeInside = derived.kneeInside;
    thresholdOctaves = derived.thresholdOctaves;
    kneeStartOctaves = derived.kneeStartOctaves;
    kneeInsideOctaves = derived.kneeInsideOctaves;
    kneeExponent = { derived.kneeExponent0, derived.kneeExponent1, derived.kneeExponent2 };

    flatBoundDb = derived.flatBoundDb;
    flatLevel = hasCurve() ? flatLevelFor (flatBoundDb)
                           : std::numeric_limits<float>::infinity();   // flat everywhere
    flatBandEnd = flatLevel;

    // Modes 0 and 3 act above the threshold, 1 and 2 below; 0 and 2 cut, 1 and 3 boost.
    actingSide = flatBelow ? 1.0f : -1.0f;
    changeDirection = ! hasCurve() ? 0.0f
                    : (mode == downwardCompression || mode == downwardExpansion) ? 1.0f : -1.0f;
}

// Inlined into each clone of getGains, so that its vectors are the clone's width.
inline bool GainComputer::anyBeyondFlatSide (const float* levels, int n) const noexcept
{
    using Vector = float __attribute__ ((vector_size (32)));
    using Mask = std::int32_t __attribute__ ((vector_size (32)));
    constexpr int width = 8;

    const auto bound = flatLevel;
    const Vector bounds { bound, bound, bound, bound, bound, bound, bound, bound };
    Mask beyond {};
    int i = 0;

    // Unaligned loads, and no aliasing to fear: the levels are only read here.
    for (; i + width <= n; i += width)
    {
        Vector v;
        std::memcpy (&v, levels + i, sizeof (v));
        beyond |= flatBelow ? (Mask) (v > bounds) : (Mask) (v < bounds);
    }

    std::int32_t folded = 0;

    for (int lane = 0; lane < width; ++lane)
        folded |= beyond[lane];

    for (; i < n; ++i)
        folded |= (flatBelow ? levels[i] > bound : levels[i] < bound) ? 1 : 0;

    return folded != 0;
}

// Eight lanes on the machines that have AVX2 (see VectorClones.h).
TW_VECTOR_CLONES
void GainComputer::getGains (const float* levels, float* gains, int n) const noexcept
{
    // Most blocks of a compressor at rest never leave the flat side: one pass over the levels
    // settles that, and the block is exactly unity. Only the acting side's comparison counts
    // (a level that is not a number is on neither side, as the gains below take it), made a
    // vector at a time: the extremes of every level would take twice the work for a question
    // of one side.
    if (! anyBeyondFlatSide (levels, n))
    {
        std::fill (gains, gains + n, 1.0f);
        return;
    }

    // Both gains are worked out and one is chosen, so the loop has no branch to stop it from
    // being vectorised; the flat side's comparison is lifted out of it.
    const auto bound = flatLevel;

    if (flatBelow)
    {
        for (int k = 0; k < n; ++k)
        {
            const auto gain = computeFast (levels[k]);
            gains[k] = levels[k] <= bound ? 1.0f : gain;
        }
    }
    else
    {
        for (int k = 0; k < n; ++k)
        {
            const auto gain = computeFast (levels[k]);
            gains[k] = levels[k] >= bound ? 1.0f : gain;
        }
    }
}

TW_VECTOR_CLONES
void GainComputer::prepareGlidingCurves (GlidingCurves& curves, GlidingUse use) const noexcept
{
    // update()'s own steps for each sample, so every value rounds alike; the mode is a constant
    // of the loop, so that it vectorises. Only what the curves' reader reads is worked out: the
    // plain curve for getGlidingGains, the curve in octaves (its knee's coefficients in double)
    // for the chain.
    const auto n = curves.numSamples;

    // A run whose ratio and knee hold (the threshold gliding alone, as automation mostly moves
    // one setting at a time) has the same knee at every sample, only moved along with the
    // threshold: the chain's coefficients of it are worked out once, at a threshold of 0 dB, so
    // that a sample gets the same ones in any such run. Per sample they would differ only by the
    // rounding of the threshold's own terms. A knee that would start below silence is bent by
    // it: such a sample's coefficients are its own (below).
    const auto bitsOf = [] (float x) { return std::bit_cast<std::uint32_t> (x); };
    const auto firstRatio = curves.ratio[0], firstKnee = curves.knee[0];
    Derived shape {};

    // Both lambdas inlined, so that the loop is built into each of this function's clones.
    const auto run = [&] (auto modeConstant, auto chainConstant, auto holdsConstant) __attribute__ ((always_inline))
    {
        for (int k = 0; k < n; ++k)
        {
            const auto i = (size_t) k;
            const auto derived = derive (modeConstant(), curves.thresholdDb[i], holdsConstant() ? firstRatio : curves.ratio[i],
                                         holdsConstant() ? firstKnee : curves.knee[i]);

            curves.flatBoundDb[i] = derived.flatBoundDb;
            flatBandFor (derived.flatBoundDb, curves.flatLow[i], curves.flatHigh[i]);

            if constexpr (chainConstant())
            {
                curves.thresholdOctaves[i] = derived.thresholdOctaves;
                curves.kneeStartOctaves[i] = derived.kneeStartOctaves;
                curves.kneeInsideOctaves[i] = derived.kneeInsideOctaves;
                curves.kneeExponent0[i] = holdsConstant() ? shape.kneeExponent0 : derived.kneeExponent0;
                curves.kneeExponent1[i] = holdsConstant() ? shape.kneeExponent1 : derived.kneeExponent1;
                curves.kneeExponent2[i] = holdsConstant() ? shape.kneeExponent2 : derived.kneeExponent2;
            }
            else
            {
                curves.kneeStartDb[i] = derived.kneeStartDb;
                curves.kneeStartPoint[i] = derived.kneeStartPoint;
                curves.kneeEndPoint[i] = derived.kneeEndPoint;
                curves.inverseKneeSpan[i] = derived.inverseKneeSpan;
                curves.kneeInside[i] = derived.kneeInside;
            }
        }
    };

    const auto forMode = [&] (auto chainConstant, auto holdsConstant) __attribute__ ((always_inline))
    {
        switch (mode)
        {
            case downwardCompression:  run (std::integral_constant<int, downwardCompression> {}, chainConstant, holdsConstant); break;
            case upwardCompression:    run (std::integral_constant<int, upwardCompression> {}, chainConstant, holdsConstant); break;
            case downwardExpansion:    run (std::integral_constant<int, downwardExpansion> {}, chainConstant, holdsConstant); break;
            case upwardExpansion:      run (std::integral_constant<int, upwardExpansion> {}, chainConstant, holdsConstant); break;
            default:                   run (std::integral_constant<int, -1> {}, chainConstant, holdsConstant); break;
        }
    };

    if (use == GlidingUse::gains)
    {
        forMode (std::false_type {}, std::false_type {});
        return;
    }

    auto holds = 0, bent = 0;

    for (int k = 0; k < n; ++k)
    {
        const auto i = (size_t) k;
        holds += bitsOf (curves.ratio[i]) == bitsOf (firstRatio) && bitsOf (curves.knee[i]) == bitsOf (firstKnee) ? 1 : 0;
        bent += curves.thresholdDb[i] - maxKneeWidthDb * firstKnee >= silenceDb ? 0 : 1;
    }

    if (holds < n)
    {
        forMode (std::true_type {}, std::false_type {});
        return;
    }

    shape = derive (mode, 0.0f, firstRatio, firstKnee);
    forMode (std::true_type {}, std::true_type {});

    // A threshold that is not a number fails the comparison as well, and so gets its own too.
    for (int k = 0; k < n && bent > 0; ++k)
    {
        const auto i = (size_t) k;

        if (! (curves.thresholdDb[i] - maxKneeWidthDb * firstKnee >= silenceDb))
        {
            const auto own = derive (mode, curves.thresholdDb[i], firstRatio, firstKnee);
            curves.kneeExponent0[i] = own.kneeExponent0;
            curves.kneeExponent1[i] = own.kneeExponent1;
            curves.kneeExponent2[i] = own.kneeExponent2;
            --bent;
        }
    }
}

void GainComputer::setCurveForChain (const GlidingCurves& curves, int k) noexcept
{
    derivedFromSettings = false;
    const auto i = (size_t) k;
    thresholdDb = curves.thresholdDb[i];
    ratio = curves.ratio[i];
    knee = curves.knee[i];
    thresholdOctaves = curves.thresholdOctaves[i];
    kneeStartOctaves = curves.kneeStartOctaves[i];
    kneeInsideOctaves = curves.kneeInsideOctaves[i];
    kneeExponent = { curves.kneeExponent0[i], curves.kneeExponent1[i], curves.kneeExponent2[i] };
    flatBoundDb = curves.flatBoundDb[i];

    // Levels beyond the band's near end are certainly on the flat side; getGainChained works
    // the bound out for those inside the band.
    if (hasCurve())
    {
        flatLevel = flatBelow ? curves.flatLow[i] : curves.flatHigh[i];
        flatBandEnd = flatBelow ? curves.flatHigh[i] : curves.flatLow[i];
    }
}

TW_VECTOR_CLONES
void GainComputer::getGlidingGains (const GlidingCurves& curves, const float* __restrict levels, float* __restrict gains) const noexcept
{
    const auto n = curves.numSamples;

    if (! hasCurve())
    {
        std::fill (gains, gains + n, 1.0f);
        return;
    }

    // A run whose levels all lie beyond the near end of their band is exactly unity, as the
    // loop below would make it, without a logarithm: at rest a gliding compressor spends most
    // of its runs there.
    auto certainlyFlat = 0;

    if (flatBelow)
    {
        for (int k = 0; k < n; ++k)
            certainlyFlat += levels[k] <= curves.flatLow[(size_t) k] ? 1 : 0;
    }
    else
    {
        for (int k = 0; k < n; ++k)
            certainlyFlat += levels[k] >= curves.flatHigh[(size_t) k] ? 1 : 0;
    }

    if (certainlyFlat == n)
    {
        std::fill (gains, gains + n, 1.0f);
        return;
    }

    // Selections and a count instead of branches, so that the loops vectorise; the settings in
    // locals, as the stores could otherwise change them for all the compiler knows.
    const auto direction = changeDirection, side = actingSide;
    auto open = 0;

    const auto run = [&] (auto below)
    {
        for (int k = 0; k < n; ++k)
        {
            const auto level = levels[k];
            const auto low = curves.flatLow[(size_t) k], high = curves.flatHigh[(size_t) k];
            const auto gain = computeFastFor (level, direction, side, pointOf (curves, k));
            const auto flat = below ? level <= low : level >= high;
            const auto decided = below ? ((level <= low) | (level > high)) : ((level >= high) | (level < low));
            gains[k] = flat ? 1.0f : gain;
            open += decided ? 0 : 1;
        }
    };

    if (flatBelow)
        run (std::true_type {});
    else
        run (std::false_type {});

    if (open == 0)
        return;

    for (int k = 0; k < n; ++k)
    {
        const auto level = levels[k];
        const auto low = curves.flatLow[(size_t) k], high = curves.flatHigh[(size_t) k];

        if (flatBelow ? (level <= low || level > high) : (level >= high || level < low))
            continue;

        // As getGains takes one level: its extremes with the bound, so that NaN reads as flat.
        const auto bound = flatLevelFor (curves.flatBoundDb[(size_t) k]);
        const auto flat = flatBelow ? std::max (bound, level) <= bound : std::min (bound, level) >= bound;
        gains[k] = flat ? 1.0f : computeFastFor (level, changeDirection, actingSide, pointOf (curves, k));
    }
}

GainComputer::ChainedLanes GainComputer::getChainedLanes() const noexcept
{
    const auto lanes = [] (float value) { return Lanes { value, value, value, value }; };
    const auto bitLanes = [] (std::uint32_t bits) { return Lanes { std::bit_cast<float> (bits), std::bit_cast<float> (bits),
                                                                   std::bit_cast<float> (bits), std::bit_cast<float> (bits) }; };
    constexpr auto fractionBits = 23 - FastMath::detail::logTableBits;
    constexpr float roundingOffset = 12582912.0f / FastMath::detail::expTableSize;
    const auto ln2 = FastMath::detail::ln2;

    ChainedLanes c;
    c.flatLevel = lanes (flatLevel);
    c.straightScale = lanes (-changeDirection * ratio);
    c.actingSign = bitLanes (std::bit_cast<std::uint32_t> (actingSide) & 0x80000000u);
    c.thresholdOctaves = lanes (thresholdOctaves);
    c.kneeStartOctaves = lanes (kneeStartOctaves);
    c.kneeInsideOctaves = lanes (kneeInsideOctaves);
    c.exponent0 = lanes (kneeExponent[0]);
    c.exponent1 = lanes (kneeExponent[1]);
    c.exponent2 = lanes (kneeExponent[2]);

    // FastMath::log2Lookup's and exp2Lookup's constants, and chainedGainFor's.
    c.smallestLevel = lanes (1.0e-10f);
    c.mantissaBits = bitLanes (0x007fffffu);
    c.halfPoint = bitLanes (1u << (fractionBits - 1));
    c.exponentBias = bitLanes (127u);
    c.oneBits = bitLanes (0x3f800000u);
    c.logC1 = lanes ((float) (1.0 / ln2));
    c.logC2 = lanes ((float) (-0.5 / ln2));
    c.silence = lanes (silenceDb * octavesPerDb);
    c.highest = lanes (maxBoostDb * octavesPerDb);
    c.magnitudeBits = bitLanes (0x7fffffffu);
    c.roundingOffset = lanes (roundingOffset);
    c.roundingBits = bitLanes (std::bit_cast<std::uint32_t> (roundingOffset));
    c.lastEntryBits = bitLanes ((std::uint32_t) FastMath::detail::expTableSize - 1u);
    c.expC1 = lanes ((float) ln2);
    c.expC2 = lanes ((float) (ln2 * ln2 / 2.0));
    c.cutOff = lanes (-100.0f * octavesPerDb);
    c.zero = lanes (0.0f);
    c.one = lanes (1.0f);

    c.flatBelow = flatBelow;
    c.bandOpen = std::bit_cast<std::uint32_t> (flatBandEnd) != std::bit_cast<std::uint32_t> (flatLevel);
    return c;
}
