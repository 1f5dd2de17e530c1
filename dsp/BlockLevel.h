#pragma once

/**
    Level figures of whole blocks, written so that the compiler can vectorise them. A sum kept in
    one accumulator is a chain of additions, each waiting for the one before it; the signal path
    measures several channels per block, and those chains were a tenth of its cost.

    Built for AVX2 as well (VectorClones.h), chosen when the library loads; both builds give the
    same results bit for bit (the same additions in the same order, and integer maxima).
*/
namespace BlockLevel
{
    /** The RMS of n samples (0 for none), summed in double in eight independent partial sums. */
    float rms (const float* samples, int n) noexcept;

    /** rms() of two channels of n samples in one pass, each result bit for bit what rms() gives
        (the same additions in the same order): the two chains and their final sums overlap. */
    struct Pair
    {
        float first, second;
    };

    Pair rms (const float* first, const float* second, int n) noexcept;

    /** rms() and peakOrInfinity() of two channels of n samples, all four from one pass, each bit
        for bit what its own function gives: a stage that measures its output's levels learns
        at once whether the output is whole and within a limit. */
    struct PairLevels
    {
        Pair rms, peak;
    };

    PairLevels rmsAndPeak (const float* first, const float* second, int n) noexcept;

    /** The largest magnitude of n samples (0 for none), or infinity when any of them is NaN or
        infinite: one integer maximum per sample over the bits without the sign, whose order is
        that of the magnitudes (NaN and infinity above every finite value). The overload guard
        and the meters get both answers from one pass instead of two. */
    float peakOrInfinity (const float* samples, int n) noexcept;

    /** True when none of the n samples is NaN or infinite, the values whose exponent bits are
        all ones: one integer maximum per sample instead of a test and a branch. */
    bool allFinite (const float* samples, int n) noexcept;
}
