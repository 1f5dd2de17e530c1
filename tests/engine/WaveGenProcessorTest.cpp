/*
 * Drives the LFO as a host and its controls would, then checks the pitch, phase and level of what
 * comes out. Most tests set the process-wide rate and transport through SharedSetup, build an Lfo
 * on top, store parameters with set() and measure the samples from render() or the oscillator's
 * phase. The order matters: the shared transport comes first because "Freq" in measures reads its
 * tempo and metre, and units or range come before a value because the value is stored in them. The
 * last tests take parameters and oscillator through saved states, partly restored on another
 * thread, so they pump messages before they look.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <functional>
#include <limits>
#include <vector>
#include "engine/WaveGenProcessor.h"
#include "framework/MySharedData.h"
#include "parameters/ParameterAutomator.h"
#include "support/AllocationCounter.h"
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"
#include "support/ScopedSharedSampleRate.h"
#include "support/SignalMeasure.h"
#include "support/TempDataRoots.h"

namespace
{
    using tw::test::FakePlayHead;

    constexpr auto twoPi = juce::MathConstants<double>::twoPi;

    /** The pan law's gain at the centre: -3 dB on each side. */
    const auto centreGain = std::pow (10.0f, -3.0f / 20.0f);

    /** Sets the process-wide sample rate and transport, and puts both back afterwards (120 bpm,
        4/4, playing from the start, as a fresh process has them). */
    struct SharedSetup : public tw::test::ScopedSharedSampleRate
    {
        explicit SharedSetup (double rate) : ScopedSharedSampleRate (rate)
        {
            setTransport (120.0, 4, 0.0, true);
        }

        // Runs before the base class's destructor, while `shared` can still be used. Without it a
        // tempo or position set by one test would carry over into the next one in the same
        // process.
        ~SharedSetup()
        {
            setTransport (120.0, 4, 0.0, true);
        }

        // `ppq` counts quarter notes from the start of the song, not of the bar. The beat unit is
        // fixed at a quarter note, so a bar lasts beatsPerBar * 60 / bpm seconds: 2 s at 120 bpm
        // in 4/4.
        void setTransport (double bpm, int beatsPerBar, double ppq, bool playing)
        {
            auto host = FakePlayHead::playing (bpm);
            host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { beatsPerBar, 4 });
            host.info.setPpqPosition (ppq);
            host.info.setIsPlaying (playing);
            shared->playHead.syncFrom (&host);
        }
    };

    /** An LFO with a play head, prepared at rate. */
    struct Lfo
    {
        // The play head goes in before anything is prepared or set: until the processor has one,
        // parameter changes do not reach the oscillator (see ParameterChangesWaitForAPlayHead).
        Lfo (double rate, int blockSize = 512) : sampleRate (rate)
        {
            processor.setPlayHead (&head);
            processor.prepareToPlay (rate, blockSize);
        }

        ~Lfo()      { processor.releaseResources(); }

        // Many tests pass plain numbers: 0 is "Freq", 1 "Amp", 2 "Warp", 3 "Phase", 4 "Tone", 5
        // "ToneDepth" and 6 "PitchOffset". On "Freq", setQIndex (5) chooses the set whose units
        // are "meas".
        MidiParam& param (int index)        { return *processor.getParam (index); }

        /** Sets a parameter as a control would and lets the processor hear of it. */
        void set (int index, float value)
        {
            // The value is in the units and range the parameter has now, so change those first.
            // The processor hears of the store through polled updates; without the pump a render
            // straight after could still run on the old setting.
            param (index).setUnnormalisedValue (value);
            tw::test::pumpUntilPolledUpdatesDelivered();
        }

        /** Channel 0 of `seconds` of output, rendered through processBlock in blocks of the
            given sizes, taken in turn. */
        std::vector<float> render (double seconds, const std::vector<int>& blockSizes = { 512 })
        {
            std::vector<float> out;
            // Rounded, not truncated: 512.0 / 48000.0 * 48000.0 may come out a hair under 512 and
            // must still give 512 samples.
            const auto total = (size_t) std::llround (seconds * sampleRate);
            juce::AudioBuffer<float> block (2, 8192);
            juce::MidiBuffer midi;

            // Goes round the list of sizes until `total` samples are there, cutting the last block
            // to fit. Empty blocks are allowed and add nothing, so at least one size must be above
            // 0 or the loop does not end; none may exceed the 8192 samples of `block`.
            for (size_t k = 0; out.size() < total; ++k)
            {
                const auto n = (int) std::min ((size_t) blockSizes[k % blockSizes.size()], total - out.size());
                // Refers to the memory of `block` without copying, so it is cleared each time to
                // keep the previous block's samples from passing as new output.
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
                view.clear();
                processor.processBlock (view, midi);
                out.insert (out.end(), view.getReadPointer (0), view.getReadPointer (0) + n);
            }

            return out;
        }

        /** The oscillator's phase step over one block of n samples. */
        double phaseStep (int n)
        {
            // The difference is taken modulo one cycle, with 2 pi added first because fmod keeps
            // the sign of its argument: from 6.0 to 0.2 gives 0.2 - 6.0 + 6.283 = 0.483. Whole
            // cycles are lost, so expected values for long steps have to be wrapped as well.
            const auto before = (double) processor.oscillator.getPhase();
            juce::AudioBuffer<float> block (2, n);
            juce::MidiBuffer midi;
            processor.processBlock (block, midi);
            return std::fmod ((double) processor.oscillator.getPhase() - before + twoPi, twoPi);
        }

        double sampleRate;
        // Declared before the processor and therefore destroyed after it, as the processor holds
        // its address.
        FakePlayHead head = FakePlayHead::playing();
        WaveGenProcessor processor;
    };

    /** Cycles per second of a signal around 0, from its first to its last rise through 0. */
    double measuredHertz (const std::vector<float>& samples, double sampleRate)
    {
        // Each rise is placed between its two samples by a straight line: from -0.2 to 0.6 it lies
        // -0.2 / (-0.2 - 0.6) = 0.25 of a sample after the first. Rises at 100.25, 580.25 and
        // 1060.25 at 48 kHz are 2 cycles in 960 samples, so 100 Hz. A rise needs a sample below 0
        // before it, so a run of zeros is not counted twice. Fewer than two rises give 0, which
        // fails a test expecting a frequency.
        std::vector<double> rises;

        for (size_t i = 1; i < samples.size(); ++i)
            if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
                rises.push_back ((double) (i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));

        return rises.size() < 2 ? 0.0 : (double) (rises.size() - 1) * sampleRate / (rises.back() - rises.front());
    }

    class WaveGenProcessorTest : public tw::test::TempDataRootsTest {};
}

