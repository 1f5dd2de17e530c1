/*
 * Drives ParameterAutomator block by block with a fake play head and checks how it moves a
 * MidiParam: rate, depth, skew, phase, saved state, allocations, threads and the count of running
 * automators. The movement tests mostly build an Automated, let run collect the target's
 * normalised value after each block, and measure frequency or extremes on that trace; phaseStep
 * looks at the oscillator's phase instead. process receives a block length and a play head but no
 * sample rate, so tests that measure time first set the shared sample rate, to the same figure
 * they give to run.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <vector>
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "parameters/MidiParam.h"
#include "support/AllocationCounter.h"
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"
#include "support/ScopedSharedSampleRate.h"
#include "support/TempDataRoots.h"
#include "ParameterHost.h"

namespace
{
    using Range = juce::NormalisableRange<float>;
    using tw::test::FakePlayHead;

    constexpr auto twoPi = juce::MathConstants<double>::twoPi;
    constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();

    using SharedSampleRate = tw::test::ScopedSharedSampleRate;

    // The note value is fixed at a quarter, so beatsPerBar counts quarter notes: 3 gives 3/4.
    FakePlayHead transport (double bpm, int beatsPerBar = 4)
    {
        auto head = FakePlayHead::playing (bpm);
        head.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { beatsPerBar, 4 });
        return head;
    }

    /** The target's normalised value after each block, at the time the block ended. */
    struct Point { double seconds; float normalised; };
    using Trace = std::vector<Point>;

    // Goes through the block sizes in rotation until the given time has passed, and may overshoot
    // by part of the last block. The default mix adds up to 869 samples a round and includes an
    // empty block, which adds a second point at the same time. At least one size must be above 0,
    // or the loop would not end.
    Trace run (ParameterAutomator& automator, const MidiParam& target, juce::AudioPlayHead* head,
               double sampleRate, double seconds, const std::vector<int>& blockSizes = { 1, 0, 37, 256, 511, 64 })
    {
        Trace trace;
        juce::int64 samples = 0;

        for (size_t k = 0; (double) samples < seconds * sampleRate; ++k)
        {
            const auto n = blockSizes[k % blockSizes.size()];
            automator.process (n, head);
            samples += std::max (n, 0);
            trace.push_back ({ (double) samples / sampleRate, target.getNormalisedValue() });
        }

        return trace;
    }

    /** The times at which the trace rises through level, interpolated between blocks. */
    std::vector<double> risingCrossings (const Trace& trace, float level)
    {
        std::vector<double> times;

        for (size_t i = 1; i < trace.size(); ++i)
        {
            const auto& a = trace[i - 1];
            const auto& b = trace[i];

            // Strictly below on one side and at or above on the other: a point exactly on the
            // level counts once, and the divisor is above 0. From 0.4 at 1.00 s to 0.6 at 1.02 s,
            // the level 0.5 is crossed at 1.01 s.
            if (a.normalised < level && b.normalised >= level)
                times.push_back (a.seconds + (b.seconds - a.seconds) * (level - a.normalised) / (b.normalised - a.normalised));
        }

        return times;
    }

    /** Cycles per second of the movement around level, from its first to its last rise. */
    double measuredHertz (const Trace& trace, float level)
    {
        const auto rises = risingCrossings (trace, level);
        // A number of rises encloses one cycle fewer: 4 rises spread over 1.5 s are 3 cycles, so 2
        // Hz. With fewer than two there is no span to divide by, and the result 0 fails the
        // comparison with the expected rate.
        return rises.size() < 2 ? 0.0 : (double) (rises.size() - 1) / (rises.back() - rises.front());
    }

    /** A plain 0..1 target with a running automator at full depth around 0.5. */
    struct Automated
    {
        explicit Automated (Range range = { 0.0f, 1.0f })
            : param ("Target", range)
        {
            // Full depth swings by 0.5 to either side, so from a base of 0.5 the target covers 0
            // to 1 without being clipped.
            param.setValueInternal (0.5f, false, 0.0);
            automator = param.getOrCreateAutomator();
            automator->rangeValue->setValue (100.0f);
            automator->setRunning (true);
        }

        void setRateInHertz (float hz)
        {
            // Index 0 selects hertz, beatQuantisation selects measures. The unit is set before the
            // number, because the number is read in the unit in force and the two units have
            // different ranges.
            automator->freqValue->setQIndex (0);
            automator->freqValue->setValue (hz);
        }

        void setRateInMeasures (float measures)
        {
            automator->freqValue->setQIndex (ParameterAutomator::beatQuantisation);
            automator->freqValue->setValue (measures);
        }

        /** The oscillator's phase step over one block of n samples at the given play head. */
        double phaseStep (int n, juce::AudioPlayHead* head)
        {
            const auto before = (double) automator->oscillator.getPhase();
            automator->process (n, head);
            // The phase wraps at two pi, so the plain difference can be negative. Adding a turn
            // and taking the remainder repairs that: from 6.2 to 0.1 gives -6.1 + 6.283 = 0.183. A
            // block of a whole cycle or more would show just its remainder, so callers keep blocks
            // shorter than a cycle.
            const auto step = std::fmod ((double) automator->oscillator.getPhase() - before + twoPi, twoPi);
            return step;
        }

        MidiParam param;
        // A pointer to what param created, not an owner: the automator goes when param does.
        ParameterAutomator* automator = nullptr;
    };

    class ParameterAutomatorTest : public tw::test::TempDataRootsTest {};
}

