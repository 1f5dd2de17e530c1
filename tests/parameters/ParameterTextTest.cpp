/*
 * Checks both directions of ParameterText: format turns a value into the text shown, and parse
 * turns typed text back into an optional value. The first two tests run tables of cases whose
 * formats come from textOf; the third sweeps each format's range and feeds the output of format
 * back through parse. Each case holds its own copy of a ParameterText, so a switch or a list of
 * names has to be set up before the table that uses it.
 */
#include <gtest/gtest.h>
#include <optional>
#include "parameters/ParameterText.h"

namespace
{
    // Leaves isSwitch and valueNames at their defaults, so tests that need them set them on the
    // returned copy. The default range of 0 to 1 is the one the ratio formats use.
    ParameterText textOf (const char* units, const char* suffix = "", int q = 0, float start = 0.0f, float end = 1.0f)
    {
        ParameterText t;
        t.units = units;
        t.suffix = suffix;
        t.qIndex = q;
        t.rangeStart = start;
        t.rangeEnd = end;
        return t;
    }

    // Taken from ParameterText itself, so the text expected for a limitless ratio follows the
    // class instead of repeating its spelling.
    const auto inf = ParameterText::infinity();
}

TEST (ParameterText, ValueTexts)
{
    struct Case { float v; ParameterText format; juce::String expected; };

    auto onOff = textOf ("");
    onOff.isSwitch = true;
    // The value is an index into valueNames, so two names go with the range 0 to 1: 0 shows the
    // first and 1 the second.
    auto choice = textOf ("", "", 0, 0, 1);
    choice.valueNames = { "Main (1 & 2)", "Sidechain (3 & 4)" };

    // A ratio shows 1 / (1 - v): 0.75 gives 1 / 0.25 = 4.0, and 1.0 would divide by zero, so it
    // shows the infinity text. From 1000 up, ms, Hz and Samp change to the larger unit, as 1500 ms
    // becomes 1.5 s. With index 3, measures show as beat fractions: 0.375 is 0.25 * 1.5, a dotted
    // quarter, and 1/6 is 0.25 * 2/3, a triplet. Semitones show as note names over 0 to 127 but as
    // plain intervals over -24 to 24, and 200 has no note, so its text is empty.
    const Case cases[] = {
        { 0.5f,      textOf ("", ":1"),                 "2.0:1" },
        { 0.75f,     textOf ("", ":1"),                 "4.0:1" },
        { 0.0f,      textOf ("", ":1"),                 "1.0:1" },
        { 1.0f,      textOf ("", ":1"),                 inf + ":1" },
        { 1500.0f,   textOf ("ms", "", 0, 0, 5000),     "1.5 s" },
        { 5000.0f,   textOf ("ms", "", 0, 0, 5000),     "5 s" },
        { 0.5f,      textOf ("ms", "", 0, 0, 5000),     "0.50 ms" },
        { 15.7f,     textOf ("ms", "", 0, 0, 5000),     "16 ms" },          // rounded, not cut
        { 29.99998f, textOf ("ms", "", 0, 0, 400),      "30 ms" },
        { 2.46f,     textOf ("ms", "", 0, 0, 400),      "2.5 ms" },
        { 1.0f,      textOf ("ms", "", 0, 0, 5000),     "1 ms" },
        { -15.0f,    textOf ("dB", "", 0, -48, 0),      "-15 dB" },
        { -15.6f,    textOf ("dB", "", 0, -48, 0),      "-16 dB" },
        { -0.004f,   textOf ("dB", "", 0, -48, 0),      "0 dB" },           // never "-0.00"
        { 8000.0f,   textOf ("Hz", "", 0, 0, 2e4f),     "8 kHz" },
        { 2500.0f,   textOf ("Hz", "", 0, 0, 2e4f),     "2.5 kHz" },
        { 440.0f,    textOf ("Hz", "", 0, 0, 2e4f),     "440 Hz" },
        { 1000.0f,   textOf ("Samp", "", 0, 1, 1000),   "1 kSamp" },
        { 0.5f,      textOf (""),                       "0.50" },           // no units, no space
        { 0.25f,     textOf ("meas", "", 3, 0, 4),      "1/4" },
        { 1.0f / 6,  textOf ("meas", "", 3, 0, 4),      "1/4 trip" },
        { 0.375f,    textOf ("meas", "", 3, 0, 4),      "1/4 dot" },
        { 0.75f,     textOf ("meas", "", 3, 0, 4),      "1/2 dot" },
        { 2.0f,      textOf ("meas", "", 3, 0, 4),      "2 meas" },
        { -0.25f,    textOf ("meas", "", 3, -4, 4),     "-1/4" },
        { -2.0f,     textOf ("meas", "", 3, -4, 4),     "-2 meas" },
        { 0.25f,     textOf ("meas", "", 0, 0, 4),      "0.25 meas" },
        { 2.4f,      textOf ("meas", "", 6, 0, 4),      "2 meas" },
        { 60.0f,     textOf ("semis", "", 0, 0, 127),   "C4" },
        { 61.0f,     textOf ("semis", "", 0, 0, 127),   "Db4" },
        { 200.0f,    textOf ("semis", "", 0, 0, 127),   "" },
        { -12.0f,    textOf ("semis", "", 0, -24, 24),  "-12 semis" },
        { 0.0f,      onOff,                             "Off" },
        { 1.0f,      onOff,                             "On" },
        { 0.0f,      choice,                            "Main (1 & 2)" },
        { 1.0f,      choice,                            "Sidechain (3 & 4)" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.format.format (c.v), c.expected) << c.v << " " << c.format.units;
}

// A text without units counts in the parameter's own unit, while a larger unit is scaled back to
// it: "2.5 s" on a ms parameter gives 2500. Parsing does not clamp to the range: "+3" and "1e1"
// give 3 and 10 although the threshold runs from -48 to 0.
TEST (ParameterText, TypedTextsReadInTheShownUnits)
{
    auto onOff = textOf ("");
    onOff.isSwitch = true;
    auto choice = textOf ("", "", 0, 0, 1);
    choice.valueNames = { "Main (1 & 2)", "Sidechain (3 & 4)" };

    // Reading inverts the shown ratio as 1 - 1 / r, so "4:1" gives 1 - 0.25 = 0.75. A positive
    // ratio below 1, such as "0.5", gives 0.0, whereas zero and negative ratios are refused.
    const auto ratio = textOf ("", ":1");
    const auto threshold = textOf ("dB", "", 0, -48, 0);
    const auto time = textOf ("ms", "", 0, 0.01f, 400);
    const auto frequency = textOf ("Hz", "", 0, 20, 2e4f);
    // Index 3 matches the format that shows beat fractions, and the negative start lets "-1/4" be
    // a value inside the range.
    const auto measures = textOf ("meas", "", 3, -4, 4);
    // The range 0 to 127 is the one shown as note names. An octave number n starts at 12 * (n +
    // 1), so C4 is 60, C-1 is 0 and "c#4" is 60 + 1.
    const auto note = textOf ("semis", "", 0, 0, 127);

    // An expected value written as {} is an empty optional: parse has to refuse that text.
    struct Case { const char* text; ParameterText format; std::optional<float> expected; };

    const Case cases[] = {
        // A ratio: the text it shows, the bare ratio, no limit; nothing below 1:1 is a ratio.
        { "4:1", ratio, 0.75f },         { "4", ratio, 0.75f },            { "4.0 : 1", ratio, 0.75f },
        { "2.0:1", ratio, 0.5f },        { "1:1", ratio, 0.0f },           { "0.5", ratio, 0.0f },
        { "\xe2\x88\x9e:1", ratio, 1.0f }, { "inf", ratio, 1.0f },         { "0", ratio, {} },
        { "-2", ratio, {} },             { "4:2", ratio, {} },             { "x:1", ratio, {} },
        // Numbers with or without their units, in any case, with a decimal comma.
        { "-20", threshold, -20.0f },    { "-20 dB", threshold, -20.0f },  { "-20dB", threshold, -20.0f },
        { " -20 db ", threshold, -20.0f }, { "-2,5 dB", threshold, -2.5f }, { ".5", threshold, 0.5f },
        { "+3", threshold, 3.0f },       { "1e1", threshold, 10.0f },
        { "30 ms", time, 30.0f },        { "2.5 s", time, 2500.0f },       { "2.5 S", time, 2500.0f },
        { "8 kHz", frequency, 8000.0f }, { "8000", frequency, 8000.0f },   { "440 Hz", frequency, 440.0f },
        // Texts that hold no value of the parameter.
        { "", threshold, {} },           { "-", threshold, {} },           { ".", threshold, {} },
        { "loud", threshold, {} },       { "1-2", threshold, {} },         { "1.2.3", threshold, {} },
        { "3a", threshold, {} },         { "-20 Hz", threshold, {} },      { "inf", threshold, {} },
        { "nan", threshold, {} },
        // Measures as beat fractions, whole measures, or plain numbers of measures.
        { "1/4", measures, 0.25f },      { "1/4 dot", measures, 0.375f },  { "1/4 trip", measures, 1.0f / 6 },
        { "-1/4", measures, -0.25f },    { "2 meas", measures, 2.0f },     { "-2 meas", measures, -2.0f },
        { "0.5", measures, 0.5f },       { "1/0", measures, {} },          { "1/4 swing", measures, {} },
        // Notes by name or number.
        { "C4", note, 60.0f },           { "Db4", note, 61.0f },           { "c#4", note, 61.0f },
        { "C-1", note, 0.0f },           { "64", note, 64.0f },            { "H4", note, {} },
        // Switches and choices by what they show, or by number.
        { "On", onOff, 1.0f },           { "off", onOff, 0.0f },           { "1", onOff, 1.0f },
        { "Sidechain (3 & 4)", choice, 1.0f }, { "main (1 & 2)", choice, 0.0f }, { "1", choice, 1.0f },
    };

    for (const auto& c : cases)
    {
        // The texts go through fromUTF8 because one of them holds bytes outside ASCII.
        SCOPED_TRACE (juce::String::fromUTF8 (c.text) + " as " + c.format.units + c.format.suffix);
        const auto value = c.format.parse (juce::String::fromUTF8 (c.text));
        // An ASSERT, because the lines below dereference both optionals: once they agree here,
        // testing value alone covers expected too. A mismatch ends the test, so later rows do not
        // run.
        ASSERT_EQ (value.has_value(), c.expected.has_value());

        if (value.has_value())
        {
            EXPECT_NEAR (*value, *c.expected, 1.0e-5f);
        }
    }
}

// Whatever a text shows reads back as the value shown: the same text again. (Lengths in beats
// are quantised to the fractions they are shown as; the table above covers them.)
TEST (ParameterText, EveryShownTextReadsBackToItself)
{
    auto onOff = textOf ("");
    onOff.isSwitch = true;

    // The second ms range passes 1000 and so also covers texts in seconds, which the first, ending
    // at 400, does not reach. The Hz and Samp ranges reach their k units in the same way.
    const ParameterText formats[] = {
        textOf ("", ":1"), textOf ("dB", "", 0, -48, 0), textOf ("ms", "", 0, 0.01f, 400), textOf ("ms", "", 0, 0.1f, 5000),
        textOf ("Hz", "", 0, 20, 2e4f), textOf ("Samp", "", 0, 1, 1000), textOf ("%", "", 0, 0, 100), textOf (""),
        textOf ("semis", "", 0, 0, 127), onOff,
    };

    for (const auto& format : formats)
    {
        // 201 points include both ends of the range, so the ratio format also meets 1.0, its
        // infinite case. For the range -48 to 0 the step is 0.24.
        for (int i = 0; i <= 200; ++i)
        {
            const auto v = format.rangeStart + (format.rangeEnd - format.rangeStart) * (float) i / 200.0f;
            const auto text = format.format (v);

            // An empty text means the value has nothing to show, and parse refuses an empty text,
            // so there is no round trip to check.
            if (text.isEmpty())
                continue;

            SCOPED_TRACE (text + " for " + juce::String (v) + " " + format.units + format.suffix);
            const auto back = format.parse (text);
            ASSERT_TRUE (back.has_value());
            // Compares texts, not values, because showing a value rounds it: 15.7 ms shows as "16
            // ms" and reads back as 16, which again shows as "16 ms".
            EXPECT_EQ (format.format (*back), text);
        }
    }
}