//==============================================================================
TEST (PositionInBar, IsTheShareOfTheBarThatHasPassed)
{
    // A numerator of 0 leaves the metre out, and std::nullopt leaves the tempo out, so a missing
    // field can be told from one that is 0.
    auto at = [] (double ppq, int numerator, std::optional<double> bpm = 120.0)
    {
        juce::AudioPlayHead::PositionInfo p;
        p.setPpqPosition (ppq);

        if (numerator > 0)
            p.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });

        if (bpm)
            p.setBpm (*bpm);

        return juce::Optional<juce::AudioPlayHead::PositionInfo> (p);
    };

    // The position modulo the bar's length, divided by that length: 9.0 in bars of 4 is 1 / 4 =
    // 0.25, and 4.5 in bars of 3 is 1.5 / 3 = 0.5. With the 40/4 bar cut to 20 quarter notes, 30.0
    // is 10 / 20 = 0.5; uncut it would be 0.75.
    EXPECT_DOUBLE_EQ (positionInBar (at (2.0, 4)), 0.5);
    EXPECT_DOUBLE_EQ (positionInBar (at (9.0, 4)), 0.25);
    EXPECT_DOUBLE_EQ (positionInBar (at (4.5, 3)), 0.5);
    EXPECT_DOUBLE_EQ (positionInBar (at (3.0, 0)), 0.5) << "no metre: bars of 2 quarter notes";
    EXPECT_DOUBLE_EQ (positionInBar (at (30.0, 40)), 0.5) << "at most 20 quarter notes a bar";
    EXPECT_DOUBLE_EQ (positionInBar (at (2.0, 4, 0.0)), 0.0) << "a tempo of 0";
    EXPECT_DOUBLE_EQ (positionInBar (at (2.0, 4, std::nullopt)), 0.5) << "no tempo is no tempo of 0";
    // A position before the start is not wrapped into the previous bar (that would be 0.75) but
    // gives 0, as do one that is not a number and a missing one.
    EXPECT_DOUBLE_EQ (positionInBar (at (-1.0, 4)), 0.0);
    EXPECT_DOUBLE_EQ (positionInBar (at (std::numeric_limits<double>::quiet_NaN(), 4)), 0.0);
    EXPECT_DOUBLE_EQ (positionInBar ({}), 0.0);
}

