#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include "FastMath.h"

/** The quadratic Bezier blend of three values: t is clamped to 0..1, then
    ((1 - t) a + t b)(1 - t) + ((1 - t) b + t c) t. */
inline float bezierBlend (float t, float a, float b, float c) noexcept
{
    t = std::clamp (t, 0.0f, 1.0f);
    return ((1.0f - t) * a + t * b) * (1.0f - t) + ((1.0f - t) * b + t * c) * t;
}

/**
    The static curve of the compressor: how many decibels of gain change a detected level asks
    for, in one of four modes, with an optional soft knee.

    A positive change lowers the level, a negative one raises it. The ratio is the fraction of
    the distance from the threshold that is removed (downward modes) or added (upward modes), so
    in downward compression 0.5 is 2:1 and 1 holds the output at the threshold.

    | mode | curve                | change at level L (dB)         |
    |------|----------------------|--------------------------------|
    | 0    | downward compression | R (L - T) above T              |
    | 1    | upward compression   | -R (T - L) below T             |
    | 2    | downward expansion   | R (T - L) below T              |
    | 3    | upward expansion     | R (T - L) above T (a boost)    |

    Any other mode changes nothing. The upward modes never boost by more than maxBoostDb: the
    curve would otherwise ask for +92 dB on silence (level -200 dB), which the first sound after
    a pause would come out at.

    The knee (0..1) spans W = 24 x knee dB either side of the threshold. Inside it, level plus
    change follows a quadratic Bezier through its values at the knee's ends and at the corner
    (T, T). The three points are equally spaced in level, so the blend's parameter is linear in
    the level and the blend meets the straight parts with matching slope: in mode 0 it is the
    familiar R (L - T + W)^2 / 4W.

    The setters work out everything that depends only on the settings, so a call per sample
    costs one logarithm (getGainChange) and the knee's few multiplications. One object serves
    one thread: the detector and the curve display each keep their own.
*/
class GainComputer
{
public:
    /** The compressor's mode; saved states keep these numbers. */
    enum Mode : int
    {
        downwardCompression = 0,
        upwardCompression   = 1,
        downwardExpansion   = 2,
        upwardExpansion     = 3
    };

    /** The largest boost the upward modes apply, in dB. */
    static constexpr float maxBoostDb = 24.0f;

    /** The level that silence (and anything that is not a positive number) reads as. */
    static constexpr float silenceDb = -200.0f;

    /** The knee's half-width in dB at knee 1. */
    static constexpr float maxKneeWidthDb = 24.0f;

    GainComputer() noexcept    { update(); }

    //==============================================================================
    /** One of the Mode values; any other value gives no change at all. */
    void setMode (int newMode) noexcept;

    /** The threshold T in dB. */
    void setThreshold (float newThresholdDb) noexcept;

    /** The ratio R, 0..1. */
    void setRatio (float newRatio) noexcept;

    /** The knee, 0..1 (0 is a hard corner). */
    void setKnee (float newKnee) noexcept;

    /** Threshold, ratio and knee at once, with one recomputation (a gliding detector sets all
        three every sample). */
    void setCurve (float newThresholdDb, float newRatio, float newKnee) noexcept;

    /** setMode and setCurve with one recomputation, or none when all four are as they are (bit
        for bit). */
    void setModeAndCurve (int newMode, float newThresholdDb, float newRatio, float newKnee) noexcept;

    int getMode() const noexcept              { return mode; }
    float getThreshold() const noexcept       { return thresholdDb; }
    float getRatio() const noexcept           { return ratio; }
    float getKnee() const noexcept            { return knee; }

    /** True when the mode's gain falls as the level rises (modes 0 and 1), false when it rises
        with the level (modes 2 and 3). The envelope attacks in the direction that lowers the gain. */
    bool gainFallsAsLevelRises() const noexcept   { return mode == downwardCompression || mode == upwardCompression; }

    /** True for the four modes that shape the level at all. */
    bool hasCurve() const noexcept                { return mode >= downwardCompression && mode <= upwardExpansion; }

