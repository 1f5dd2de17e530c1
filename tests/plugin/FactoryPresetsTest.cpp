// The factory presets of the "Core" pack as a user meets them: the committed files read with the
// product's preset reader, installed by the main job's install step where the plug-in looks for
// its packs and loaded from there, and each one played through the product's bundle by the
// offline host, where it has to sound as its name says.
#ifdef TW_COMPRESSOR_VST3_PATH

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <map>
#include "DefaultSignal.h"
#include "FactoryPresets.h"
#include "OfflineHostRunner.h"
#include "core/GlobalConstants.h"
#include "engine/CompressorProcessor.h"
#include "framework/PresetFiles.h"
#include "support/MessagePump.h"
#include "support/SignalMeasure.h"
#include "support/TempDataRoots.h"

namespace FactoryPresets
{
    // The test's name shows the preset, not its bytes.
    void PrintTo (const Preset& preset, std::ostream* os)    { *os << preset.name; }
}

namespace tw::test
{
    namespace
    {
        // Windows and signal lengths here are converted from seconds with this rate, while
        // makeSine and writeWav are called without one, so the measured windows only line up while
        // the helpers work at 48 kHz too.
        constexpr double sampleRate = 48000.0;

        juce::File committedPack()      { return juce::File (TW_SOURCE_DIR).getChildFile ("resources/presets/Core"); }
        juce::File installScript()      { return juce::File (TW_SOURCE_DIR).getChildFile ("scripts/install-presets"); }

        // The file name is the table's preset name plus .fx, directly in the pack folder, so
        // renaming a preset in the table means its file has to be regenerated under the new name.
        juce::File committedFile (const FactoryPresets::Preset& preset)
        {
            return committedPack().getChildFile (juce::String (preset.name) + ".fx");
        }

        // Rounds instead of truncating, because a product such as 0.3 * 48000 can land a hair
        // under 14400 in floating point and would otherwise lose a sample.
        int samplesAt (double seconds)      { return juce::roundToInt (seconds * sampleRate); }

        /** The level of both channels together over [from, to) seconds, in dB. */
        float levelDb (const juce::AudioBuffer<float>& buffer, double from, double to)
        {
            // The count is the difference of two rounded positions, so windows that share an edge
            // neither overlap nor leave a gap. The window has to lie inside the buffer, as the
            // loop does not clamp it.
            const auto start = samplesAt (from), num = samplesAt (to) - start;
            double sum = 0.0;

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = start; i < start + num; ++i)
                    sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);