TEST_F (WaveGenProcessorTest, IsTheLfoWithItsSevenParameters)
{
    const SharedSetup setup (48000.0);
    WaveGenProcessor lfo;

    EXPECT_EQ (lfo.getName(), "LFO");
    EXPECT_EQ (lfo.uniqueId, 9);
    EXPECT_FALSE (lfo.isTopLevel());
    // Stops the test here if the count differs, as the loop below uses one index for both the
    // parameters and the rows.
    ASSERT_EQ (lfo.getParameters().size(), (int) WaveGenProcessor::numParameters);

    struct Row { const char* id; const char* shown; const char* units; float start, end, value; bool whole; };
    // In the order of the parameter indices. Id and shown name are checked apart because they may
    // differ: "Warp" is shown as "Skew".
    const Row rows[] = {
        { "Freq", "Freq", "Hz", 0.1f, 10.0f, 1.0f, false },
        { "Amp", "Amp", "%", 0.0f, 100.0f, 100.0f, false },
        { "Warp", "Skew", "%", -100.0f, 100.0f, 0.0f, false },
        { "Phase", "Phase", "\xc2\xb0", -180.0f, 180.0f, 0.0f, true },
        { "Tone", "Tone", "", 0.0f, 24.0f, 0.0f, true },
        { "ToneDepth", "Tone Depth", "", 4.0f, 128.0f, 4.0f, true },
        { "PitchOffset", "Pitch Offset", "semis", -24.0f, 24.0f, 0.0f, true },
    };

    for (int i = 0; i < (int) WaveGenProcessor::numParameters; ++i)
    {
        const auto& r = rows[i];
        auto* p = lfo.getParam (i);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getId().toString(), r.id);
        EXPECT_EQ (p->getName(), r.shown);
        // The degree sign is two bytes of UTF-8, and juce::String expects plain ASCII from a bare
        // char pointer, so the encoding is named.
        EXPECT_EQ (p->getUnits(), juce::String (juce::CharPointer_UTF8 (r.units))) << r.id;
        EXPECT_EQ (p->getCurrentRangeStart(), r.start) << r.id;
        EXPECT_EQ (p->getCurrentRangeEnd(), r.end) << r.id;
        EXPECT_FLOAT_EQ (p->getUnnormalisedValue(), r.value) << r.id;
        EXPECT_EQ (p->getValueObject()->isInteger, r.whole) << r.id;
    }

    // "Freq" in its beat set: 1/64 to 2 measures, half a measure at the centre.
    auto* freq = lfo.getParam (WaveGenProcessor::freqIndex);
    // The set brings its own units and range. The range is skewed: a linear one from 1/64 to 2
    // would have its centre near 1.008, not at 0.5.
    freq->setQIndex (ParameterAutomator::beatQuantisation);
    EXPECT_EQ (freq->getUnits(), "meas");
    EXPECT_FLOAT_EQ (freq->getFullRange().start, 1.0f / 64.0f);
    EXPECT_FLOAT_EQ (freq->getFullRange().end, 2.0f);
    EXPECT_NEAR (freq->getFullRange().convertFrom0to1 (0.5f), 0.5f, 1.0e-5f);
}

TEST_F (WaveGenProcessorTest, RunsAtTheFrequencyOfFreqInItsUnits)
{
    struct Case
    {
        const char* what;
        std::function<void (Lfo&)> setUp;
        double bpm;
        int beats;
        double hz;
    };

    // A measure at 120 bpm in 4/4 lasts 4 * 0.5 = 2 s, so 0.5 Hz; a quarter of one at 90 bpm in
    // 3/4 lasts 3 * 0.667 / 4 = 0.5 s, so 2 Hz. 500 ms is divided by 1000 and taken as hertz,
    // giving 0.5. For semitones the range decides the zero point: 9 over -24..24 and 69 over
    // 0..127 are both 440 Hz.
    const Case cases[] = {
        { "hertz", [] (Lfo& l) { l.set (0, 2.0f); }, 120.0, 4, 2.0 },
        { "1 measure at 120 bpm in 4/4", [] (Lfo& l) { l.param (0).setQIndex (5); l.set (0, 1.0f); }, 120.0, 4, 0.5 },
        { "0.25 measure at 120 bpm in 4/4", [] (Lfo& l) { l.param (0).setQIndex (5); l.set (0, 0.25f); }, 120.0, 4, 2.0 },
        { "0.25 measure at 90 bpm in 3/4", [] (Lfo& l) { l.param (0).setQIndex (5); l.set (0, 0.25f); }, 90.0, 3, 2.0 },
        { "seconds are taken as hertz", [] (Lfo& l) { l.param (0).setUnits ("sec"); l.set (0, 3.0f); }, 120.0, 4, 3.0 },
        { "milliseconds", [] (Lfo& l) { l.param (0).setRange (1.0f, 1000.0f); l.param (0).setUnits ("ms"); l.set (0, 500.0f); }, 120.0, 4, 0.5 },
        { "semitones over -24..24", [] (Lfo& l) { l.param (0).setRange (-24.0f, 24.0f); l.param (0).setUnits ("semis"); l.set (0, 9.0f); }, 120.0, 4, 440.0 },
        { "semitones over 0..127", [] (Lfo& l) { l.param (0).setRange (0.0f, 127.0f); l.param (0).setUnits ("semis"); l.set (0, 69.0f); }, 120.0, 4, 440.0 },
    };

    for (const auto sampleRate : { 22050.0, 48000.0, 192000.0 })
    {
        for (const auto& c : cases)
        {
            // Built anew for each case and before the Lfo, so it also outlives it. The transport
            // is stopped, since a start would make the phase jump to the bar position and upset
            // the count.
            SharedSetup setup (sampleRate);
            setup.setTransport (c.bpm, c.beats, 0.0, false);

            Lfo lfo (sampleRate);
            c.setUp (lfo);

            // A little over three cycles, so that there are at least two rises to measure between.
            // The slowest case, 0.5 Hz, needs 3.2 / 0.5 + 0.1 = 6.5 s, just what the cap allows.
            const auto out = lfo.render (std::min (3.2 / c.hz + 0.1, 6.5), { 512, 1, 0, 333 });
            EXPECT_NEAR (measuredHertz (out, sampleRate), c.hz, c.hz * 0.003) << c.what << " at " << sampleRate << " Hz";
            EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x); }));
        }
    }
}