    //==============================================================================
    /** The gain change in dB for a linear level. */
    float getGainChange (float level) const noexcept
    {
        return getGainChangeForDb (levelToDb (level));
    }

    /** The gain change in dB for a level already in dB (at least silenceDb). */
    float getGainChangeForDb (float levelDb) const noexcept
    {
        auto change = getStraightChange (levelDb);

        if (hasKnee && std::abs (levelDb - thresholdDb) < kneeEntry)
        {
            const auto t = (levelDb - kneeStartDb) / (2.0f * kneeWidthDb);
            change = bezierBlend (t, kneeStartPoint, thresholdDb, kneeEndPoint) - levelDb;
        }

        return std::max (change, -maxBoostDb);
    }

    /** The linear gain for a linear level: changeToGain (getGainChange (level)), except that
        levels on the flat side of the curve (outside the knee) are recognised by one comparison
        with a level worked out in advance and get exactly 1 without a logarithm or a power. */
    float getGain (float level) const noexcept
    {
        if (flatBelow ? level <= flatLevel : level >= flatLevel)
            return 1.0f;

        return changeToGain (getGainChange (level));
    }

    /** getGain for n levels at once, in a form the compiler vectorises: the logarithm and the
        exponential are FastMath's (within 1e-5 dB of getGain), the knee and the mode's formula
        are selections instead of branches. gains may be the same array as levels. A block whose levels all lie on the flat side gets
        exactly 1 without any logarithm. */
    void getGains (const float* levels, float* gains, int n) const noexcept;

    /** One level the way getGains computes it (for a detector that needs each gain before the
        next level, as in feedback mode). */
    float getGainFast (float level) const noexcept
    {
        if (flatBelow ? level <= flatLevel : level >= flatLevel)
            return 1.0f;

        return computeFast (level);
    }

    /** getGainFast for a detector that waits for each gain before it can measure the next
        level (feedback mode): the same curve with fewer steps one after the other, through
        FastMath's look-up logarithm and exponential and the curve worked out in octaves (the
        knee as a polynomial in the level). Within 2e-5 dB of getGains, and exactly 1 on the
        flat side. */
    float getGainChained (float level) const noexcept
    {
        return chainedGainFor (level, OwnChainCurve { *this });
    }

    /** Levels side by side, lane k for level k: a feedback detector's two channels in lanes 0
        and 1. Four lanes, the register's full width, so that every step can take a constant or
        a setting straight from memory. */
    using Lanes = float __attribute__ ((vector_size (16)));

    /** What getGainChained reads of the computer, each value in every lane: worked out once for
        a run of samples in which the curve stays as it is. */
    struct ChainedLanes
    {
        Lanes flatLevel, straightScale, actingSign, thresholdOctaves, kneeStartOctaves, kneeInsideOctaves,
              exponent0, exponent1, exponent2;

        // The steps' constants (the integer ones as their bits), read from here as the settings
        // are: worked out where the loop cannot see them, so that the compiler does not build
        // each in a register again every sample (up to three steps for an integer's).
        Lanes smallestLevel, mantissaBits, halfPoint, exponentBias, oneBits, logC1, logC2, silence, highest, magnitudeBits,
              roundingOffset, roundingBits, lastEntryBits, expC1, expC2, cutOff, zero, one;
        bool flatBelow;

        /** Whether levels close to the bound need their side worked out exactly (only after
            setCurveForChain): then getGainsChained takes each lane through getGainChained. */
        bool bandOpen;
    };

    ChainedLanes getChainedLanes() const noexcept;

    /** getGainChained of lanes 0 and 1, bit for bit (the other lanes' results are of no
        meaning): each lane takes the same steps in the same order, one instruction doing both
        lanes' work, and a level on the flat side gets its 1 by selection. curve is
        getChainedLanes() of the computer as it stands. For a feedback detector's two channels,
        whose gains each wait for their own before. */
    Lanes getGainsChained (const ChainedLanes& curve, Lanes levels) const noexcept;