            // The mean runs over the samples of all channels, so this is an RMS level: a
            // full-scale sine in both channels has a mean square of 0.5 and reads about -3 dB, not
            // 0. The checks compare two such levels, and the offset drops out. Digital silence has
            // no logarithm and gives silenceDb instead.
            const auto meanSquare = sum / (num * buffer.getNumChannels());
            return meanSquare > 0.0 ? (float) (10.0 * std::log10 (meanSquare)) : silenceDb;
        }

        float peakDbBetween (const juce::AudioBuffer<float>& buffer, double from, double to)
        {
            float peak = silenceDb;

            // The loudest channel decides. peakDb takes a start and a count, not an end, hence the
            // subtraction.
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                peak = std::max (peak, peakDb (buffer, ch, samplesAt (from), samplesAt (to) - samplesAt (from)));

            return peak;
        }

        /** The level of one frequency in channel 0 over [from, to) seconds (a Goertzel filter),
            in dB of a full-scale sine. */
        float toneDb (const juce::AudioBuffer<float>& buffer, double frequency, double from, double to)
        {
            const auto start = samplesAt (from), num = samplesAt (to) - start;
            // The phase step per sample: 1000 Hz at 48 kHz gives 2 pi / 48, about 0.131. No window
            // function is applied, so the range should hold whole cycles or neighbouring tones
            // leak in. The 0.5 s used by the saturation check holds 500 cycles of 1 kHz and 1500
            // of 3 kHz.
            const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
            const auto coefficient = 2.0 * std::cos (w);
            double s1 = 0.0, s2 = 0.0;

            for (int i = start; i < start + num; ++i)
            {
                // The Goertzel recurrence needs only the last two states, which carry the energy
                // at the chosen frequency from sample to sample.
                const auto s = buffer.getSample (0, i) + coefficient * s1 - s2;
                s2 = s1;
                s1 = s;
            }

            const auto power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
            // A sine of amplitude A gathers a magnitude of A * num / 2, so 2 / num brings it back
            // to A, and full scale reads 0 dB. Rounding can push a power near zero slightly
            // negative, which the max keeps out of the square root. Nothing reads lower than -200
            // dB.
            return (float) juce::Decibels::gainToDecibels (2.0 * std::sqrt (std::max (power, 0.0)) / num, -200.0);
        }

        //==============================================================================
        // Signals, all at 48 kHz.

        juce::AudioBuffer<float> concatenate (std::initializer_list<juce::AudioBuffer<float>> parts)
        {
            int length = 0;

            for (const auto& part : parts)
                length += part.getNumSamples();

            // The total length is summed first so the buffer is allocated once. It is not cleared,
            // since the copies below fill each sample of both channels.
            juce::AudioBuffer<float> all (2, length);
            int position = 0;

            for (const auto& part : parts)
            {
                // A mono part has its one channel copied to both sides, as the source index stops
                // at the part's last channel. Channels beyond the second are dropped.
                for (int ch = 0; ch < 2; ++ch)
                    all.copyFrom (ch, position, part, std::min (ch, part.getNumChannels() - 1), 0, part.getNumSamples());

                position += part.getNumSamples();
            }

            return all;
        }

        /** One tone at each level, each for the given time, one after the other. */
        juce::AudioBuffer<float> toneSteps (double frequency, std::initializer_list<float> peakDbs, double secondsEach)
        {
            juce::AudioBuffer<float> all (2, 0);

            // Each step is appended to what is there already, beginning with an empty stereo
            // buffer. With { -36, -6 } and 1.5 s each, the quiet tone fills 0 to 1.5 s and the
            // loud one 1.5 to 3 s, and the checks place their windows by that.
            for (auto level : peakDbs)
                all = concatenate ({ all, makeSine (frequency, level, secondsEach) });

            return all;
        }

        /** The offline host's drum-like signal, turned up or down so its peak is peakDb. */
        juce::AudioBuffer<float> drums (float peakDb)
        {
            auto signal = offline::createDefaultSignal (sampleRate);
            // One gain for all channels, taken from the loudest sample of either, so the balance
            // between them stays. A signal that peaks at 0.5 and is asked for 0 dB gets a gain of
            // 2. The signal must not be silent, as its peak is the divisor.
            signal.applyGain (juce::Decibels::decibelsToGain (peakDb) / signal.getMagnitude (0, signal.getNumSamples()));
            return signal;
        }

        /** White noise of the given RMS level, from a fixed seed. */
        juce::AudioBuffer<float> noise (float rmsLevelDb, double seconds)
        {
            juce::AudioBuffer<float> buffer (2, samplesAt (seconds));
            // One generator runs on through both channels, so left and right differ, but each call
            // starts at the same seed and a failing run can be repeated exactly.
            juce::Random random (57);
            // Uniform values between -a and a have an RMS of a / sqrt (3), so the square root of 3
            // turns the wanted RMS into the amplitude: -60 dB is 0.001 RMS and needs peaks of
            // about 0.00173.
            const auto amplitude = juce::Decibels::decibelsToGain (rmsLevelDb) * std::sqrt (3.0f);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

            return buffer;
        }

        /** A noise floor with a hit every 600 ms from 300 ms on: a 180 Hz tone starting at its
            peak level and dying away over 150 ms. */
        constexpr double hitSpacing = 0.6, firstHit = 0.3, hitLength = 0.15;
        // Hits fall at 0.3, 0.9, 1.5 and 2.1 s in a signal of 0.3 + 4 * 0.6 = 2.7 s. The last one
        // is followed by a full spacing too, so the window for the noise after a hit fits behind
        // each of them.
        constexpr int numberOfHits = 4;

        juce::AudioBuffer<float> hitsOverNoise (float noiseRmsDb, float hitPeakDb)
        {
            auto signal = noise (noiseRmsDb, firstHit + numberOfHits * hitSpacing);
            const auto peak = juce::Decibels::decibelsToGain (hitPeakDb);

            for (int hit = 0; hit < numberOfHits; ++hit)
            {
                const auto start = samplesAt (firstHit + hit * hitSpacing);

                for (int i = 0; i < samplesAt (hitLength); ++i)
                {
                    const auto t = i / sampleRate;
                    // The cosine puts the peak on the very first sample. After 150 ms the decay
                    // has reached exp (-5), about 0.007 or -43 dB, so cutting the tone off there
                    // makes no audible step.
                    const auto sample = peak * (float) (std::cos (juce::MathConstants<double>::twoPi * 180.0 * t) * std::exp (-t / 0.03));

                    for (int ch = 0; ch < 2; ++ch)
                        signal.addSample (ch, start + i, sample);
                }
            }

            return signal;
        }

        /** Left = mid - side, right = mid + side. */
        juce::AudioBuffer<float> midAndSide (const juce::AudioBuffer<float>& mid, const juce::AudioBuffer<float>& side)
        {
            // Only channel 0 of each input is read, and side has to be at least as long as mid. A
            // mid of 0.5 and a side of 0.25 give left 0.25 and right 0.75, from which midOf and
            // sideOf get 0.5 and 0.25 back.
            juce::AudioBuffer<float> stereo (2, mid.getNumSamples());

            for (int i = 0; i < stereo.getNumSamples(); ++i)
            {
                stereo.setSample (0, i, mid.getSample (0, i) - side.getSample (0, i));
                stereo.setSample (1, i, mid.getSample (0, i) + side.getSample (0, i));
            }

            return stereo;
        }

        // The half undoes the doubling that comes from adding the two channels of midAndSide.
        juce::AudioBuffer<float> midOf (const juce::AudioBuffer<float>& stereo)
        {
            juce::AudioBuffer<float> mid (1, stereo.getNumSamples());

            for (int i = 0; i < stereo.getNumSamples(); ++i)
                mid.setSample (0, i, 0.5f * (stereo.getSample (0, i) + stereo.getSample (1, i)));

            return mid;
        }

        // Right minus left, the same sign as in midAndSide; the other way round would turn the
        // side's polarity.
        juce::AudioBuffer<float> sideOf (const juce::AudioBuffer<float>& stereo)
        {
            juce::AudioBuffer<float> side (1, stereo.getNumSamples());

            for (int i = 0; i < stereo.getNumSamples(); ++i)
                side.setSample (0, i, 0.5f * (stereo.getSample (1, i) - stereo.getSample (0, i)));

            return side;
        }

        //==============================================================================
        /** Renders signals through the product's bundle with one of the committed presets. */
        class PresetRenderer
        {
        public:
            PresetRenderer() : folder (createUniqueTempFolder ("tw-factory-presets-"))
            {
                // An EXPECT, since a constructor cannot use the ASSERT macros, which return from
                // the function.
                EXPECT_TRUE (folder.createDirectory().wasOk());
            }

            ~PresetRenderer()     { folder.deleteRecursively(); }

            /** The output, or an empty buffer (and a failure) when the run failed. */
            juce::AudioBuffer<float> render (const FactoryPresets::Preset& preset, const juce::AudioBuffer<float>& input,
                                             const juce::AudioBuffer<float>* sidechain = nullptr,
                                             const juce::StringArray& extra = {})
            {
                // The names are the same for each render, so one renderer can only do one run at a
                // time. Earlier outputs are not affected by a later run, because they are returned
                // as buffers in memory.
                const auto in = folder.getChildFile ("in.wav"), side = folder.getChildFile ("side.wav"),
                           out = folder.getChildFile ("out.wav");
                writeWav (in, input);
                // Takes away the output of an earlier render, so that a run which writes nothing
                // cannot pass with the old file.
                out.deleteFile();

                juce::StringArray arguments { "--plugin", getCompressorBundle().getFullPathName(),
                                              "--preset", committedFile (preset).getFullPathName(),
                                              "--in", in.getFullPathName(), "--out", out.getFullPathName() };

                // Without a key the option is left out altogether instead of passing a silent
                // file. ducksWhileTheSidechainPlays compares exactly these two cases.
                if (sidechain != nullptr)
                {
                    writeWav (side, *sidechain);
                    arguments.addArray ({ "--sidechain", side.getFullPathName() });
                }

                // Extra arguments follow the preset's. The feedback check uses them to change a
                // single parameter of an otherwise unchanged preset.
                arguments.addArray (extra);
                const auto run = runOfflineHost (arguments);

                if (run.exitCode != 0)
                {
                    // ADD_FAILURE does not leave the function, so the empty buffer is what tells
                    // the caller. Each check asserts that the output has samples before it
                    // measures windows that an empty buffer does not have.
                    ADD_FAILURE() << preset.name << ": the offline host failed\n" << run.output;
                    return {};
                }

                auto output = readWav (out);
                // The checks measure the output at the times of the input, so both must be equally
                // long.
                EXPECT_EQ (output.getNumSamples(), input.getNumSamples());
                return output;
            }

        private:
            // Owned by the renderer: created in the constructor and deleted with its WAV files in
            // the destructor.
            juce::File folder;
        };

        //==============================================================================
        // What each preset's name promises, measured through the bundle. A check adds a failure
        // when the sound is not what the name says.
        using CharacterCheck = std::function<void (const FactoryPresets::Preset&, PresetRenderer&)>;

        /** Steady tones at -36 and -6 dBFS, one after the other: the loud one comes out at least
            `atLeast` and at most `atMost` dB closer to the quiet one than it went in. */
        CharacterCheck levelsCloser (double frequency, float atLeast, float atMost, double secondsEach = 1.5)
        {
            // Captures by value, because the returned check is kept in the static map and runs
            // long after these arguments are gone.
            return [=] (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
            {
                const auto input = toneSteps (frequency, { -36.0f, -6.0f }, secondsEach);
                const auto output = renderer.render (preset, input);
                ASSERT_GT (output.getNumSamples(), 0);

                // The last half second of each tone, where attack and release have settled: with
                // 1.5 s each the windows start at 1.0 and 2.5 s, with 3 s each at 2.5 and 5.5 s.
                const auto quiet = secondsEach - 0.5, loud = 2.0 * secondsEach - 0.5;
                // The input spread is 30 dB. If the tones come out at levels 18 dB apart, the loud
                // one has moved 12 dB closer. Make-up gain raises both tones alike and cancels
                // out, so only the compression counts.
                const auto spreadIn = levelDb (input, loud, loud + 0.5) - levelDb (input, quiet, quiet + 0.5);
                const auto spreadOut = levelDb (output, loud, loud + 0.5) - levelDb (output, quiet, quiet + 0.5);

                EXPECT_GE (spreadIn - spreadOut, atLeast) << "the loud tone is not held down enough";
                EXPECT_LE (spreadIn - spreadOut, atMost) << "the loud tone is held down more than the name says";
            };
        }

        void gateShutsTheNoiseAndPassesTheHits (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            // The hits peak far above the floor, which leaves a wide range for the threshold
            // between them.
            const auto input = hitsOverNoise (-60.0f, -10.0f);
            const auto output = renderer.render (preset, input);
            ASSERT_GT (output.getNumSamples(), 0);

            // The first hit opens the gate on a noise floor it had no time to settle on.
            EXPECT_GE (levelDb (input, 0.1, 0.28) - levelDb (output, 0.1, 0.28), 20.0f) << "before the first hit";

            for (int hit = 0; hit < numberOfHits; ++hit)
            {
                SCOPED_TRACE ("hit " + juce::String (hit));
                const auto start = firstHit + hit * hitSpacing;
                // The tone peaks on its first sample. Half a cycle later, after 2.8 ms, it still
                // swings to 0.91 of that, or -0.8 dB, but after a whole cycle only to 0.83, or
                // -1.6 dB. So the gate has to be open within the first few milliseconds to stay
                // inside 1 dB.
                EXPECT_NEAR (peakDbBetween (output, start, start + hitLength), peakDbBetween (input, start, start + hitLength), 1.0f);
                // The window starts 250 ms after the hit has ended, which gives the gate time to
                // close, and stops 10 ms before the next hit.
                EXPECT_GE (levelDb (input, start + 0.4, start + 0.59) - levelDb (output, start + 0.4, start + 0.59), 20.0f)
                    << "the noise floor after the hit";
            }
        }

        void expanderTurnsTheNoiseDownGently (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            // The noise comes first and the tone second, so the window from 0.8 s sees the
            // expander settled on the noise, and the one from 2.4 s sees it 0.9 s after the tone
            // began.
            const auto input = concatenate ({ noise (-60.0f, 1.5), makeSine (1000.0, -20.0f, 1.5) });
            const auto output = renderer.render (preset, input);
            ASSERT_GT (output.getNumSamples(), 0);

            const auto noiseDown = levelDb (input, 0.8, 1.4) - levelDb (output, 0.8, 1.4);
            // Together with the next limit this keeps the two characters apart: the expander may
            // take off 4 to 15 dB, while the gate check asks for at least 20 dB on noise of the
            // same level.
            EXPECT_GE (noiseDown, 4.0f);
            EXPECT_LE (noiseDown, 15.0f) << "an expander that shuts like a gate";
            EXPECT_NEAR (levelDb (output, 2.4, 3.0), levelDb (input, 2.4, 3.0), 0.5f) << "the tone above the threshold";
        }

        void catchesEveryPeakAtItsCeiling (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            // Peaks at +6 dB are 7 dB over the ceiling, so the preset has real work to do.
            const auto input = drums (6.0f);
            const auto output = renderer.render (preset, input);
            ASSERT_GT (output.getNumSamples(), 0);

            // The ceiling its description promises; the threshold sits a little under it, since
            // even the shortest attack lets the envelope lag the peak a little.
            constexpr float ceilingDb = -1.0f;
            ASSERT_LE (FactoryPresets::valueOf (preset, CompressorProcessor::thresholdIndex), ceilingDb);
            // Ties the number in the description to ceilingDb. Whoever moves the ceiling has to
            // change the constant, this text and the preset's description together.
            ASSERT_TRUE (juce::String (preset.use).contains ("-1 dBFS"));

            const auto seconds = output.getNumSamples() / sampleRate;
            // Measured over the whole output, the first hit included, with no allowance above the
            // ceiling. The lower limit stops a preset that merely turns everything down from
            // passing: the highest peak has to land between -1.5 and -1 dB.
            EXPECT_LE (peakDbBetween (output, 0.0, seconds), ceilingDb);
            EXPECT_GE (peakDbBetween (output, 0.0, seconds), ceilingDb - 0.5f) << "the loop should reach the ceiling";
        }

        void liftsQuietTonesAndLeavesLoudOnes (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            const auto input = toneSteps (80.0, { -40.0f, -6.0f }, 1.5);
            const auto output = renderer.render (preset, input);
            ASSERT_GT (output.getNumSamples(), 0);

            // Plain gains here, not a spread as in levelsCloser. A compressor with make-up gain
            // would also lift the quiet tone, but it could hardly leave the loud one within 0.5 dB
            // of its input.
            EXPECT_GE (levelDb (output, 1.0, 1.5) - levelDb (input, 1.0, 1.5), 6.0f) << "the -40 dBFS tone";
            EXPECT_NEAR (levelDb (output, 2.5, 3.0), levelDb (input, 2.5, 3.0), 0.5f) << "the -6 dBFS tone";
        }

        void quietPartsRiseMoreThanLoudOnes (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            const auto input = toneSteps (100.0, { -36.0f, -6.0f }, 1.5);
            const auto output = renderer.render (preset, input);
            ASSERT_GT (output.getNumSamples(), 0);

            const auto quietGain = levelDb (output, 1.0, 1.5) - levelDb (input, 1.0, 1.5);
            const auto loudGain = levelDb (output, 2.5, 3.0) - levelDb (input, 2.5, 3.0);
            // The quiet tone has to gain at least 6 dB more than the loud one: gains of 10 and 1
            // dB pass with a difference of 9. The next line ties the loud gain to the input level,
            // so plain downward compression of the loud tone is not enough.
            EXPECT_GE (quietGain - loudGain, 6.0f);
            EXPECT_NEAR (loudGain, 0.0f, 3.0f) << "the dry signal keeps the loud hits";
        }

        void liftsTheHitsAndLeavesTheBed (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            // The drum signal: a hit every 250 ms from 250 ms on, each gone within 200 ms, over
            // a bed around -30 dBFS.
            const auto input = drums (-3.0f);
            const auto output = renderer.render (preset, input);
            ASSERT_GT (output.getNumSamples(), 0);

            // Runs only while a whole 250 ms spacing is left, so no window reaches past the end.
            // The step of 0.25 is exact in binary, so the hit times do not drift over the loop.
            for (double hit = 0.25; hit + 0.25 <= input.getNumSamples() / sampleRate; hit += 0.25)
            {
                SCOPED_TRACE ("hit at " + juce::String (hit) + " s");
                // The rise is read from the peak in the first 50 ms, where the hit's attack is.
                EXPECT_GE (peakDbBetween (output, hit, hit + 0.05) - peakDbBetween (input, hit, hit + 0.05), 1.5f);
                // The window opens 10 ms after the hit is gone and closes 5 ms before the next, so
                // neither hit colours the level of the bed.
                EXPECT_NEAR (levelDb (output, hit + 0.21, hit + 0.245), levelDb (input, hit + 0.21, hit + 0.245), 1.0f)
                    << "the bed between the hits";
            }
        }

        void holdsTheEssesDownMoreThanTheVoice (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            // Both tones go in at the same level, so a difference in reduction can only come from
            // their frequency.
            const auto input = concatenate ({ makeSine (300.0, -12.0f, 1.0), makeSine (7000.0, -12.0f, 1.0) });
            const auto output = renderer.render (preset, input);
            ASSERT_GT (output.getNumSamples(), 0);

            const auto lowDown = levelDb (input, 0.5, 1.0) - levelDb (output, 0.5, 1.0);
            const auto highDown = levelDb (input, 1.5, 2.0) - levelDb (output, 1.5, 2.0);
            // The two reductions are subtracted, so gain that applies to both tones does not
            // count: 9 dB at 7 kHz and 1 dB at 300 Hz make a difference of 8.
            EXPECT_GE (highDown - lowDown, 6.0f) << "7 kHz down by " << highDown << " dB, 300 Hz by " << lowDown << " dB";
        }

        void compressesTheMidAndLeavesTheSide (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            // Mono signals, as midAndSide reads channel 0 only and levelDb then averages one
            // channel, just as it does for midOf and sideOf of the output.
            const auto mid = makeSine (1000.0, -6.0f, 2.0, 1), side = makeSine (1500.0, -12.0f, 2.0, 1);
            const auto output = renderer.render (preset, midAndSide (mid, side));
            ASSERT_GT (output.getNumSamples(), 0);

            EXPECT_GE (levelDb (mid, 1.5, 2.0) - levelDb (midOf (output), 1.5, 2.0), 3.0f) << "the mid";
            // The tight limit is what proves mid/side processing: a compressor working on left and
            // right would pull the side down along with the mid.
            EXPECT_NEAR (levelDb (sideOf (output), 1.5, 2.0), levelDb (side, 1.5, 2.0), 0.1f) << "the side";
        }

        void ducksWhileTheSidechainPlays (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            const auto input = makeSine (1000.0, -12.0f, 3.0);
            auto key = makeSine (200.0, -12.0f, 3.0);
            // The second argument of clear is a count, not an end. Silencing the first second and
            // the one from 2 s on leaves the key playing from 1 to 2 s.
            key.clear (0, samplesAt (1.0));
            key.clear (samplesAt (2.0), samplesAt (1.0));

            const auto output = renderer.render (preset, input, &key);
            ASSERT_GT (output.getNumSamples(), 0);

            EXPECT_NEAR (levelDb (output, 0.5, 1.0), levelDb (input, 0.5, 1.0), 0.5f) << "before the sidechain";
            // Skips the first 100 ms of the key so the attack does not dilute the level. The
            // window after the key starts 0.7 s behind its end, to let the release finish, and has
            // the wider limit of 1 dB.
            EXPECT_GE (levelDb (input, 1.1, 2.0) - levelDb (output, 1.1, 2.0), 6.0f) << "while the sidechain plays";
            EXPECT_NEAR (levelDb (output, 2.7, 3.0), levelDb (input, 2.7, 3.0), 1.0f) << "after the sidechain";

            // Without a key the track is left alone: the offline host without --sidechain gives
            // the plug-in no sidechain bus, as the Standalone does, and a silent key sounds alike.
            juce::AudioBuffer<float> silence (2, input.getNumSamples());
            // A new AudioBuffer holds whatever was in memory, so the silence has to be written.
            silence.clear();
            const auto keyless = renderer.render (preset, input);
            const auto silentKey = renderer.render (preset, input, &silence);
            ASSERT_GT (keyless.getNumSamples(), 0);
            ASSERT_GT (silentKey.getNumSamples(), 0);

            // If the compressor listened to its own input for want of a key, the -12 dB tone would
            // be turned down and miss this limit.
            EXPECT_NEAR (levelDb (keyless, 0.1, 3.0), levelDb (input, 0.1, 3.0), 0.1f) << "no sidechain bus";
            EXPECT_NEAR (levelDb (silentKey, 0.1, 3.0), levelDb (input, 0.1, 3.0), 0.1f) << "a silent key";
            // Closer than the two lines above together ask for: those would still allow one run to
            // be 0.1 dB up and the other 0.1 dB down.
            EXPECT_NEAR (levelDb (keyless, 0.1, 3.0), levelDb (silentKey, 0.1, 3.0), 0.01f);
        }

        void levelsAndSaturates (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            // An ASSERT that fails in there ends only that check, so the harmonic is still
            // measured afterwards.
            levelsCloser (1000.0, 4.0f, 15.0f) (preset, renderer);

            const auto input = makeSine (1000.0, -6.0f, 1.5);
            const auto output = renderer.render (preset, input);
            ASSERT_GT (output.getNumSamples(), 0);

            const auto fundamental = toneDb (output, 1000.0, 1.0, 1.5);
            // At least -50 dB below the fundamental means a third harmonic of about 0.3 % or more.
            // Taking it relative to the fundamental makes the result independent of the output
            // level.
            EXPECT_GE (toneDb (output, 3000.0, 1.0, 1.5) - fundamental, -50.0f) << "the third harmonic of the saturation";
            // Shows that the input has no such harmonic and that the measurement does not make one
            // up, so what the output has was added by the plug-in.
            EXPECT_LT (toneDb (input, 3000.0, 1.0, 1.5) - toneDb (input, 1000.0, 1.0, 1.5), -80.0f);
        }

        void feedbackIsGentlerThanFeedForward (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            const auto input = toneSteps (1000.0, { -36.0f, -6.0f }, 1.5);
            const auto output = renderer.render (preset, input);
            // The same preset with one parameter changed, so a difference between the two renders
            // comes from the feedback setting alone.
            const auto feedForward = renderer.render (preset, input, nullptr, { "--set", "Feedback=0" });
            ASSERT_GT (output.getNumSamples(), 0);
            ASSERT_GT (feedForward.getNumSamples(), 0);

            const auto reduction = levelDb (input, 2.5, 3.0) - levelDb (output, 2.5, 3.0);
            const auto reductionFeedForward = levelDb (input, 2.5, 3.0) - levelDb (feedForward, 2.5, 3.0);
            // Feedback has to reduce the loud tone by at least 2 dB less: 9 dB against 12 passes,
            // 11 against 12 does not.
            EXPECT_LE (reduction, reductionFeedForward - 2.0f);
            // A preset that hardly compresses would also be gentler than feed-forward, so this
            // asks that it still brings the levels closer by 3 dB or more.
            levelsCloser (1000.0, 3.0f, 20.0f) (preset, renderer);
        }

        void letsTheAttackThroughAndHoldsTheBody (const FactoryPresets::Preset& preset, PresetRenderer& renderer)
        {
            // Three kicks: a 100 Hz tone switched on at its peak, 300 ms long, 500 ms apart.
            juce::AudioBuffer<float> input (2, samplesAt (1.5));
            // The 200 ms between the kicks are never written, so they have to be cleared.
            input.clear();
            const auto tone = makeSine (100.0, -6.0f, 0.3);

            for (int kick = 0; kick < 3; ++kick)
                for (int ch = 0; ch < 2; ++ch)
                    input.copyFrom (ch, samplesAt (0.5 * kick), tone, ch, 0, tone.getNumSamples());

            const auto output = renderer.render (preset, input);
            ASSERT_GT (output.getNumSamples(), 0);

            const auto makeupDb = FactoryPresets::valueOf (preset, CompressorProcessor::postGainIndex);

            for (int kick = 0; kick < 3; ++kick)
            {
                SCOPED_TRACE ("kick " + juce::String (kick));
                const auto start = 0.5 * kick;
                // 5 ms is half a cycle of 100 Hz, which contains a full swing of the tone whatever
                // its phase, so the peak is a fair measure of the attack.
                const auto attackGain = peakDbBetween (output, start, start + 0.005) - peakDbBetween (input, start, start + 0.005);
                // From 80 to 200 ms the tone is still on, and the window holds 12 whole cycles.
                // This gain is taken from RMS levels and the attack's from peaks, but each
                // compares output and input by the same measure, so the two gains can be set
                // against each other.
                const auto bodyGain = levelDb (output, start + 0.08, start + 0.2) - levelDb (input, start + 0.08, start + 0.2);
                EXPECT_NEAR (attackGain, makeupDb, 1.0f) << "the attack comes through with only the make-up";
                EXPECT_LE (bodyGain, attackGain - 3.0f) << "the body is held down";
            }
        }

        // Keyed by the exact preset name of the table. A preset without an entry fails
        // HasTheCharacterItsNamePromises, so a new or renamed preset needs its entry here as well.
        const std::map<juce::String, CharacterCheck>& characterChecks()
        {
            // The limits of levelsCloser are read against its 30 dB input spread: 30 means both
            // tones come out equally loud, and more means the loud one ends up below the quiet
            // one, which only the 40 of "Room Mic Smash" allows.
            static const std::map<juce::String, CharacterCheck> checks {
                { "Vocal Leveller",         levelsCloser (1000.0, 8.0f, 30.0f) },
                { "Drum Bus Glue",          levelsCloser (1000.0, 3.0f, 10.0f) },
                { "Parallel Drum Crush",    quietPartsRiseMoreThanLoudOnes },
                { "Bass Upward Compressor", liftsQuietTonesAndLeavesLoudOnes },
                { "Gentle Mix Bus",         levelsCloser (1000.0, 1.0f, 5.0f) },
                { "Peak Catcher",           catchesEveryPeakAtItsCeiling },
                { "Noise Gate",             gateShutsTheNoiseAndPassesTheHits },
                { "Soft Expander",          expanderTurnsTheNoiseDownGently },
                { "Transient Restorer",     liftsTheHitsAndLeavesTheBed },
                { "De-Esser",               holdsTheEssesDownMoreThanTheVoice },
                { "Mid-Side Glue",          compressesTheMidAndLeavesTheSide },
                { "Sidechain Ducker",       ducksWhileTheSidechainPlays },
                { "Tape Leveller",          levelsAndSaturates },
                { "Slow RMS Leveller",      levelsCloser (1000.0, 8.0f, 30.0f, 3.0) },
                { "Vintage Feedback",       feedbackIsGentlerThanFeedForward },
                { "Kick Punch",             letsTheAttackThroughAndHoldsTheBody },
                { "Room Mic Smash",         levelsCloser (1000.0, 20.0f, 40.0f) },
                { "Bass Leveller",          levelsCloser (60.0, 8.0f, 30.0f) },
            };

            return checks;
        }

        //==============================================================================
        /** One test per preset of the table. */
        class FactoryPresetTest : public ::testing::TestWithParam<FactoryPresets::Preset> {};

        // GoogleTest accepts only letters, digits and underscores in these names, so "De-Esser"
        // becomes DeEsser. The results must stay unique, so two presets may not differ in spaces
        // or punctuation alone.
        std::string testName (const ::testing::TestParamInfo<FactoryPresets::Preset>& info)
        {
            return juce::String (info.param.name).retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                       .toStdString();
        }

        /** Everything a preset sets, as a processor holds it after a load. */
        struct Settings
        {
            std::vector<float> values;
            // Kept beside the values because a parameter can be switched off and still hold its
            // value; both have to match.
            std::vector<bool> enabled;
            int mode, midCompBy, sideCompBy, filterType;
            bool midSide;

            // Takes a snapshot, reading one setting after the other. One taken while a preset is
            // still loading can mix old and new settings, which is why the load test keeps taking
            // new ones until they match.
            explicit Settings (CompressorProcessor& p)
                : mode (p.compressorMode.load()), midCompBy (p.midCompBy.load()), sideCompBy (p.sideCompBy.load()),
                  filterType (p.detectorFilter.getFilterType()), midSide (p.useMidSideMode.load())
            {
                for (int i = 0; i < CompressorProcessor::numParameters; ++i)
                {
                    values.push_back (p.getParam (i)->getValue());
                    enabled.push_back (p.getParam (i)->isEnabled());
                }
            }

            bool operator== (const Settings& other) const
            {
                // Both vectors have numParameters entries, so one index fits both. The small
                // tolerance absorbs rounding on the way through the preset file; switches, modes
                // and types have to match exactly.
                for (size_t i = 0; i < values.size(); ++i)
                    if (std::abs (values[i] - other.values[i]) > 1.0e-6f)
                        return false;

                return enabled == other.enabled && mode == other.mode && midCompBy == other.midCompBy
                    && sideCompBy == other.sideCompBy && filterType == other.filterType && midSide == other.midSide;
            }

            // The settings as one line of text, with entries such as "3=0.250000 (off)", so a
            // failed comparison shows which index differs.
            juce::String describe() const
            {
                juce::StringArray parts;

                for (size_t i = 0; i < values.size(); ++i)
                    parts.add (juce::String ((int) i) + "=" + juce::String (values[i], 6) + (enabled[i] ? "" : " (off)"));

                parts.add ("mode " + juce::String (mode));
                parts.add ("mid/side " + juce::String (midSide ? "on" : "off") + " " + juce::String (midCompBy) + "/" + juce::String (sideCompBy));
                parts.add ("filter type " + juce::String (filterType));
                return parts.joinIntoString (", ");
            }
        };

        /** Runs the install step of the main job with the given config root. */
        int runInstallScript (const juce::File& home, const juce::File& configRoot)
        {
            // Has to be set before the start, since the child takes its environment then. It
            // points the script at the test's folders, so the install leaves the real home
            // directory alone.
            const ScopedEnvironment environment ({ { "HOME", home.getFullPathName() },
                                                   { "XDG_CONFIG_HOME", configRoot.getFullPathName() } });
            juce::ChildProcess process;

            // -1 stands for a script that could not be started, and fails the caller's comparison
            // with 0.
            if (! process.start (juce::StringArray { installScript().getFullPathName() }))
                return -1;

            // Read to the end before waiting: a child whose output nobody reads can block on a
            // full pipe and never finish. The text also serves as the failure message.
            const auto output = process.readAllProcessOutput();
            EXPECT_TRUE (process.waitForProcessToFinish (60000)) << output;
            return (int) process.getExitCode();
        }
    }

    //==============================================================================
    TEST (FactoryPresets, TheCorePackHoldsEveryPresetOfTheTableInTheProductsFormat)
    {
        // With an empty table the loops below and the parameterised tests would have nothing to
        // fail on, so a minimum is asked for first.
        ASSERT_GE (FactoryPresets::all().size(), 16u);

        juce::StringArray onDisk;

        for (const auto& file : PresetFiles::findAllPresetFiles (committedPack()))
            onDisk.add (PresetFiles::presetNameOf (file));

        juce::StringArray inTable;

        for (const auto& preset : FactoryPresets::all())
            inTable.add (preset.name);

        // Files are found in no agreed order, so both lists are sorted the same way, ignoring
        // case, before they are compared.
        onDisk.sort (true);
        inTable.sort (true);
        // Comparing whole lists catches both directions: a preset of the table without a file, and
        // a leftover file that is no longer in the table.
        EXPECT_EQ (onDisk, inTable) << "regenerate the pack with tw_factory_presets --out resources/presets/Core";

        for (const auto& preset : FactoryPresets::all())
        {
            SCOPED_TRACE (preset.name);
            juce::String problem;
            const auto tree = PresetFiles::readPresetFile (committedFile (preset), problem);
            ASSERT_TRUE (tree.isValid()) << problem;

            EXPECT_TRUE (tree.hasType ("Preset"));
            EXPECT_EQ (tree["name"].toString(), preset.name);
            EXPECT_EQ (tree["preset_name"].toString(), preset.name);
            EXPECT_EQ (tree["pack"].toString(), FactoryPresets::packName);
            EXPECT_EQ (tree["comments"].toString(), preset.use);
            EXPECT_EQ (tree["tags"].toString(), preset.tags);
            EXPECT_EQ (tree["product_name"].toString(), "Compressor");
            EXPECT_EQ (tree["product_version"].toString(), "8.28");
            EXPECT_FALSE (tree.hasProperty ("dirty") && (bool) tree["dirty"]) << "saved, so not marked as changed";
            EXPECT_GT (PresetFiles::decodeState (tree["state"].toString()).getSize(), 0u);

            // The preset writer's text, byte for byte: what a save of the tree gives again.
            const auto rewritten = juce::File::createTempFile ("fx");
            // This finds files that still read correctly but were edited by hand or written in
            // another layout, which the property checks above let through.
            ASSERT_TRUE (PresetFiles::writePresetFile (tree, rewritten));
            EXPECT_TRUE (rewritten.hasIdenticalContentTo (committedFile (preset))) << "not as the product writes it";
            rewritten.deleteFile();
        }
    }

    // The install step puts the pack where the plug-in looks for its packs, and the plug-in loads
    // each preset from there to exactly the settings of the table.
    class FactoryPresetsInstalledTest : public TempDataRootsTest {};

    TEST_F (FactoryPresetsInstalledTest, ThePlugInListsAndLoadsEveryInstalledPresetAsTheTableSetsIt)
    {
        // The pack is installed before the processor exists, so it is already there when the
        // processor first looks for presets.
        ASSERT_EQ (runInstallScript (tempRoot, userRoot), 0);

        auto processor = std::make_unique<CompressorProcessor>();
        processor->setTopLevelAndMarkLoaded();
        // Loading goes on while the message loop runs, so the test pumps it until the processor is
        // idle and its settings are loaded; before that, a list of names or a loaded preset could
        // not be relied on.
        ASSERT_TRUE (pumpUntil ([&] { return ! processor->isBusy() && processor->areSettingsLoaded(); }));

        const auto names = processor->getPresetNames();

        for (const auto& preset : FactoryPresets::all())
        {
            SCOPED_TRACE (preset.name);
            EXPECT_TRUE (names.contains (preset.name)) << names.joinIntoString (", ");
            // Looks at the folder as well as the name, so a preset of the same name in another
            // pack does not count. If nothing is found, getFirst gives an empty File, whose
            // parent's name does not match either.
            EXPECT_TRUE (PresetFiles::findPresetFilesNamed (processor->getPresetProcessorFolder(), preset.name)
                             .getFirst().getParentDirectory().getFileName() == FactoryPresets::packName);

            // A fresh processor for each preset, so the expected settings hold nothing of the one
            // before. The installed one is kept through the loop, so each load also has to replace
            // whatever the previous preset set.
            CompressorProcessor made;
            FactoryPresets::apply (preset, made);
            const Settings expected (made);

            processor->loadPreset (preset.name);
            // The result is not checked here: if the settings never match, the comparisons below
            // fail and tell which ones differ.
            pumpUntil ([&] { return ! processor->isBusy() && Settings (*processor) == expected; }, 10000);

            EXPECT_EQ (processor->getCurrentPresetName(), preset.name);
            EXPECT_EQ (Settings (*processor).describe(), expected.describe());
        }
    }

    //==============================================================================
    TEST_P (FactoryPresetTest, PlaysFiniteThroughTheBundleOnDrumsAndTones)
    {
        // The offline host fails a render with a sample that is not finite.
        const auto input = concatenate ({ drums (-1.0f), toneSteps (60.0, { -40.0f, -6.0f }, 0.5),
                                          toneSteps (1000.0, { -40.0f, -6.0f, 0.0f }, 0.5), toneSteps (9000.0, { -20.0f }, 0.5) });
        PresetRenderer renderer;
        const auto output = renderer.render (GetParam(), input);
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples());

        const auto seconds = input.getNumSamples() / sampleRate;
        // The first 3 s count as the drums, so this split has to follow the length of the default
        // signal. The tones after it are 2 + 3 + 1 steps of 0.5 s, another 3 s.
        EXPECT_GT (peakDbBetween (output, 0.0, 3.0), -20.0f) << "the drums are heard";
        EXPECT_GT (peakDbBetween (output, 3.0, seconds), -20.0f) << "the tones are heard";
        // 12 dB is about four times full scale, which leaves room for make-up gain but not for a
        // feedback loop that grows.
        EXPECT_LT (peakDbBetween (output, 0.0, seconds), 12.0f) << "nothing runs away";
    }

    TEST_P (FactoryPresetTest, HasTheCharacterItsNamePromises)
    {
        const auto& preset = GetParam();
        const auto check = characterChecks().find (preset.name);
        // Has to be an ASSERT, as the end iterator must not be dereferenced below.
        ASSERT_NE (check, characterChecks().end()) << "every factory preset has its character measured";

        PresetRenderer renderer;
        check->second (preset, renderer);
    }

    INSTANTIATE_TEST_SUITE_P (Core, FactoryPresetTest, ::testing::ValuesIn (FactoryPresets::all()), testName);
}

#endif
