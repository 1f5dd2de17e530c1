#pragma once

#include <utility>
#include <vector>
#include <juce_audio_processors/juce_audio_processors.h>

namespace tw::test
{
    /** What a host shows for one of the compressor's parameters: its name, the unit its label
        gives, its text at the default, and texts a user may type with the text each gives. */
    struct HostTextRow
    {
        const char* name;
        const char* label;
        const char* atDefault;
        std::vector<std::pair<const char*, const char*>> typed;
    };

    /** Every host parameter of the compressor, in host order. */
    const std::vector<HostTextRow>& compressorHostTexts();

    /** Checks a parameter as a host meets it (the processor's own, or the one a host makes for
        it) against its row: name, label and default text; every typed text; a text with no value
        in it gives the current value; and at values across the range (every state of a
        discrete one) the text reads back to a value that shows the same text (the very state of
        a discrete one). Sets nothing. */
    void expectHostTexts (juce::AudioProcessorParameter& parameter, const HostTextRow& row);
}
