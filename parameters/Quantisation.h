#pragma once

/**
    The two quantisers of the parameter value path and of the automator: musical durations in
    measures ("meas") and notes of a scale ("semis"). Pure functions in double precision.

    Beat indices offered by the controls: 0 none, 2 dotted, 3 straight, 4 triplets, 5 common.
    Indices 7, 8, 10 and 11 only arrive from saved state; 6 and 9 become the integer flag before
    they get here.
*/

/** 0 for 0; otherwise 2 to the power of log2 |x| rounded to the nearest whole number, halves
    away from zero. */
double nearestPowerOfTwo (double x);

/** Quantises |v| by the beat index and gives it v's sign back. */
double quantiseBeatValue (double v, int index);

/** Truncates x (semitones) and moves it up to the next note of the scale whose notes are the set
    bits of mask above root (0..11). A mask of 0 or 1 ("none") leaves x unchanged, and so does a
    value that is not finite. */
double quantisePitchToScale (int root, int mask, double x);