TEST_F (WaveGenProcessorTest, InMeasuresATempoChangeAppliesAtTheNextBlockInHertzNever)
{
    for (const auto inMeasures : { true, false })
    {
        SharedSetup setup (48000.0);
        setup.setTransport (120.0, 4, 0.0, false);

        Lfo lfo (48000.0, 480);

        if (inMeasures)
        {
            // Half a measure at 120 bpm is 1 s, so this branch and the one in hertz both start out
            // at 1 Hz and can share the expected step.
            lfo.param (0).setQIndex (5);
            lfo.set (0, 0.5f);
        }
        else
        {
            lfo.set (0, 1.0f);
        }

        // Not measured: the step to compare with is taken from the block after it.
        lfo.phaseStep (480);
        const auto before = lfo.phaseStep (480);

        setup.setTransport (60.0, 4, 0.0, false);
        const auto after = lfo.phaseStep (480);

        // 480 samples at 1 Hz are a hundredth of a cycle, 0.0628 radians. At 60 bpm half a measure
        // lasts 2 s, so in measures the step drops to 0.0314.
        EXPECT_NEAR (before, twoPi * 1.0 * 480.0 / 48000.0, 1.0e-5);
        EXPECT_NEAR (after, inMeasures ? before / 2.0 : before, 1.0e-5) << (inMeasures ? "measures" : "hertz");

        // The read step of the detector equaliser follows the tempo the same way.
        setup.setTransport (240.0, 4, 0.0, false);
        const auto phase = (double) lfo.processor.oscillator.getPhase();
        // Moves the phase on by 480 samples as a block does, without rendering one. The tempo is
        // now 240 bpm, twice that of `before`, hence the doubled step in measures.
        lfo.processor.getNextValue (480);
        const auto step = std::fmod ((double) lfo.processor.oscillator.getPhase() - phase + twoPi, twoPi);
        EXPECT_NEAR (step, inMeasures ? before * 2.0 : before, 1.0e-5);
    }
}

TEST_F (WaveGenProcessorTest, TheReadStepGivesTheWaveAtItsRate)
{
    const SharedSetup setup (48000.0);
    Lfo lfo (48000.0);
    lfo.param (0).setQIndex (5);
    lfo.set (0, 1.0f);

    std::vector<float> values;

    // 3750 reads, 5 s in all. One measure lasts 2 s, so that is 2.5 cycles, enough for two rises
    // wherever the phase begins.
    for (int block = 0; block < 48000 * 5 / 64; ++block)
        values.push_back (lfo.processor.getNextValue (64));

    // One value per 64 samples, so the values form a signal with a rate of 48000 / 64 = 750 Hz.
    EXPECT_NEAR (measuredHertz (values, 48000.0 / 64.0), 0.5, 0.0025);
    EXPECT_NEAR (*std::max_element (values.begin(), values.end()), 1.0f, 1.0e-3f);
    EXPECT_NEAR (*std::min_element (values.begin(), values.end()), -1.0f, 1.0e-3f);
}

TEST_F (WaveGenProcessorTest, ToneAndPitchOffsetsMoveTheAudibleWave)
{
    const SharedSetup setup (48000.0);

    // The master at 220 Hz (note 57).
    auto atA3 = [] (Lfo& l)
    {
        // Over -24..24 semitones 9 is 440 Hz, so -3 lies an octave lower, at 220 Hz.
        l.param (0).setRange (-24.0f, 24.0f);
        l.param (0).setUnits ("semis");
        l.set (0, -3.0f);
    };

    {
        Lfo lfo (48000.0);
        atA3 (lfo);
        EXPECT_NEAR (measuredHertz (lfo.render (0.5), 48000.0), 220.0, 0.5);

        // Switched off first, so that finding it on afterwards shows that the tone offset did it.
        lfo.processor.oscillator.setHardSync (false);
        lfo.set (WaveGenProcessor::toneIndex, 12.0f);
        EXPECT_TRUE (lfo.processor.oscillator.isHardSync()) << "a tone offset syncs the tone to the master";
        EXPECT_NEAR (measuredHertz (lfo.render (0.5), 48000.0), 440.0, 1.0) << "an octave above the master";

        // The master moves up a fifth; the tone stays an octave above it.
        lfo.set (WaveGenProcessor::pitchOffsetIndex, 7.0f);
        // The tone offset is relative to the master, so a pitch offset leaves it at 12 while both
        // move: 440 * 2^(7/12) is about 659 Hz.
        EXPECT_NEAR (lfo.processor.oscillator.getToneOffset(), 12.0f, 1.0e-3f);
        EXPECT_NEAR (measuredHertz (lfo.render (0.5), 48000.0), 440.0 * std::exp2 (7.0 / 12.0), 1.5);
    }

    {
        Lfo lfo (48000.0);
        atA3 (lfo);
        lfo.set (WaveGenProcessor::pitchOffsetIndex, -12.0f);
        EXPECT_NEAR (measuredHertz (lfo.render (0.5), 48000.0), 110.0, 0.5) << "an octave down";
    }
}

