#pragma once

#include <juce_core/juce_core.h>

/**
    Numbers read from outside (web replies, the user file, preset files) as the integers and
    floats the code works with. A juce::var converts with a plain cast, which is undefined when
    the value does not fit (a double of 1e300 or infinity as an int), and reads text with
    String::getIntValue, which wraps silently and can negate the most negative int. These
    conversions check the range first and give the fallback for anything that does not fit or
    is no number at all.
*/

/** The value as an int: ints and bools as they are, 64-bit ints and finite doubles (cut towards
    zero, as a cast does) when they fit, text that is a decimal number (surrounding whitespace
    allowed) the same way. fallback for anything else. */
int toIntChecked (const juce::var& value, int fallback) noexcept;

/** The value as a finite float: numbers and decimal text within float's range; fallback for
    anything else, NaN and infinity included. */
float toFloatChecked (const juce::var& value, float fallback) noexcept;

/** The value as a finite double, read like toFloatChecked. */
double toDoubleChecked (const juce::var& value, double fallback) noexcept;
