#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>
#include "support/CompressorTestHarness.h"
#include "support/AllocationCounter.h"
#include "support/SignalMeasure.h"

using tw::test::CompressorTest;

namespace
{
    /** The gain change (dB, positive = reduction) the processor applies to a steady level, read
        from the last sample of a settled run. */
    float settledChangeDb (CompressorProcessor& p, float levelDb, int numChannels = 2)
    {
        const auto level = CompressorTest::dbToGain (levelDb);
        auto buffer = CompressorTest::makeConstant (numChannels, CompressorTest::settleSamples + 4800, level);
        CompressorTest::run (p, buffer);
        return -CompressorTest::gainToDb (buffer.getSample (0, buffer.getNumSamples() - 1) / level);
    }

    struct CurvePoint
    {
        float x, y;
    };

    /** The points of the curve's last sub-path (the first two only pin the bounds). */
    std::vector<CurvePoint> curvePoints (const juce::Path& path)
    {
        std::vector<CurvePoint> points;
        juce::Path::Iterator it (path);

        while (it.next())
        {
            if (it.elementType == juce::Path::Iterator::startNewSubPath)
                points.clear();

            if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
                points.push_back ({ it.x1, it.y1 });
        }

        return points;
    }

    /** Drains every ready value of the FIFO. */
    std::vector<float> drain (FloatFifo& fifo)
    {
        std::vector<float> values (1000);
        const auto ready = fifo.getNumReady();
        fifo.read (values.data(), ready);
        values.resize ((size_t) ready);
        return values;
    }
}

//==============================================================================
// The static curve as the audio hears it: a steady level through process, measured at the
// output. Threshold -15 dB and ratio 0.5 throughout, tolerance 0.02 dB.
struct StaticCase
{
    int mode;
    float knee, levelDb, changeDb;
    const char* what;
};

class CompressorStaticCurve : public CompressorTest,
                              public testing::WithParamInterface<StaticCase> {};

TEST_P (CompressorStaticCurve, SettledGainChangeIsTheCurvesValue)
{
    const auto c = GetParam();
    CompressorProcessor p;
    prepare (p);
    setHardKnee (p);
    set (p, CompressorProcessor::kneeIndex, c.knee);
    p.setCompressorMode (c.mode);

    SCOPED_TRACE (c.what);
    EXPECT_NEAR (settledChangeDb (p, c.levelDb), c.changeDb, 0.02f);
}

INSTANTIATE_TEST_SUITE_P (FourModesAndTheKnee, CompressorStaticCurve, testing::Values (
    StaticCase { 0, 0.0f, -5.0f, 5.0f, "downward compression above the threshold" },
    StaticCase { 0, 0.0f, -25.0f, 0.0f, "downward compression below the threshold" },
    StaticCase { 1, 0.0f, -35.0f, -10.0f, "upward compression below the threshold" },
    StaticCase { 1, 0.0f, -70.0f, -24.0f, "upward compression boosts by 24 dB at most (27.5 asked)" },
    StaticCase { 2, 0.0f, -35.0f, 10.0f, "downward expansion below the threshold" },
    StaticCase { 3, 0.0f, -5.0f, -5.0f, "upward expansion above the threshold" },
    StaticCase { 0, 0.5f, -15.0f, 1.5f, "the knee's midpoint (W 12 dB)" },
    StaticCase { 0, 0.5f, -3.0f, 6.0f, "the knee's upper edge meets the straight line" },
    StaticCase { 0, 0.5f, -27.0f, 0.0f, "the knee's lower edge meets the flat side" }));

TEST_F (CompressorTest, FeedbackHearsTheCompressedSignalAndReducesLess)
{
    CompressorProcessor p;
    prepare (p);
    setHardKnee (p);
    set (p, CompressorProcessor::feedbackModeIndex, 1.0f);

    // Hearing L - G instead of L, the reduction settles where G = R (L - G - T): 5 / 1.5 dB.
    EXPECT_NEAR (settledChangeDb (p, -5.0f), 5.0f / 1.5f, 0.02f);

    set (p, CompressorProcessor::feedbackModeIndex, 0.0f);
    EXPECT_NEAR (settledChangeDb (p, -5.0f), 5.0f, 0.02f);
}