//==============================================================================
TEST (MeasuresToHertz, GivesCyclesPerSecondOfAMusicalLength)
{
    // The rate is bpm / 60 / beatsPerBar / measures. In the second row, 90 bpm are 1.5 beats a
    // second, with 3 beats a bar 0.5 bars a second, and a quarter of a bar therefore repeats at 2
    // Hz. A tempo or metre that cannot be used is replaced before the division, while a length
    // that is too short, zero or no number gives a fixed 1/256 Hz.
    struct Case { double measures, bpm, beatsPerBar, hz; };
    const Case cases[] = {
        { 1.0, 120.0, 4.0, 0.5 },
        { 0.25, 90.0, 3.0, 2.0 },
        { 2.0, 60.0, 4.0, 0.125 },
        { 1.0, 0.0, 4.0, 0.5 },          // no tempo: 120 bpm
        { 1.0, 120.0, 0.0, 0.5 },        // no metre: 4 beats
        { 1.0, -90.0, 4.0, 0.5 },
        { 1.0, notANumber, notANumber, 0.5 },
        { 1.0 / 512.0, 120.0, 4.0, 1.0 / 256.0 },   // shorter than 1/256 measure
        { 0.0, 120.0, 4.0, 1.0 / 256.0 },
        { notANumber, 120.0, 4.0, 1.0 / 256.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (measuresToHertz (c.measures, c.bpm, c.beatsPerBar), c.hz, 1.0e-12)
            << c.measures << " meas at " << c.bpm << " bpm, " << c.beatsPerBar << " beats";
}

TEST_F (ParameterAutomatorTest, RunsAtItsRateInMeasuresOfTheTempoOrInHertz)
{
    struct Case { const char* what; bool inMeasures; float rate; double bpm; int beats; double hz; };
    const Case cases[] = {
        { "one measure at 120 bpm in 4/4", true, 1.0f, 120.0, 4, 0.5 },
        { "a quarter measure at 90 bpm in 3/4", true, 0.25f, 90.0, 3, 2.0 },
        { "two measures at 150 bpm in 5/4", true, 2.0f, 150.0, 5, 0.25 },
        // In hertz the value is the rate itself, whatever the tempo: more is faster.
        { "3 Hz at 90 bpm", false, 3.0f, 90.0, 3, 3.0 },
        { "0.5 Hz at 120 bpm", false, 0.5f, 120.0, 4, 0.5 },
        { "7 Hz at 60 bpm", false, 7.0f, 60.0, 4, 7.0 },
    };

    // The phase step per sample depends on the sample rate, but the movement in seconds must not,
    // so the same rates are expected at each of them.
    for (const auto sampleRate : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        const SharedSampleRate rate (sampleRate);

        for (const auto& c : cases)
        {
            Automated a;

            if (c.inMeasures)
                a.setRateInMeasures (c.rate);
            else
                a.setRateInHertz (c.rate);

            auto head = transport (c.bpm, c.beats);
            // The run lasts 3.2 cycles whatever the rate, for example 6.4 s at 0.5 Hz. That leaves
            // room for the two rises that measuredHertz needs, wherever the first one falls.
            const auto trace = run (*a.automator, a.param, &head, sampleRate, 3.2 / c.hz);

            EXPECT_NEAR (measuredHertz (trace, 0.5f), c.hz, c.hz * 0.005) << c.what << " at " << sampleRate << " Hz";
        }
    }
}

TEST_F (ParameterAutomatorTest, ATempoOrMetreChangeAppliesAtTheNextBlock)
{
    const SharedSampleRate rate (48000.0);

    for (const auto inMeasures : { true, false })
    {
        Automated a;

        if (inMeasures)
            a.setRateInMeasures (0.25f);
        else
            a.setRateInHertz (2.0f);

        auto head = transport (120.0, 4);
        // This step is thrown away, so that the reference below is taken from an automator already
        // under way.
        a.phaseStep (480, &head);
        const auto before = a.phaseStep (480, &head);

        // The same head object is changed in place between blocks; the next process call has to
        // read it anew for the step to change.
        head.info.setBpm (60.0);
        const auto slower = a.phaseStep (480, &head);

        head.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
        const auto shorterBars = a.phaseStep (480, &head);

        // 480 samples at 48000 Hz are 10 ms, so 2 Hz advance the phase by 0.02 of a cycle, about
        // 0.1257. A quarter measure at 120 bpm in 4/4 lasts half a second, which is the same 2 Hz.
        EXPECT_NEAR (before, twoPi * 2.0 * 480.0 / 48000.0, 1.0e-5) << "2 Hz either way";

        if (inMeasures)
        {
            // At 60 bpm the quarter measure lasts 1 s, giving a step of about 0.0628. With three
            // beats a bar it lasts 0.75 s, and the step grows to about 0.0838.
            EXPECT_NEAR (slower, before / 2.0, 1.0e-5) << "half the tempo, half the rate";
            EXPECT_NEAR (shorterBars, slower * 4.0 / 3.0, 1.0e-5) << "3 beats a bar: a measure is shorter";
        }
        else
        {
            EXPECT_NEAR (slower, before, 1.0e-6) << "hertz do not follow the tempo";
            EXPECT_NEAR (shorterBars, before, 1.0e-6);
        }
    }
}

TEST_F (ParameterAutomatorTest, AHostWithoutATempoGivesTheSharedTransportsOrAUsableOne)
{
    const SharedSampleRate rate (48000.0);
    // The expected step is derived from whatever the shared transport reports at this moment, so
    // the test does not depend on a particular tempo or metre there.
    const auto sharedBpm = MySharedData::getInstance()->playHead.getBpm();

    Automated reference;
    reference.setRateInMeasures (1.0f);
    auto atSharedTempo = transport (sharedBpm, MySharedData::getInstance()->playHead.getBeatsPerBar());
    const auto expected = reference.phaseStep (512, &atSharedTempo);

    // The rows that spoil the tempo clear or zero the metre as well. The reference takes both from
    // the shared transport, and a 4/4 left in the head could otherwise mix with a different metre.
    struct Case { const char* what; std::function<void (FakePlayHead&)> change; };
    const Case cases[] = {
        { "no position", [] (FakePlayHead& h) { h.hasPosition = false; } },
        { "no tempo and no metre", [] (FakePlayHead& h) { h.info = {}; } },
        { "a tempo of 0", [] (FakePlayHead& h) { h.info.setBpm (0.0); h.info.setTimeSignature ({}); } },
        { "a negative tempo", [] (FakePlayHead& h) { h.info.setBpm (-100.0); h.info.setTimeSignature ({}); } },
        { "a tempo that is no number", [] (FakePlayHead& h) { h.info.setBpm (notANumber); h.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 0, 0 }); } },
    };

    for (const auto& c : cases)
    {
        Automated a;
        a.setRateInMeasures (1.0f);
        auto head = transport (120.0);
        c.change (head);

        EXPECT_NEAR (a.phaseStep (512, &head), expected, 1.0e-6) << c.what;
        // The second block goes to the same automator, so losing the play head altogether between
        // two blocks must not change the step either.
        EXPECT_NEAR (a.phaseStep (512, nullptr), expected, 1.0e-6) << c.what << ", then without a play head";
        EXPECT_TRUE (std::isfinite (a.param.getUnnormalisedValue())) << c.what;
    }

    // A tempo beyond any use stops the movement rather than making it no number.
    Automated a;
    // This tempo is finite and positive, so checks for zero, a sign or NaN would let it through;
    // its size is what has to be caught.
    auto head = transport (1.0e308);
    a.automator->process (512, &head);
    EXPECT_TRUE (std::isfinite (a.param.getUnnormalisedValue()));
}

