// The product's VST3 bundle through the host battery's sweep (tests/host), timed block by block
// as a DAW runs it: every rate and announced block size, the sidechain off and on, every
// parameter automated at random before each block. For each combination it prints the worst
// block's processing time as a fraction of the real time that block stands for (its length over
// the rate), and the mean; 1 is a block that took as long as it lasts. The fraction is the figure
// that matters (a host needs the worst block well below 1); build in Release to read it.
//
//   tw_bench_HostBatteryBench [--plugin <bundle.vst3>] [--seconds <audio per combination>]
//   tw_bench_HostBatteryBench --random <combinations> [--seed <n>]
//
// --random runs that many random combinations instead: any rate from 22.05 to 192 kHz, any
// announced size up to 8192 with real blocks of any length up to it, the sidechain on or off, a
// crafted state (mode, mid/side, filter type), hostile input (silence, DC, square, loud noise,
// denormals, NaN, infinity, samples beyond the overload guard) and bypass switched mid-stream.
// Besides the timing it checks every output block (finite, within the guard's limit) and exits
// with 1 when one was not.
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <juce_audio_processors/juce_audio_processors.h>
#include "engine/CompressorProcessor.h"
#include "framework/InternalPlugin.h"

namespace
{
    // The random automation uses the processor's own indices on the hosted plug-in's parameter
    // list, so the bundle must list at least this many parameters, in the same order.
    constexpr int numOwnParameters = CompressorProcessor::numParameters;

    struct Options
    {
        juce::File bundle { TW_COMPRESSOR_VST3_PATH };
        double seconds = 1.0;
        int randomCombinations = 0;
        unsigned seed = 1;
    };

    // Options come in name and value pairs. A last name without a value is ignored, and an unknown
    // name is reported and skipped together with its value.
    Options parse (int argc, char** argv)
    {
        Options options;

        for (int i = 1; i + 1 < argc; i += 2)
        {
            const juce::String name (argv[i]), value (argv[i + 1]);

            // A relative path is resolved against the working directory; getChildFile takes an
            // absolute one as it is.
            if (name == "--plugin")        options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else if (name == "--seconds")  options.seconds = juce::jlimit (0.05, 60.0, value.getDoubleValue());
            else if (name == "--random")   options.randomCombinations = juce::jmax (0, value.getIntValue());
            else if (name == "--seed")     options.seed = (unsigned) value.getLargeIntValue();
            else                           std::fprintf (stderr, "unknown option %s\n", argv[i]);
        }

        return options;
    }

    // False as soon as one sample is NaN, infinite or above the limit. The finiteness test is
    // needed besides the limit because a comparison with NaN is false and would let it through. An
    // empty block passes.
    bool isSound (const juce::AudioBuffer<float>& block, int numChannels)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (const auto x = block.getSample (ch, i); ! std::isfinite (x) || std::abs (x) > InternalPlugin::overloadLimit)
                    return false;

