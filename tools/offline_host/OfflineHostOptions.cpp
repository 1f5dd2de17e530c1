/*
 * Turns the command line's words into an OfflineHostOptions, or into a failure whose message names
 * the option at fault. parse makes a single pass: flags are set on the spot, while the other
 * options take the next argument as their value. Values of --set and --at go through helpers that
 * append to lists, so those two may be repeated; the remaining options with a value may appear
 * once. Only the form of the values is checked here: whether a file exists or a parameter is known
 * shows later, when they are used.
 */
#include "OfflineHostOptions.h"
#include <cmath>

namespace tw::offline
{
    namespace
    {
        // Above this a block is certainly a typing error, and the buffers would be absurd.
        constexpr int maxBlockSize = 1 << 20;

        // getChildFile returns an absolute path as it is and resolves a relative one against the
        // working folder. An empty path would yield the folder itself, so parse refuses it before
        // calling this.
        juce::File fileFromArgument (const juce::String& path)
        {
            return juce::File::getCurrentWorkingDirectory().getChildFile (path);
        }

        // Leaves blockSize untouched on failure.
        juce::Result parseBlockSize (const juce::String& text, int& blockSize)
        {
            const auto trimmed = text.trim();

            // Digits only, so a sign, a point or a unit is refused. The limit of 9 characters
            // comes before the conversion because 999999999 still fits an int and longer numbers
            // may not; the range test can then rely on the value. "0512" gives 512, while "0" and
            // "1048577" are refused.
            if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 9
                 || trimmed.getIntValue() < 1 || trimmed.getIntValue() > maxBlockSize)
                return juce::Result::fail ("--block needs a whole number of samples from 1 to "
                                           + juce::String (maxBlockSize) + ", not \"" + text + "\"");

            blockSize = trimmed.getIntValue();
            return juce::Result::ok();
        }

        /** "Name=value" into its two halves; false when either is empty. */
        bool splitSetting (const juce::String& text, juce::String& name, juce::String& value)
        {
            // Splits at the first equals sign, so a value may contain more of them: "Mode=a=b"
            // gives the name "Mode" and the value "a=b". Without one the index is -1 and name
            // comes out empty; both outputs are written even when the result is false.
            const auto equals = text.indexOfChar ('=');
            name = text.substring (0, equals).trim();
            value = text.substring (equals + 1).trim();
            return equals >= 0 && name.isNotEmpty() && value.isNotEmpty();
        }

        // Keeps the value as text, because only the plug-in can tell what it means for that
        // parameter.
        juce::Result parseSetting (const juce::String& text, OfflineHostOptions& options)
        {
            juce::String name, value;

            if (! splitSetting (text, name, value))
                return juce::Result::fail ("--set needs \"Name=value\", not \"" + text + "\"");

            options.parameterSettings.emplace_back (name, value);
            return juce::Result::ok();
        }

