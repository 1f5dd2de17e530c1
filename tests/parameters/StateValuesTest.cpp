/*
 * Checks the StateValues conversions from a stored juce::var to a number, an int, a flag or a
 * text. Each returns an optional that is empty when the stored value does not fit, so a caller can
 * tell a refused value from a real 0 or false. The first three go through expectConversions with a
 * table of cases; the text conversion is checked directly.
 */
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include "core/StateValues.h"

namespace
{
    const auto notANumber = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();

    juce::var arrayOf (std::initializer_list<juce::var> items)
    {
        juce::Array<juce::var> a (items);
        return juce::var (a);
    }

    template <typename Result>
    struct Case
    {
        const char* what;
        juce::var stored;
        std::optional<Result> expected;
    };

    // Result has to be named at the call, since it cannot be deduced from nested braces; Convert
    // is deduced from the function passed. Comparing whole optionals checks both whether there is
    // a value and which one.
    template <typename Result, typename Convert>
    void expectConversions (std::initializer_list<Case<Result>> cases, Convert convert)
    {
        for (const auto& c : cases)
            EXPECT_EQ (convert (c.stored), c.expected) << c.what;
    }
}

TEST (StateValuesTest, NumbersComeFromNumbersAndExactNumberTextOnly)
{
    // The cast applies before the shift, so 1 << 40 is computed in 64 bits, where a plain int
    // would overflow. Text has to be a number from end to end apart from surrounding spaces:
    // "12abc" is refused, not read as 12. Text too small for a double, such as "1e-400", is
    // refused as well instead of becoming 0.
    expectConversions<double> ({
        { "int", 7, 7.0 },
        { "int64", (juce::int64) 1 << 40, 1099511627776.0 },
        { "double", 2.5, 2.5 },
        { "bool", true, 1.0 },
        { "text from XML", "0.015625", 0.015625 },
        { "text with spaces and a plus", "  +2 ", 2.0 },
        { "exponent", "-1e3", -1000.0 },
        { "leading point", ".5", 0.5 },
        { "trailing point", "5.", 5.0 },
        { "NaN", notANumber, std::nullopt },
        { "infinity", infinity, std::nullopt },
        { "minus infinity", -infinity, std::nullopt },
        { "text nan", "nan", std::nullopt },
        { "text inf", "inf", std::nullopt },
        { "text -infinity", "-infinity", std::nullopt },
        { "overflowing text", "1e999", std::nullopt },
        { "huge exponent text", "1e99999999999999999999", std::nullopt },
        { "underflowing text", "1e-400", std::nullopt },
        { "empty text", "", std::nullopt },
        { "sign only", "-", std::nullopt },
        { "point only", ".", std::nullopt },
        { "exponent without digits", "1e", std::nullopt },
        { "two points", "1.2.3", std::nullopt },
        { "hex", "0x10", std::nullopt },
        { "trailing junk", "12abc", std::nullopt },
        { "words", "Attack", std::nullopt },
        { "void", juce::var(), std::nullopt },
        { "array", arrayOf ({ 1, 2 }), std::nullopt },
        { "binary", juce::var (juce::MemoryBlock (4, true)), std::nullopt },
    }, StateValues::toNumber);   // every number here has an exact binary form
}

TEST (StateValuesTest, IntsTruncateAndMustFit)
{
    // The limits are those of a 32-bit int: -2147483648 is still accepted, while 2147483648 is one
    // past the largest, 2147483647. Converting NaN or an oversized double to int is undefined in
    // C++, so these have to be refused before any cast.
    expectConversions<int> ({
        { "int", 3, 3 },
        { "fraction truncates", 2.9, 2 },
        { "negative fraction truncates toward zero", -2.9, -2 },
        { "text", "11", 11 },
        { "smallest int as text", "-2147483648", std::numeric_limits<int>::min() },
        { "just above int", "2147483648", std::nullopt },
        { "huge double", 1.0e12, std::nullopt },
        { "huge int64", (juce::int64) 1 << 40, std::nullopt },
        { "NaN", notANumber, std::nullopt },
        { "words", "three", std::nullopt },
    }, StateValues::toInt);
}

TEST (StateValuesTest, FlagsAndTexts)
{
    // Words count in any case and with spaces around them, and a number other than 0 is true, as
    // 2.0 shows. NaN gives no flag, although a plain C++ conversion to bool would make it true.
    expectConversions<bool> ({
        { "bool", true, true },
        { "XML's 1", "1", true },
        { "XML's 0", "0", false },
        { "true in capitals", " TRUE ", true },
        { "yes", "yes", true },
        { "no", "No", false },
        { "number", 2.0, true },
        { "zero", 0, false },
        { "NaN", notANumber, std::nullopt },
        { "other words", "maybe", std::nullopt },
        { "array", arrayOf ({ true }), std::nullopt },
    }, StateValues::toFlag);

    // Unlike toNumber, which also reads numbers from text, this conversion does not cross types: 5
    // is not turned into "5".
    EXPECT_EQ (StateValues::toText ("ms"), juce::String ("ms"));
    EXPECT_FALSE (StateValues::toText (5).has_value()) << "a number is no text";
    EXPECT_FALSE (StateValues::toText (juce::var()).has_value());
}