    //==============================================================================
    /** A run of samples that each have a threshold, ratio and knee of their own (a gliding
        detector's): the caller fills numSamples and the three settings, prepareGlidingCurves
        works out what their reader needs of the rest at the computer's mode. */
    struct GlidingCurves
    {
        // Long enough that a run's own set-up (the glides' steps, the knee's shape, the mode's
        // choice) stays small beside its samples' work, short enough to stay in the first-level
        // cache; a sample's curve does not depend on the run it falls in.
        static constexpr int maxSamples = 128;
        int numSamples = 0;
        std::array<float, maxSamples> thresholdDb, ratio, knee;

        // As update() derives them for each sample; flatLow..flatHigh is a band around the flat
        // side's bound (worked out without a power) outside which a level's side is certain.
        // Those before flatBoundDb are read by getGlidingGains only.
        std::array<float, maxSamples> kneeStartDb, inverseKneeSpan, kneeStartPoint, kneeEndPoint, kneeInside,
                                      flatBoundDb, flatLow, flatHigh;

        // getGainChained's curve in octaves.
        std::array<float, maxSamples> thresholdOctaves, kneeStartOctaves, kneeInsideOctaves,
                                      kneeExponent0, kneeExponent1, kneeExponent2;
    };

    /** Who reads prepared curves: getGlidingGains (a detector without feedback) or
        setCurveForChain and getGlidingGainChained (one with feedback). Each gets only what it
        reads worked out. */
    enum class GlidingUse { gains, chain };

    void prepareGlidingCurves (GlidingCurves& curves, GlidingUse use) const noexcept;

    /** The curve of sample k of gliding curves prepared for the chain, for a detector that asks
        getGainChained only, as a gliding feedback detector does every sample: its gains are
        those after setCurve with that sample's settings, bit for bit (the flat side's bound
        worked out only for a level inside the band around it). Any other gain call needs
        setCurve first. */
    void setCurveForChain (const GlidingCurves& curves, int k) noexcept;

    /** setCurveForChain (curves, k) and then getGainChained (level), bit for bit, with the
        computer itself left as it is: a gliding feedback detector takes two gains a sample. */
    float getGlidingGainChained (const GlidingCurves& curves, int k, float level) const noexcept
    {
        if (! hasCurve())
            return getGainChained (level);

        return chainedGainFor (level, GlidingChainCurve { curves, (size_t) k, flatBelow });
    }

    /** The gain of each level through the curve of its own sample (curves prepared for the
        gains): bit for bit what setCurve with that sample's settings and then getGains of that
        one level give, a vector of samples at a time. gains must not overlap levels. */
    void getGlidingGains (const GlidingCurves& curves, const float* __restrict levels, float* __restrict gains) const noexcept;

    //==============================================================================
    /** 20 log10 (level), at least silenceDb; silenceDb for zero, negative and NaN levels.
        Written with log2, which the standard library computes faster than log10. */
    static float levelToDb (float level) noexcept
    {
        return level > 0.0f ? std::max (dbPerOctave * std::log2 (level), silenceDb) : silenceDb;
    }

    /** The linear gain of a change: 10^(-change / 20), or 0 for a cut of 100 dB or more.
        Written with exp2, which is cheaper than pow. */
    static float changeToGain (float changeDb) noexcept
    {
        return -changeDb > -100.0f ? std::exp2 (-changeDb * octavesPerDb) : 0.0f;
    }

private:
    /** getGainsChained's steps for levels off the flat side: chainedGainFor's, lane by lane. */
    static Lanes chainedLanesGain (const ChainedLanes& curve, Lanes level) noexcept;

    /** Lanes 0 and 1 of a vector of table positions as two integers: one move of both and a
        shift, a step shorter on the feedback detector's chain than a move and an extraction. */
    [[gnu::always_inline]] static std::pair<std::uint32_t, std::uint32_t> lanePositions (Lanes positions) noexcept
    {
        using Wide = std::uint64_t __attribute__ ((vector_size (16)));
        const auto both = ((Wide) positions)[0];
        return { (std::uint32_t) both, (std::uint32_t) (both >> 32) };
    }

