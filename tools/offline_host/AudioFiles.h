#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tw::offline
{
    /** The one format the offline host renders in. */
    constexpr double renderSampleRate = 48000.0;
    constexpr int renderChannels = 2;

    /** Reads a WAV file into a stereo buffer (a mono file is copied to both channels). Refuses
        files that are not WAV, not at the render rate, empty, with more than two channels or
        shorter on disk than their header claims. */
    juce::Result readStereoWav (const juce::File& file, juce::AudioBuffer<float>& result);

    /** Writes the buffer as a 32-bit float WAV file at the render rate. The data goes to a
        temporary file beside the target first, so a failed write leaves an old file whole. */
    juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer);
}
