#include "OfflineHostRunner.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include "support/TempDataRoots.h"

namespace tw::test
{
    juce::File getOfflineHost()                { return juce::File (TW_OFFLINE_HOST_PATH); }
    juce::File getTestGainBundle()             { return juce::File (TW_TEST_GAIN_VST3_PATH); }
    juce::File getTestGainNoSidechainBundle()  { return juce::File (TW_TEST_GAIN_NO_SIDECHAIN_VST3_PATH); }

   #ifdef TW_COMPRESSOR_VST3_PATH
    juce::File getCompressorBundle()           { return juce::File (TW_COMPRESSOR_VST3_PATH); }
   #endif

    float OfflineHostResult::figure (const juce::String& lineLabel, const juce::String& key) const
    {
        for (const auto& line : juce::StringArray::fromLines (output))
        {
            if (! line.startsWith (lineLabel))
                continue;

            auto rest = line.substring (lineLabel.length());

            if (key.isNotEmpty())
            {
                if (! rest.contains (key))
                    break;

                rest = rest.fromFirstOccurrenceOf (key, false, false);
            }

            rest = rest.trimStart();

            if (! rest.containsAnyOf ("0123456789"))
                break;

            return rest.getFloatValue();
        }

        return std::numeric_limits<float>::quiet_NaN();
    }

    OfflineHostResult runOfflineHost (const juce::StringArray& arguments)
    {
        juce::StringArray command { getOfflineHost().getFullPathName() };
        command.addArray (arguments);

        juce::ChildProcess process;
        OfflineHostResult result;

        // The host and the plug-in it loads find their data folders through these variables;
        // point them at a folder of this run, so no run reads or writes the real home folders.
        const auto home = createUniqueTempFolder ("tw-offline-host-home-");
        const juce::ScopeGuard removeHome { [home] { home.deleteRecursively(); } };
        EXPECT_TRUE (home.createDirectory().wasOk());

        {
            const ScopedEnvironment environment ({ { "HOME", home.getFullPathName() },
                                                   { "XDG_DATA_HOME", home.getChildFile ("share").getFullPathName() },
                                                   { "XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName() } });

            if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            {
                ADD_FAILURE() << "cannot start " << command[0];
                return result;
            }
        }

        result.output = process.readAllProcessOutput();

        if (! process.waitForProcessToFinish (60000))
        {
            process.kill();
            ADD_FAILURE() << "the offline host did not finish: " << command.joinIntoString (" ");
            return result;
        }

        result.exitCode = (int) process.getExitCode();

        // JUCE 7.0.5's VST3 client calls the host back from its own message thread when the
        // plug-in reports a latency change, and the host asserts that it is called on its
        // message thread. That one is JUCE's and harmless (the host reads the latency when it
        // activates the plug-in); any other assertion in the host or the plug-in fails the test.
        const juce::String knownHostAssertion ("JUCE Assertion failure in juce_VST3PluginFormat.cpp:3635");
        result.output = result.output.replace (knownHostAssertion, "(JUCE's latency call-back from the plug-in's thread)");

        for (const auto& line : juce::StringArray::fromLines (result.output))
            if (line.contains ("JUCE Assertion failure"))
                ADD_FAILURE() << "the offline host run hit an assertion: " << line;

        return result;
    }

    juce::AudioBuffer<float> readWav (const juce::File& file, double* sampleRate)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

        if (reader == nullptr)
        {
            ADD_FAILURE() << "cannot read " << file.getFullPathName();
            return {};
        }

        if (sampleRate != nullptr)
            *sampleRate = reader->sampleRate;

        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    juce::AudioBuffer<float> makeSine (double frequency, float peakDb, double seconds, int channels, double sampleRate)
    {
        juce::AudioBuffer<float> buffer (channels, juce::roundToInt (seconds * sampleRate));
        const auto amplitude = juce::Decibels::decibelsToGain (peakDb);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto sample = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);

            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, sample);
        }

        return buffer;
    }
}
