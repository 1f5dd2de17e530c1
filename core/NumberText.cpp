#include "NumberText.h"
#include <charconv>

juce::String decimalText (double value, int decimals)
{
    // JUCE's stream writes into 48 characters and drops the rest; this keeps the same cut, so
    // even an absurdly large value reads the same. The buffer holds the largest double with some
    // hundred decimals; only more than that is left to JUCE. snprintf would follow the C locale,
    // which a host may have set to one with a decimal comma.
    constexpr size_t charsJuceKeeps = 48;
    char text[512];

    const auto [end, error] = decimals > 0 ? std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals)
                                           : std::to_chars (text, text + sizeof (text), value, std::chars_format::general, 6);

    if (error != std::errc())
        return juce::String (value, decimals);

    return juce::String (text, juce::jmin (charsJuceKeeps, (size_t) (end - text)));
}
