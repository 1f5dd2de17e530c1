#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <span>
#include <vector>

/**
    The process-wide tables of the band-limited oscillator, built once on first use and kept until
    the process ends.

    - sine: 100 values of one sine period, read with linear interpolation (sineTableLookup). It is
      coarse on purpose: the oscillator is first of all an LFO, and its harmonics sit near -66 dB.
    - step: the residual between a band-limited step and the ideal step, for the minBLEP
      corrections. It starts near 1 at the jump and ends at exactly 0, so a correction fades out
      into the plain wave.
    - ramp: the residual between the integrated band-limited step and an ideal ramp, for the
      corrections at the corners of the triangle; 0 at both ends.

    The band-limited step comes from a Blackman-windowed sinc over +-9 zero crossings (161 points),
    turned minimum phase through its real cepstrum so that every correction starts at the jump
    instead of ringing before it. The transforms are zero padded far beyond the 161 points: the
    cepstrum of a filter with nulls in its stop band decays slowly, and an unpadded transform
    would fold its tail back into the result.
*/
struct BlepTables
{
    static constexpr int sineTableSize = 100;

    /** Zero crossings of the step on each side, and table positions per zero crossing. */
    static constexpr int zeroCrossings = 10;
    static constexpr int oversampling = 8;

    /** 2 x 10 x 8 + 1 = 161. */
    static constexpr int size = zeroCrossings * 2 * oversampling + 1;

    /** The transforms run over 2^12 points, 25 times the table length. */
    static constexpr int fftOrder = 12;

    std::array<float, sineTableSize> sine {};
    std::array<float, size> step {};
    std::array<float, size> ramp {};

    /** The one set of tables, built by the first caller (thread-safe). The first call runs the
        transforms, so it belongs to a constructor, never to the audio thread. */
    static const BlepTables& get();

    /** The windowed sinc the step is made from: t runs over -9..9 in 161 points. */
    static std::vector<float> makeWindowedSinc();

private:
    BlepTables();
};

//==============================================================================
/** One sine period from the 100-entry table, linearly interpolated; x in radians, any value
    (non-finite gives 0). */
float sineTableLookup (float x) noexcept;

/** sineTableLookup (x); the first argument is ignored (the wave pickers pass a phase offset). */
float sineWave (float, float x) noexcept;

/** A triangle of period 2 pi: 0 at 0, +1 at pi / 2, -1 at 3 pi / 2; the first argument is
    ignored. */
float triangleWave (float, float x) noexcept;

//==============================================================================
/** The real cepstrum of a real sequence: the inverse transform of the log magnitude of its
    transform, over 2^fftOrder points (the sequence is zero padded; it must not be longer).
    Magnitudes are floored 120 dB below the largest one, so a null in the spectrum gives a
    finite log. */
std::vector<float> realCepstrum (std::span<const float> signal, int fftOrder);

/** The minimum-phase sequence whose magnitude spectrum has the given real cepstrum (a power of
    two in length): the cepstrum folded onto its causal half, transformed, exponentiated and
    transformed back. Returns its first `length` values. */
std::vector<float> minimumPhase (std::span<const float> cepstrum, int length);
