#pragma once

#include <algorithm>
#include <array>
#include <cmath>

/**
    A peak-hold level for one channel: it jumps to any louder sample and otherwise falls by
    1 / windowLength of itself per sample, so it decays over about the same span as the RMS
    window beside it.

    The hold never reads below the sample it has just been given: with a decay like 1/2 (a
    window of 2) a steady signal would otherwise read alternately its level and half of it.
*/
class PeakHold
{
public:
    /** The window length in samples, at least 1; a window of 1 follows the signal exactly. */
    void setWindowLength (float samples) noexcept
    {
        decay = 1.0f - 1.0f / std::max (samples, 1.0f);
    }

    void reset() noexcept      { peak = 0.0f; }

    /** Takes a rectified sample and returns the held peak. */
    float processSample (float rectified) noexcept
    {
        peak = std::max (rectified, peak * decay);
        return peak;
    }

    float getPeak() const noexcept   { return peak; }

private:
    friend class DynamicsDetector;   // runs whole blocks with the state held in registers

    float peak = 0.0f, decay = 0.0f;
};

//==============================================================================
/**
    The RMS of the last `length` samples of one channel, kept as a running sum of squares over a
    circular window.

    The storage is a fixed array for the longest window, so changing the length never allocates:
    a new length empties the window (the reading then rises from zero as it fills) and the
    position starts again at 0, so nothing is read past the end of a shorter window.

    A running sum gathers rounding error with every add and subtract: in single precision, a
    minute of loud noise leaves a silent window reading around -55 dB. The sum is therefore kept
    in double precision and worked out afresh from the window each time the position wraps
    (one add per sample on average), so silence reads as silence however long the session.
*/
class SlidingRms
{
public:
    static constexpr int maxLength = 1000;

    /** Sets the window length, clamped to 1..maxLength; a different length empties the window. */
    void setLength (int newLength) noexcept
    {
        newLength = std::clamp (newLength, 1, maxLength);

        if (newLength != length)
        {
            length = newLength;
            inverseLength = 1.0 / (double) length;
            reset();
        }
    }

    int getLength() const noexcept    { return length; }

    /** Empties the window. */
    void reset() noexcept
    {
        std::fill (window.begin(), window.end(), 0.0f);
        sum = 0.0;
        index = 0;
    }

    /** Pushes one sample and returns the RMS over the window, the sample included. */
    float processSample (float sample) noexcept
    {
        const auto square = sample * sample;
        // One addition on the running sum's chain per sample, not two.
        sum += (double) square - (double) window[(size_t) index];
        window[(size_t) index] = square;
        advance();
        return getRms();
    }

    /** processSample for a detector that feeds its gain back (the sample waits for the gain
        before it): the reading adds the new square, scaled in single precision, to the scaled
        sum without the leaving entry, which keeps the square's way to the reading short (no
        conversion to double and back on it). The running sum itself stays in double; the
        reading differs from processSample's by rounding only. */
    float processChainedSample (float sample) noexcept
    {
        const auto square = sample * sample;
        const auto withoutLeaving = sum - (double) window[(size_t) index];
        const auto meanSquare = (float) (withoutLeaving * inverseLength) + square * (float) inverseLength;
        sum = withoutLeaving + (double) square;
        window[(size_t) index] = square;
        advance();
        return std::sqrt (std::max (meanSquare, 0.0f));
    }

    float getRms() const noexcept     { return std::sqrt ((float) (sum * inverseLength)); }

private:
    friend class DynamicsDetector;

    /** Moves on one entry; at the wrap the sum is worked out afresh from the window. */
    void advance() noexcept
    {
        if (++index == length)
        {
            index = 0;
            sum = sumOfWindow();
        }

        if (sum < 0.0)
            sum = 0.0;
    }

    double sumOfWindow() const noexcept    { return sumOf (window.data(), length); }

    /** The entries added one after the other in double, in order: four to a step, so the loop's
        own counting is paid once per four entries (a wrap of the longest window adds 1000). */
    static double sumOf (const float* entries, int count) noexcept
    {
        double exact = 0.0;
        int i = 0;

        for (; i + 4 <= count; i += 4)
            exact = (((exact + (double) entries[i]) + (double) entries[i + 1]) + (double) entries[i + 2]) + (double) entries[i + 3];

        for (; i < count; ++i)
            exact += (double) entries[i];

        return exact;
    }

    std::array<float, maxLength> window {};
    double sum = 0.0, inverseLength = 1.0;
    int index = 0, length = 1;
};