TEST_F (WaveGenProcessorTest, StartingTheTransportJumpsThePhaseToTheBarPosition)
{
    // samplesIntoBar: how much of the bar has passed at 120 bpm and 48 kHz in 4/4, -1 where the
    // way there is longer than the jump may be.
    struct Case { const char* what; float measures; bool inMeasures; double ppq; int samplesIntoBar; };
    // At 120 bpm in 4/4 a bar is 96000 samples, so 0.125 measures make a cycle of 12000. A ppq of
    // 0.25 is 0.125 s or 6000 samples, half of that cycle. A ppq of 2.0 is 48000 samples into the
    // bar, more than the jump may cover.
    const Case cases[] = {
        { "4 Hz a sixteenth note into the bar: half a cycle", 0.125f, true, 0.25, 6000 },
        { "4 Hz at the bar's start: the cycle starts", 0.125f, true, 0.0, 0 },
        { "1 Hz half way through the bar: at most 15000 samples", 0.5f, true, 2.0, -1 },
        { "in hertz nothing jumps", 1.0f, false, 2.0, -1 },
    };

    for (const auto& c : cases)
    {
        SharedSetup setup (48000.0);
        setup.setTransport (120.0, 4, 0.0, false);

        Lfo lfo (48000.0, 480);

        if (c.inMeasures)
            lfo.param (0).setQIndex (5);

        lfo.set (0, c.measures);
        lfo.phaseStep (480);   // stopped: it runs on from where it is

        // Read after the stopped block, so it is the step per sample that the following blocks are
        // expected to use.
        const auto increment = (double) lfo.processor.oscillator.getToneIncrement();
        const auto start = (double) lfo.processor.oscillator.getPhase();

        setup.setTransport (120.0, 4, c.ppq, true);
        const auto step = lfo.phaseStep (480);
        const auto end = (double) lfo.processor.oscillator.getPhase();

        // Hertz is asked about first because that case also carries -1. In measures a capped jump
        // is checked by how far the phase moved, the longest jump plus the block itself, and a
        // full one by where it ended, which does not depend on where it started. That end may be
        // off by one and a half samples.
        if (! c.inMeasures)
            EXPECT_NEAR (step, 480.0 * increment, 1.0e-5) << c.what;
        else if (c.samplesIntoBar < 0)
            EXPECT_NEAR (step, std::fmod ((WaveGenProcessor::maxSyncSamples + 480.0) * increment, twoPi), 1.0e-4) << c.what;
        else
            EXPECT_NEAR (end, std::fmod ((c.samplesIntoBar + 480.0) * increment, twoPi), 1.5 * increment) << c.what << ", from " << start;

        // Playing on is no new start.
        EXPECT_NEAR (lfo.phaseStep (480), 480.0 * increment, 1.0e-4) << c.what;
    }
}

TEST_F (WaveGenProcessorTest, TheFirstBlockFadesInAndAmpSetsTheLevel)
{
    const SharedSetup setup (48000.0);
    Lfo lfo (48000.0);
    lfo.param (0).setRange (-24.0f, 24.0f);
    lfo.param (0).setUnits ("semis");
    lfo.set (0, 9.0f);   // 440 Hz: a few cycles in every block

    // Has to be the first render after preparing, and exactly one block of 512, since the fade is
    // over by its end.
    const auto first = lfo.render (512.0 / 48000.0);
    const auto steady = lfo.render (0.1);
    const auto level = juce::FloatVectorOperations::findMaximum (steady.data(), (int) steady.size());
    ASSERT_GT (level, 0.5f);

    ASSERT_EQ (first.size(), 512u);

    // The fade is a straight line over the block, so sample 256 may reach half the level at most.
    // The small allowance keeps sample 0, where the limit is 0, from failing on rounding.
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_LE (std::abs (first[i]), level * (float) i / 512.0f + 1.0e-3f) << "sample " << i << " of the first block";

    // Half a cycle of 440 Hz is about 55 samples, so the last 64 hold a peak wherever the phase
    // is. The fade has reached 448 / 512 there, 1.2 dB below full, well within the 3 dB allowed.
    EXPECT_GT (tw::test::peakDb (first.data() + 448, 64), juce::Decibels::gainToDecibels (level) - 3.0f) << "full level by its end";

    lfo.set (WaveGenProcessor::ampIndex, 50.0f);
    // A change of "Amp" is spread over a block too; measured with the rest, this one's louder
    // start would hide the halved level.
    lfo.render (512.0 / 48000.0);   // the ramp down
    const auto half = lfo.render (0.1);
    EXPECT_NEAR (tw::test::peakDb (half.data(), (int) half.size()), juce::Decibels::gainToDecibels (level * 0.5f), 0.02f);
}