    /** Two entries of a table in lanes 0 and 1 and 0 in the others, each loaded straight into
        its lane of a vector known to be 0 there: a vector built of the two values took a move
        more on the chain to clear lanes 2 and 3. */
    template <typename Vector, typename Entry>
    [[gnu::always_inline]] static Vector tableLanes (const Entry* table, std::pair<std::uint32_t, std::uint32_t> positions) noexcept
    {
        auto lanes = Vector {};
        lanes[0] = table[positions.first];
        lanes[1] = table[positions.second];
        return lanes;
    }

    /** The values of one curve that computeFast reads besides the mode's. */
    struct CurvePoint
    {
        float thresholdDb, ratio, kneeStartDb, inverseKneeSpan, kneeStartPoint, kneeEndPoint, kneeInside;
    };

    //==============================================================================
    // 20 log10 (2) and its inverse: dB = dbPerOctave x log2 (level).
    static constexpr float dbPerOctave  = 6.0205999132796239f;
    static constexpr float octavesPerDb = 0.16609640474436813f;

    /** Whether a mode's flat side lies below its bound: the modes that act above the threshold. */
    static constexpr bool isFlatBelow (int forMode) noexcept
    {
        return forMode != upwardCompression && forMode != downwardExpansion;
    }

    /** What a threshold, ratio and knee make of the curve at a mode, as update() keeps it. */
    struct Derived
    {
        float kneeWidthDb, kneeEntry, kneeStartDb, kneeStartPoint, kneeEndPoint, inverseKneeSpan, kneeInside, flatBoundDb;
        float thresholdOctaves, kneeStartOctaves, kneeInsideOctaves, kneeExponent0, kneeExponent1, kneeExponent2;
    };

    /** The one place the curve's values are worked out: for the computer's own curve (a mode
        that is a variable) and for each lane of a loop over gliding curves (a mode that is a
        constant, so that the selections below vectorise). */
    template <typename ModeValue>
    static Derived derive (ModeValue forMode, float threshold, float sampleRatio, float sampleKnee) noexcept
    {
        const auto curve = forMode >= downwardCompression && forMode <= upwardExpansion;
        const auto knees = curve && sampleKnee != 0.0f;
        Derived d;

        d.kneeWidthDb = maxKneeWidthDb * sampleKnee;
        d.kneeEntry = d.kneeWidthDb - 0.1f;
        d.kneeStartDb = threshold - d.kneeWidthDb;

        // The curve at the knee's ends, where |L - T| = W and so the straight formula holds. A
        // start at or below silence reads as silence, as the level of an empty signal would.
        const auto kneeEndDb = threshold + d.kneeWidthDb;
        const auto changeAtStart = std::max (straightChangeFor (forMode, std::max (d.kneeStartDb, silenceDb), threshold, sampleRatio), -maxBoostDb);
        const auto changeAtEnd   = std::max (straightChangeFor (forMode, kneeEndDb, threshold, sampleRatio), -maxBoostDb);

        d.kneeStartPoint = d.kneeStartDb + changeAtStart;
        d.kneeEndPoint   = kneeEndDb + changeAtEnd;

        // The flat side lies below the threshold for the modes that act above it, and above it
        // for the others; a knee moves the bound out to where the knee is entered.
        const auto kneeReach = knees ? std::max (d.kneeEntry, 0.0f) : 0.0f;
        d.flatBoundDb = isFlatBelow (forMode) ? threshold - kneeReach : threshold + kneeReach;
        d.inverseKneeSpan = d.kneeWidthDb > 0.0f ? 1.0f / (2.0f * d.kneeWidthDb) : 0.0f;
        d.kneeInside = knees ? d.kneeEntry : -1.0f;

        // The knee in octaves: with u = log2 (level) - log2 (level at the knee's start), the
        // blend's parameter is u dbPerOctave / 2W, and the gain's exponent -(blend - L)
        // octavesPerDb a quadratic in u. Worked out in double, so only the float coefficients round.
        d.thresholdOctaves = threshold * octavesPerDb;
        d.kneeStartOctaves = d.kneeStartDb * octavesPerDb;
        d.kneeInsideOctaves = knees ? d.kneeEntry * octavesPerDb : -1.0f;

        const auto perOctave = (double) dbPerOctave * (double) d.inverseKneeSpan;
        const auto start = (double) d.kneeStartPoint, corner = (double) threshold, end = (double) d.kneeEndPoint;
        const auto scale = (double) octavesPerDb;
        d.kneeExponent0 = (float) ((double) d.kneeStartDb * scale - scale * start);
        d.kneeExponent1 = (float) (1.0 - 2.0 * scale * (corner - start) * perOctave);
        d.kneeExponent2 = (float) (-scale * (start - 2.0 * corner + end) * perOctave * perOctave);
        return d;
    }

