/*
 * Turns a juce::var of uncertain type into a number, an int, a flag or a text, with nullopt
 * standing for "not usable". toNumber holds the numeric rules: text must pass a grammar check
 * before std::from_chars converts it, and toInt and toFlag hand over to toNumber what their own
 * first cases do not settle. The read functions convert a property and replace nullopt with the
 * caller's fallback, so a missing property and an unusable one look the same to the caller.
 */
#include "StateValues.h"
#include <charconv>
#include <cmath>
#include <limits>

namespace StateValues
{
    namespace
    {
        // Plain decimal notation only: from_chars alone would also take "inf", "infinity" and
        // "nan", which no writer of ours produces for a number.
        bool isDecimalNumberText (const char* begin, const char* end)
        {
            auto p = begin;

            if (p != end && (*p == '+' || *p == '-'))
                ++p;

            // Counts the digits on both sides of the point together, so "5." and ".5" pass while
            // "." and "-" fail.
            auto digits = 0;

            for (; p != end && *p >= '0' && *p <= '9'; ++p)
                ++digits;

            if (p != end && *p == '.')
                for (++p; p != end && *p >= '0' && *p <= '9'; ++p)
                    ++digits;

            if (digits == 0)
                return false;

            if (p != end && (*p == 'e' || *p == 'E'))
            {
                ++p;

                if (p != end && (*p == '+' || *p == '-'))
                    ++p;

                auto exponentDigits = 0;

                for (; p != end && *p >= '0' && *p <= '9'; ++p)
                    ++exponentDigits;

                if (exponentDigits == 0)
                    return false;
            }

            // Leftover characters refuse the whole text: "1.2.3" stops at its second point and
            // "0x10" at the x.
            return p == end;
        }

        std::optional<double> parseNumberText (const juce::String& text)
        {
            const auto trimmed = text.trim();
            // Both pointers lead into the buffer of trimmed, which must stay alive and unchanged
            // until the parsing is done.
            const auto* begin = trimmed.toRawUTF8();
            const auto* end = begin + trimmed.getNumBytesAsUTF8();

            if (! isDecimalNumberText (begin, end))
                return std::nullopt;

            // from_chars takes no leading '+'.
            if (*begin == '+')
                ++begin;

            double result = 0.0;
            // from_chars ignores the locale, so the decimal separator is a point whatever the host
            // has set.
            const auto [stop, error] = std::from_chars (begin, end, result, std::chars_format::general);

            // Out of range (an overflow, or an underflow to nothing) counts as no number too.
            if (error != std::errc() || stop != end || ! std::isfinite (result))
                return std::nullopt;

            return result;
        }
    }

    std::optional<double> toNumber (const juce::var& value)
    {
        // A bool becomes 0 or 1; an int64 beyond 2^53 may be rounded, as a double cannot hold each
        // one.
        if (value.isInt() || value.isInt64() || value.isBool())
            return (double) static_cast<juce::int64> (value);

        if (value.isDouble())
        {
            const auto d = static_cast<double> (value);
            return std::isfinite (d) ? std::optional<double> (d) : std::nullopt;
        }

        if (value.isString())
            return parseNumberText (value.toString());

        return std::nullopt;
    }

    std::optional<int> toInt (const juce::var& value)
    {
        if (value.isInt())
            return static_cast<int> (value);

        const auto number = toNumber (value);

        if (! number.has_value())
            return std::nullopt;

        // Truncating before the range test lets 2147483647.9 through as 2147483647, while
        // 2147483648 is refused. A double holds both int limits exactly, so the cast after the
        // test cannot overflow.
        const auto whole = std::trunc (*number);

        if (whole < (double) std::numeric_limits<int>::min() || whole > (double) std::numeric_limits<int>::max())
            return std::nullopt;

        return (int) whole;
    }

    std::optional<bool> toFlag (const juce::var& value)
    {
        if (value.isBool())
            return static_cast<bool> (value);

        if (value.isString())
        {
            const auto text = value.toString().trim();

            if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
                return true;

            if (text.equalsIgnoreCase ("false") || text.equalsIgnoreCase ("no"))
                return false;
        }

        // Numeric text ends up here too: "0.0" gives false, "2" gives true, and "maybe" gives
        // nullopt.
        if (const auto number = toNumber (value))
            return *number != 0.0;

        return std::nullopt;
    }

    std::optional<juce::String> toText (const juce::var& value)
    {
        // The text is returned untrimmed, and an empty string counts as present, so readText does
        // not replace it with the fallback.
        if (value.isString())
            return value.toString();

        return std::nullopt;
    }

    double readNumber (const juce::ValueTree& tree, const juce::Identifier& property, double fallback)
    {
        return toNumber (tree.getProperty (property)).value_or (fallback);
    }

    int readInt (const juce::ValueTree& tree, const juce::Identifier& property, int fallback)
    {
        return toInt (tree.getProperty (property)).value_or (fallback);
    }

    bool readFlag (const juce::ValueTree& tree, const juce::Identifier& property, bool fallback)
    {
        return toFlag (tree.getProperty (property)).value_or (fallback);
    }

    juce::String readText (const juce::ValueTree& tree, const juce::Identifier& property, const juce::String& fallback)
    {
        return toText (tree.getProperty (property)).value_or (fallback);
    }
}
