#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include "support/AudioFiles.h"
#include "support/ScopedEnvironment.h"

namespace tw::test
{
    /** The built offline host and the test plug-in bundles (paths from the build). */
    juce::File getOfflineHost();
    juce::File getTestGainBundle();
    juce::File getTestGainNoSidechainBundle();

   #ifdef TW_COMPRESSOR_VST3_PATH
    /** The product's own VST3 bundle (built only with the plug-in targets). */
    juce::File getCompressorBundle();
   #endif

    /** What one run of the offline host printed (stdout and stderr together) and returned. */
    struct OfflineHostResult
    {
        int exitCode = -1;
        juce::String output;

        /** The number after `key` on the first report line that starts with `lineLabel`, e.g.
            figure ("Output L:", "peak") or figure ("Largest gain reduction:"); NaN when the
            line or the key is missing. */
        float figure (const juce::String& lineLabel, const juce::String& key = {}) const;
    };

    /** Runs the offline host with these arguments and waits for it (at most 60 s). The run
        gets a fresh HOME, XDG_DATA_HOME and XDG_CONFIG_HOME, so a plug-in that keeps data
        folders never touches the real ones. Any JUCE assertion in its output fails the test. */
    OfflineHostResult runOfflineHost (const juce::StringArray& arguments);

    /** 32-bit float WAV files, as the host writes them (writeWav: support/AudioFiles.h). */
    juce::AudioBuffer<float> readWav (const juce::File& file, double* sampleRate = nullptr);

    /** A sine of the given peak level in dBFS, the same on every channel. */
    juce::AudioBuffer<float> makeSine (double frequency, float peakDb, double seconds, int channels = 2,
                                       double sampleRate = 48000.0);
}