        // Takes "1.5:Bypass=On" apart at the first colon into 1.5 seconds and a setting that
        // splitSetting divides. Later colons stay part of the name or value.
        juce::Result parseTimedSetting (const juce::String& text, OfflineHostOptions& options)
        {
            const auto colon = text.indexOfChar (':');
            const auto time = text.substring (0, colon).trim();
            OfflineHostOptions::TimedSetting setting;

            // Checked by hand because getDoubleValue reads as much of a number as it finds and
            // would not report the rest. Equal first and last positions of the point mean at most
            // one point (both are -1 without any), so "2", ".5" and "2." pass, while "1.2.3", "-1"
            // and "1e3" do not.
            const auto isNumber = time.isNotEmpty() && time.containsOnly ("0123456789.") && time.indexOfChar ('.') == time.lastIndexOfChar ('.')
                                  && time != ".";
            setting.seconds = time.getDoubleValue();

            // A long enough row of digits passes the test above yet overflows to infinity, hence
            // isfinite. splitSetting comes last, so it only runs on a text that has a colon and a
            // valid time.
            if (colon < 0 || ! isNumber || ! std::isfinite (setting.seconds)
                 || ! splitSetting (text.substring (colon + 1), setting.name, setting.value))
                return juce::Result::fail ("--at needs \"seconds:Name=value\" with seconds a number from 0 on, not \"" + text + "\"");

            options.timedSettings.push_back (setting);
            return juce::Result::ok();
        }
    }

    juce::Result OfflineHostOptions::parse (const juce::StringArray& arguments, OfflineHostOptions& result)
    {
        // Starts from the defaults, so nothing from an earlier use of result survives. After a
        // failure it may hold the options read up to that point.
        result = {};
        juce::StringArray seen;

        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto& option = arguments[i];

            // Only sets a flag and reads on, so a mistake elsewhere on the line is still reported
            // instead of the help text.
            if (option == "--help" || option == "-h")
            {
                result.showHelp = true;
                continue;
            }

            if (option == "--list-params")
            {
                result.listParameters = true;
                continue;
            }

            // An option that takes a value must be listed here and also handled below; one that is
            // only listed would be accepted and its value dropped.
            static const juce::StringArray optionsWithValue { "--plugin", "--in", "--sidechain", "--out",
                                                              "--block", "--set", "--at", "--preset" };

            if (! optionsWithValue.contains (option))
                return juce::Result::fail ("unknown option \"" + option + "\"");

            // Makes sure that the step to the next argument stays inside the array.
            if (i + 1 >= arguments.size())
                return juce::Result::fail (option + " needs a value");

            // The increment also keeps the loop from reading the value as an option. The value is
            // taken as it stands, even when it begins with dashes.
            const auto value = arguments[++i];

            // Handled before the check for repeats, because several settings are allowed and their
            // order counts.
            if (option == "--set")
            {
                if (auto r = parseSetting (value, result); r.failed())
                    return r;

                continue;
            }

            if (option == "--at")
            {
                if (auto r = parseTimedSetting (value, result); r.failed())
                    return r;

                continue;
            }

            // Every other option names one thing; a second one would silently win otherwise.
            if (seen.contains (option))
                return juce::Result::fail (option + " is given more than once");

            // Recorded before the value is examined; only options that may appear once get this
            // far.
            seen.add (option);

            if (option == "--block")
            {
                if (auto r = parseBlockSize (value, result.blockSize); r.failed())
                    return r;

                continue;
            }

            // An empty value would otherwise become the working folder and pass for a path that
            // was given.
            if (value.isEmpty())
                return juce::Result::fail (option + " needs a path");

            const auto file = fileFromArgument (value);

            if (option == "--plugin")          result.plugin = file;
            else if (option == "--in")         result.input = file;
            else if (option == "--sidechain")  result.sidechain = file;
            else if (option == "--out")        result.output = file;
            else if (option == "--preset")     result.preset = file;
        }

        // Tested after the loop because the options may come in any order; --help lifts the
        // requirement, --list-params does not.
        if (! result.showHelp && result.plugin == juce::File())
            return juce::Result::fail ("--plugin <path to a .vst3 bundle> is required");

        return juce::Result::ok();
    }

    // The figures in this text are typed in, not derived: the default of 512, the 10 ms windows
    // and the -90 dBFS gate have to be changed here together with blockSize and the constants in
    // LevelReport.h.
    juce::String OfflineHostOptions::getUsage()
    {
        return R"(Usage: tw_offline_host --plugin <bundle.vst3> [options]

Loads a VST3 plug-in through JUCE's VST3 hosting, renders audio through it offline at 48000 Hz
in stereo, and prints the peak and RMS levels of the input and the output per channel plus the
largest gain reduction.

Options:
  --plugin <path>     the .vst3 bundle to load (required)
  --in <wav>          the audio to render: a 48000 Hz mono or stereo WAV file (mono is sent to
                      both channels; other rates are refused, nothing is resampled). Without it
                      an embedded signal is rendered: 3 seconds of drum-like hits over a quieter
                      sustained bed
  --sidechain <wav>   audio for the plug-in's sidechain input (48000 Hz, mono or stereo); the
                      sidechain bus is enabled only when this is given. A shorter file is
                      followed by silence, a longer one is cut at the input's length. Refused
                      when the plug-in has no sidechain bus
  --out <wav>         write the output as a 32-bit float WAV file (the file is replaced only
                      after it was written completely)
  --block <n>         render in blocks of n samples, n >= 1 (default 512)
  --set Name=value    set a parameter before rendering; repeatable. Name is the parameter's
                      name (letter case ignored), value the plain value as the plug-in shows it
                      (e.g. --set "Gain=-6" for -6 dB). Applied after --preset
  --at <t>:Name=value change a parameter t seconds into the render (on the input's time line);
                      repeatable. The block the moment falls in is split there, so the change
                      reaches the plug-in exactly at that sample. Name and value as for --set;
                      "Bypass" is the host's bypass switch (e.g. --at "1.5:Bypass=On")
  --preset <file>     restore the plug-in's state from a preset file: an XML "Preset" element
                      whose "state" attribute holds the processor state as hexadecimal bytes
  --list-params       print each parameter's index, name and current value (after --preset
                      and --set) and exit without rendering
  --help, -h          print this text

The output is compensated for the latency the plug-in reports: it starts with the first input
sample and has the input's length. The largest gain reduction is the largest drop of the output's
level below the input's over 10 ms RMS windows (both channels together; windows whose input is
below -90 dBFS are skipped).

Exit codes: 0 success, 1 the bundle, a file, a parameter or the render failed, 2 bad command line.
)";
    }
}