TEST_F (WaveGenProcessorTest, AnyBlockSizeAndRateGivesFiniteOutputWithoutAllocating)
{
    for (const auto rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        const SharedSetup setup (rate);
        Lfo lfo (rate, 256);
        lfo.param (0).setRange (-24.0f, 24.0f);
        lfo.param (0).setUnits ("semis");
        lfo.set (0, 9.0f);
        lfo.processor.oscillator.setWaveType (BlepOscillator::squareWaveType);

        // Longer blocks than prepared for, single samples and empty blocks.
        const auto out = lfo.render (0.5, { 256, 1, 0, 1000, 17, 4096 });
        EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x) && std::abs (x) < 2.0f; })) << rate;
        EXPECT_NEAR (measuredHertz (out, rate), 440.0, 1.0) << rate;

        // Where allocations cannot be counted, a count of 0 would prove nothing, so only the
        // output is checked at this rate.
        if (! tw::test::ScopedAllocationCounter::isAvailable())
            continue;

        // Allocated before the counting starts. The views made inside it cost nothing, as a JUCE
        // buffer keeps the pointers of so few channels within itself.
        juce::AudioBuffer<float> block (2, 4096);
        juce::MidiBuffer midi;

        const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
        {
            const int sizes[] = { 0, 1, 256, 4096, 33 };

            for (int k = 0; k < 200; ++k)
            {
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, sizes[k % 5]);
                lfo.processor.processBlock (view, midi);
                lfo.processor.getNextValue (sizes[k % 5]);
                // The size is two places further on in the list, so this call and processBlock get
                // different lengths: 256 after 0, 4096 after 1.
                lfo.processor.renderBlock (sizes[(k + 2) % 5]);
            }
        });

        EXPECT_EQ (allocations, 0) << rate;
    }
}

// A control or a restore changes the units of "Freq" and "Amp" on the message thread while the
// host automates every parameter on the audio thread (as JUCE's VST3 wrapper does, listeners
// and all): the audio thread reads only the units' codes, never their text (ThreadSanitizer
// watches), and allocates nothing, though an editor listens for change messages.
TEST_F (WaveGenProcessorTest, UnitsChangeOnTheMessageThreadWhileTheHostAutomates)
{
    const SharedSetup setup (48000.0);
    Lfo lfo (48000.0, 64);
    tw::test::ChangeMessageCounter editor (lfo.processor);

    auto& freq = lfo.param (WaveGenProcessor::freqIndex);
    auto& amp = lfo.param (WaveGenProcessor::ampIndex);
    const char* const plainUnits[] = { "Hz", "sec", "ms", "semis" };
    constexpr int numEdits = 200;
    // Written by the message thread alone and read by the other one as its sign to stop. With a
    // single writer, loading and then storing loses no edit.
    std::atomic<int> edits { 0 };
    bool finite = true;

    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;

    // Delivers what building the LFO left pending, so that the messages counted from here on come
    // from the edits and the automation.
    tw::test::pumpUntilPolledUpdatesDelivered();
    editor.messages = 0;

    const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        // Until the message thread has made all its edits, however the two threads are scheduled.
        for (int round = 0; round < 1000 || edits.load() < numEdits; ++round)
        {
            // Gives each parameter a different value in every round, running through 0, 1/9, 2/9
            // and so on up to 1, both ends of the range included.
            for (int i = 0; i < WaveGenProcessor::numParameters; ++i)
                lfo.param (i).setValueNotifyingHost ((float) ((round + i) % 10) / 9.0f);

            lfo.processor.processBlock (block, midi);
            finite = finite && std::isfinite (lfo.processor.getNextValue (64));

            for (int c = 0; c < 2; ++c)
                finite = finite && std::all_of (block.getReadPointer (c), block.getReadPointer (c) + 64,
                                                [] (float x) { return std::isfinite (x); });
        }
    },
    [&]
    {
        // Every fifth edit the beat set ("meas"), otherwise one of the plain units.
        const auto k = edits.load();

        if (k == numEdits)
            return;

        edits = k + 1;
        // The set is chosen before the units because it brings units of its own: the beat set puts
        // "Freq" in "meas", and a plain unit set earlier would be overwritten.
        freq.setQIndex (k % 5 == 4 ? ParameterAutomator::beatQuantisation : 0);

        if (k % 5 != 4)
            freq.setUnits (plainUnits[k % 4]);

        amp.setUnits (k % 2 == 0 ? "dB" : "%");
    });

    EXPECT_TRUE (finite);

    if (tw::test::ScopedAllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0);
    }

    EXPECT_TRUE (tw::test::pumpUntil ([&] { return editor.messages > 0; })) << "the editor still hears of the changes";
}