TEST_F (ParameterAutomatorTest, SwingsByHalfTheDepthAroundTheBaseValueAndClipsAtTheEnds)
{
    const SharedSampleRate rate (48000.0);

    // Low and high are the base minus and plus depth / 200, held to 0..1: depth 50 around 0.5
    // gives 0.25 to 0.75, depth 20 around 0.3 gives 0.2 to 0.4. The shares say what part of a
    // cycle is spent at exactly 1 or 0.
    struct Case { float depth, base, low, high, shareAtTop, shareAtBottom; };
    // From a base of 0.9 with a swing of 0.5, the value reaches 1 once the sine is at 0.2. It
    // stays above that from asin 0.2 to pi - asin 0.2, which is 2.739 of 6.283, or about 43.6 % of
    // the cycle. The base of 0.1 mirrors this at the bottom.
    const auto clipped = (juce::MathConstants<double>::pi - 2.0 * std::asin (0.2)) / twoPi;   // sin above 0.2
    const Case cases[] = {
        { 50.0f, 0.5f, 0.25f, 0.75f, 0.0f, 0.0f },
        { 100.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f },
        { 100.0f, 0.9f, 0.4f, 1.0f, (float) clipped, 0.0f },   // held at 1 over the top of the cycle
        { 100.0f, 0.1f, 0.0f, 0.6f, 0.0f, (float) clipped },
        { 20.0f, 0.3f, 0.2f, 0.4f, 0.0f, 0.0f },
        { 0.0f, 0.3f, 0.3f, 0.3f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        Automated a;
        a.setRateInHertz (1.0f);
        a.automator->rangeValue->setValue (c.depth);
        a.automator->setBaseValue (c.base);
        a.automator->setBaseValue ((float) notANumber);
        ASSERT_EQ (a.automator->getBaseValue(), c.base) << "a base value that is no number is refused";

        auto head = transport (120.0);
        // Three seconds at 1 Hz are three whole cycles, so the shares are not biased by a part
        // cycle. Blocks of 16 samples give 3000 points a cycle, dense enough to catch the extremes
        // within the tolerance.
        const auto trace = run (*a.automator, a.param, &head, 48000.0, 3.0, { 16 });

        // Both start at the opposite end, so the first point replaces them.
        auto low = 1.0f, high = 0.0f;
        int atTop = 0, atBottom = 0;

        for (const auto& p : trace)
        {
            low = std::min (low, p.normalised);
            high = std::max (high, p.normalised);
            // Exact comparison is meant here: clipping yields the limit itself. A full swing that
            // merely touches the limit at its peak adds few such points, which the tolerance of
            // 0.01 absorbs.
            atTop += p.normalised == 1.0f ? 1 : 0;
            atBottom += p.normalised == 0.0f ? 1 : 0;
        }

        const auto what = "depth " + juce::String (c.depth) + " %, base " + juce::String (c.base);
        EXPECT_NEAR (low, c.low, 1.0e-3f) << what;
        EXPECT_NEAR (high, c.high, 1.0e-3f) << what;
        EXPECT_NEAR ((double) atTop / (double) trace.size(), c.shareAtTop, 0.01) << what;
        EXPECT_NEAR ((double) atBottom / (double) trace.size(), c.shareAtBottom, 0.01) << what;
    }
}

TEST_F (ParameterAutomatorTest, AtZeroDepthEveryKindOfRangeStaysAtItsValue)
{
    const SharedSampleRate rate (44100.0);

    struct Case { const char* what; std::function<void (MidiParam&)> setUp; float value; };
    const Case cases[] = {
        { "linear", [] (MidiParam& p) { p.setRange (0.0f, 10.0f); }, 7.3f },
        { "skewed", [] (MidiParam& p) { p.setRange (0.0f, 100.0f); p.setSkew (0.5f); }, 25.0f },
        { "symmetrically skewed", [] (MidiParam& p) { p.setRange (-1.0f, 1.0f); p.setSkew (0.5f); p.getFullRange().symmetricSkew = true; }, 0.3f },
        // The detector equaliser's cutoff: the mel mapping, whose functions JUCE's skew does not reach.
        { "mapped by functions of its own", [] (MidiParam& p)
          {
              p.getValueObject()->setModeRange (0, melFrequencyRange);
              p.setFullRange (20.0f, 20000.0f);
              p.setUnits ("Hz");
              p.setSkewForCentre (6000.0f);
          }, 8000.1f },
        { "whole numbers, skewed", [] (MidiParam& p) { p.setRange (4.0f, 128.0f); p.setSkew (0.5f); p.getValueObject()->isInteger = true; }, 5.0f },
        { "narrowed to part of its range", [] (MidiParam& p) { p.setRange (0.0f, 100.0f); p.getValueObject()->setCurrentRange (20.0f, 30.0f); }, 25.0f },
        { "in measures, quantised", [] (MidiParam& p) { p.setModeRange (1, { 1.0f / 64.0f, 4.0f }); p.setQIndex (5); }, 0.5f },
    };

    for (const auto& c : cases)
    {
        MidiParam p ("Target", { 0.0f, 1.0f });
        c.setUp (p);
        p.setUnnormalisedValue (c.value);
        // Read back rather than taken from the table, since storing the value may already round
        // it. The comparison after the run then measures what the automator did and not the
        // parameter's own conversion.
        const auto before = p.getUnnormalisedValue();
        // The tolerance grows with the value but has a floor: about 0.8 for 8000.1, and 0.001 for
        // 0.3.
        ASSERT_NEAR (before, c.value, std::max (1.0e-3f, std::abs (c.value) * 1.0e-4f)) << c.what;

        auto* automator = p.getOrCreateAutomator();
        automator->rangeValue->setValue (0.0f);
        automator->setRunning (true);

        auto head = transport (120.0);
        // Half a second of blocks, so that an error added block after block has time to show.
        run (*automator, p, &head, 44100.0, 0.5);

        EXPECT_NEAR (p.getUnnormalisedValue(), before, std::abs (before) * 1.0e-4f) << c.what;

        // The relative tolerance above would accept 5.0004 for 5; a whole number has to come back
        // exactly.
        if (p.getValueObject()->isInteger)
            EXPECT_EQ (p.getUnnormalisedValue(), c.value) << c.what;
    }
}

TEST_F (ParameterAutomatorTest, ASkewedTargetTakesTheSwingThroughItsSkew)
{
    const SharedSampleRate rate (48000.0);

    // Two automators in step, one moving a linear target and one a target of skew 0.5: the
    // skewed one's proportion of its range is the square of the linear one's.
    Automated linear, skewed ({ 0.0f, 1.0f, 0.0f, 0.5f });
    // One head serves both automators, so the two see the same transport.
    auto head = transport (120.0);

    for (auto* a : { &linear, &skewed })
        a->setRateInHertz (2.0f);

    for (int block = 0; block < 400; ++block)
    {
        // Equal block lengths in the same order keep the two phases together; a block given to
        // just one of them would break the comparison from there on. The 400 blocks cover about
        // 0.8 s, so more than one and a half cycles at 2 Hz.
        linear.automator->process (97, &head);
        skewed.automator->process (97, &head);

        // At the base, a proportion of 0.5, the linear target reads 0.5 and the skewed one 0.25.
        const auto v = linear.param.getUnnormalisedValue();
        ASSERT_NEAR (skewed.param.getUnnormalisedValue(), v * v, 1.0e-5f) << "block " << block;
    }
}

TEST_F (ParameterAutomatorTest, SkewBendsTheWaveAndPhaseShiftsIt)
{
    const SharedSampleRate rate (48000.0);
    auto head = transport (120.0);

    // Share of the cycle the target spends above its base value. The skew warps the phase by
    // skew x cos (phase): the peaks stay where they are, the crossings of the base move.
    auto shareAbove = [&] (float skewPercent)
    {
        Automated a;
        a.setRateInHertz (1.0f);
        a.automator->skewValue->setValue (skewPercent);
        // A new automator for each call starts its cycle afresh, and 4 s at 1 Hz are whole cycles,
        // so the share is not distorted by an unfinished one.
        const auto trace = run (*a.automator, a.param, &head, 48000.0, 4.0, { 32 });

        int above = 0;

        for (const auto& p : trace)
            above += p.normalised > 0.5f ? 1 : 0;

        return (double) above / (double) trace.size();
    };

    // Above the base from x0 to x1, where x + 0.5 cos x passes 0 and pi: -0.4502 and 3.5918.
    const auto expected = (3.5918 + 0.4502) / twoPi;
    // The crossings above lie 4.042 apart, so the expected share at 50 % is about 0.643, and at
    // -50 % about 0.357.
    EXPECT_NEAR (shareAbove (0.0f), 0.5, 0.005);
    EXPECT_NEAR (shareAbove (50.0f), expected, 0.005);
    EXPECT_NEAR (shareAbove (-50.0f), 1.0 - expected, 0.005) << "the opposite skew mirrors it";

    // A phase of 90 degrees puts the same movement a quarter cycle ahead.
    Automated plain, shifted;

    for (auto* a : { &plain, &shifted })
        a->setRateInHertz (1.0f);

    shifted.automator->phaseValue->setValue (90.0f);

    // Blocks of 8 samples are a sixth of a millisecond apart, far finer than the 2 ms allowed for
    // the lead.
    const auto first = risingCrossings (run (*plain.automator, plain.param, &head, 48000.0, 3.5, { 8 }), 0.5f);
    const auto second = risingCrossings (run (*shifted.automator, shifted.param, &head, 48000.0, 3.5, { 8 }), 0.5f);
    ASSERT_GE (first.size(), 3u);
    ASSERT_GE (second.size(), 3u);

    // After the 50 ms glide: compare crossings of the same cycle.
    auto lead = first.back() - second.back();
    // At 1 Hz a second is a cycle, so dropping the whole part leaves the lead as a fraction of a
    // cycle. If the last rises belong to different cycles and the difference is -0.75, subtracting
    // its floor of -1 still gives 0.25.
    lead -= std::floor (lead);
    EXPECT_NEAR (lead, 0.25, 0.002);
}

TEST_F (ParameterAutomatorTest, AWholeNumberTargetOnlyEverTakesWholeNumbers)
{
    const SharedSampleRate rate (44100.0);

    for (const auto& range : { Range { 0.0f, 8.0f }, Range { -24.0f, 24.0f }, Range { 4.0f, 128.0f, 0.0f, 0.5f } })
    {
        MidiParam p ("Steps", { 0.0f, 1.0f });
        // The parameter is made with a plain 0..1 range and reshaped here, before the automator
        // exists; the whole-number flag goes on the value object, not on the range.
        p.setRange (range.start, range.end);
        p.setSkew (range.skew);
        p.getValueObject()->isInteger = true;
        p.setValueInternal (0.5f, false, 0.0);

        auto* automator = p.getOrCreateAutomator();
        automator->rangeValue->setValue (100.0f);
        automator->freqValue->setQIndex (0);
        automator->freqValue->setValue (1.0f);
        automator->setRunning (true);

        auto head = transport (120.0);
        std::set<float> seen;

        // 2000 blocks of 37 samples last about 1.68 s, more than one cycle at 1 Hz, so both ends
        // are reached. A block is under a millisecond, in which even the 4..128 range moves by
        // less than one whole number, so none is jumped over.
        for (int block = 0; block < 2000; ++block)
        {
            automator->process (37, &head);
            const auto v = p.getUnnormalisedValue();
            ASSERT_EQ (v, std::round (v)) << "block " << block;
            seen.insert (v);
        }

        EXPECT_EQ (*seen.begin(), range.start);
        EXPECT_EQ (*seen.rbegin(), range.end);
        // Both ends count, hence the 1: -24 to 24 are 49 values. As the values were checked to be
        // whole, a matching count means that none between the ends is missing.
        EXPECT_EQ ((int) seen.size(), (int) (range.end - range.start) + 1) << "every step on the way";
    }
}

//==============================================================================
TEST_F (ParameterAutomatorTest, ReadsBackEverySettingItWrote)
{
    const SharedSampleRate rate (48000.0);

    struct Case { bool inMeasures; float rate; };

    for (const auto& c : { Case { false, 2.5f }, Case { true, 0.25f } })
    {
        Automated source;
        auto* a = source.automator;
        // These settings differ from what an empty state gives (base 0.5, depth 50, no skew, no
        // phase, a sine, one measure), so one that gets lost on the way shows up.
        a->setBaseValue (0.3f);
        a->rangeValue->setValue (30.0f);
        a->skewValue->setValue (40.0f);
        a->phaseValue->setValue (-90.0f);
        a->oscillator.setWaveType (BlepOscillator::triangleWaveType);

        if (c.inMeasures)
            source.setRateInMeasures (c.rate);
        else
            source.setRateInHertz (c.rate);

        juce::ValueTree tree ("Automator");
        a->writeState (tree);

        // Saved and restored again and again (each session saves what it restored): nothing
        // drifts, the skew least of all.
        for (int generation = 0; generation < 3; ++generation)
        {
            MidiParam p ("Target", { 0.0f, 1.0f });
            auto* restored = p.getOrCreateAutomator();
            restored->readState (tree);

            EXPECT_TRUE (restored->isRunning());
            EXPECT_FLOAT_EQ (restored->getBaseValue(), 0.3f);
            EXPECT_FLOAT_EQ (restored->rangeValue->getValue(), 30.0f);
            EXPECT_FLOAT_EQ (restored->skewValue->getValue(), 40.0f) << "generation " << generation;
            // The control holds percent and the oscillator a fraction, 40 and 0.4. Both are
            // checked because a restored control that did not reach the oscillator would look
            // right and sound unchanged.
            EXPECT_FLOAT_EQ (restored->oscillator.getSkew(), 0.4f);
            EXPECT_FLOAT_EQ (restored->phaseValue->getValue(), -90.0f);
            EXPECT_EQ (restored->isRateInMeasures(), c.inMeasures);
            EXPECT_FLOAT_EQ (restored->freqValue->getValue(), c.rate);
            EXPECT_EQ (restored->oscillator.getWaveType(), (int) BlepOscillator::triangleWaveType);

            // A fresh tree holds just what this generation wrote. Writing into the old one would
            // let a setting that writeState forgot survive from the generation before.
            tree = juce::ValueTree ("Automator");
            restored->writeState (tree);
        }

        // And it moves as the original did.
        MidiParam p ("Target", { 0.0f, 1.0f });
        auto* restored = p.getOrCreateAutomator();
        restored->readState (tree);
        restored->oscillator.setWaveType (BlepOscillator::sineWaveType);
        a->oscillator.setWaveType (BlepOscillator::sineWaveType);

        auto head = transport (120.0);
        const auto hz = c.inMeasures ? measuresToHertz (c.rate, 120.0, 4.0) : (double) c.rate;
        // The crossings are counted at 0.3, the restored base: at depth 30 the target moves
        // between 0.15 and 0.45 and would not reach 0.5.
        EXPECT_NEAR (measuredHertz (run (*restored, p, &head, 48000.0, 3.2 / hz), 0.3f), hz, hz * 0.005);
    }
}

TEST_F (ParameterAutomatorTest, ReadsOlderAndDamagedStatesIntoUsableSettings)
{
    struct Expected { bool running; float base, depth; bool inMeasures; float rate, skew, phase; };

    struct Case { const char* what; juce::NamedValueSet properties; Expected expected; };
    // The first row shows the defaults that stand in for a missing key. The others separate two
    // kinds of bad input: a number out of range goes to the nearest limit, so a phase of -1.0e9
    // becomes -180 and -5 Hz becomes 0.1, while something that is no finite number, such as "nan"
    // or "inf", gives the default.
    const Case cases[] = {
        { "nothing at all", {}, { false, 0.5f, 50.0f, true, 1.0f, 0.0f, 0.0f } },
        // Before the skew had a key of its own the oscillator's (percent / 100) was all there was.
        { "an older state", { { "enabled", true }, { "baseValue", 0.2 }, { "phase", 45.0 }, { "skew", 0.4 } },
          { true, 0.2f, 50.0f, true, 1.0f, 40.0f, 45.0f } },
        { "the automator's own skew wins", { { "automatorSkew", -30.0 }, { "skew", 0.9 } },
          { false, 0.5f, 50.0f, true, 1.0f, -30.0f, 0.0f } },
        { "values beyond their ranges", { { "enabled", 1 }, { "baseValue", 7.0 }, { "automatorDepth", 1.0e300 },
                                          { "automatorRate", -5.0 }, { "automatorRateUnits", "Hz" },
                                          { "automatorSkew", 1000.0 }, { "phase", -1.0e9 } },
          { true, 1.0f, 100.0f, false, 0.1f, 100.0f, -180.0f } },
        { "nonsense", { { "enabled", "perhaps" }, { "baseValue", "nan" }, { "automatorDepth", "lots" },
                        { "automatorRate", notANumber }, { "automatorRateUnits", "furlongs" },
                        { "automatorSkew", juce::var() }, { "phase", "inf" } },
          { false, 0.5f, 50.0f, true, 1.0f, 0.0f, 0.0f } },
        { "a rate in measures kept in its range", { { "automatorRate", 100.0 }, { "automatorRateUnits", "meas" } },
          { false, 0.5f, 50.0f, true, 4.0f, 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree ("Automator");

        // Copies just the keys the row names, so a key left out of a row is really absent from the
        // tree.
        for (const auto& property : c.properties)
            tree.setProperty (property.name, property.value, nullptr);

        MidiParam p ("Target", { 0.0f, 1.0f });
        auto* a = p.getOrCreateAutomator();

        // Settings of a session before: all of them are replaced.
        a->setRunning (true);
        // None of these equals a default, so a setting that readState leaves alone is noticed even
        // in the row with an empty tree.
        a->setBaseValue (0.9f);
        a->rangeValue->setValue (10.0f);
        a->skewValue->setValue (-70.0f);
        a->phaseValue->setValue (120.0f);

        a->readState (tree);

        const auto& e = c.expected;
        EXPECT_EQ (a->isRunning(), e.running) << c.what;
        EXPECT_FLOAT_EQ (a->getBaseValue(), e.base) << c.what;
        EXPECT_FLOAT_EQ (a->rangeValue->getValue(), e.depth) << c.what;
        EXPECT_EQ (a->isRateInMeasures(), e.inMeasures) << c.what;
        EXPECT_FLOAT_EQ (a->freqValue->getValue(), e.rate) << c.what;
        EXPECT_FLOAT_EQ (a->skewValue->getValue(), e.skew) << c.what;
        EXPECT_FLOAT_EQ (a->oscillator.getSkew(), e.skew / 100.0f) << c.what;
        EXPECT_FLOAT_EQ (a->phaseValue->getValue(), e.phase) << c.what;
        // No row carries a wave type, so the sine is what a state without one gives.
        EXPECT_EQ (a->oscillator.getWaveType(), (int) BlepOscillator::sineWaveType) << c.what;
    }
}

TEST_F (ParameterAutomatorTest, PitchOffsetsInItsStateDoNotChangeItsRate)
{
    const SharedSampleRate rate (48000.0);

    // There is no rate among these keys, so the default of one measure applies, which lasts 2 s at
    // 120 bpm in 4/4. An offset that reached the oscillator would move the measured rate away from
    // 0.5 Hz.
    juce::ValueTree tree ("Automator");
    tree.setProperty ("enabled", true, nullptr)
        .setProperty ("automatorDepth", 100.0, nullptr)
        .setProperty ("masterPitchOffset", 4.0, nullptr)
        .setProperty ("toneOffset", 12.0, nullptr);

    MidiParam p ("Target", { 0.0f, 1.0f });
    auto* a = p.getOrCreateAutomator();
    a->readState (tree);

    auto head = transport (120.0);
    EXPECT_NEAR (measuredHertz (run (*a, p, &head, 48000.0, 6.5), 0.5f), 0.5, 0.0025) << "one measure at 120 bpm";
}

TEST_F (ParameterAutomatorTest, TheParameterStateKeepsARunningAutomatorWhole)
{
    const SharedSampleRate rate (48000.0);

    MidiParam source ("Target", { 0.0f, 10.0f });
    auto* a = source.getOrCreateAutomator();
    // Switched on before the value is set, so that 0.4 goes to the base value of a running
    // automator.
    a->setRunning (true);
    source.setValueInternal (0.4f, false, 0.0);   // the base value, while it runs
    a->rangeValue->setValue (60.0f);
    a->freqValue->setQIndex (0);
    a->freqValue->setValue (4.0f);
    a->skewValue->setValue (-25.0f);

    juce::ValueTree parent ("state");
    source.writeFullState (parent);

    MidiParam restored ("Target", { 0.0f, 10.0f });
    restored.readFullState (parent);

    ASSERT_TRUE (restored.isAutomatorRunning());
    auto* b = restored.getAutomator();
    // This is the normalised value; in the range 0..10 it stands for 4.0.
    EXPECT_FLOAT_EQ (restored.getValue(), 0.4f) << "the host sees the base value";
    EXPECT_FLOAT_EQ (b->rangeValue->getValue(), 60.0f);
    EXPECT_FALSE (b->isRateInMeasures());
    EXPECT_FLOAT_EQ (b->freqValue->getValue(), 4.0f);
    EXPECT_FLOAT_EQ (b->skewValue->getValue(), -25.0f);

    // The stored skew has been checked by now, and without it the movement measured below is a
    // plain sine.
    b->skewValue->setValue (0.0f);
    auto head = transport (120.0);
    const auto trace = run (*b, restored, &head, 48000.0, 1.0, { 24 });
    EXPECT_NEAR (measuredHertz (trace, 0.4f), 4.0, 0.02);

    auto low = 1.0f, high = 0.0f;

    for (const auto& point : trace)
    {
        low = std::min (low, point.normalised);
        high = std::max (high, point.normalised);
    }

    // Depth 60 swings by 0.3 to either side of the base 0.4.
    EXPECT_NEAR (low, 0.1f, 1.0e-3f);
    EXPECT_NEAR (high, 0.7f, 1.0e-3f);
}

//==============================================================================
TEST_F (ParameterAutomatorTest, ProcessAllocatesNothing)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are counted in sanitizer builds only";

    const SharedSampleRate rate (48000.0);

    // A target the host knows, with a control listening, as in a session.
    tw::test::ParameterHost host;
    auto* p = host.add (new MidiParam ("Target", { 0.0f, 1.0f }));
    tw::test::ChangeCounter control;
    p->addChangeListener (&control);

    // Creating and starting the automator happens before counting begins, so that their
    // allocations are not charged to process.
    auto* a = p->getOrCreateAutomator();
    a->rangeValue->setValue (100.0f);
    a->setRunning (true);
    auto head = transport (120.0);

    const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        const int sizes[] = { 0, 1, 64, 511, 4096 };

        for (int block = 0; block < 2000; ++block)
        {
            // The tempo changes every 100 blocks, from 60 up to 250 bpm, so the blocks that follow
            // a change are counted as well.
            if (block % 100 == 0)
                head.info.setBpm (60.0 + block / 10.0);

            a->process (sizes[block % 5], &head);
        }
    });

    EXPECT_EQ (allocations, 0);
    // The listener is told through the message loop, so the call may arrive after the counted
    // section and has to be pumped for.
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return control.calls > 0; })) << "the control hears of the movement";
    // The counter is declared after the host and is destroyed before it, so without this line the
    // parameter would keep a pointer to a listener that is gone.
    p->removeChangeListener (&control);
}

