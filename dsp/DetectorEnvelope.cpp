/*
 * Keeps the smoothing coefficients in step with the attack and release times and the sample rate.
 */
#include "DetectorEnvelope.h"

void DetectorEnvelope::setAttackTime (float newAttackMs) noexcept
{
    attackMs = newAttackMs;
    attackCoefficient = timeToCoefficient (attackMs, sampleRate);
}

void DetectorEnvelope::setReleaseTime (float newReleaseMs) noexcept
{
    releaseMs = newReleaseMs;
    releaseCoefficient = timeToCoefficient (releaseMs, sampleRate);
}

void DetectorEnvelope::prepare (double newSampleRate) noexcept
{
    // Stored first, because both setters below work out their coefficients from it.
    sampleRate = newSampleRate;
    setAttackTime (attackMs);
    setReleaseTime (releaseMs);
}