//==============================================================================
// A level step (-40 <-> -20 dB) through process with the peak detector on a window of 1 (the
// measured level is the input itself): the envelope, read back from the output gain, covers
// 1 - 1/e of the step after the attack time where the gain falls (a rising level in modes 0
// and 1, a falling one in modes 2 and 3) and after the release time where it recovers.
TEST_F (CompressorTest, AttackAndReleaseTimeConstantsFromALevelStep)
{
    constexpr float attackMs = 10.0f, releaseMs = 50.0f, ratio = 0.5f;
    constexpr float low = 0.01f, high = 0.1f;
    constexpr int stepAt = settleSamples + 4800, length = stepAt + 9600;

    // Each mode's threshold puts both levels on its sloped side.
    struct Case { int mode; float thresholdDb; };

    for (const auto& [mode, thresholdDb] : { Case { 0, -45.0f }, Case { 1, -5.0f }, Case { 2, -5.0f }, Case { 3, -45.0f } })
    for (const bool rising : { true, false })
    {
        const auto gainFallsAsLevelRises = mode < 2;
        SCOPED_TRACE (testing::Message() << "mode " << mode << (rising ? ", rising" : ", falling"));
        CompressorProcessor p;
        prepare (p);
        setHardKnee (p);
        p.setCompressorMode (mode);
        set (p, CompressorProcessor::usePeakIndex, 1.0f);
        set (p, CompressorProcessor::windowIndex, 1.0f);
        set (p, CompressorProcessor::thresholdIndex, thresholdDb);
        set (p, CompressorProcessor::attackIndex, attackMs);
        set (p, CompressorProcessor::releaseIndex, releaseMs);
        set (p, CompressorProcessor::filterEnableIndex, 0.0f);   // the detector's own timing, no filter delay

        const auto from = rising ? low : high, to = rising ? high : low;
        auto signal = makeSignal (2, length, [&] (int, int i) { return i < stepAt ? from : to; });
        const auto input = signal;
        run (p, signal);

        // On the sloped side the change is R (envDb - T) in modes 0 and 1 and R (T - envDb)
        // in modes 2 and 3, which gives the envelope back.
        const auto envelopeAt = [&] (int i)
        {
            const auto changeDb = -gainToDb (signal.getSample (0, i) / input.getSample (0, i));
            return dbToGain (thresholdDb + (gainFallsAsLevelRises ? changeDb : -changeDb) / ratio);
        };

        ASSERT_NEAR (envelopeAt (stepAt - 1), from, from * 1.0e-3f);

        int crossing = stepAt;

        while (crossing < length && std::abs (envelopeAt (crossing) - from) < (1.0f - std::exp (-1.0f)) * std::abs (to - from))
            ++crossing;

        const auto measuredMs = (crossing - stepAt + 1) * 1000.0 / sampleRate;
        const auto expectedMs = rising == gainFallsAsLevelRises ? attackMs : releaseMs;
        EXPECT_NEAR (measuredMs, expectedMs, tw::test::timeConstantToleranceMs (expectedMs, sampleRate));
    }
}

//==============================================================================
// Non-finite input in any mode: the block comes out silent, and the next one (4096 samples,
// processed in chunks) is finite everywhere and ends at the settled gain again.
struct RecoveryCase
{
    int mode;
    float levelDb;
    float badValue;
};

class CompressorRecovery : public CompressorTest,
                           public testing::WithParamInterface<RecoveryCase> {};

TEST_P (CompressorRecovery, BrokenBlockIsSilentAndTheNextOneSettles)
{
    const auto c = GetParam();
    CompressorProcessor p;
    prepare (p);
    setHardKnee (p);
    p.setCompressorMode (c.mode);

    const auto level = dbToGain (c.levelDb);
    const auto settled = settledChangeDb (p, c.levelDb);

    auto broken = makeConstant (2, blockSize, level);
    broken.setSample (0, 100, c.badValue);
    run (p, broken);
    EXPECT_EQ (broken.getMagnitude (0, blockSize), 0.0f);

    auto next = makeConstant (2, 4096, level);
    run (p, next, 4096);

    EXPECT_TRUE (tw::test::allFinite (next));
    EXPECT_LE (next.getMagnitude (0, 4096), level * dbToGain (GainComputer::maxBoostDb) * 1.001f);
    EXPECT_NEAR (-gainToDb (next.getSample (0, 4095) / level), settled, 0.05f);
    EXPECT_NEAR (-gainToDb (next.getSample (1, 4095) / level), settled, 0.05f);
}

INSTANTIATE_TEST_SUITE_P (EveryMode, CompressorRecovery, testing::Values (
    RecoveryCase { 0, -5.0f, std::numeric_limits<float>::quiet_NaN() },
    RecoveryCase { 1, -35.0f, std::numeric_limits<float>::quiet_NaN() },
    RecoveryCase { 2, -35.0f, std::numeric_limits<float>::infinity() },
    RecoveryCase { 3, -5.0f, -std::numeric_limits<float>::infinity() }));

//==============================================================================
// History: one value per display tick and channel while the transport plays, in dB with the
// clamps: levels above 20 read as 20, nothing below -100 dB.
struct HistoryCase
{
    int mode;
    float thresholdDb, ratio, input;
    float levelDb, gainDb, outputDb;
    const char* what;
};

class CompressorHistory : public CompressorTest,
                          public testing::WithParamInterface<HistoryCase> {};

