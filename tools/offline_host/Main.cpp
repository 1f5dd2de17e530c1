// tw_offline_host: renders audio through a VST3 bundle offline and reports its levels. Run it
// with --help for the options.
#include <iostream>
#include <juce_events/juce_events.h>
#include "AudioFiles.h"
#include "DefaultSignal.h"
#include "HostedPlugin.h"
#include "LevelReport.h"
#include "OfflineHostOptions.h"

namespace tw::offline
{
    namespace
    {
        // Pads the label and its colon to 11 columns so that the texts line up. "Sidechain:" takes
        // 10 of them and leaves one blank; a label of ten or more characters would run straight
        // into its text.
        void say (const juce::String& label, const juce::String& text)
        {
            std::cout << (label + ":").paddedRight (' ', 11) << text << std::endl;
        }

        // Returns the exit code so that a caller can report and leave in one statement. The
        // message goes to stderr, which keeps it out of the report on stdout.
        int fail (const juce::String& message)
        {
            std::cerr << "error: " << message << std::endl;
            return exitFailed;
        }

        /** The sidechain has to cover the input exactly: pad it with silence or cut it. */
        void fitToLength (juce::AudioBuffer<float>& buffer, int length, const juce::File& file)
        {
            // Taken before setSize changes it: both the padding and the choice of message depend
            // on the old length.
            const auto had = buffer.getNumSamples();

            if (had == length)
                return;

            // The first true keeps the samples already read; without it the resize could discard
            // the sidechain's audio. Against an input of 48000 samples, a sidechain of 30000 gains
            // 18000 samples of silence, and one of 60000 loses its last 12000.
            buffer.setSize (buffer.getNumChannels(), length, true, true);

            if (had < length)
            {
                buffer.clear (had, length - had);
                say ("Sidechain", file.getFileName() + " is shorter than the input; silence follows it");
            }
            else
            {
                say ("Sidechain", file.getFileName() + " is longer than the input; the rest is not used");
            }
        }

        // The channel names come from a table of two, so a buffer with more than two channels must
        // not be passed here.
        void reportLevels (const juce::String& which, const juce::AudioBuffer<float>& buffer)
        {
            static const char* const channelNames[] = { "L", "R" };

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                const auto levels = measureChannel (buffer, ch);
                say (which + " " + channelNames[ch],
                     "peak " + formatDb (levels.peakDb) + " dBFS, RMS " + formatDb (levels.rmsDb) + " dBFS");
            }
        }

        /** The preset first, then each --set in order, so a setting overrides the preset; then
            the changes during the render. */
        juce::Result configure (HostedPlugin& plugin, const OfflineHostOptions& options)
        {
            // The first failure ends the configuration and goes back to run, which gives up, so a
            // plug-in with only some of its settings is not rendered.
            juce::String report;

            if (options.preset != juce::File())
            {
                if (auto result = plugin.loadPresetFile (options.preset, report); result.failed())
                    return result;

                say ("Preset", report);
            }

            for (const auto& [name, value] : options.parameterSettings)
            {
                if (auto result = plugin.setParameter (name, value, report); result.failed())
                    return result;

                say ("Set", report);
            }

            // These are handed over before prepare and render, and in a --list-params run as well,
            // so a failure here ends that run too.
            for (const auto& setting : options.timedSettings)
            {
                if (auto result = plugin.scheduleParameter (setting.seconds, setting.name, setting.value, report); result.failed())
                    return result;

                say ("At", report);
            }

            return juce::Result::ok();
        }

        /** The input file or the embedded signal, and the sidechain fitted to its length. */
        juce::Result readSignals (const OfflineHostOptions& options, juce::AudioBuffer<float>& input,
                                  juce::AudioBuffer<float>& sidechain)
        {
            // The input has to be filled first, because its length decides how the sidechain is
            // padded or cut. A default File means that the option was not given.
            if (options.input == juce::File())
            {
                input = createDefaultSignal (renderSampleRate);
                say ("Input", describeDefaultSignal());
            }
            else
            {
                if (auto result = readStereoWav (options.input, input); result.failed())
                    return result;

                say ("Input", options.input.getFullPathName());
            }

            // Without --sidechain the buffer stays as the caller passed it; run tests the same
            // condition and gives render a null pointer instead.
            if (options.sidechain != juce::File())
            {
                if (auto result = readStereoWav (options.sidechain, sidechain); result.failed())
                    return result;

                say ("Sidechain", options.sidechain.getFullPathName());
                fitToLength (sidechain, input.getNumSamples(), options.sidechain);
            }

            return juce::Result::ok();
        }

