#pragma once

#include <optional>
#include <juce_core/juce_core.h>

/**
    How a parameter's value reads as text, and how a typed text reads back. This is the one
    formatting that the knobs' captions show and hosts show (MidiParam::getText), and the one
    reading behind the knobs' text boxes and the values hosts let their users type
    (MidiParam::getValueForText), so the two never disagree.

    The texts, by kind of parameter:
    - a switch (a whole number over 0..1): "Off" or "On";
    - a choice (valueNames given): the name of its whole number, counted from the range's start;
    - a ratio (suffix ":1"): the ratio the value v stands for, 1 / (1 - v), with one decimal and
      ":1" ("4.0:1"), and "∞:1" at 1;
    - a length in measures under beat quantisation: "1/4", "1/8 dot", "1/4 trip", and whole
      measures as "2 meas";
    - a note (semitones over a range from 0 that spans more than two octaves): its name, "C4"
      for 60;
    - any other value: the number, rounded to what is shown (whole beyond 10, one decimal
      beyond 1, two below), then the units; from 1000 on in thousands ("8 kHz", and "2.5 s" for
      milliseconds).

    parse reads every text format gives back to the value shown, and also the bare number in the
    shown unit ("4" for 4:1, "-20" for -20 dB), the units in any letter case, and a decimal
    comma. It gives nothing for a text that holds no such number ("loud", "3 apples"); values
    are not limited to the range (the parameter does that). Any thread; both allocate.
*/
struct ParameterText
{
    /** The units text of the value (its value object's). */
    juce::String units;

    /** What the controls append to the value: ":1" for a ratio. */
    juce::String suffix;

    /** The beat quantisation index (0: none). */
    int qIndex = 0;

    /** The full range of the active set. */
    float rangeStart = 0.0f, rangeEnd = 1.0f;

    /** A whole number over 0..1 that is off or on. */
    bool isSwitch = false;

    /** A choice's names, one per whole number from rangeStart. */
    juce::StringArray valueNames;

    /** The text for a value in range units. */
    juce::String format (float value) const;

    /** The value in range units that a text stands for; nothing when it is no such value. */
    std::optional<float> parse (const juce::String& text) const;

    /** The infinity sign of an unlimited ratio. */
    static juce::String infinity();
};
