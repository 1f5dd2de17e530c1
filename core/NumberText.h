#pragma once

#include <juce_core/juce_core.h>

/** What juce::String (value, decimals) gives in the classic locale: for decimals of one or more a
    fixed point with that many decimals ("-0.0" for a negative value that rounds to zero), for
    fewer six significant digits; "nan", "inf" and "-inf" as they are; at most the first 48
    characters, as JUCE's own text holds no more. Always with a point and without grouping,
    whatever C or C++ locale a host has set (JUCE's own text follows a global C++ locale).

    JUCE builds an output stream with its locale for every number it turns into text; the knobs'
    captions and the level readouts turn numbers into text at every frame while a host automates
    or audio plays. This writes them with std::to_chars instead. Any thread. */
juce::String decimalText (double value, int decimals);