    /** Whether any of n levels lies beyond the flat side's bound (where getGains has to work a
        gain out); a level that is not a number does not. */
    bool anyBeyondFlatSide (const float* levels, int n) const noexcept;

    /** The mode's formula without knee and without the boost limit. */
    float getStraightChange (float levelDb) const noexcept
    {
        return straightChangeFor (mode, levelDb, thresholdDb, ratio);
    }

    void update() noexcept;

    /** A band around 10^(boundDb / 20) worked out through FastMath::exp2 (see flatBandMargin);
        the whole range when the bound lies where the band is not known to hold it. */
    static void flatBandFor (float boundDb, float& low, float& high) noexcept
    {
        const auto octaves = boundDb * octavesPerDb;
        const auto near = FastMath::exp2 (octaves);
        const auto holds = std::abs (octaves) < 100.0f;
        low = holds ? near * (1.0f - flatBandMargin) : -std::numeric_limits<float>::infinity();
        high = holds ? near * (1.0f + flatBandMargin) : std::numeric_limits<float>::infinity();
    }

    static CurvePoint pointOf (const GlidingCurves& curves, int k) noexcept
    {
        const auto i = (size_t) k;
        return { curves.thresholdDb[i], curves.ratio[i], curves.kneeStartDb[i], curves.inverseKneeSpan[i],
                 curves.kneeStartPoint[i], curves.kneeEndPoint[i], curves.kneeInside[i] };
    }

    bool isOnFlatSideExactly (float level, float boundDb) const noexcept
    {
        const auto bound = flatLevelFor (boundDb);
        return flatBelow ? level <= bound : level >= bound;
    }

    /** How far (relative) a band around the flat side's bound reaches either side of FastMath's
        2^x, which is within 1e-5 of the power for the bounds a curve can have (|x| < 100). */
    static constexpr float flatBandMargin = 1.0e-4f;

    /** Where getGainChained reads a curve's values besides the mode's: the computer's own, or
        one sample's of gliding curves. Each value is read only where it is used, so a level on
        the flat side reads one. */
    struct OwnChainCurve
    {
        const GainComputer& c;
        float ratio() const noexcept               { return c.ratio; }
        float thresholdOctaves() const noexcept    { return c.thresholdOctaves; }
        float kneeStartOctaves() const noexcept    { return c.kneeStartOctaves; }
        float kneeInsideOctaves() const noexcept   { return c.kneeInsideOctaves; }
        float exponent (int n) const noexcept      { return c.kneeExponent[(size_t) n]; }
        float flatLevel() const noexcept           { return c.flatLevel; }
        float flatBandEnd() const noexcept         { return c.flatBandEnd; }
        float flatBoundDb() const noexcept         { return c.flatBoundDb; }
    };

