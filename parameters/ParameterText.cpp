#include "ParameterText.h"
#include <cmath>
#include <juce_audio_basics/juce_audio_basics.h>
#include "core/NumberText.h"

namespace
{
    // The prefixes of a value shown as a fraction: "1/4" of a measure, or a rate "1:4".
    const juce::String fractionPrefix ("1/"), ratePrefix ("1:"), ratioSuffix (":1");

    /** How a text shows a length in measures or a ratio: its prefix ("1/", "1:", or the suffix
        the parameter has). */
    juce::String prefixFor (const ParameterText& t)
    {
        if (t.units == "meas")
            return t.qIndex != 0 ? fractionPrefix : juce::String();

        return t.suffix;
    }

    bool isNoteRange (const ParameterText& t)
    {
        return t.units == "semis" && t.rangeStart >= 0.0f && t.rangeEnd > 24.0f;
    }

    /** A number rounded to what a text shows of it: whole beyond 10, one decimal beyond 1, two
        below; a number that rounds to a whole one without decimals, and never "-0". */
    juce::String shownNumber (float v)
    {
        if (! std::isfinite (v))
            return decimalText (v, 2);

        const auto magnitude = std::abs (v);
        const auto decimals = magnitude > 10.0f ? 0 : magnitude > 1.0f ? 1 : 2;
        const auto scale = std::pow (10.0, (double) decimals);
        auto rounded = std::round ((double) v * scale) / scale;

        if (rounded == 0.0)
            rounded = 0.0;   // a negative value that rounds to nothing reads "0"

        if (rounded == std::trunc (rounded) && std::abs (rounded) < 1.0e15)
            return juce::String ((juce::int64) rounded);

        return decimalText (rounded, decimals);
    }

    //==============================================================================
    /** A number at the start of a text: a sign, digits with one decimal point or comma, an
        exponent; and the rest of the text after it, trimmed. */
    struct LeadingNumber
    {
        double value;
        juce::String rest;
    };

    std::optional<LeadingNumber> readLeadingNumber (const juce::String& text)
    {
        const auto s = text.trim();
        int i = 0;
        const auto n = s.length();
        const auto isDigit = [&s] (int k) { return juce::CharacterFunctions::isDigit (s[k]); };

        if (i < n && (s[i] == '-' || s[i] == '+'))
            ++i;

        auto digits = 0;
        auto separators = 0;

        while (i < n && (isDigit (i) || ((s[i] == '.' || s[i] == ',') && separators == 0)))
        {
            if (isDigit (i))
                ++digits;
            else
                ++separators;

            ++i;
        }

        if (digits == 0)
            return std::nullopt;

        // An exponent only when digits follow it: "2e" is a number and a unit "e".
        if (i < n && (s[i] == 'e' || s[i] == 'E'))
        {
            auto j = i + 1;

            if (j < n && (s[j] == '-' || s[j] == '+'))
                ++j;

            if (j < n && isDigit (j))
            {
                while (j < n && isDigit (j))
                    ++j;

                i = j;
            }
        }

        const auto number = s.substring (0, i).replaceCharacter (',', '.');
        const auto value = number.getDoubleValue();

        if (! std::isfinite (value))
            return std::nullopt;

        return LeadingNumber { value, s.substring (i).trim() };
    }

    /** The value of a number followed by nothing or by units, in units. */
    std::optional<float> readNumberWithUnits (const juce::String& text, const juce::String& units)
    {
        const auto number = readLeadingNumber (text);

        if (! number.has_value())
            return std::nullopt;

        const auto& rest = number->rest;
        auto factor = 1.0;

        if (rest.isEmpty() || rest.equalsIgnoreCase (units))
            factor = 1.0;
        else if (rest.equalsIgnoreCase ("k" + units) || (units == "ms" && rest.equalsIgnoreCase ("s")))
            factor = 1000.0;
        else
            return std::nullopt;

        return (float) (number->value * factor);
    }

    /** A note's name ("C4", "Db4", "F#-1") as its MIDI number, middle C 60. */
    std::optional<float> readNoteName (const juce::String& text)
    {
        const auto s = text.trim();

        if (s.isEmpty())
            return std::nullopt;

        constexpr int pitchClasses[] = { 9, 11, 0, 2, 4, 5, 7 };   // A to G
        const auto letter = juce::CharacterFunctions::toUpperCase (s[0]);

        if (letter < 'A' || letter > 'G')
            return std::nullopt;

        auto note = pitchClasses[letter - 'A'];
        auto rest = s.substring (1);

        if (rest.startsWithChar ('#'))
        {
            ++note;
            rest = rest.substring (1);
        }
        else if (rest.startsWithChar ('b'))
        {
            --note;
            rest = rest.substring (1);
        }

        if (rest.isEmpty() || ! (rest.containsOnly ("-0123456789") && rest.lastIndexOfChar ('-') <= 0) || rest == "-")
            return std::nullopt;

        const auto number = (rest.getIntValue() + 1) * 12 + note;

        if (! juce::isPositiveAndBelow (number, 128))
            return std::nullopt;

        return (float) number;
    }
}