        return true;
    }

    /** The plug-in's own data folders in a temporary folder, and no display. */
    struct Environment
    {
        Environment()
        {
            // createTempFile only picks an unused name, so the folder has to be created here. The
            // variables hold for the whole process, which is why this object must exist before
            // JUCE and the plug-in look up their folders.
            home.createDirectory();
            ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            ::setenv ("XDG_DATA_HOME", home.getChildFile ("share").getFullPathName().toRawUTF8(), 1);
            ::setenv ("XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
            ::unsetenv ("DISPLAY");
        }

        ~Environment()    { home.deleteRecursively(); }

        juce::File home { juce::File::createTempFile ("tw-host-bench") };
    };

    void pump (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** One combination of the sweep, and what running it found. */
    struct Combination
    {
        // The sweep sets just the rate, the size and the sidechain; the other members keep these
        // defaults, which mean levelled noise, full-length blocks and no bypass switching.
        double rate = 48000.0;
        int announced = 512;
        bool sidechain = false;

        // Random sweep only.
        int mode = 0, filterType = 1;
        bool midSide = false, varyLengths = false, switchBypass = false;
        int input = 0;   // see inputSample
    };

    // The fractions are processing time over the block's duration. Empty blocks are left out of
    // the block count, and a plug-in that could not be opened is reported as one bad block.
    struct Result
    {
        double worstFraction = 0.0, meanFraction = 0.0;
        int blocks = 0, badBlocks = 0;
    };

    // The order is that of the cases in inputSample, with 0 as its default case. The random run
    // picks from the length of this list, so a new kind needs an entry here and a case there.
    const char* const inputNames[] = { "noise", "silence", "DC", "square", "noise +12 dBFS", "denormals", "NaN bursts",
                                       "infinity bursts", "beyond the guard" };

    // Sample n of the test signal, counted from the start of the run so that it continues across
    // blocks. Only the kinds with noise draw from the generator.
    float inputSample (int kind, int channel, juce::int64 n, std::mt19937& rng)
    {
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        // The gain falls from 1 to 0.01 in steps of 10 dB, one step every 2400 samples (50 ms at
        // 48 kHz), then starts again. Uniform noise has an RMS about 4.8 dB below its peak, hence
        // the levels on the right.
        const auto level = std::pow (10.0f, -0.5f * (float) ((n / 2400) % 5));   // -5 to -45 dBFS in steps
        // One stretch of 4096 samples in every 32768, the first from sample 12288 to 16383. A run
        // must be longer than 12288 samples to reach it; one second at 22.05 kHz has 22050.
        const auto burst = (n / 4096) % 8 == 3;

        switch (kind)
        {
            case 1:  return 0.0f;
            case 2:  return 1.0f;
            case 3:  return (n / 50) % 2 == 0 ? 1.0f : -1.0f;
            // 3.98 is the gain of 12 dB, 10 to the power of 12/20.
            case 4:  return 3.98f * noise (rng);
            // The smallest normal float is about 1.18e-38, so 1e-39 can only be held as a
            // denormal.
            case 5:  return (n % 2 == 0 ? 1.0f : -1.0f) * 1.0e-39f;
            case 6:  return burst ? std::numeric_limits<float>::quiet_NaN() : 0.3f * noise (rng);
            // The channels get infinities of opposite sign, so that adding left and right gives
            // NaN as well.
            case 7:  return burst ? (channel == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity() : 0.3f * noise (rng);
            case 8:  return burst ? 40.0f * noise (rng) : 0.3f * noise (rng);
            default: return level * noise (rng);
        }
    }

    class Bench
    {
    public:
        explicit Bench (const Options& o) : options (o)
        {
            // The format manager takes ownership of the format.
            formats.addFormat (new juce::VST3PluginFormat());
            formats.getFormat (0)->findAllTypesForFile (descriptions, options.bundle.getFullPathName());
        }

        // The bundle must hold exactly one plug-in. Check this before run, which takes the first
        // description without looking.
        bool isLoaded() const    { return descriptions.size() == 1; }

        // Opens a new instance, waits until it passes sound, then feeds it options.seconds of
        // audio block by block. The generator is the caller's and moves on by as many draws as the
        // run needs.
        Result run (const Combination& c, std::mt19937& rng)
        {
            Result result;
            juce::String error;
            auto plugin = formats.createPluginInstance (*descriptions.getFirst(), c.rate, c.announced, error);

            if (plugin == nullptr)
            {
                std::fprintf (stderr, "cannot open the plug-in: %s\n", error.toRawUTF8());
                // Counting this as a bad block makes the random run list the combination as
                // failed.
                result.badBlocks = 1;
                return result;
            }

            // Input bus 0 is the main input and bus 1 the sidechain. The layout has to be set
            // before prepareToPlay, and the channel count is read afterwards, so that it is the
            // one the plug-in really has.
            auto layout = plugin->getBusesLayout();
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
            layout.inputBuses.getReference (1) = c.sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
            plugin->setBusesLayout (layout);
            plugin->prepareToPlay (c.rate, c.announced);

            const auto channels = plugin->getTotalNumInputChannels();
            // At least two channels, because the waiting loop and the output check use channels 0
            // and 1 in any case.
            juce::AudioBuffer<float> block (juce::jmax (channels, 2), c.announced);
            juce::MidiBuffer midi;

            // Quiet blocks until it answers (after its start-up preset, or a crafted state).
            auto waitForSound = [&]
            {
                // Gives up after 2500 rounds of about 2 ms, some 5 seconds, and the run then goes
                // on regardless.
                for (int round = 0; round < 2500; ++round)
                {
                    // Processing is in place, so the last output must be replaced each round. The
                    // main channels get a constant of -80 dBFS, since silence in would not tell a
                    // working plug-in from one that still mutes; the sidechain stays silent.
                    block.clear();

                    for (int ch = 0; ch < 2; ++ch)
                        juce::FloatVectorOperations::fill (block.getWritePointer (ch), 1.0e-4f, c.announced);

                    plugin->processBlock (block, midi);

                    if (block.getMagnitude (0, 0, c.announced) > 0.0f)
                        return;

                    pump (2);
                }
            };

            waitForSound();

            // The first wait lets the start-up finish before the state goes in, the second lets
            // the new state take effect, so neither falls into the timed blocks.
            if (options.randomCombinations > 0)
            {
                applyCraftedState (*plugin, c);
                waitForSound();
            }

            // Set once here; the automation below leaves this parameter out, as a random value
            // would switch the sidechain off again.
            if (c.sidechain)
                plugin->getParameters()[CompressorProcessor::sidechainIndex]->setValueNotifyingHost (1.0f);

            const auto& parameters = plugin->getParameters();
            auto* bypass = plugin->getBypassParameter();
            std::uniform_real_distribution<float> value (0.0f, 1.0f);
            // Both ends are included, so blocks of no samples occur too.
            std::uniform_int_distribution<int> length (0, c.announced);
            const auto total = (juce::int64) (options.seconds * c.rate);
            double sumFraction = 0.0;

            for (juce::int64 position = 0; position < total;)
            {
                // The last block is cut to what is left: at 48 kHz, one second in blocks of 4096
                // is 11 full blocks and one of 2944. A block of length 0 does not advance the
                // position, and the loop simply draws again.
                const auto num = (int) juce::jmin ((juce::int64) (c.varyLengths ? length (rng) : c.announced), total - position);

                for (int i = 0; i < numOwnParameters; ++i)
                    if (i != CompressorProcessor::lookaheadIndex && i != CompressorProcessor::sidechainIndex)
                        parameters[i]->setValueNotifyingHost (value (rng));

                // Toggles before about one block in twenty. The number is drawn only when
                // switching is on and the plug-in has a bypass parameter.
                if (c.switchBypass && bypass != nullptr && value (rng) < 0.05f)
                    bypass->setValueNotifyingHost (bypass->getValue() < 0.5f ? 1.0f : 0.0f);

                // A view of the first num samples of block's memory: the plug-in sees the real
                // length and nothing is allocated per block.
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), num);

                // Channels 2 and 3, the sidechain, get the same kind of signal as 0 and 1 at twice
                // the level.
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < num; ++i)
                        view.setSample (ch, i, inputSample (c.input, ch % 2, position + i, rng) * (ch < 2 ? 1.0f : 2.0f));

                midi.clear();
                // Only processBlock lies between the two readings; setting parameters and making
                // the signal are not counted.
                const auto start = juce::Time::getHighResolutionTicks();
                plugin->processBlock (view, midi);
                const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);

                // An empty block stands for no time at all, and its fraction would divide by zero.
                if (num > 0)
                {
                    // For example, 512 samples at 48 kHz last 10.67 ms, so a block that took 0.32
                    // ms scores 0.03.
                    const auto fraction = seconds / (num / c.rate);
                    result.worstFraction = juce::jmax (result.worstFraction, fraction);
                    // Weighted by length, so that dividing by the total gives all processing time
                    // over all audio time. A plain average would let a few tiny blocks dominate.
                    sumFraction += fraction * num;
                    ++result.blocks;
                }

                // Only the stereo output is checked; the channels above it belong to the sidechain
                // input.
                if (! isSound (view, 2))
                    ++result.badBlocks;

                position += num;

                // The host's message thread answers what the plug-in posts to it now and then.
                if (result.blocks % 64 == 0)
                    pump (0);
            }

            result.meanFraction = total > 0 ? sumFraction / (double) total : 0.0;
            plugin->releaseResources();
            return result;
        }

    private:
        /** The plug-in's state with the mode, mid/side and filter type of the combination: they
            are not host parameters. */
        static void applyCraftedState (juce::AudioPluginInstance& plugin, const Combination& c)
        {
            // JUCE's VST3 host wraps the component's state as base64 text in an XML element. This
            // unpacks it, changes three properties of the plug-in's own tree and packs it again,
            // keeping the rest of the tree as it was saved.
            juce::MemoryBlock saved, component;
            plugin.getStateInformation (saved);

            if (auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()))
                if (auto* child = xml->getChildByName ("IComponent"))
                    component.fromBase64Encoding (child->getAllSubText());

            auto tree = juce::ValueTree::readFromData (component.getData(), component.getSize());

            // A missing element leaves the block empty and the tree invalid; the plug-in then
            // keeps the state it has.
            if (! tree.isValid())
                return;

            tree.setProperty ("compressorMode", c.mode, nullptr);
            tree.setProperty ("useMidSideMode", c.midSide, nullptr);
            // A ValueTree is a reference to shared data, so setting the property on the child
            // changes the tree written below.
            tree.getChildWithName ("AutoFilter").setProperty ("filterType", c.filterType, nullptr);

            juce::MemoryOutputStream bytes;
            tree.writeToStream (bytes);
            juce::XmlElement state ("VST3PluginState");
            // The text must come from MemoryBlock's own encoding, which puts the size in front and
            // is not standard base64.
            state.createNewChildElement ("IComponent")->addTextElement (bytes.getMemoryBlock().toBase64Encoding());
            juce::MemoryBlock blob;
            juce::AudioProcessor::copyXmlToBinary (state, blob);
            plugin.setStateInformation (blob.getData(), (int) blob.getSize());
        }

        // Held by reference, so the options must outlive the bench.
        const Options& options;
        juce::AudioPluginFormatManager formats;
        juce::OwnedArray<juce::PluginDescription> descriptions;
    };

    // Runs 6 rates x 7 sizes x 2 sidechain settings, 84 combinations, each with a new plug-in
    // instance. It reports timing alone: the result is 0 whatever the blocks contained.
    int runSweep (Bench& bench, const Options& options)
    {
        const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
        const int sizes[] = { 1, 16, 64, 511, 1024, 4096, 8192 };
        std::mt19937 rng (options.seed);
        Combination worst;
        double worstFraction = 0.0;

        std::printf ("%9s %8s %10s %8s %16s %16s\n", "rate", "block", "sidechain", "blocks", "worst / budget", "mean / budget");

        for (const auto rate : rates)
        {
            for (const auto size : sizes)
            {
                for (const auto sidechain : { false, true })
                {
                    Combination c;
                    c.rate = rate;
                    c.announced = size;
                    c.sidechain = sidechain;
                    const auto r = bench.run (c, rng);
                    std::printf ("%9.0f %8d %10s %8d %16.4f %16.4f\n", rate, size, sidechain ? "on" : "off", r.blocks, r.worstFraction, r.meanFraction);
                    std::fflush (stdout);

                    if (r.worstFraction > worstFraction)
                    {
                        worstFraction = r.worstFraction;
                        worst = c;
                    }
                }
            }
        }

        std::printf ("\nWorst block of the sweep: %.4f of its budget (%.0f Hz, blocks of %d, sidechain %s)\n",
                     worstFraction, worst.rate, worst.announced, worst.sidechain ? "on" : "off");
        return 0;
    }

    // One generator serves both the choices and the signals, so what a combination gets depends on
    // all the draws before it. To repeat combination 5, run with the same seed and the same
    // --seconds, and at least 6 combinations.
    int runRandom (Bench& bench, const Options& options)
    {
        std::mt19937 rng (options.seed);
        const double rates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
        // uniform_int_distribution includes its upper end, hence the - 1 for the array indices.
        std::uniform_int_distribution<int> pickRate (0, (int) std::size (rates) - 1), pickSize (1, 8192), pickMode (0, 3),
                                           pickType (0, 9), pickInput (0, (int) std::size (inputNames) - 1), coin (0, 1);
        int failures = 0;
        double worstFraction = 0.0;

        for (int k = 0; k < options.randomCombinations; ++k)
        {
            Combination c;
            c.rate = rates[pickRate (rng)];
            // Half the time any size from 1 to 8192, otherwise a power of two from 1 to 8192. Even
            // picks alone would hardly ever give a small block, as half of them lie above 4096.
            c.announced = coin (rng) == 0 ? pickSize (rng) : 1 << std::uniform_int_distribution<int> (0, 13) (rng);
            c.sidechain = coin (rng) == 1;
            c.mode = pickMode (rng);
            c.midSide = coin (rng) == 1;
            c.filterType = pickType (rng);
            c.input = pickInput (rng);
            c.varyLengths = coin (rng) == 1;
            c.switchBypass = coin (rng) == 1;

            const auto r = bench.run (c, rng);
            worstFraction = juce::jmax (worstFraction, r.worstFraction);

            std::printf ("%4d: %6.0f Hz, blocks of %4d%s, sidechain %s, mode %d%s, filter %d, %s%s: worst %.4f, mean %.4f%s\n",
                         k, c.rate, c.announced, c.varyLengths ? " or less" : "", c.sidechain ? "on" : "off", c.mode,
                         c.midSide ? " mid/side" : "", c.filterType, inputNames[c.input], c.switchBypass ? ", bypass switched" : "",
                         r.worstFraction, r.meanFraction, r.badBlocks > 0 ? "  ** BLOCKS NOT FINITE OR BEYOND THE LIMIT **" : "");
            // Flushed after each combination, so that if the plug-in brings the process down, the
            // last line shown is the combination before it.
            std::fflush (stdout);

            if (r.badBlocks > 0)
                ++failures;
        }

        std::printf ("\n%d combinations, %d with a bad block; worst block %.4f of its budget\n",
                     options.randomCombinations, failures, worstFraction);
        return failures == 0 ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    // The order of these objects matters. The folders are redirected before JUCE starts and
    // deleted after it has shut down, and the bench, made last, goes first, while the message
    // manager still exists.
    const Environment environment;
    const juce::ScopedJuceInitialiser_GUI juce;

    Bench bench (options);

    if (! bench.isLoaded())
    {
        std::fprintf (stderr, "no plug-in found in %s\n", options.bundle.getFullPathName().toRawUTF8());
        return 1;
    }

    return options.randomCombinations > 0 ? runRandom (bench, options) : runSweep (bench, options);
}