    struct GlidingChainCurve
    {
        const GlidingCurves& c;
        size_t i;
        bool below;
        float ratio() const noexcept               { return c.ratio[i]; }
        float thresholdOctaves() const noexcept    { return c.thresholdOctaves[i]; }
        float kneeStartOctaves() const noexcept    { return c.kneeStartOctaves[i]; }
        float kneeInsideOctaves() const noexcept   { return c.kneeInsideOctaves[i]; }
        float exponent (int n) const noexcept      { return n == 0 ? c.kneeExponent0[i] : n == 1 ? c.kneeExponent1[i] : c.kneeExponent2[i]; }
        float flatLevel() const noexcept           { return below ? c.flatLow[i] : c.flatHigh[i]; }
        float flatBandEnd() const noexcept         { return below ? c.flatHigh[i] : c.flatLow[i]; }
        float flatBoundDb() const noexcept         { return c.flatBoundDb[i]; }
    };

    template <typename Curve>
    float chainedGainFor (float level, const Curve& curve) const noexcept
    {
        if (flatBelow ? level <= curve.flatLevel() : level >= curve.flatLevel())
            return 1.0f;

        // Only for a curve of gliding curves: a level close to the bound, whose side needs it exactly.
        if ((flatBelow ? level <= curve.flatBandEnd() : level >= curve.flatBandEnd()) && isOnFlatSideExactly (level, curve.flatBoundDb()))
            return 1.0f;

        constexpr float smallestLevel = 1.0e-10f;
        const auto clamped = std::max (smallestLevel, level);
        const auto octaves = std::max (FastMath::log2Lookup (clamped), silenceDb * octavesPerDb);
        const auto aboveKneeStart = FastMath::log2Lookup (clamped, curve.kneeStartOctaves());

        // The exponent of the gain, -change / 20 log10 (2): straight as in computeFast, the knee
        // as c0 + c1 u + c2 u^2 with u the level above the knee's start.
        const auto straight = -changeDirection * curve.ratio() * std::max (actingSide * (octaves - curve.thresholdOctaves()), 0.0f);
        const auto curved = (curve.exponent (0) + curve.exponent (1) * aboveKneeStart) + curve.exponent (2) * (aboveKneeStart * aboveKneeStart);
        const auto inKnee = std::abs (octaves - curve.thresholdOctaves()) < curve.kneeInsideOctaves();
        const auto exponent = std::min (inKnee ? curved : straight, maxBoostDb * octavesPerDb);

        // A cut of 100 dB or more is silence (and keeps 2^exponent within its range).
        return exponent > -100.0f * octavesPerDb ? FastMath::exp2Lookup (exponent) : 0.0f;
    }

    /** The gain at a level, branch-free, through FastMath: every part is worked out and the
        right one chosen by plain selections, which the compiler turns into vector blends. */
    float computeFast (float level) const noexcept
    {
        return computeFastFor (level, changeDirection, actingSide, { thresholdDb, ratio, kneeStartDb, inverseKneeSpan,
                                                                     kneeStartPoint, kneeEndPoint, kneeInside });
    }

    /** computeFast for a curve given by its values, so that each lane of a loop can have its own. */
    static float computeFastFor (float level, float changeDirection, float actingSide, const CurvePoint& curve) noexcept
    {
        // Anything below 1e-10 (-200 dB), zero, negative or NaN reads as silence.
        constexpr float smallestLevel = 1.0e-10f;
        const auto clamped = std::max (smallestLevel, level);
        const auto levelDb = std::max (dbPerOctave * FastMath::log2 (clamped), silenceDb);

        // The four modes as one formula: direction x R x max (side x (L - T), 0).
        const auto straight = changeDirection * curve.ratio * std::max (actingSide * (levelDb - curve.thresholdDb), 0.0f);

        const auto t = std::min (std::max ((levelDb - curve.kneeStartDb) * curve.inverseKneeSpan, 0.0f), 1.0f);
        const auto curved = ((1.0f - t) * curve.kneeStartPoint + t * curve.thresholdDb) * (1.0f - t)
                          + ((1.0f - t) * curve.thresholdDb + t * curve.kneeEndPoint) * t - levelDb;

        // kneeInside is below 0 without a knee, so no level is inside it then.
        const auto inKnee = std::abs (levelDb - curve.thresholdDb) < curve.kneeInside;
        const auto change = std::max (inKnee ? curved : straight, -maxBoostDb);

        // A cut of 100 dB or more is silence.
        const auto gain = FastMath::exp2 (-change * octavesPerDb);
        return change < 100.0f ? gain : 0.0f;
    }