//==============================================================================
juce::String ParameterText::infinity()
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e"));
}

juce::String ParameterText::format (float v) const
{
    if (isSwitch)
        return v > 0.0f ? "On" : "Off";

    if (! valueNames.isEmpty() && std::isfinite (v))
    {
        const auto index = std::lround (v - rangeStart);

        if (juce::isPositiveAndBelow (index, (long) valueNames.size()))
            return valueNames[(int) index];
    }

    if (qIndex == 6)
        v = std::round (v);

    auto u = units;
    auto p = prefixFor (*this);

    if (p == fractionPrefix || p == ratePrefix)
    {
        if (v < 0.0f)
        {
            p = "-" + p;
            v = -v;
        }

        if (v < 0.0001f || v + 0.0001f > 1.0f)
        {
            p = p.upToFirstOccurrenceOf ("1", false, false);   // whole measures: only a sign stays
        }
        else
        {
            u = {};
            v = 1.0f / v;

            if (const auto c = (int) std::round (v / 3.0f); c > 1 && juce::isPowerOfTwo (c))
            {
                v = std::round (2.0f * v / 3.0f);
                u = "trip";
            }

            if (const auto d = (int) std::round (3.0f * v); d > 1 && juce::isPowerOfTwo (d))
            {
                v = std::round (3.0f * v / 2.0f);
                u = "dot";
            }
        }
    }
    else if (p == ratioSuffix)
    {
        const auto r = 1.0f / (1.0f - v);
        return (std::isinf (r) && r > 0 ? infinity() : decimalText (r, 1)) + ratioSuffix;
    }

    // From what shows as 1000 on.
    if (v >= 999.5f)
    {
        u = u == "ms" ? juce::String ("s") : "k" + u;
        v /= 1000.0f;
    }

    if (isNoteRange (*this))
    {
        const auto note = std::lround (v);
        return juce::isPositiveAndBelow (note, 128L) ? juce::MidiMessage::getMidiNoteName ((int) note, false, true, 4)
                                                     : juce::String();
    }

    return (p + shownNumber (v) + " " + u).trimEnd();
}

std::optional<float> ParameterText::parse (const juce::String& text) const
{
    const auto t = text.trim();

    if (t.isEmpty())
        return std::nullopt;

    if (isSwitch)
    {
        if (t.equalsIgnoreCase ("on"))
            return 1.0f;

        if (t.equalsIgnoreCase ("off"))
            return 0.0f;
    }

    for (int i = 0; i < valueNames.size(); ++i)
        if (t.equalsIgnoreCase (valueNames[i].trim()))
            return rangeStart + (float) i;

    if (isNoteRange (*this))
        if (const auto note = readNoteName (t))
            return note;

    const auto p = prefixFor (*this);

    if (p == ratioSuffix)
    {
        // "4.0:1", "4 : 1" or just "4"; "∞:1" or "inf" for no limit. Below 1:1 there is no ratio.
        auto body = t;

        if (body.endsWith ("1") && body.dropLastCharacters (1).trimEnd().endsWithChar (':'))
            body = body.dropLastCharacters (1).trimEnd().dropLastCharacters (1).trim();

        if (body == infinity() || body.equalsIgnoreCase ("inf") || body.equalsIgnoreCase ("infinity"))
            return 1.0f;

        const auto r = readLeadingNumber (body);

        if (! r.has_value() || r->rest.isNotEmpty() || ! (r->value > 0.0))
            return std::nullopt;

        return r->value <= 1.0 ? 0.0f : (float) (1.0 - 1.0 / r->value);
    }

    if (p == fractionPrefix || p == ratePrefix)
    {
        // "1/4", "-1/8 dot", "1/4 trip"; whole measures ("2 meas", "2") read as numbers.
        const auto negative = t.startsWithChar ('-');
        const auto body = negative ? t.substring (1).trimStart() : t;

        if (body.startsWith (p))
        {
            const auto n = readLeadingNumber (body.substring (p.length()));

            if (! n.has_value() || ! (n->value > 0.0))
                return std::nullopt;

            auto factor = 1.0;

            if (n->rest.equalsIgnoreCase ("dot"))
                factor = 1.5;
            else if (n->rest.equalsIgnoreCase ("trip"))
                factor = 2.0 / 3.0;
            else if (n->rest.isNotEmpty() && ! n->rest.equalsIgnoreCase (units))
                return std::nullopt;

            const auto value = factor / n->value;
            return (float) (negative ? -value : value);
        }
    }

    return readNumberWithUnits (t, units);
}