TEST_P (CompressorHistory, TicksWriteLevelGainAndOutputInDecibels)
{
    const auto c = GetParam();
    CompressorProcessor p;
    prepare (p);
    setHardKnee (p);
    p.setCompressorMode (c.mode);
    set (p, CompressorProcessor::thresholdIndex, c.thresholdDb);
    set (p, CompressorProcessor::ratioIndex, c.ratio);

    // Settled while stopped: nothing is written but the opening values.
    setPlaying (p, false);
    auto warmUp = makeConstant (2, 4800, c.input);
    run (p, warmUp);

    for (auto* fifos : { &p.inputLevelFifos, &p.gainFifos, &p.outputLevelFifos })
        for (auto& fifo : *fifos)
            ASSERT_EQ (drain (fifo).size(), (size_t) CompressorProcessor::historyPrefill);

    // 2400 samples in blocks of 100 at 200 values a second: a tick every 240 samples, ten in all.
    setPlaying (p, true);
    auto signal = makeConstant (2, 2400, c.input);
    run (p, signal, 100);

    SCOPED_TRACE (c.what);

    for (size_t channel = 0; channel < 2; ++channel)
    {
        for (const auto& [fifo, expected] : { std::pair { &p.inputLevelFifos[channel], c.levelDb },
                                              std::pair { &p.gainFifos[channel], c.gainDb },
                                              std::pair { &p.outputLevelFifos[channel], c.outputDb } })
        {
            const auto values = drain (*fifo);
            ASSERT_EQ (values.size(), 10u);

            for (auto value : values)
                EXPECT_NEAR (value, expected, 0.01f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (ValuesAndClamps, CompressorHistory, testing::Values (
    HistoryCase { 0, -15.0f, 0.5f, 0.5623413f, -5.0f, -5.0f, -10.0f, "5 dB of reduction at -5 dB" },
    HistoryCase { 0, -15.0f, 0.0f, 25.0f, 26.0206f, 0.0f, 26.0206f, "a level of 25 reads as 20" },
    HistoryCase { 0, -15.0f, 0.5f, 0.0f, -100.0f, 0.0f, -100.0f, "silence reads -100 dB" },
    HistoryCase { 2, 0.0f, 1.0f, 0.0f, -100.0f, -100.0f, -100.0f, "a gain of 0 reads -100 dB" }));

TEST_F (CompressorTest, HistoryTicksFollowTheDisplayRateAndSurviveUnusableRates)
{
    struct Case { float rate; size_t values; };

    for (const auto& c : { Case { 200.0f, 10 }, Case { 2000.0f, 100 }, Case { 100.0f, 5 },
                           Case { 0.0f, 10 }, Case { -5.0f, 10 },
                           Case { std::numeric_limits<float>::quiet_NaN(), 10 },
                           Case { 1.0e9f, 999 } })   // a tick every sample fills the queue
    {
        SCOPED_TRACE (c.rate);
        CompressorProcessor p;
        prepare (p);
        setPlaying (p, true);
        drain (p.gainFifos[0]);

        p.displayRate = c.rate;
        auto signal = makeConstant (2, 2400, 0.1f);
        run (p, signal, 64);

        EXPECT_EQ (drain (p.gainFifos[0]).size(), c.values);
    }
}

TEST_F (CompressorTest, HistoryTicksFollowEachNewSampleRateAndDisplayRateOfOneProcessor)
{
    // One processor through a row of rates: each row's stretch is a whole number of its
    // intervals, so every row starts at a tick's phase, and an interval kept from the row
    // before would give another count.
    struct Row { double sampleRate; float displayRate; int samples; size_t values; };

    CompressorProcessor p;
    p.setPlayHead (&host);

    for (const auto& row : { Row { 48000.0, 200.0f, 2400, 10 },     // 240 samples a tick
                             Row { 96000.0, 200.0f, 4800, 10 },     // 480
                             Row { 96000.0, 400.0f, 2400, 10 },     // 240
                             Row { 22050.0, 100.0f, 2200, 10 },     // 220 (220.5 cut)
                             Row { 22050.0, 0.0f, 1100, 10 },       // the default rate: 110
                             Row { 192000.0, 2000.0f, 960, 10 } })  // 96
    {
        SCOPED_TRACE (juce::String (row.sampleRate) + " Hz, " + juce::String (row.displayRate) + " a second");
        p.prepareToPlay (row.sampleRate, 64);
        setPlaying (p, true);
        p.displayRate = row.displayRate;
        drain (p.gainFifos[0]);
        drain (p.inputLevelFifos[1]);

        auto signal = makeConstant (2, row.samples, 0.1f);
        run (p, signal, 64);

        EXPECT_EQ (drain (p.gainFifos[0]).size(), row.values);
        EXPECT_EQ (drain (p.inputLevelFifos[1]).size(), row.values);
    }
}

//==============================================================================
TEST_F (CompressorTest, ComputeGainReadsTheCurrentSettings)
{
    struct Case { int mode; float knee, levelDb, changeDb; };

    CompressorProcessor p;
    prepare (p);

    for (const auto& c : { Case { 0, 0.0f, -5.0f, 5.0f },
                           Case { 0, 0.5f, -15.0f, 1.5f },
                           Case { 0, 0.5f, -26.95f, 0.0f },     // just outside the knee: the flat side
                           Case { 1, 0.0f, -35.0f, -10.0f },
                           Case { 1, 0.0f, -200.0f, -24.0f },   // silence: the boost limit
                           Case { 2, 0.0f, -35.0f, 10.0f },
                           Case { 3, 0.0f, -5.0f, -5.0f } })
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " knee " << c.knee << " at " << c.levelDb << " dB");
        p.setCompressorMode (c.mode);
        set (p, CompressorProcessor::kneeIndex, c.knee);
        EXPECT_NEAR (p.computeGain (c.levelDb <= -200.0f ? 0.0f : dbToGain (c.levelDb)), c.changeDb, 1.0e-3f);
    }

    // Inside the knee by 0.05 dB the blend already asks for a little.
    p.setCompressorMode (0);
    set (p, CompressorProcessor::kneeIndex, 0.5f);
    EXPECT_GT (p.computeGain (dbToGain (-26.85f)), 0.0f);
}

TEST_F (CompressorTest, CurvePathHasTheTransferCurvesPoints)
{
    CompressorProcessor p;
    prepare (p);
    set (p, CompressorProcessor::ratioIndex, 1.0f);
    set (p, CompressorProcessor::kneeIndex, 0.0f);

    ASSERT_TRUE (p.curveDirty.load());
    p.updateCurvePath();
    EXPECT_FALSE (p.curveDirty.load());

    // The bounds are pinned to 100 x 60 whatever the curve.
    EXPECT_EQ (p.curvePath.getBounds(), juce::Rectangle<float> (0.0f, 0.0f, 100.0f, 60.0f));

    // Ratio 1 holds everything above -15 dB at -15 dB: (0, 60) down to (74, 15.15), then y 15.
    const auto points = curvePoints (p.curvePath);
    ASSERT_EQ (points.size(), 100u);

    for (int x = 0; x < 100; ++x)
    {
        const auto inputDb = (float) x * 0.6060606f - 60.0f;
        EXPECT_FLOAT_EQ (points[(size_t) x].x, (float) x);
        EXPECT_NEAR (points[(size_t) x].y, x <= 74 ? -inputDb : 15.0f, 1.0e-4f) << x;
    }

    // Nothing is rebuilt until something marks the curve again.
    p.setCompressorMode (3);
    p.curveDirty = false;
    p.updateCurvePath();
    EXPECT_EQ (curvePoints (p.curvePath).size(), 100u);
}

TEST_F (CompressorTest, CurvePathStopsWhereTheCurveReachesTheTop)
{
    CompressorProcessor p;
    prepare (p);
    set (p, CompressorProcessor::kneeIndex, 0.0f);

    // Upward expansion, T -15, R 0.5: the output is 1.5 L + 7.5, which reaches 0 dB at L = -5,
    // between x 90 (-5.45 dB) and x 91 (-4.85 dB).
    p.setCompressorMode (3);
    p.updateCurvePath();

    const auto points = curvePoints (p.curvePath);
    ASSERT_EQ (points.size(), 91u);
    EXPECT_NEAR (points.back().y, -(1.5f * (90 * 0.6060606f - 60.0f) + 7.5f), 1.0e-3f);

    // The drawn curve is the one the audio gets: each point is the input less computeGain.
    for (const auto& point : points)
    {
        const auto inputDb = point.x * 0.6060606f - 60.0f;
        EXPECT_NEAR (point.y, -std::max (inputDb - p.computeGain (dbToGain (inputDb)), -60.0f), 1.0e-3f);
    }
}

//==============================================================================
TEST_F (CompressorTest, UnusableWindowLengthsAreClampedWithoutAllocating)
{
    CompressorProcessor p;
    prepare (p);
    auto warmUp = makeConstant (2, 4096, 0.5f);
    run (p, warmUp);

    for (const auto window : { 1.0e6f, 1000.0f, std::numeric_limits<float>::quiet_NaN(), -3.0f, 0.0f, 1.0f })
    {
        SCOPED_TRACE (window);
        p.windowLength = window;
        auto block = makeConstant (2, blockSize, 0.5f);

        {
            tw::test::ScopedAllocationCounter counter;
            run (p, block);
            EXPECT_EQ (counter.getCount(), 0);
        }

        EXPECT_TRUE (tw::test::allFinite (block));
    }
}