    /** The flat side's bound as setCurve works it out, from its value in dB. */
    static float flatLevelFor (float boundDb) noexcept
    {
        return (float) std::pow (10.0, boundDb / 20.0);
    }

    /** The mode's straight formula for a curve given by its values (getStraightChange). */
    static float straightChangeFor (int mode, float levelDb, float thresholdDb, float ratio) noexcept
    {
        switch (mode)
        {
            case downwardCompression:  return levelDb > thresholdDb ? ratio * (levelDb - thresholdDb) : 0.0f;
            case upwardCompression:    return levelDb < thresholdDb ? -ratio * (thresholdDb - levelDb) : 0.0f;
            case downwardExpansion:    return levelDb < thresholdDb ? ratio * (thresholdDb - levelDb) : 0.0f;
            case upwardExpansion:      return levelDb > thresholdDb ? ratio * (thresholdDb - levelDb) : 0.0f;
            default:                   return 0.0f;
        }
    }

    int mode = downwardCompression;
    float thresholdDb = 0.0f, ratio = 0.0f, knee = 0.0f;

    // True while everything below is what update() derived from the four settings above:
    // setCurveForChain leaves some of it a sample's own, so the next setCurve works it out again.
    bool derivedFromSettings = false;

    // Derived in update(): the knee's half-width W, where it is entered (|L - T| < W - 0.1, so
    // its own ends are never inside it), its start a = T - W, and level plus change at a and at
    // b = T + W, the outer control points of the blend.
    bool hasKnee = false;
    float kneeWidthDb = 0.0f, kneeEntry = 0.0f, kneeStartDb = 0.0f;
    float kneeStartPoint = 0.0f, kneeEndPoint = 0.0f;

    // Where the curve is flat (no change): at or below flatLevel for modes 0 and 3, at or above
    // it for modes 1 and 2, the bound being the threshold or, with a knee, the knee's entry.
    bool flatBelow = true;
    float flatLevel = 0.0f;

    // The bound in dB, and the far end of the band of levels whose side setCurveForChain left
    // open (flatLevel itself otherwise, so that no level falls inside it).
    float flatBoundDb = 0.0f, flatBandEnd = 0.0f;

    // The mode's formula as direction x R x max (side x (L - T), 0), and 1 / 2W.
    float changeDirection = 1.0f, actingSide = 1.0f, inverseKneeSpan = 0.0f, kneeInside = -1.0f;

    // getGainChained's curve in octaves of level: the threshold, the knee's start and how far
    // inside it a level has to be, and the knee's gain exponent as a polynomial in the level
    // above its start.
    float thresholdOctaves = 0.0f, kneeStartOctaves = 0.0f, kneeInsideOctaves = -1.0f;
    std::array<float, 3> kneeExponent {};
};

inline GainComputer::Lanes GainComputer::getGainsChained (const ChainedLanes& curve, Lanes level) const noexcept
{
    using Ints = std::int32_t __attribute__ ((vector_size (16)));

    // Lanes 0 and 1 of a mask: set in both, set in either.
    const auto both = [] (Ints mask) { return (mask[0] & mask[1]) != 0; };

    const auto flat = curve.flatBelow ? level <= curve.flatLevel : level >= curve.flatLevel;

    if (both (flat))
        return curve.one;

    // Seldom: a level close to the bound, whose side needs working out exactly.
    if (curve.bandOpen)
    {
        const auto first = getGainChained (level[0]), second = getGainChained (level[1]);
        return Lanes { first, second, first, second };
    }

    return flat ? curve.one : chainedLanesGain (curve, level);
}

