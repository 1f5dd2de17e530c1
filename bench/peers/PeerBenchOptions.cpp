/*
 * Turns the command line into a PeerBenchOptions and holds the usage text. Parsing is one pass
 * from left to right: switches set a flag, the other options take the argument after them, and
 * numbers go through a shared range check. The pass stops at the first fault, whose message names
 * the option, and the one rule about combinations is applied after it, so the order of the options
 * does not matter. Nothing here touches the disk: whether a bundle exists is left to the caller.
 */
#include "PeerBenchOptions.h"

namespace tw::peers
{
    namespace
    {
        /** A positive number within [lowest, highest], or a failure that names the option. */
        juce::Result parseNumber (const juce::String& option, const juce::String& text, double lowest, double highest,
                                  double& value)
        {
            // Spaces around the number are accepted, while the error message quotes the text as it
            // was given.
            const auto trimmed = text.trim();
            const auto parsed = trimmed.getDoubleValue();

            // getDoubleValue() gives 0 for text it cannot read, so the characters are checked as
            // well. Allowing only digits and a point also refuses signs and exponents: "-5" and
            // "1e3" both fail. The limits themselves are valid, and value is left alone on
            // failure.
            if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.") || parsed < lowest || parsed > highest)
                return juce::Result::fail (option + " needs a number from " + juce::String (lowest) + " to "
                                           + juce::String (highest) + ", not \"" + text + "\"");

            value = parsed;
            return juce::Result::ok();
        }
    }

    juce::Result PeerBenchOptions::parse (const juce::StringArray& arguments, PeerBenchOptions& result)
    {
        // Starts from the defaults, so an options object that was used before keeps nothing from
        // the earlier call.
        result = {};

        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto& option = arguments[i];

            if (option == "--help" || option == "-h")
            {
                // Parsing goes on after --help, so a wrong option elsewhere on the line is still
                // an error and the usage text is not shown.
                result.showHelp = true;
                continue;
            }

            if (option == "--list-params")
            {
                result.listParameters = true;
                continue;
            }

            if (option == "--juce-hosting")
            {
                result.juceHosting = true;
                continue;
            }

            if (option == "--instructions")
            {
                result.countInstructions = true;
                continue;
            }

            // Checked before the missing value, so an unknown option at the end of the line is
            // reported as unknown and not as lacking a value.
            if (option != "--plugin" && option != "--compare" && option != "--rounds" && option != "--seconds")
                return juce::Result::fail ("unknown option \"" + option + "\"");

            if (i + 1 >= arguments.size())
                return juce::Result::fail (option + " needs a value");

            // Moves the loop's index past the value, which is therefore never read as an option,
            // even if it begins with dashes. When an option is repeated, the last value counts.
            const auto value = arguments[++i];

            if (option == "--plugin" || option == "--compare")
            {
                (option == "--plugin" ? result.bundle : result.compareBundle) = juce::File::getCurrentWorkingDirectory().getChildFile (value);
                continue;
            }

            double number = 0.0;

            if (option == "--rounds")
            {
                // Two different faults meet here: "8" is out of range and gives parseNumber's
                // message, while "12.5" is in range but not whole and gives the one below. "15.0"
                // passes as 15.
                if (auto r = parseNumber (option, value, 9.0, 1000.0, number); r.failed() || number != std::floor (number))
                    return r.failed() ? r : juce::Result::fail ("--rounds needs a whole number, not \"" + value + "\"");

                result.rounds = (int) number;
            }
            else
            {
                // Fractions are fine here, from a tenth of a second up to an hour per run.
                if (auto r = parseNumber (option, value, 0.1, 3600.0, number); r.failed())
                    return r;

                result.secondsPerRun = number;
            }
        }

        // An empty File stands for an option that was not given. The count mode has no rows for a
        // second bundle or for JUCE's hosting, so the combination is refused instead of being
        // ignored.
        if (result.countInstructions && (result.juceHosting || result.compareBundle != juce::File()))
            return juce::Result::fail ("--instructions counts one bundle against the peers: it takes neither --compare nor --juce-hosting");

        return juce::Result::ok();
    }

    // The numbers in this text are written by hand. A change to the defaults in PeerBenchOptions,
    // to the limits in parse() or to the block sizes and sample rate of the benchmark has to be
    // repeated here.
    juce::String PeerBenchOptions::getUsage()
    {
        return "Usage: tw_bench_peers [--plugin <bundle.vst3>] [--compare <bundle.vst3>] [--rounds <n>] [--seconds <s>]\n"
               "                      [--juce-hosting] [--list-params] [--instructions]\n"
               "\n"
               "Loads the product's VST3 bundle (through the VST3 interfaces) and the LV2 compressors of\n"
               "Debian's calf-plugins, zam-plugins and lsp-plugins-lv2 (through lilv) in this process, sets\n"
               "comparable parameters by name (threshold -15 dB, 2:1, attack 1 ms, release 10 ms; for the\n"
               "product also its worst case), checks on a steady tone that the settings took effect, then\n"
               "times every plug-in at blocks of 32, 64, 128, 512 and 2048 samples, 48000 Hz stereo, on a\n"
               "drum-like signal in interleaved rounds, once with no parameter change and once with one\n"
               "change per block. It prints each one's median CPU share of one core, its fixed cost per\n"
               "block and cost per frame (fitted over the block sizes) and its ratios to Calf Compressor\n"
               "and to LSP Compressor MidSide, as Markdown tables, and the product's figures against its\n"
               "bars.\n"
               "\n"
               "Options:\n"
               "  --plugin <path>   the product's .vst3 bundle (default: the one this build tree makes)\n"
               "  --compare <path>  another build of the product, timed in the same rounds (two more rows,\n"
               "                    its ratios to the first bundle's printed with the bars)\n"
               "  --rounds <n>      counted rounds after one warm-up round, at least 9 (default 15)\n"
               "  --seconds <s>     seconds of audio per plug-in, block size and round (default 20)\n"
               "  --juce-hosting    also time the product's bundle through JUCE's VST3 hosting (two more rows)\n"
               "  --list-params     print every plug-in's parameters after the settings and exit\n"
               "  --instructions    instead of timing, mark each process call for valgrind's callgrind at\n"
               "                    blocks of 32, 64, 512 and 2048 and dump the counts (run under\n"
               "                    callgrind by scripts/bench-instructions, which reads the dumps)\n"
               "  --help, -h        print this text\n"
               "\n"
               "The exit code is 1 when a plug-in cannot be loaded or a setting did not take effect (the\n"
               "comparison would not be fair), 2 for a wrong command line, 0 otherwise.\n";
    }
}
