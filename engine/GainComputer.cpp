#include "GainComputer.h"
#include <limits>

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

void GainComputer::update() noexcept
{
    hasKnee = knee != 0.0f && hasCurve();
    kneeWidthDb = maxKneeWidthDb * knee;
    kneeEntry = kneeWidthDb - 0.1f;
    kneeStartDb = thresholdDb - kneeWidthDb;

    // The curve at the knee's ends, where |L - T| = W and so the straight formula holds. A start
    // at or below silence reads as silence, as the level of an empty signal would.
    const auto kneeEndDb = thresholdDb + kneeWidthDb;
    const auto changeAtStart = std::max (getStraightChange (std::max (kneeStartDb, silenceDb)), -maxBoostDb);
    const auto changeAtEnd   = std::max (getStraightChange (kneeEndDb), -maxBoostDb);

    kneeStartPoint = kneeStartDb + changeAtStart;
    kneeEndPoint   = kneeEndDb + changeAtEnd;

    // The flat side lies below the threshold for the modes that act above it, and above it for
    // the others; a knee moves the bound out to where the knee is entered.
    flatBelow = mode != upwardCompression && mode != downwardExpansion;
    const auto kneeReach = hasKnee ? std::max (kneeEntry, 0.0f) : 0.0f;
    const auto flatBoundDb = flatBelow ? thresholdDb - kneeReach : thresholdDb + kneeReach;

    flatLevel = hasCurve() ? (float) std::pow (10.0, flatBoundDb / 20.0)
                           : std::numeric_limits<float>::infinity();   // flat everywhere
}