[[gnu::always_inline]] inline GainComputer::Lanes GainComputer::chainedLanesGain (const ChainedLanes& curve, Lanes level) noexcept
{
    using Bits = std::uint32_t __attribute__ ((vector_size (16)));
    using Ints = std::int32_t __attribute__ ((vector_size (16)));

    // chainedGainFor's steps, FastMath's log2Lookup and exp2Lookup among them, in lanes; only
    // the tables are read lane by lane. std::max (a, b) is b where a < b, std::min (a, b) b
    // where b < a, as below.
    const auto clamped = curve.smallestLevel < level ? level : curve.smallestLevel;

    const auto& logTable = FastMath::detail::logTable;
    constexpr auto fractionBits = 23 - FastMath::detail::logTableBits;
    const auto bits = (Bits) clamped;
    const auto mantissa = bits & (Bits) curve.mantissaBits;
    const auto point = (mantissa + (Bits) curve.halfPoint) >> fractionBits;
    const auto exponent = __builtin_convertvector ((Ints) (bits >> 23) - (Ints) curve.exponentBias, Lanes);
    const auto m = (Lanes) (mantissa | (Bits) curve.oneBits);
    const auto positions = lanePositions ((Lanes) point);
    const auto reciprocal = tableLanes<Lanes> (logTable.reciprocal.data(), positions);
    const auto logOfPoint = tableLanes<Lanes> (logTable.log2OfPoint.data(), positions);
    const auto r = m * reciprocal - curve.one;
    const auto series = r * curve.logC1 + (r * r) * curve.logC2;

    // log2Lookup (clamped), whose exponent less 0 is the exponent itself, and log2Lookup
    // (clamped, kneeStartOctaves).
    const auto logOfLevel = (exponent + logOfPoint) + series;
    const auto octaves = logOfLevel < curve.silence ? curve.silence : logOfLevel;
    const auto aboveKneeStart = ((exponent - curve.kneeStartOctaves) + logOfPoint) + series;

    // The acting side is 1 or -1: its product is the distance with the side's sign bit flipped
    // in, one step instead of a multiplication's three on the chain.
    const auto distance = octaves - curve.thresholdOctaves;
    const auto fromThreshold = (Lanes) ((Bits) distance ^ (Bits) curve.actingSign);
    const auto straight = curve.straightScale * (fromThreshold < curve.zero ? curve.zero : fromThreshold);
    const auto curved = (curve.exponent0 + curve.exponent1 * aboveKneeStart) + curve.exponent2 * (aboveKneeStart * aboveKneeStart);
    const auto inKnee = (Lanes) ((Bits) distance & (Bits) curve.magnitudeBits) < curve.kneeInsideOctaves;   // std::abs
    const auto chosen = inKnee ? curved : straight;
    const auto gainExponent = curve.highest < chosen ? curve.highest : chosen;

    // exp2Lookup. The rounding offset's low bits are 0, so the table's entry is picked by the
    // sum's own low bits, one step sooner than through the steps.
    const auto shifted = gainExponent + curve.roundingOffset;
    const auto rest = gainExponent - (shifted - curve.roundingOffset);
    const auto steps = (Ints) ((Bits) shifted - (Bits) curve.roundingBits);
    static_assert ((std::bit_cast<std::uint32_t> (12582912.0f / FastMath::detail::expTableSize) & (FastMath::detail::expTableSize - 1)) == 0);
    const auto entries = tableLanes<Bits> (FastMath::detail::expTable.data(), lanePositions ((Lanes) ((Bits) shifted & (Bits) curve.lastEntryBits)));
    const auto scale = (Lanes) (entries + ((Bits) (steps >> FastMath::detail::expTableBits) << 23));
    const auto power = scale * ((curve.one + rest * curve.expC1) + (rest * rest) * curve.expC2);

    // A cut of 100 dB or more is silence.
    return gainExponent > curve.cutOff ? power : curve.zero;
}
