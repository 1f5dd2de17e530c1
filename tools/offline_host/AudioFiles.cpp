/*
 * Moves audio between WAV files on disk and float buffers in memory, in the one rate and channel
 * count the render uses. Reading checks rate, channel count and claimed length before it
 * allocates, so a refusal costs no memory. Writing fills a temporary file and swaps it over the
 * target as the last step. Failures come back as a juce::Result whose message names the path, and
 * the two functions share no state.
 */
#include "AudioFiles.h"

namespace tw::offline
{
    // The result buffer is resized only after every check has passed, so a refused file leaves the
    // caller's buffer as it was. Only a failing read at the end leaves it resized.
    juce::Result readStereoWav (const juce::File& file, juce::AudioBuffer<float>& result)
    {
        const auto path = file.getFullPathName();

        if (! file.existsAsFile())
            return juce::Result::fail ("cannot read " + path + ": no such file");

        juce::WavAudioFormat wav;
        // The reader takes over the released stream; the true makes the format delete that stream
        // if it cannot open it.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

        if (reader == nullptr)
            return juce::Result::fail ("cannot read " + path + ": not a readable WAV file");

        if (! juce::approximatelyEqual (reader->sampleRate, renderSampleRate))
            return juce::Result::fail (path + " is at " + juce::String (reader->sampleRate) + " Hz; the render runs at "
                                       + juce::String (renderSampleRate) + " Hz and nothing is resampled");

        if (reader->numChannels < 1 || reader->numChannels > 2)
            return juce::Result::fail (path + " has " + juce::String (reader->numChannels)
                                       + " channels; only mono and stereo files can be rendered");

        if (reader->lengthInSamples <= 0)
            return juce::Result::fail (path + " holds no audio");

        // A damaged header can claim far more audio than the file holds; reading would then
        // allocate for the claim and fill it with silence.
        const auto claimedBytes = reader->lengthInSamples * (juce::int64) reader->numChannels
                                    * (juce::int64) (reader->bitsPerSample / 8);

        // One second of 16-bit stereo claims 48000 * 2 * 2 = 192000 bytes, which must fit in the
        // file. The second test protects the cast to int below, since buffer sizes are int.
        if (claimedBytes > file.getSize() || reader->lengthInSamples > std::numeric_limits<int>::max())
            return juce::Result::fail (path + " is damaged: its header claims more audio than the file holds");

        const auto length = (int) reader->lengthInSamples;
        result.setSize (renderChannels, length);

        // With a mono file the reader copies its channel to both sides.
        if (! reader->read (&result, 0, length, 0, true, true))
            return juce::Result::fail ("cannot read the audio of " + path);

        return juce::Result::ok();
    }

    juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
    {
        const auto path = file.getFullPathName();

        if (! file.getParentDirectory().isDirectory())
            return juce::Result::fail ("cannot write " + path + ": the folder does not exist");

        if (file.isDirectory())
            return juce::Result::fail ("cannot write " + path + ": it is a folder");

        // Its destructor deletes the temporary file, so each early return below cleans up and
        // leaves the target untouched.
        juce::TemporaryFile temp (file);

        {
            // The inner scope destroys the writer, and with it the stream, before the swap; the
            // file must be complete and closed by then.
            auto stream = temp.getFile().createOutputStream();

            if (stream == nullptr)
                return juce::Result::fail ("cannot write " + path + ": the folder is not writable");

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), renderSampleRate,
                                                                                  (unsigned int) buffer.getNumChannels(),
                                                                                  32, {}, 0));
            if (writer == nullptr)
                return juce::Result::fail ("cannot write " + path + ": no WAV writer for this format");

            // Released only once a writer exists: on the failure path above, the unique_ptr still
            // has to delete the stream.
            stream.release(); // the writer owns the stream now

            if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()) || ! writer->flush())
                return juce::Result::fail ("cannot write " + path + ": writing the audio failed");
        }

        if (! temp.overwriteTargetFileWithTemporary())
            return juce::Result::fail ("cannot write " + path + ": replacing the file failed");

        return juce::Result::ok();
    }
}
