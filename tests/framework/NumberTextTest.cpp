#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>
#include <gtest/gtest.h>
#include "core/NumberText.h"

namespace
{
    /** A global C++ locale that writes numbers with a decimal comma, as a host may install one. */
    struct CommaPunctuation : public std::numpunct<char>
    {
        char do_decimal_point() const override      { return ','; }
        char do_thousands_sep() const override      { return '.'; }
        std::string do_grouping() const override    { return "\3"; }
    };

    std::vector<double> valuesToCompare()
    {
        const auto inf = std::numeric_limits<double>::infinity();
        const auto nan = std::numeric_limits<double>::quiet_NaN();

        // Ties and near-ties of the last decimal, values that round across a decade, both zeros,
        // tiny and huge magnitudes (the last ones longer than JUCE's 48 characters), non-numbers.
        std::vector<double> values = {
            0.0, -0.0, 0.05, 0.15, 0.25, 0.35, 0.005, 0.015, 0.025, 0.125, 0.375, -0.04, -0.004, -0.05, -0.005,
            0.95, 0.995, 9.95, 9.995, 99.95, 99.995, 999.95, -9.95, -9.995, -0.995, 1.0 / 3.0, 2.0 / 3.0,
            (double) 9.995f, (double) 0.995f, (double) -9.95f, (double) 0.15f, (double) 2.675f,
            1e-30, -1e-30, std::numeric_limits<double>::denorm_min(), std::numeric_limits<float>::min(),
            123456.789, 1e15 + 0.5, 1e20, -1e20, 1e40, 1e44, 1e45, 1e46, -1e45, 1e300,
            (double) std::numeric_limits<float>::max(), -(double) std::numeric_limits<float>::max(),
            std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
            inf, -inf, nan, -nan,
        };

        // A dense sweep as the callers see them: floats (dB, ratios, times) in small steps through
        // both signs and several decades, and doubles on the exact halves of the second decimal.
        for (int i = -30000; i <= 30000; ++i)
        {
            values.push_back ((double) ((float) i * 0.00037f));
            values.push_back ((double) i * 0.005);
        }

        for (int i = -100; i <= 100; ++i)
            values.push_back (std::pow (10.0, (double) i * 0.37) * (i % 2 == 0 ? 1.0 : -1.0));

        return values;
    }
}

TEST (NumberText, DecimalTextIsJucesOwnTextInAnyLocale)
{
    const auto values = valuesToCompare();
    const int decimalsToCompare[] = { 1, 2, 0, -1, 3, 17 };
    std::vector<juce::String> expected;

    for (const auto decimals : decimalsToCompare)
        for (const auto v : values)
            expected.push_back (juce::String (v, decimals));

    const auto compareAll = [&] (const char* where)
    {
        auto next = expected.cbegin();

        for (const auto decimals : decimalsToCompare)
            for (const auto v : values)
                ASSERT_EQ (decimalText (v, decimals), *next++)
                    << where << ": " << std::hexfloat << v << " with " << decimals << " decimals";
    };

    compareAll ("classic locale");

    // A host may install a global locale with a decimal comma; streams made after that follow it
    // (JUCE's own number text among them). The captions and readouts keep their point.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaPunctuation()));
    std::ostringstream stream;
    stream << std::fixed << std::setprecision (1) << 1234.5;
    const auto streamText = stream.str();
    compareAll ("decimal comma locale");
    std::locale::global (previous);
    ASSERT_EQ (streamText, "1.234,5");   // the locale did reach new streams

    // Written out, for a reader: the forms the captions show.
    EXPECT_EQ (decimalText (-0.0, 1), "-0.0");
    EXPECT_EQ (decimalText (9.995f, 2), "9.99");     // the float lies below the half
    EXPECT_EQ (decimalText (9.96, 1), "10.0");
}
