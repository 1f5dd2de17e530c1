// The offline host run as a program against the test gain plug-in's VST3 bundle: the figures it
// prints, the file it writes, and its refusals.
#include <gtest/gtest.h>
#include "support/TempDataRoots.h"
#include <sys/utsname.h>
#include "OfflineHostRunner.h"
#include "support/SignalMeasure.h"
#include "fixtures/TestGainState.h"

namespace tw::test
{
    namespace
    {
        // Gives each test its own temporary folder, so that fixed names such as in.wav and out.wav
        // never meet another test's files. The parameterised fixtures further down derive from it
        // and inherit the same helpers.
        class OfflineHostTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // A fatal failure here makes GoogleTest skip the test body, so no test runs the
                // host against a folder that could not be made.
                dir = createUniqueTempFolder ("tw-offline-host-");
                ASSERT_TRUE (dir.createDirectory().wasOk());
            }

            // GoogleTest calls this after a failed ASSERT too, because ASSERT only returns from
            // the test body; the folder therefore does not outlive a failing test.
            void TearDown() override { dir.deleteRecursively(); }

            // Gives the full path, because the host runs as a separate program and a bare file
            // name would depend on its working directory.
            juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }

            /** The arguments with --plugin <test gain bundle> in front. */
            static juce::StringArray withPlugin (const juce::StringArray& arguments)
            {
                // The caller's arguments follow in their own order. That order matters: of two
                // --set options for one parameter, the later one is expected to win.
                juce::StringArray all { "--plugin", getTestGainBundle().getFullPathName() };
                all.addArray (arguments);
                return all;
            }

            juce::File dir;
        };

        // Returns the largest absolute sample difference between a and b scaled by gainOfB, a
        // linear factor and not dB. Only the channels and samples that both buffers have are
        // compared, and two buffers with nothing in common give 0, so a test that cares about the
        // length must check it separately.
        float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float gainOfB = 1.0f)
        {
            float largest = 0.0f;

            for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
                for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
                    largest = std::max (largest, std::abs (a.getSample (ch, i) - gainOfB * b.getSample (ch, i)));

            return largest;
        }

        // Holds for 48 kHz only, the rate makeSine uses by default. Rounding keeps a product that
        // lands just below a whole number from losing a sample; 0.245 s gives 11760.
        int samplesAt (double seconds) { return juce::roundToInt (seconds * 48000.0); }

        // rmsDb takes a start and a length, so the end time is turned into a length here: 0.05 s
        // to 0.24 s becomes start 2400 and length 11520 - 2400 = 9120. Both ends are rounded
        // before the subtraction, so adjoining ranges neither overlap nor leave a gap.
        float rmsDbBetween (const juce::AudioBuffer<float>& buffer, int channel, double fromSeconds, double toSeconds)
        {
            return rmsDb (buffer, channel, samplesAt (fromSeconds), samplesAt (toSeconds) - samplesAt (fromSeconds));
        }

        // Writes a <Preset> element whose "state" attribute carries the plug-in state as hex text.
        // It returns void because ASSERT_TRUE needs that, and a failed ASSERT leaves only this
        // helper: the calling test records the failure but carries on.
        void writePreset (const juce::File& file, const juce::MemoryBlock& state)
        {
            juce::XmlElement preset ("Preset");
            preset.setAttribute ("name", "Test");
            // The group size of 1 puts a space between the bytes, as in "0a 1f".
            preset.setAttribute ("state", juce::String::toHexString (state.getData(), (int) state.getSize(), 1));
            ASSERT_TRUE (preset.writeTo (file));
        }
    }

    // Runs the host without --in, so it renders its built-in input, then measures the written file
    // independently and holds the printed figures against those measurements.
    TEST_F (OfflineHostTest, DefaultRenderReportsTheLevelsOfTheFileItWrites)
    {
        const auto run = runOfflineHost (withPlugin ({ "--out", path ("out.wav") }));
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("embedded default")) << run.output;

        double rate = 0.0;
        const auto rendered = readWav (dir.getChildFile ("out.wav"), &rate);
        EXPECT_EQ (rate, 48000.0);
        ASSERT_EQ (rendered.getNumChannels(), 2);
        // Three seconds at 48 kHz are 144000 samples. The count must be exact, so samples added or
        // lost through the plug-in's latency would fail here.
        ASSERT_EQ (rendered.getNumSamples(), samplesAt (3.0));

        // Pairs each channel index with the label that the report uses for it, which gives line
        // labels such as "Output L:".
        for (const auto& [ch, side] : { std::pair { 0, "L:" }, std::pair { 1, "R:" } })
        {
            SCOPED_TRACE (side);
            const auto peak = peakDb (rendered, ch, 0, rendered.getNumSamples());
            const auto rms = rmsDb (rendered, ch, 0, rendered.getNumSamples());

            // figure() returns NaN when the line or the key is missing, and EXPECT_NEAR fails on
            // NaN, so a changed report layout cannot pass unnoticed.
            EXPECT_NEAR (run.figure (juce::String ("Output ") + side, "peak"), peak, 0.01f);
            EXPECT_NEAR (run.figure (juce::String ("Output ") + side, "RMS"), rms, 0.01f);

            // The plug-in is at unity, so the input figures are the output's.
            EXPECT_NEAR (run.figure (juce::String ("Input ") + side, "peak"), peak, 0.01f);
            EXPECT_NEAR (run.figure (juce::String ("Input ") + side, "RMS"), rms, 0.01f);

            // Strong dynamics: loud hits over a bed that is heard alone before the first hit.
            const auto bed = rmsDbBetween (rendered, ch, 0.0, 0.245);
            // Together these bounds put the peak at least 19 dB above the bed's RMS level. The
            // lower bound on the bed also rejects an input that is silent before the first hit.
            EXPECT_GT (peak, -6.0f);
            EXPECT_LT (bed, -25.0f);
            EXPECT_GT (bed, -40.0f);
        }

        // At unity nothing is reduced; an output not compensated for the plug-in's 37 samples of
        // latency would misalign every hit and show a large reduction here.
        EXPECT_NEAR (run.figure ("Largest gain reduction:"), 0.0f, 0.01f) << run.output;
    }

    //==============================================================================
    struct SetCase
    {
        // Becomes the last part of the test's name, so it must be unique within the suite and use
        // only letters, digits and underscores.
        const char* name;
        // Each entry is passed with a --set of its own, in this order.
        std::vector<const char*> settings;
        float expectedDb;
    };

    // GoogleTest finds this function through the parameter's namespace and prints the case by
    // name; without it a failure would show the struct's raw bytes.
    void PrintTo (const SetCase& c, std::ostream* os) { *os << c.name; }

    class OfflineHostSetTest : public OfflineHostTest, public ::testing::WithParamInterface<SetCase> {};

    // Renders a sine with the case's settings and checks the gain in three ways: sample by sample,
    // by RMS level, and by the host's own report.
    TEST_P (OfflineHostSetTest, ChangesTheOutputByTheExpectedLevel)
    {
        const auto input = makeSine (997.0, -20.0f, 0.25);
        writeWav (dir.getChildFile ("in.wav"), input);

        // An existing file at the output is replaced.
        ASSERT_TRUE (dir.getChildFile ("out.wav").replaceWithText ("an older file"));

        // The settings are appended after these arguments, one --set and value pair at a time.
        auto arguments = withPlugin ({ "--in", path ("in.wav"), "--out", path ("out.wav") });

        for (auto* setting : GetParam().settings)
            arguments.addArray ({ "--set", setting });

        const auto run = runOfflineHost (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto rendered = readWav (dir.getChildFile ("out.wav"));
        ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());
        ASSERT_EQ (rendered.getNumChannels(), 2);

        // The level change in dB from input to output. It is converted to a linear factor for the
        // sample comparison and used as it is for the level differences.
        const auto expected = GetParam().expectedDb;

        // Sample by sample: the gain, and the output lined up with the input.
        EXPECT_LT (largestDifference (rendered, input, juce::Decibels::decibelsToGain (expected)), 1.0e-5f);
        EXPECT_NEAR (rmsDbBetween (rendered, 1, 0.0, 0.25) - rmsDbBetween (input, 1, 0.0, 0.25), expected, 0.01f);
        // The report gives reduction as a positive number and a boost counts as none: -6 dB
        // expects 6, while +3.5 dB expects 0.
        EXPECT_NEAR (run.figure ("Largest gain reduction:"), std::max (0.0f, -expected), 0.02f) << run.output;
    }

    // HalfMix follows from 20 * log10 (0.55) = -5.1927 dB. AllDry sets a gain that would be plain
    // to see if any of the wet signal came through, yet expects 0 dB. In LastSettingWins the
    // result is -9 dB and not -12 dB, so a later setting replaces an earlier one instead of adding
    // to it.
    INSTANTIATE_TEST_SUITE_P (Settings, OfflineHostSetTest,
        ::testing::Values (SetCase { "GainDown", { "Gain=-6" }, -6.0f },
                           SetCase { "NameCaseIgnored", { "gAIN=-12.5" }, -12.5f },
                           SetCase { "GainUp", { "Gain=3.5" }, 3.5f },
                           SetCase { "AllDry", { "Gain=-20", "Mix=0" }, 0.0f },
                           // Half dry, half at -20 dB: 0.5 + 0.5 * 0.1 = 0.55.
                           SetCase { "HalfMix", { "Gain=-20", "Mix=50" }, -5.1927f },
                           SetCase { "LastSettingWins", { "Gain=-3", "Gain=-9" }, -9.0f }),
        [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    //==============================================================================
    TEST_F (OfflineHostTest, SidechainDucksTheOutputWhileItIsLoud)
    {
        // Twice as long as the sidechain, so that one render holds both a ducked part and a part
        // in which the ducking has ended.
        const auto input = makeSine (997.0, -20.0f, 0.5);
        writeWav (dir.getChildFile ("in.wav"), input);

        // Mono and only half as long as the input: silence follows it.
        writeWav (dir.getChildFile ("side.wav"), makeSine (1000.0, -6.0f, 0.25, 1));

        const auto run = runOfflineHost (withPlugin ({ "--in", path ("in.wav"), "--sidechain", path ("side.wav"),
                                                       "--out", path ("out.wav") }));
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("shorter than the input")) << run.output;

        // The plug-in ducks by half of the sidechain's excess over its threshold.
        using namespace TestGainFigures;
        // The excess of the sidechain's -6 dBFS peak over the threshold, times the slope, is the
        // expected reduction in dB as a positive number. It is computed from the fixture's
        // constants, so it follows them if they change.
        const auto expectedDuck = (-6.0f - duckThresholdDb) * duckSlope;
        const auto rendered = readWav (dir.getChildFile ("out.wav"));

        for (int ch = 0; ch < 2; ++ch)
        {
            // Input minus output makes ducking positive. The window leaves out the first 50 ms,
            // where the reduction is still building up, and ends 10 ms before the sidechain stops
            // at 0.25 s.
            EXPECT_NEAR (rmsDbBetween (input, ch, 0.05, 0.24) - rmsDbBetween (rendered, ch, 0.05, 0.24), expectedDuck, 0.3f);

            // 200 ms after the sidechain stopped, its 50 ms release has let go.
            EXPECT_NEAR (rmsDbBetween (input, ch, 0.45, 0.5) - rmsDbBetween (rendered, ch, 0.45, 0.5), 0.0f, 0.05f);
        }

        // The largest reduction in the report should be that of the steady ducked part, hence the
        // same expected value and tolerance as above.
        EXPECT_NEAR (run.figure ("Largest gain reduction:"), expectedDuck, 0.3f) << run.output;
    }

    // Renders the same input, sidechain and gain with three block sizes and expects identical
    // samples, so nothing in the host or the plug-in may depend on where blocks begin.
    TEST_F (OfflineHostTest, BlockSizesOneAnd4099GiveTheSameSamplesAs512)
    {
        // A sidechain that swings all the time keeps the ducking moving from sample to sample.
        auto input = makeSine (440.0, -10.0f, 0.2);
        // A rising level makes every stretch of the file different. With a constant sine, audio
        // displaced by whole periods could still compare equal.
        input.applyGainRamp (0, input.getNumSamples(), 0.2f, 1.0f);
        writeWav (dir.getChildFile ("in.wav"), input);
        writeWav (dir.getChildFile ("side.wav"), makeSine (30.0, -3.0f, 0.2));

        // Each block size writes to its own file, so a run that wrote nothing cannot be mistaken
        // for an earlier success. The exit code is checked with EXPECT because ASSERT cannot be
        // used in a function that returns a value.
        const auto renderWithBlock = [&] (const char* blockSize)
        {
            const auto out = juce::String ("out-") + blockSize + ".wav";
            const auto run = runOfflineHost (withPlugin ({ "--in", path ("in.wav"), "--sidechain", path ("side.wav"),
                                                           "--set", "Gain=-3", "--block", blockSize, "--out", path (out) }));
            EXPECT_EQ (run.exitCode, 0) << run.output;
            return readWav (dir.getChildFile (out));
        };

        const auto reference = renderWithBlock ("512");
        ASSERT_EQ (reference.getNumSamples(), input.getNumSamples());
        // Compares with a plain -3 dB gain: if the sidechain had no effect the two would match,
        // and the block sizes would be compared on a constant gain alone.
        EXPECT_GT (largestDifference (reference, input, juce::Decibels::decibelsToGain (-3.0f)), 0.01f)
            << "the sidechain must have ducked for this comparison to mean anything";

        // One sample is the smallest possible block. The 9600 input samples do not divide by 4099
        // either: two whole blocks cover 8198 and leave 1402, so a partly filled last block is
        // covered too.
        for (const auto* blockSize : { "1", "4099" })
        {
            SCOPED_TRACE (blockSize);
            const auto rendered = renderWithBlock (blockSize);
            ASSERT_EQ (rendered.getNumSamples(), reference.getNumSamples());
            // Compared for exact equality, without a tolerance: the arithmetic must be the same
            // for each sample, not merely close.
            EXPECT_EQ (largestDifference (rendered, reference), 0.0f);
        }
    }

    //==============================================================================
    TEST_F (OfflineHostTest, PresetStateReachesThePluginAndSetOverridesIt)
    {
        const auto input = makeSine (997.0, -20.0f, 0.1);
        writeWav (dir.getChildFile ("in.wav"), input);
        writePreset (dir.getChildFile ("quiet.fx"), TestGainState::create (-9.0f, 100.0f));

        // The first run has only the preset and must give its -9 dB, which shows that the state
        // arrived. The second adds --set and must give -3 dB, so the setting is applied after the
        // preset and replaces its value; added together they would give -12 dB.
        for (const auto& [extra, expectedDb] : { std::pair { juce::StringArray(), -9.0f },
                                                 std::pair { juce::StringArray { "--set", "Gain=-3" }, -3.0f } })
        {
            SCOPED_TRACE (extra.joinIntoString (" "));
            auto arguments = withPlugin ({ "--in", path ("in.wav"), "--out", path ("out.wav"), "--preset", path ("quiet.fx") });
            arguments.addArray (extra);

            const auto run = runOfflineHost (arguments);
            ASSERT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (run.output.contains ("bytes of state handed to the plug-in")) << run.output;

            const auto rendered = readWav (dir.getChildFile ("out.wav"));
            EXPECT_LT (largestDifference (rendered, input, juce::Decibels::decibelsToGain (expectedDb)), 1.0e-5f);
        }
    }

    // A change during the render reaches the plug-in exactly at its sample, whatever the block
    // size: the test plug-in applies its gain as its delay gives the audio out, so in the
    // latency-compensated output the new gain starts a latency before the moment.
    TEST_F (OfflineHostTest, AtChangesAParameterAtItsSampleOfTheRender)
    {
        const auto input = makeSine (997.0, -20.0f, 0.2);
        writeWav (dir.getChildFile ("in.wav"), input);
        // 0.1 s is sample 4800; less the 37 samples of latency, the new gain begins at output
        // sample 4763.
        const auto changeAt = samplesAt (0.1) - TestGainFigures::latencySamples;

        // The changes at samples 4800 and 7200 fall inside a block in two different ways. With 512
        // they come 192 samples into the tenth block and 32 into the fifteenth; with 7000 they
        // fall in the first and second. With 1, each sample is a block of its own.
        for (const auto* blockSize : { "512", "1", "7000" })
        {
            SCOPED_TRACE (blockSize);
            const auto run = runOfflineHost (withPlugin ({ "--in", path ("in.wav"), "--out", path ("out.wav"), "--block", blockSize,
                                                           "--set", "Gain=-3", "--at", "0.1:Gain=-9", "--at", "0.15:Mix=0" }));
            ASSERT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (run.output.contains ("At:        0.100 s: Gain = -9.00 dB")) << run.output;

            const auto rendered = readWav (dir.getChildFile ("out.wav"));
            ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());

            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                // Three stretches: -3 dB from --set up to sample 4763, -9 dB up to 7200 - 37 =
                // 7163, then 0 dB, because at Mix=0 only the dry signal remains and the gain no
                // longer matters.
                const auto gainDb = i < changeAt ? -3.0f : i < samplesAt (0.15) - TestGainFigures::latencySamples ? -9.0f : 0.0f;
                // ASSERT stops at the first wrong sample and prints its index; EXPECT could report
                // thousands of failures for one misplaced change.
                ASSERT_NEAR (rendered.getSample (0, i), input.getSample (0, i) * juce::Decibels::decibelsToGain (gainDb), 1.0e-6f) << i;
            }
        }
    }

    // Mix shows the value given by --set and Gain its untouched value, so the settings are applied
    // before the list is printed. The missing "Render:" line shows that the host stops after
    // listing.
    TEST_F (OfflineHostTest, ListParamsPrintsIndexNameAndCurrentValueWithoutRendering)
    {
        const auto run = runOfflineHost (withPlugin ({ "--set", "Mix=25", "--list-params" }));
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("0  Gain: 0.00 dB")) << run.output;
        EXPECT_TRUE (run.output.contains ("1  Mix: 25.00 %")) << run.output;
        EXPECT_FALSE (run.output.contains ("Render:")) << run.output;
    }

    // Help must succeed without --plugin, although leaving that option out is otherwise a usage
    // error with exit code 2. The list is kept by hand: a new option is only checked once it is
    // added here.
    TEST_F (OfflineHostTest, HelpDocumentsEveryOption)
    {
        const auto run = runOfflineHost ({ "--help" });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        for (auto* option : { "--plugin", "--in", "--sidechain", "--out", "--block", "--set", "--at", "--preset", "--list-params" })
            EXPECT_TRUE (run.output.contains (option)) << option;
    }

    //==============================================================================
    struct FailureCase
    {
        const char* name;
        // A function and not a finished list, because the cases are built when the tests are
        // registered, before any test has its folder. The test calls it with its own folder.
        std::function<juce::StringArray (const juce::File& dir)> arguments;   // may create files in dir
        // In the table below, 2 stands for a command line that is malformed or incomplete, and 1
        // for a well-formed one whose plug-in, parameter or file turns out to be unusable.
        int exitCode;
        // Each part must occur somewhere in the output, in any order, so the wording around them
        // may change freely.
        std::vector<const char*> messageParts;
    };

    void PrintTo (const FailureCase& c, std::ostream* os) { *os << c.name; }

    class OfflineHostFailureTest : public OfflineHostTest, public ::testing::WithParamInterface<FailureCase> {};

    // Beyond the exit code, a refusal must print "error: " and must not claim to have written a
    // file.
    TEST_P (OfflineHostFailureTest, ExitsNonZeroWithAClearMessage)
    {
        const auto run = runOfflineHost (GetParam().arguments (dir));

        EXPECT_EQ (run.exitCode, GetParam().exitCode) << run.output;
        EXPECT_TRUE (run.output.contains ("error: ")) << run.output;
        EXPECT_FALSE (run.output.contains ("Wrote:")) << run.output;

        for (auto* part : GetParam().messageParts)
            EXPECT_TRUE (run.output.contains (part)) << "missing \"" << part << "\" in:\n" << run.output;
    }

    namespace
    {
        juce::String fixturePlugin()  { return getTestGainBundle().getFullPathName(); }

        // The rate is used twice, to generate the sine and to write the file, so that the file is
        // consistent with itself; at 44100 the rate alone is the reason for the refusal.
        juce::String makeWav (const juce::File& dir, const char* name, double sampleRate = 48000.0)
        {
            const auto file = dir.getChildFile (name);
            writeWav (file, makeSine (1000.0, -20.0f, 0.05, 2, sampleRate), sampleRate);
            return file.getFullPathName();
        }

        // Creates the parent folders first, since name may contain a path several folders deep, as
        // the broken bundle's library does.
        juce::String makeTextFile (const juce::File& dir, const char* name, const char* text)
        {
            const auto file = dir.getChildFile (name);
            file.getParentDirectory().createDirectory();
            file.replaceWithText (text);
            return file.getFullPathName();
        }

        // Names the machine as the kernel reports it, for the "<machine>-linux" folder inside a
        // bundle. If uname fails, x86_64 is assumed.
        juce::String machineName()
        {
            struct utsname names {};
            return uname (&names) == 0 ? names.machine : "x86_64";
        }
    }

    // Each case is meant to fail for one reason only, so the rest of its command line is valid.
    // Compare the --at cases: "soon:Gain=-3" cannot be parsed and gives 2, while "0.5:Volume=-3"
    // parses but names a parameter the plug-in lacks and gives 1.
    INSTANTIATE_TEST_SUITE_P (Refusals, OfflineHostFailureTest, ::testing::Values (
        FailureCase { "UnknownParameterName",
                      [] (auto&) { return juce::StringArray { "--plugin", fixturePlugin(), "--set", "Volume=-3" }; },
                      1, { "no parameter \"Volume\"", "Gain", "Mix" } },
        FailureCase { "MissingBundle",
                      [] (auto& dir) { return juce::StringArray { "--plugin", dir.getChildFile ("Missing.vst3").getFullPathName() }; },
                      1, { "no plug-in bundle at", "Missing.vst3" } },
        FailureCase { "NotABundle",
                      [] (auto& dir) { return juce::StringArray { "--plugin", makeTextFile (dir, "plugin.txt", "x") }; },
                      1, { "is not a VST3 bundle" } },
        FailureCase { "BundleWithoutPlugin",
                      [] (auto& dir) { dir.getChildFile ("Empty.vst3").createDirectory();
                                       // The folder exists and has the right extension, so the
                                       // host gets past those checks and fails on the library,
                                       // which it expects to carry the bundle's name.
                                       return juce::StringArray { "--plugin", dir.getChildFile ("Empty.vst3").getFullPathName() }; },
                      1, { "no plug-in in", "Empty.so is missing" } },
        FailureCase { "BundleWithBrokenBinary",
                      [] (auto& dir) { makeTextFile (dir, ("Broken.vst3/Contents/" + machineName() + "-linux/Broken.so").toRawUTF8(), "not a library");
                                       // The library sits where the host looks for it on this
                                       // machine, so the failure comes from loading it and not
                                       // from finding it. The temporary string behind toRawUTF8()
                                       // lives until the end of the whole call, so the pointer
                                       // stays valid while makeTextFile uses it.
                                       return juce::StringArray { "--plugin", dir.getChildFile ("Broken.vst3").getFullPathName() }; },
                      1, { "cannot load", "Broken.so" } },
        FailureCase { "NoPluginOption",
                      [] (auto&) { return juce::StringArray { "--block", "64" }; },
                      2, { "--plugin" } },
        FailureCase { "UnknownOption",
                      [] (auto&) { return juce::StringArray { "--plugin", fixturePlugin(), "--gain", "3" }; },
                      2, { "unknown option \"--gain\"", "--help" } },
        FailureCase { "OptionWithoutValue",
                      [] (auto&) { return juce::StringArray { "--plugin", fixturePlugin(), "--in" }; },
                      2, { "--in needs a value" } },
        FailureCase { "BlockSizeZero",
                      [] (auto&) { return juce::StringArray { "--plugin", fixturePlugin(), "--block", "0" }; },
                      2, { "--block" } },
        FailureCase { "BlockSizeNotANumber",
                      [] (auto&) { return juce::StringArray { "--plugin", fixturePlugin(), "--block", "64k" }; },
                      2, { "--block", "64k" } },
        FailureCase { "SettingWithoutValue",
                      [] (auto&) { return juce::StringArray { "--plugin", fixturePlugin(), "--set", "Gain" }; },
                      2, { "Name=value" } },
        FailureCase { "TimedSettingWithoutTime",
                      [] (auto&) { return juce::StringArray { "--plugin", fixturePlugin(), "--at", "soon:Gain=-3" }; },
                      2, { "--at needs", "seconds:Name=value" } },
        FailureCase { "TimedSettingAtANegativeTime",
                      [] (auto&) { return juce::StringArray { "--plugin", fixturePlugin(), "--at", "-1:Gain=-3" }; },
                      2, { "--at needs" } },
        FailureCase { "TimedSettingOfAnUnknownParameter",
                      [] (auto&) { return juce::StringArray { "--plugin", fixturePlugin(), "--at", "0.5:Volume=-3" }; },
                      1, { "no parameter \"Volume\"", "Gain" } },
        FailureCase { "InputMissing",
                      [] (auto& dir) { return juce::StringArray { "--plugin", fixturePlugin(), "--in", dir.getChildFile ("none.wav").getFullPathName() }; },
                      1, { "none.wav", "no such file" } },
        FailureCase { "InputNotWav",
                      [] (auto& dir) { return juce::StringArray { "--plugin", fixturePlugin(), "--in", makeTextFile (dir, "in.wav", "RIFF but not really") }; },
                      1, { "not a readable WAV file" } },
        FailureCase { "InputAtAnotherRate",
                      [] (auto& dir) { return juce::StringArray { "--plugin", fixturePlugin(), "--in", makeWav (dir, "in.wav", 44100.0) }; },
                      1, { "44100", "nothing is resampled" } },
        FailureCase { "SidechainNotWav",
                      [] (auto& dir) { return juce::StringArray { "--plugin", fixturePlugin(), "--sidechain", makeTextFile (dir, "side.wav", "noise") }; },
                      1, { "side.wav", "not a readable WAV file" } },
        FailureCase { "SidechainWithoutSidechainBus",
                      [] (auto& dir) { return juce::StringArray { "--plugin", getTestGainNoSidechainBundle().getFullPathName(),
                                                                  "--sidechain", makeWav (dir, "side.wav") }; },
                      1, { "no sidechain input" } },
        FailureCase { "PresetMissing",
                      [] (auto& dir) { return juce::StringArray { "--plugin", fixturePlugin(), "--preset", dir.getChildFile ("none.fx").getFullPathName() }; },
                      1, { "none.fx", "no such file" } },
        FailureCase { "PresetNotXml",
                      [] (auto& dir) { return juce::StringArray { "--plugin", fixturePlugin(), "--preset", makeTextFile (dir, "p.fx", "state=00 11") }; },
                      1, { "p.fx", "not XML" } },
        FailureCase { "PresetWithEntities",
                      [] (auto& dir) { return juce::StringArray { "--plugin", fixturePlugin(), "--preset",
                                                                  makeTextFile (dir, "p.fx", "<!DOCTYPE p [<!ENTITY a \"0a\">]><Preset state=\"&a;\"/>") }; },
                      1, { "p.fx", "not XML" } },
        FailureCase { "PresetOfAnotherKind",
                      [] (auto& dir) { return juce::StringArray { "--plugin", fixturePlugin(), "--preset", makeTextFile (dir, "p.fx", "<Bank state=\"00\"/>") }; },
                      1, { "<Bank>, not <Preset>" } },
        FailureCase { "PresetWithoutState",
                      [] (auto& dir) { return juce::StringArray { "--plugin", fixturePlugin(), "--preset", makeTextFile (dir, "p.fx", "<Preset name=\"x\"/>") }; },
                      1, { "holds no \"state\"" } },
        FailureCase { "OutputFolderMissing",
                      [] (auto& dir) { return juce::StringArray { "--plugin", fixturePlugin(), "--in", makeWav (dir, "in.wav"),
                                                                  "--out", dir.getChildFile ("none/out.wav").getFullPathName() }; },
                      1, { "folder does not exist" } }),
        [] (const auto& testInfo) { return std::string (testInfo.param.name); });
}
