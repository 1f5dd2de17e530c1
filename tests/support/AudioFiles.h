#pragma once

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace tw::test
{
    enum class AudioFileFormat { wav, flac, oggVorbis };

    /** Writes buffer to file through JUCE's writer of that format: a WAV as 32-bit float (as the
        offline host writes it), a FLAC as 16-bit, an Ogg Vorbis at its default quality. Fails
        the test when it cannot. */
    void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                         AudioFileFormat format);

    inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate = 48000.0)
    {
        writeAudioFile (file, buffer, sampleRate, AudioFileFormat::wav);
    }

    /** A quiet sine of exactly numSamples samples, for files whose length is what matters. */
    juce::AudioBuffer<float> makeTone (int numSamples, int channels = 1, double sampleRate = 8000.0);
}