TEST_F (WaveGenProcessorTest, AHostileTransportLeavesTheOutputFinite)
{
    const SharedSetup setup (48000.0);
    Lfo lfo (48000.0);
    // In measures, so that the tempo and metre below enter the frequency; in hertz they would not.
    lfo.param (0).setQIndex (5);
    lfo.set (0, 0.25f);

    for (const auto bpm : { std::numeric_limits<double>::quiet_NaN(), 0.0, -60.0, 1.0e300 })
    {
        // Filled in by hand because setTransport always gives a beat unit of 4. The 0/0 metre and
        // a tempo of 0 invite divisions by zero, and 1.0e300 is beyond the range of a float. The
        // destructor of `setup` puts an ordinary transport back for later tests.
        auto host = FakePlayHead::playing (bpm);
        host.info.setPpqPosition (std::numeric_limits<double>::infinity());
        host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 0, 0 });
        setup.shared->playHead.syncFrom (&host);

        const auto out = lfo.render (0.05, { 64, 1, 0 });
        EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x); })) << bpm;
        EXPECT_TRUE (std::isfinite (lfo.processor.getNextValue (64))) << bpm;
    }
}

//==============================================================================
TEST_F (WaveGenProcessorTest, ParameterChangesWaitForAPlayHead)
{
    const SharedSetup setup (48000.0);
    // Not an Lfo, which would hand over a play head at once.
    WaveGenProcessor lfo;

    lfo.getParam (WaveGenProcessor::warpIndex)->setUnnormalisedValue (50.0f);
    lfo.getParam (WaveGenProcessor::phaseIndex)->setUnnormalisedValue (90.0f);
    lfo.getParam (WaveGenProcessor::toneIndex)->setUnnormalisedValue (12.0f);
    tw::test::pumpUntilPolledUpdatesDelivered();

    EXPECT_EQ (lfo.oscillator.getSkew(), 0.0f);
    EXPECT_EQ (lfo.oscillator.getToneOffset(), 0.0f);

    // Once it has one, the oscillator takes the parameters over.
    FakePlayHead head = FakePlayHead::playing();
    lfo.setPlayHead (&head);
    // No pump in between: setPlayHead itself passes the stored values on. A skew of 50 % arrives
    // as 0.5 and a phase of 90 degrees as pi / 2.
    EXPECT_FLOAT_EQ (lfo.oscillator.getSkew(), 0.5f);
    EXPECT_FLOAT_EQ (lfo.oscillator.getPhaseOffsetTarget(), juce::MathConstants<float>::halfPi);
    EXPECT_NEAR (lfo.oscillator.getToneOffset(), 12.0f, 1.0e-4f);

    lfo.setPlayHead (nullptr);
    EXPECT_EQ (lfo.getPlayHead(), &head) << "a null play head is ignored";
}

TEST_F (WaveGenProcessorTest, AStateWithoutItsChildGivesTheOscillatorsDefaults)
{
    const SharedSetup setup (48000.0);
    Lfo lfo (48000.0);
    auto& osc = lfo.processor.oscillator;
    // Everything starts away from its default, so a loader that left a value alone would be
    // noticed.
    osc.setWaveType (BlepOscillator::squareWaveType);
    osc.setStereo (true);
    osc.setBlepOvertoneDepth (10.0f);
    osc.setHardSync (false);
    osc.setVolume (0.5f);

    juce::ValueTree state ("LFO");
    lfo.processor.loadExtraState (state);

    EXPECT_EQ (osc.getWaveType(), (int) BlepOscillator::sineWaveType);
    // A frequency ratio, not semitones: 1 means no offset.
    EXPECT_FLOAT_EQ (osc.getMasterPitchOffset(), 1.0f);
    EXPECT_FLOAT_EQ (osc.getBlepOvertoneDepth(), 64.0f);
    EXPECT_FALSE (osc.isStereo());
    EXPECT_NEAR (osc.getToneOffset(), 0.0f, 1.0e-5f);
    EXPECT_TRUE (osc.isHardSync());
    EXPECT_FLOAT_EQ (osc.getVolume(), 0.5f) << "kept";
    EXPECT_TRUE (state.getChildWithName ("WaveGenProcessor").isValid()) << "an empty child is added";
}

