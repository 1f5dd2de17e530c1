#include "CheckedNumbers.h"
#include <charconv>
#include <cmath>
#include <limits>

namespace
{
    /** Text that is one decimal number and nothing else (JSON's form, with an optional '+'
        and surrounding whitespace), as a finite double. */
    bool parseDecimal (const juce::String& text, double& result) noexcept
    {
        const auto trimmed = text.trim();
        const auto* start = trimmed.toRawUTF8();
        const auto* end = start + trimmed.getNumBytesAsUTF8();

        if (start != end && *start == '+')
            ++start;

        if (start == end || ! (*start == '-' || (*start >= '0' && *start <= '9') || *start == '.'))
            return false;   // from_chars would also take "inf" and "nan"

        const auto parsed = std::from_chars (start, end, result, std::chars_format::general);
        return parsed.ec == std::errc() && parsed.ptr == end && std::isfinite (result);
    }

    /** The value as a finite double, when it is a number, a bool or decimal text. */
    bool asFiniteDouble (const juce::var& value, double& result) noexcept
    {
        if (value.isInt() || value.isBool())
        {
            result = (double) (int) value;
            return true;
        }

        if (value.isInt64())
        {
            result = (double) (juce::int64) value;
            return true;
        }

        if (value.isDouble())
        {
            result = (double) value;
            return std::isfinite (result);
        }

        if (value.isString())
            return parseDecimal (value.toString(), result);

        return false;
    }
}

int toIntChecked (const juce::var& value, int fallback) noexcept
{
    if (value.isInt() || value.isBool())
        return (int) value;

    if (value.isInt64())
    {
        const auto wide = (juce::int64) value;
        return wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max() ? (int) wide : fallback;
    }

    double number = 0.0;

    if (! asFiniteDouble (value, number))
        return fallback;

    // A cast cuts towards zero: every double strictly between these two bounds fits.
    if (number <= (double) std::numeric_limits<int>::min() - 1.0 || number >= (double) std::numeric_limits<int>::max() + 1.0)
        return fallback;

    return (int) number;
}

double toDoubleChecked (const juce::var& value, double fallback) noexcept
{
    double number = 0.0;
    return asFiniteDouble (value, number) ? number : fallback;
}

float toFloatChecked (const juce::var& value, float fallback) noexcept
{
    double number = 0.0;

    if (! asFiniteDouble (value, number) || std::abs (number) > (double) std::numeric_limits<float>::max())
        return fallback;

    return (float) number;
}