TEST_F (ParameterAutomatorTest, EditsOnTheMessageThreadWhileTheAudioThreadMovesTheTarget)
{
    const SharedSampleRate rate (48000.0);

    Automated a;
    auto head = transport (120.0);
    std::atomic<bool> stop { false };
    // The audio thread counts its misses here and the check follows after the join.
    std::atomic<int> outside { 0 };

    std::thread audio ([&]
    {
        while (! stop.load())
        {
            a.automator->process (64, &head);
            const auto v = a.param.getUnnormalisedValue();
            // With a target range of 0..1, a value that is not finite or lies outside that range
            // counts as a miss.
            outside += (std::isfinite (v) && v >= 0.0f && v <= 1.0f) ? 0 : 1;
        }
    });

    for (int round = 0; round < 300; ++round)
    {
        // The remainders stay within the limits of each setting: depth 0 to 100, base 0 to 1, skew
        // -100 to 100, phase -180 to 180. Their different periods keep producing new combinations
        // over the 300 rounds.
        a.automator->rangeValue->setValue ((float) (round % 101));
        a.automator->setBaseValue ((float) (round % 11) / 10.0f);
        a.automator->skewValue->setValue ((float) (round % 201 - 100));
        a.automator->phaseValue->setValue ((float) (round % 361 - 180));
        a.automator->oscillator.setWaveType (round % 6);

        // Of seven rounds one switches to hertz and one to measures, so the unit changes back and
        // forth under the running audio thread.
        if (round % 7 == 0)
            a.setRateInHertz (1.0f + (float) (round % 9));
        else if (round % 7 == 3)
            a.setRateInMeasures (0.25f);

        a.automator->setRunning (round % 13 != 0);
        // Handles messages the edits have queued before the next round, as the message loop would
        // between two user actions.
        tw::test::pumpFor (0);
    }

    stop = true;
    audio.join();
    EXPECT_EQ (outside.load(), 0);
}

//==============================================================================
TEST_F (ParameterAutomatorTest, TheProcessCountsTheRunningOnesSoBlocksCanSkipTheWalk)
{
    // The base processor looks for automators to step only while this count is above 0: one
    // started and not counted would never move its target.
    const auto before = ParameterAutomator::getNumRunning();

    {
        // The constructor of Automated starts its automator, which is why two objects add 2.
        Automated first, second;
        EXPECT_EQ (ParameterAutomator::getNumRunning(), before + 2);

        first.automator->setRunning (true);     // already running: still counted once
        second.automator->setRunning (false);
        // Stopping twice must take off 1, not 2: the count follows changes of state, not calls.
        second.automator->setRunning (false);
        EXPECT_EQ (ParameterAutomator::getNumRunning(), before + 1);

        second.automator->setRunning (true);
        EXPECT_EQ (ParameterAutomator::getNumRunning(), before + 2);
    }

    // Both went with their parameters while running.
    EXPECT_EQ (ParameterAutomator::getNumRunning(), before);
}
