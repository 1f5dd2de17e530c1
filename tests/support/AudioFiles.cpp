/*
 * Produces audio files and test tones for other tests. The writer picks a JUCE format and its
 * settings, opens a fresh file and hands the stream over to the format's writer, whose destruction
 * completes the file. Its ASSERT checks return from this function only, so a caller carries on
 * after a failure unless it checks for one.
 */
#include "AudioFiles.h"

namespace tw::test
{
    void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                         AudioFileFormat format)
    {
        // JUCE opens an existing file for appending, so old content would otherwise stay in front
        // of the new.
        file.deleteFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk()) << file.getFullPathName();

        std::unique_ptr<juce::AudioFormat> audioFormat;
        int bits = 16, quality = 0;

        switch (format)
        {
            case AudioFileFormat::wav:        audioFormat = std::make_unique<juce::WavAudioFormat>(); bits = 32; break;
            case AudioFileFormat::flac:       audioFormat = std::make_unique<juce::FlacAudioFormat>(); break;
            case AudioFileFormat::oggVorbis:  audioFormat = std::make_unique<juce::OggVorbisAudioFormat>(); quality = 4; break;
        }

        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr) << file.getFullPathName();

        std::unique_ptr<juce::AudioFormatWriter> writer (audioFormat->createWriterFor (stream.get(), sampleRate,
                                                                                       (unsigned int) buffer.getNumChannels(),
                                                                                       bits, {}, quality));
        ASSERT_NE (writer, nullptr) << file.getFullPathName();
        // The writer owns the stream only once it has been created; releasing earlier would leak
        // the stream on failure, and not releasing would delete it twice.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }

    juce::AudioBuffer<float> makeTone (int numSamples, int channels, double sampleRate)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);

        // The phase starts at 0 in each channel, so the channels are identical; at 8000 Hz one
        // cycle takes about 18.2 samples.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / sampleRate));

        return buffer;
    }
}