TEST_F (WaveGenProcessorTest, AHostStateRestoresParametersAndOscillator)
{
    const SharedSetup setup (48000.0);
    juce::MemoryBlock saved;
    double savedHertz = 0.0;

    {
        Lfo source (48000.0);
        source.param (0).setQIndex (5);
        source.set (0, 0.25f);
        source.set (WaveGenProcessor::ampIndex, 60.0f);
        source.set (WaveGenProcessor::warpIndex, 30.0f);
        source.set (WaveGenProcessor::phaseIndex, 45.0f);
        source.set (WaveGenProcessor::toneIndex, 7.0f);
        source.set (WaveGenProcessor::toneDepthIndex, 64.0f);
        source.set (WaveGenProcessor::pitchOffsetIndex, -5.0f);
        // Wave type and pan are not among the seven parameters, so they can only come back through
        // the oscillator's own part of the state.
        source.processor.oscillator.setWaveType (BlepOscillator::triangleWaveType);
        source.processor.oscillator.setPan (0.3f);

        source.render (0.01);   // the rate follows the pitch offset with the next block
        savedHertz = (double) source.processor.oscillator.getOutputFrequency();
        source.processor.getStateInformation (saved);
    }

    Lfo restored (48000.0);
    restored.processor.setStateInformation (saved.getData(), (int) saved.getSize());

    // The parameters are back at once, the oscillator once the load/save thread has been.
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return restored.processor.oscillator.getWaveType() == BlepOscillator::triangleWaveType
                                                   && ! restored.processor.isBusy(); }));
    // The oscillator follows some parameters through polled updates, so these are delivered before
    // its values are compared.
    tw::test::pumpUntilPolledUpdatesDelivered();

    auto& p = restored.processor;
    EXPECT_EQ (p.getParam (0)->getUnits(), "meas");
    EXPECT_FLOAT_EQ (p.getParam (0)->getUnnormalisedValue(), 0.25f);

    const std::pair<int, float> values[] = { { 1, 60.0f }, { 2, 30.0f }, { 3, 45.0f }, { 4, 7.0f }, { 5, 64.0f }, { 6, -5.0f } };

    for (const auto& [index, value] : values)
        EXPECT_FLOAT_EQ (p.getParam (index)->getUnnormalisedValue(), value) << p.getParam (index)->getName();

    auto& osc = p.oscillator;
    EXPECT_EQ (osc.getWaveType(), (int) BlepOscillator::triangleWaveType);
    EXPECT_FLOAT_EQ (osc.getSkew(), 0.3f);
    EXPECT_FLOAT_EQ (osc.getPhaseOffsetTarget(), juce::MathConstants<float>::pi / 4.0f);
    EXPECT_NEAR (osc.getToneOffset(), 7.0f, 1.0e-4f);
    // The pitch offset reaches the oscillator as a ratio: -5 semitones are 2^(-5/12), about 0.749.
    EXPECT_NEAR (osc.getMasterPitchOffset(), std::exp2 (-5.0f / 12.0f), 1.0e-6f);
    EXPECT_FLOAT_EQ (osc.getBlepOvertoneDepth(), 64.0f);
    EXPECT_FLOAT_EQ (osc.getPan(), 0.3f);

    restored.render (0.01);
    EXPECT_NEAR ((double) osc.getOutputFrequency(), savedHertz, savedHertz * 1.0e-5) << "it runs as the saved one did";

    // Without the tone and pitch offsets, a sine: a quarter measure at 120 bpm, counted.
    restored.set (WaveGenProcessor::toneIndex, 0.0f);
    restored.set (WaveGenProcessor::pitchOffsetIndex, 0.0f);
    osc.setWaveType (BlepOscillator::sineWaveType);
    EXPECT_NEAR (measuredHertz (restored.render (2.0), 48000.0), 2.0, 0.006);
}

TEST_F (WaveGenProcessorTest, AFreqInUnitsItDoesNotKnowComesBackInMeasures)
{
    const SharedSetup setup (48000.0);
    Lfo lfo (48000.0);

    juce::MemoryBlock saved;
    lfo.processor.getStateInformation (saved);

    // The saved state with "Freq" in units of nobody's choosing.
    auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    ASSERT_TRUE (tree.isValid());
    auto freq = tree.getChildWithName ("Freq");
    ASSERT_TRUE (freq.isValid()) << tree.toXmlString();
    // A ValueTree is a handle to shared data, so this changes the child inside `tree`, and the
    // stream below carries the new units.
    freq.setProperty ("units", "furlongs", nullptr);

    juce::MemoryOutputStream bytes;
    tree.writeToStream (bytes);

    Lfo restored (48000.0);
    restored.processor.setStateInformation (bytes.getData(), (int) bytes.getDataSize());
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return restored.param (0).getUnits() != "furlongs" && ! restored.processor.isBusy(); }))
        << "repaired by the load/save thread";

    EXPECT_EQ (restored.param (0).getUnits(), "meas");
    // Half of a 2 s measure is a cycle of 1 s, the 1 Hz measured below.
    EXPECT_NEAR (restored.param (0).getUnnormalisedValue(), 0.5f, 1.0e-5f);
    EXPECT_NEAR (measuredHertz (restored.render (3.5), 48000.0), 1.0, 0.005) << "half a measure at 120 bpm";
}