        void reportFigures (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
        {
            reportLevels ("Input", input);
            reportLevels ("Output", output);

            // 0.010 s at 48000 Hz makes windows of 480 samples.
            const auto window = juce::roundToInt (gainReductionWindowSeconds * renderSampleRate);
            const auto reduction = findLargestGainReduction (input, output, window);

            // The window's start is a sample index, so it is divided by the rate: at 48000 Hz,
            // sample 72000 prints as 1.500 s. When no window reached the gate, a text replaces the
            // figure, since 0.00 dB would read as a real measurement.
            std::cout << "Largest gain reduction: "
                      << (reduction.measured ? formatDb (reduction.reductionDb) + " dB at "
                                                   + juce::String (reduction.windowStart / renderSampleRate, 3) + " s"
                                             : juce::String ("none measured (the input is silent)"))
                      << " (" << juce::roundToInt (gainReductionWindowSeconds * 1000.0) << " ms RMS windows)"
                      << std::endl;
        }

        // The order matters: the plug-in is configured before it is prepared, and the signals are
        // read before prepare so that a bad file ends the run early. Each failure on the way
        // returns through fail with exit code 1.
        int run (const OfflineHostOptions& options)
        {
            juce::String error;
            auto plugin = HostedPlugin::load (options.plugin, renderSampleRate, options.blockSize, error);

            if (plugin == nullptr)
                return fail (error);

            say ("Plug-in", plugin->getDescription() + " from " + options.plugin.getFullPathName());

            if (auto result = configure (*plugin, options); result.failed())
                return fail (result.getErrorMessage());

            // Placed after configure so that the list shows the values with the preset and
            // settings applied, and before readSignals so that no audio file is opened for it.
            if (options.listParameters)
            {
                std::cout << "Parameters:\n" << plugin->listParameters() << std::flush;
                return exitOk;
            }

            juce::AudioBuffer<float> input, sidechain;

            if (auto result = readSignals (options, input, sidechain); result.failed())
                return fail (result.getErrorMessage());

            const auto withSidechain = options.sidechain != juce::File();

            if (auto result = plugin->prepare (withSidechain); result.failed())
                return fail (result.getErrorMessage());

            // The latency is asked for only after prepare, since a plug-in may set it while it is
            // being prepared.
            say ("Render", juce::String (renderSampleRate, 0) + " Hz stereo, " + juce::String (input.getNumSamples())
                             + " samples in blocks of " + juce::String (options.blockSize) + ", latency "
                             + juce::String (plugin->getLatencySamples()) + " samples (compensated)");

            // The output comes back with the latency already removed, which reportFigures relies
            // on: it compares the same windows of both buffers.
            const auto output = plugin->render (input, withSidechain ? &sidechain : nullptr);
            reportFigures (input, output);

            if (options.output != juce::File())
            {
                if (auto result = writeFloatWav (options.output, output); result.failed())
                    return fail (result.getErrorMessage());

                say ("Wrote", options.output.getFullPathName() + " (32-bit float WAV)");
            }

            // Checked last, so the figures and the output file exist for inspection even when bad
            // samples turn the exit code into 1.
            if (const auto bad = countNonFiniteSamples (output); bad > 0)
                return fail ("the plug-in produced " + juce::String (bad) + " samples that are NaN or infinite");

            return exitOk;
        }
    }
}

// Keeps two kinds of failure apart for scripts: a command line that can't be parsed gives 2,
// anything that goes wrong in run gives 1.
int main (int argc, char* argv[])
{
    using namespace tw::offline;

    juce::StringArray arguments;

    // Starts at 1 to leave out the program's own name, which parse does not expect. Reading the
    // bytes as UTF-8 keeps paths and parameter names with non-ASCII letters intact.
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    OfflineHostOptions options;

    if (auto result = OfflineHostOptions::parse (arguments, options); result.failed())
    {
        std::cerr << "error: " << result.getErrorMessage() << "\nRun tw_offline_host --help for the options." << std::endl;
        return exitBadCommandLine;
    }

    // Answered before JUCE's message system is started, as printing the text needs neither it nor
    // a plug-in.
    if (options.showHelp)
    {
        std::cout << OfflineHostOptions::getUsage();
        return exitOk;
    }

    // VST3 hosting runs on JUCE's message thread (state, set-up and parameter text calls
    // assert it); the main thread is that thread here. No window is ever opened, so this
    // works without a display.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The locals of run, the plug-in among them, are gone before juceInitialiser is destroyed, so
    // the message system outlasts them.
    return run (options);
}
