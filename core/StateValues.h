#pragma once

#include <optional>
#include <juce_data_structures/juce_data_structures.h>

/**
    Reading single values back from saved trees.

    Saved state comes from hosts, preset files and settings files, and any of them may have been
    written by another version, edited by hand or damaged. The trees arrive in two shapes: binary
    trees keep each property's type, while trees made from XML (older host states, preset files)
    hold every property as text. So a number may be a number or its text, and anything else in
    its place (text that is no number, "nan", "inf", an array, a value too large for the target
    type) is treated as if the property were not there, and the caller uses its default.

    None of these converts through juce::var's own casts, which turn a huge or NaN double into an
    int with undefined behaviour and read any text that is no number as 0.
*/
namespace StateValues
{
    /** A finite number: an int, int64, double or bool value, or text that is exactly one decimal
        number (surrounding white space allowed). Anything else gives nullopt. */
    std::optional<double> toNumber (const juce::var& value);

    /** toNumber truncated toward zero, when the result fits an int. */
    std::optional<int> toInt (const juce::var& value);

    /** A bool, a number (non-zero is true), or the text "true", "yes", "false", "no" (any letter
        case) or a number. */
    std::optional<bool> toFlag (const juce::var& value);

    /** Text only: a number or a flag in place of a text counts as absent. */
    std::optional<juce::String> toText (const juce::var& value);

    /** The property of tree read through the converters above; fallback when it is absent or
        unusable. */
    double readNumber (const juce::ValueTree& tree, const juce::Identifier& property, double fallback);
    int readInt (const juce::ValueTree& tree, const juce::Identifier& property, int fallback);
    bool readFlag (const juce::ValueTree& tree, const juce::Identifier& property, bool fallback);
    juce::String readText (const juce::ValueTree& tree, const juce::Identifier& property, const juce::String& fallback);
}
