#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include "FastMath.h"

/**
    The attack/release envelope of the detector, on linear levels, one state per channel.

    Each sample moves the envelope toward the measured level by
        envelope := (envelope - level) x coefficient + level,
    with coefficient exp(-(1000 / time) / sampleRate): after `time` milliseconds of a steady
    level the envelope has covered 1 - 1/e (63 %) of the way.

    Which direction counts as the attack is set from outside, because it depends on the curve:
    the attack is always the direction in which the gain falls, so that a compressor clamps down
    quickly on a rise and an upward mode stops boosting quickly when the sound comes back.
*/
class DetectorEnvelope
{
public:
    static constexpr int maxChannels = 2;

    enum class AttackWhen
    {
        levelRises,   ///< the attack applies while the level is above the envelope
        levelFalls,   ///< the attack applies while the level is below the envelope
        never         ///< no smoothing: the envelope is the level
    };

    DetectorEnvelope() noexcept     { prepare (sampleRate); }

    //==============================================================================
    /** Sets the attack time in ms (0 or less: no smoothing in that direction). */
    void setAttackTime (float newAttackMs) noexcept;

    /** Sets the release time in ms (0 or less: no smoothing in that direction). */
    void setReleaseTime (float newReleaseMs) noexcept;

    void setAttackWhen (AttackWhen newAttackWhen) noexcept   { attackWhen = newAttackWhen; }

    //==============================================================================
    /** Sets the sample rate and works the coefficients out again. */
    void prepare (double newSampleRate) noexcept;

    /** Resets every channel's envelope to 0. */
    void reset() noexcept                  { envelope.fill (0.0f); }

    void reset (int channel) noexcept      { envelope[(size_t) channel] = 0.0f; }

    //==============================================================================
    /** Moves the channel's envelope toward the level, releasing with the given coefficient
        (the automatic release supplies its own), and returns the new envelope. */
    float processSample (int channel, float level, float releaseCoefficientNow) noexcept
    {
        return step (envelope[(size_t) channel], level, attackWhen, attackCoefficient, releaseCoefficientNow);
    }

    /** One step of an envelope towards the level, for one channel or for channels side by side
        in a vector's lanes: the detector's block loops take the same step, so they stay bit for
        bit with this one. */
    template <typename Value>
    static Value step (Value& env, Value level, AttackWhen when, Value attack, Value release) noexcept
    {
        auto coefficient = Value {};

        if (when == AttackWhen::levelRises)
            coefficient = level > env ? attack : release;
        else if (when == AttackWhen::levelFalls)
            coefficient = level < env ? attack : release;

        env = (env - level) * coefficient + level;
        return env;
    }

    float processSample (int channel, float level) noexcept
    {
        return processSample (channel, level, releaseCoefficient);
    }

    float getEnvelope (int channel) const noexcept     { return envelope[(size_t) channel]; }
    float getAttackCoefficient() const noexcept        { return attackCoefficient; }
    float getReleaseCoefficient() const noexcept       { return releaseCoefficient; }

    /** exp(-(1000 / timeMs) / sampleRate): the quotient in single precision, the exponential in
        double, the result used in single precision. 0 for a time of 0 or less. */
    static float timeToCoefficient (float timeMs, double sampleRate) noexcept
    {
        if (! (timeMs > 0.0f))
            return 0.0f;

        return (float) std::exp (-(double) (1000.0f / timeMs) / sampleRate);
    }

private:
    friend class DynamicsDetector;   // runs whole blocks with the state held in registers

    std::array<float, maxChannels> envelope {};
    double sampleRate = 44100.0;
    float attackMs = 1.0f, releaseMs = 100.0f;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    AttackWhen attackWhen = AttackWhen::levelRises;
};

//==============================================================================
/**
    The automatic release time: 20 x peak / rms milliseconds, so a steady sound releases in
    20 ms and a spiky one (a high crest factor) lets go more slowly, which keeps the gain from
    pumping between transients.

    The coefficient it works out stays in force until a sample with a non-zero RMS gives a new
    one; reset() starts it again from the set release at the top of each block.
*/
class AutomaticRelease
{
public:
    static constexpr float minTimeMs = 0.005f, maxTimeMs = 5000.0f;

    void prepare (double newSampleRate) noexcept
    {
        samplePeriod = 1.0 / newSampleRate;
        octavesPerThousandthOfTime = (float) (-samplePeriod * 1.4426950408889634);
        updateLimits();
    }

    /** Starts again from the given coefficient (the one the set release time gives). */
    void reset (float releaseCoefficient) noexcept              { coefficient = releaseCoefficient; }

    /** Returns the release coefficient for this sample's peak and RMS readings. */
    float processSample (float peak, float rms) noexcept
    {
        // exp (-(1000 / t) / r) as 2^(-(1000 / t) log2 (e) / r): once per sample, so through
        // FastMath (3e-7 relative) rather than the library's double exponential.
        if (rms > 0.0f)
            coefficient = coefficientFor (peak, rms);

        return coefficient;
    }

    /** The coefficient a positive rms gives, without keeping it. It sits on the feedback
        detector's chain from one sample to the next: 1000 / t with t = clamp (20 peak / rms) is
        clamp (50 rms / peak) between the reciprocal limits (a peak of 0 gives infinity, clamped
        to the shortest time), and 50 / peak is worked out while the RMS reading, which takes
        longer, is still on its way, so the chain sees one multiplication instead of a division.
        The exponent is almost always within 1/128 of 0 (a release longer than 0.3 ms at
        48 kHz), where a polynomial of degree 2 is within 3e-8; the look-up exponential takes
        the rest. */
    float coefficientFor (float peak, float rms) const noexcept
    {
        const auto exponent = std::clamp (rms * (fiftyOctavesPerThousandthOfTime / peak), fastestExponent, slowestExponent);

        if (exponent > -1.0f / 128.0f) [[likely]]
        {
            constexpr auto c1 = 0.69314718055994531f, c2 = 0.24022650695910071f;   // ln 2, ln^2 2 / 2
            return (1.0f + exponent * c1) + (exponent * exponent) * c2;
        }

        return FastMath::exp2Lookup (exponent);
    }

    float getCoefficient() const noexcept                       { return coefficient; }

    /** The release time in ms for a positive rms: peak x 10 / rms x 2, within minTimeMs..maxTimeMs. */
    static float getReleaseTime (float peak, float rms) noexcept
    {
        return std::clamp (peak * 10.0f / rms * 2.0f, minTimeMs, maxTimeMs);
    }

private:
    friend class DynamicsDetector;   // runs whole blocks with the state held in registers

    void updateLimits() noexcept
    {
        fiftyOctavesPerThousandthOfTime = 50.0f * octavesPerThousandthOfTime;
        fastestExponent = 1000.0f / minTimeMs * octavesPerThousandthOfTime;
        slowestExponent = 1000.0f / maxTimeMs * octavesPerThousandthOfTime;
    }

    double samplePeriod = 1.0 / 44100.0;
    float octavesPerThousandthOfTime = (float) (-1.4426950408889634 / 44100.0);
    float fiftyOctavesPerThousandthOfTime = 50.0f * octavesPerThousandthOfTime;
    float fastestExponent = 200000.0f * octavesPerThousandthOfTime;
    float slowestExponent = 0.2f * octavesPerThousandthOfTime;
    float coefficient = 0.0f;
};
