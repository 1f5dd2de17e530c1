/*
 * Holds the texts expected of the compressor's parameters and checks one parameter against one
 * row. The check goes from text to normalised value and back to text, first for the row's typed
 * examples and then for positions across the range. It only asks the parameter for conversions and
 * does not set a value itself. Its checks are EXPECTs, so one run reports every mismatch in a row.
 */
#include "HostParameterTexts.h"
#include <gtest/gtest.h>

namespace tw::test
{
    const std::vector<HostTextRow>& compressorHostTexts()
    {
        // Each row gives name, label, text at the default, then pairs of typed text and the text
        // shown for it. The two may differ through rounding: "12.5 dB" typed into Pre shows as "13
        // dB". Built on the first call and kept until the program ends, so the returned reference
        // stays valid.
        static const std::vector<HostTextRow> rows
        {
            { "Pre",             "dB",   "0 dB",         { { "6", "6 dB" }, { "12.5 dB", "13 dB" } } },
            { "Threshold",       "dB",   "-15 dB",       { { "-20", "-20 dB" }, { "-20 dB", "-20 dB" }, { "-7.5", "-7.5 dB" } } },
            { "Ratio",           "",     "2.0:1",        { { "4", "4.0:1" }, { "4:1", "4.0:1" }, { "1:1", "1.0:1" },
                                                           { "\xe2\x88\x9e:1", "\xe2\x88\x9e:1" }, { "inf", "\xe2\x88\x9e:1" } } },
            { "Attack",          "ms",   "1 ms",         { { "30 ms", "30 ms" }, { "30", "30 ms" }, { "0.25", "0.25 ms" } } },
            { "Release",         "ms",   "10 ms",        { { "2.5 s", "2.5 s" }, { "250", "250 ms" } } },
            { "Knee",            "",     "0.50",         { { "0.25", "0.25" } } },
            { "Lookahead",       "ms",   "0 ms",         { { "5 ms", "5 ms" } } },
            { "Window",          "Samp", "256 Samp",     { { "64", "64 Samp" }, { "1 kSamp", "1 kSamp" } } },
            { "Post",            "dB",   "0 dB",         { { "3 dB", "3 dB" } } },
            { "AutoMakeup",      "",     "Off",          { { "On", "On" }, { "off", "Off" }, { "1", "On" } } },
            { "Sidechain",       "",     "Main (1 & 2)", { { "Sidechain (3 & 4)", "Sidechain (3 & 4)" }, { "0", "Main (1 & 2)" } } },
            { "Mid Side Mode",   "",     "0",            { { "3", "3" } } },
            { "Stereo Link",     "%",    "0 %",          { { "50 %", "50 %" } } },
            { "AutoRelease",     "",     "Off",          { { "On", "On" } } },
            { "Feedback",        "",     "Off",          { { "On", "On" } } },
            { "Peak",            "",     "Off",          { { "On", "On" } } },
            { "Soft Clip",       "%",    "0 %",          { { "100", "100 %" } } },
            { "Saturation",      "%",    "0 %",          { { "25 %", "25 %" } } },
            { "TanH Saturation", "%",    "0 %",          { { "75", "75 %" } } },
            { "Enabled",         "",     "On",           { { "Off", "Off" } } },
            { "Freq",            "Hz",   "8 kHz",        { { "1.2 kHz", "1.2 kHz" }, { "440", "440 Hz" } } },
            { "Res",             "",     "1",            { { "1.5", "1.5" } } },
            { "Mix",             "%",    "100 %",        { { "25 %", "25 %" }, { "50", "50 %" } } },
        };

        return rows;
    }

    void expectHostTexts (juce::AudioProcessorParameter& parameter, const HostTextRow& row)
    {
        // Adds the row's name to each failure below, which would otherwise not tell which
        // parameter it concerns.
        SCOPED_TRACE (row.name);
        const auto text = [&] (float normalised) { return parameter.getText (normalised, 128); };

        EXPECT_EQ (parameter.getName (100), row.name);
        EXPECT_EQ (parameter.getLabel(), row.label);
        EXPECT_EQ (text (parameter.getDefaultValue()), juce::String::fromUTF8 (row.atDefault));

        // Text that holds no value leaves the parameter where it is.
        for (const auto* nonsense : { "loud", "dB", "-", "4 apples" })
            EXPECT_NEAR (parameter.getValueForText (nonsense), parameter.getValue(), 1.0e-6f) << "'" << nonsense << "'";

        // Different spellings may lead to one value: for Ratio both "4" and "4:1" must show
        // "4.0:1".
        for (const auto& [typed, shown] : row.typed)
            EXPECT_EQ (text (parameter.getValueForText (juce::String::fromUTF8 (typed))), juce::String::fromUTF8 (shown))
                << "typed " << typed;

        // At values across the range, or at every state of a discrete parameter, the text reads
        // back to a value that shows the same text: within the step the text shows, and on the
        // very state of a discrete parameter.
        const auto steps = parameter.getNumSteps();
        const auto discrete = parameter.isDiscrete();
        std::vector<float> positions;

        // States are spaced evenly from 0 to 1, so two states give 0 and 1, and five would give 0,
        // 0.25, 0.5, 0.75 and 1. The divisor needs at least two states. A continuous parameter
        // gets fixed positions instead, since JUCE's default step count for one is far too large
        // to walk through.
        if (discrete)
            for (int i = 0; i < steps; ++i)
                positions.push_back ((float) i / (float) (steps - 1));
        else
            positions = { 0.0f, 0.05f, 0.25f, 0.5f, 0.62f, 0.75f, 0.95f, 1.0f };

        for (const auto n : positions)
        {
            const auto shown = text (n);
            // The texts are compared rather than the values, because a rounded text cannot restore
            // the exact value: a Pre of 12.5 dB shows "13 dB", reads back as 13 and shows "13 dB"
            // again, which passes.
            const auto back = parameter.getValueForText (shown);
            EXPECT_EQ (text (back), shown) << "at " << n;

            if (discrete)
            {
                // Equal texts are not enough here: two states sharing one text would pass the
                // check above, yet one of them would read back as the other. The tolerance only
                // allows for float rounding.
                EXPECT_NEAR (back, n, 1.0e-5f) << shown;
            }
        }
    }
}
