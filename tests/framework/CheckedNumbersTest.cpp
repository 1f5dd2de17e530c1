/*
 * Table-driven checks of the conversions from juce::var to int, float and double that take a
 * fallback. Each row pairs an input with its exact expected result, and a loop feeds the rows
 * through the conversion. The fallback is -99 in both tables, which no row yields as a real
 * result, so a rejected value can't pass for a converted one.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "core/CheckedNumbers.h"

namespace
{
    constexpr auto intMin = std::numeric_limits<int>::min();
    constexpr auto intMax = std::numeric_limits<int>::max();
    const auto infinity = std::numeric_limits<double>::infinity();
    const auto notANumber = std::numeric_limits<double>::quiet_NaN();
}

// Every kind of value a reply, the user file or a preset file can hold, at and beyond the
// edges of the target type: a value that does not fit gives the fallback (-99), never a
// wrapped number or the undefined result of a cast.
TEST (CheckedNumbers, IntegersFitOrFallBack)
{
    // The range applies after truncation toward zero: 2147483647.9 becomes intMax, while
    // 2147483648.0 falls back. The juce::int64 casts come before the + 1 and - 1, which would
    // otherwise overflow int.
    const std::pair<juce::var, int> cases[] = {
        { 7, 7 },                               { -7, -7 },
        { true, 1 },                            { false, 0 },
        { (juce::int64) intMax, intMax },       { (juce::int64) intMin, intMin },
        { (juce::int64) intMax + 1, -99 },      { (juce::int64) intMin - 1, -99 },
        { 7.9, 7 },                             { -7.9, -7 },
        { 2147483647.9, intMax },               { -2147483648.9, intMin },
        { 2147483648.0, -99 },                  { -2147483649.0, -99 },
        { 1.0e300, -99 },                       { -1.0e300, -99 },
        { infinity, -99 },                      { -infinity, -99 },
        { notANumber, -99 },
        { "42", 42 },                           { "  -42 ", -42 },
        { "+5", 5 },                            { "2.75", 2 },
        { "-2147483648", intMin },              { "2147483648", -99 },
        { "99999999999999999999", -99 },        { "1e400", -99 },
        { "inf", -99 },                         { "nan", -99 },
        { "12abc", -99 },                       { "", -99 },
        { "abc", -99 },                         { juce::var(), -99 },
        { juce::var (juce::Array<juce::var> { 1 }), -99 },
    };

    for (const auto& [value, expected] : cases)
    {
        // All rows share one expectation, so the trace tells which value failed.
        SCOPED_TRACE (value.toString());
        EXPECT_EQ (toIntChecked (value, -99), expected);
    }
}

TEST (CheckedNumbers, FloatsAreFiniteOrFallBack)
{
    // Held as a double so that floatMax * 2.0 stays finite: that row tests the float range, not
    // infinity.
    const auto floatMax = (double) std::numeric_limits<float>::max();

    const std::pair<juce::var, float> cases[] = {
        { 2.5, 2.5f },              { -3, -3.0f },
        { (juce::int64) 1 << 40, (float) ((juce::int64) 1 << 40) },
        { floatMax, std::numeric_limits<float>::max() },
        { floatMax * 2.0, -99.0f }, { 1.0e300, -99.0f },
        { infinity, -99.0f },       { notANumber, -99.0f },
        { "1.5", 1.5f },            { "1e39", -99.0f },
        { "nan", -99.0f },          { "x", -99.0f },
        { juce::var(), -99.0f },
    };

    for (const auto& [value, expected] : cases)
    {
        SCOPED_TRACE (value.toString());
        // Exact comparison also catches a NaN that slips through, since NaN equals nothing.
        EXPECT_EQ (toFloatChecked (value, -99.0f), expected);
    }

    // The same 1.0e300 that falls back for float fits a double and must come back unchanged.
    EXPECT_EQ (toDoubleChecked (1.0e300, 0.0), 1.0e300);
    EXPECT_EQ (toDoubleChecked (infinity, -1.0), -1.0);
}
