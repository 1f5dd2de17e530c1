/*
 * Checks the output shaper's three stages, first as bare per-sample curves and then as whole
 * blocks. The curve tests compare the static functions with tables, with the earlier clip and with
 * the standard library's tanh. The block tests fill a buffer, run it in place through a shaper and
 * read back samples or the clip loss. Settings stay in a shaper between runs, so the later steps
 * of a test build on the stages and mixes set before them.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <random>
#include "dsp/OutputShaper.h"

namespace
{
    /** The earlier soft clip: x - x^3 / 3 divided by 0.666 below |x| = 0.666, +-1 above. */
    double steppedSoftClip (double x)
    {
        // Just below the threshold this gives (0.666 - 0.0985) / 0.666 = 0.852, and just above it
        // 1.0: that is the step the present curve must not have.
        const auto c = x > 0.666 ? 0.666 : x < -0.666 ? -0.666 : x - x * x * x / 3.0;
        return c / 0.666;
    }

    // A new AudioBuffer does not clear its samples, so each channel is filled before use.
    juce::AudioBuffer<float> makeBlock (int numChannels, int numSamples, float value)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), value, numSamples);

        return buffer;
    }

    void run (OutputShaper& shaper, juce::AudioBuffer<float>& buffer)
    {
        // The block only refers to the buffer's memory, so the shaped samples replace the buffer's
        // own and the caller reads its results there.
        juce::dsp::AudioBlock<float> block (buffer);
        shaper.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    float shapeOne (OutputShaper& shaper, float x)
    {
        // Both channels get the same value, so reading channel 0 is enough. The shaper keeps its
        // settings, which lets a test change one stage and call again.
        auto buffer = makeBlock (2, 1, x);
        run (shaper, buffer);
        return buffer.getSample (0, 0);
    }
}

//==============================================================================
struct CurveCase
{
    float input, expected;
};

class SoftClipValues : public testing::TestWithParam<CurveCase> {};

TEST_P (SoftClipValues, CubicReachesFullScaleWithZeroSlope)
{
    const auto c = GetParam();
    // The tolerance covers the table's rounding to four decimals.
    EXPECT_NEAR (OutputShaper::softClipSample (c.input), c.expected, 1.0e-4f) << c.input;
}

// 1.5 (x - x^3 / 3): 0.5 -> 0.6875, -0.3 -> -0.4365, 0.666 -> 0.8513 and 0.7 -> 0.8785, where
// the earlier curve jumped to 1.0; full scale from |x| = 1 on.
INSTANTIATE_TEST_SUITE_P (Table, SoftClipValues, testing::Values (
    CurveCase { 0.0f, 0.0f },
    CurveCase { 0.5f, 0.6875f },
    CurveCase { -0.3f, -0.4365f },
    CurveCase { 0.666f, 0.8513f },
    CurveCase { 0.7f, 0.8785f },
    CurveCase { 1.0f, 1.0f },
    CurveCase { 2.0f, 1.0f },
    CurveCase { -50.0f, -1.0f }));

TEST (SoftClip, CurveIsContinuousAndStaysWithinPointTwoPercentOfTheEarlierCurve)
{
    // Steps of 1e-4 over -3..3: no jump larger than the steepest slope (1.5 at 0) allows, never
    // falling, and flat at the ceiling.
    float previousX = -3.0f;
    float previous = OutputShaper::softClipSample (previousX);

    for (int i = 1; i <= 60000; ++i)
    {
        // Computed from the index rather than by adding up steps, so rounding errors do not pile
        // up over 60000 points.
        const auto x = -3.0f + (float) i * 1.0e-4f;
        const auto y = OutputShaper::softClipSample (x);
        // The step is taken from the rounded floats themselves, about 1.0e-4, which allows a rise
        // of about 1.5e-4; the extra 2.0e-7 is room for rounding in the two outputs.
        ASSERT_LE (std::abs (y - previous), 1.5f * (x - previousX) + 2.0e-7f) << "jump at " << x;
        ASSERT_GE (y, previous) << x;
        previous = y;
        previousX = x;
    }

    // Close to 1 the curve is about 1 - 1.5 d^2 at a distance d below it, so d = 0.001 loses
    // 1.5e-6 and the slope comes out near 0.0015, under the limit of 0.002.
    const auto slopeBelowCeiling = (OutputShaper::softClipSample (1.0f) - OutputShaper::softClipSample (0.999f)) / 0.001f;
    EXPECT_LT (slopeBelowCeiling, 0.002f);

    // Below the earlier threshold the two curves differ only by 1.5 against 1 / 0.666.
    for (double x = -0.665; x <= 0.665; x += 0.001)
    {
        const auto earlier = steppedSoftClip (x);
        // 1.5 * 0.666 = 0.999, so the curves are 0.1 % apart and the limit leaves twice that. The
        // absolute term keeps the bound above zero around x = 0.
        ASSERT_LE (std::abs (OutputShaper::softClipSample ((float) x) - earlier), 0.002 * std::abs (earlier) + 1.0e-7) << x;
    }
}

TEST (Saturation, CurvesMatchTheirTables)
{
    struct Case { float input, saturated, tanhSaturated; };

    // The stages' own drives: tanh (x) / tanh (1) and tanh (2 x).
    const auto saturationDrive = std::exp2 (OutputShaper::saturationDriveDb / 6.0f);

    for (auto c : { Case { 0.5f, 0.6068f, 0.7616f }, Case { 1.0f, 1.0f, 0.9640f }, Case { -0.25f, -0.3216f, -0.4621f } })
    {
        // The last argument is the divisor that brings an input of 1 to exactly full scale: at
        // 0.5, 0.4621 / 0.7616 = 0.6068.
        EXPECT_NEAR (OutputShaper::saturateSample (c.input, saturationDrive, OutputShaper::tanh (saturationDrive)), c.saturated, 1.0e-4f) << c.input;
        EXPECT_NEAR (OutputShaper::tanhSaturateSample (c.input, OutputShaper::tanhSaturationDrive), c.tanhSaturated, 1.0e-4f) << c.input;
    }
}

TEST (Saturation, ItsTanhFollowsTheLibrarysEverywhere)
{
    double largestError = 0.0;

    for (int i = -400000; i <= 400000; ++i)
    {
        const auto x = (float) i * 5.0e-5f;   // -20 .. 20
        // The reference takes the already rounded float x, so only the error of the function
        // itself is measured, not that of the grid.
        largestError = std::max (largestError, std::abs ((double) OutputShaper::tanh (x) - std::tanh ((double) x)));
    }

    EXPECT_LT (largestError, 3.0e-7);

    // The ends must be exact: silence stays silence, infinities land on the limits instead of
    // turning into NaN, and a NaN stays visible.
    EXPECT_EQ (OutputShaper::tanh (0.0f), 0.0f);
    EXPECT_EQ (OutputShaper::tanh (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (OutputShaper::tanh (-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE (std::isnan (OutputShaper::tanh (std::numeric_limits<float>::quiet_NaN())));
}

//==============================================================================
TEST (OutputShaper, StagesBlendByTheirMixInOrder)
{
    OutputShaper shaper;
    shaper.setEnabled (OutputShaper::softClipStage, true);
    shaper.setMix (OutputShaper::softClipStage, 0.5f);
    // Half dry and half wet: 0.25 + 0.34375 = 0.59375.
    EXPECT_NEAR (shapeOne (shaper, 0.5f), 0.5f * 0.5f + 0.5f * 0.6875f, 1.0e-6f);

    // Soft clip then saturation, each fully wet: the saturation sees the clipped sample.
    shaper.setMix (OutputShaper::softClipStage, 1.0f);
    shaper.setEnabled (OutputShaper::saturationStage, true);
    shaper.setMix (OutputShaper::saturationStage, 1.0f);
    // This gives 0.7831. The opposite order would saturate 0.5 to 0.6068 and clip that to 0.7985,
    // so the check tells the two orders apart.
    EXPECT_NEAR (shapeOne (shaper, 0.5f), std::tanh (0.6875f) / std::tanh (1.0f), 1.0e-6f);

    // All three at a quarter.
    shaper.setMix (OutputShaper::softClipStage, 0.25f);
    shaper.setMix (OutputShaper::saturationStage, 0.25f);
    shaper.setEnabled (OutputShaper::tanhSaturationStage, true);
    shaper.setMix (OutputShaper::tanhSaturationStage, 0.25f);
    // Each line blends one stage with the result of the line before: 0.5 -> 0.5469 -> 0.5737 ->
    // 0.6345.
    double x = 0.5;
    x = 0.75 * x + 0.25 * 1.5 * (x - x * x * x / 3.0);
    x = 0.75 * x + 0.25 * std::tanh (x) / std::tanh (1.0);
    x = 0.75 * x + 0.25 * std::tanh (2.0 * x);
    EXPECT_NEAR (shapeOne (shaper, 0.5f), x, 1.0e-6);
}

TEST (OutputShaper, ChannelsBeyondThePairOnlyTakeTheDryScaling)
{
    OutputShaper shaper;
    shaper.setEnabled (OutputShaper::tanhSaturationStage, true);
    shaper.setMix (OutputShaper::tanhSaturationStage, 0.4f);

    auto buffer = makeBlock (4, 5, 0.5f);
    run (shaper, buffer);

    for (int i = 0; i < 5; ++i)
    {
        // Channel 1 gets dry plus wet, 0.3 + 0.4 * 0.7616 = 0.6046, while channels 2 and 3 keep
        // just the dry 0.3.
        EXPECT_NEAR (buffer.getSample (1, i), 0.6f * 0.5f + 0.4f * std::tanh (1.0f), 1.0e-6f);
        EXPECT_NEAR (buffer.getSample (2, i), 0.6f * 0.5f, 1.0e-7f);
        EXPECT_NEAR (buffer.getSample (3, i), 0.6f * 0.5f, 1.0e-7f);
    }
}

TEST (OutputShaper, StagesThatDoNotRunLeaveTheBlockUntouched)
{
    std::mt19937 random (5);
    // The noise goes beyond full scale, so a stage that ran by mistake would show clearly.
    std::uniform_real_distribution<float> noise (-2.0f, 2.0f);
    juce::AudioBuffer<float> input (2, 256);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 256; ++i)
            input.setSample (channel, i, noise (random));

    struct Case { bool enabled; float mix; };

    // A stage counts as not running when it is disabled at whatever mix, or enabled with a mix of
    // zero, below zero or NaN.
    for (int stage = 0; stage < OutputShaper::numStages; ++stage)
        for (auto c : { Case { false, 1.0f }, Case { false, 0.5f }, Case { true, 0.0f }, Case { true, -1.0f },
                        Case { true, std::numeric_limits<float>::quiet_NaN() } })
        {
            // A new shaper and a fresh copy of the input for each case, so no setting or sample
            // carries over from the last one.
            OutputShaper shaper;
            shaper.setEnabled ((OutputShaper::Stage) stage, c.enabled);
            shaper.setMix ((OutputShaper::Stage) stage, c.mix);

            juce::AudioBuffer<float> buffer (input);
            run (shaper, buffer);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ (buffer.getSample (channel, i), input.getSample (channel, i))
                        << "stage " << stage << ", enabled " << c.enabled << ", mix " << c.mix;

            EXPECT_EQ (shaper.getClipLoss(), 0.0f);
        }
}

TEST (OutputShaper, ClipLossIsTheMeanLevelTheStagesTookAway)
{
    OutputShaper shaper;
    shaper.setEnabled (OutputShaper::softClipStage, true);
    shaper.setMix (OutputShaper::softClipStage, 1.0f);

    // Channel 0 at 2.0 clips to 1.0, channel 1 at 0.5 rises to 0.6875:
    // before (2 + 0.5) / 2 = 1.25, after (1 + 0.6875) / 2 = 0.84375.
    juce::AudioBuffer<float> buffer (2, 64);

    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, i % 2 == 0 ? 2.0f : -2.0f), buffer.setSample (1, i, 0.5f);

    run (shaper, buffer);
    EXPECT_NEAR (shaper.getClipLoss(), 1.25f - 0.84375f, 1.0e-6f);

    // A sine at full scale through the soft clip: the loss is the drop of its RMS.
    juce::AudioBuffer<float> sine (2, 480);
    double before = 0.0, after = 0.0;

    for (int i = 0; i < 480; ++i)
    {
        // The peak of 1.2 exceeds 1, hence the clamp in the next line. A period of 48 samples fits
        // 480 exactly ten times.
        const auto x = 1.2 * std::sin (2.0 * juce::MathConstants<double>::pi * i / 48.0);
        const auto y = 1.5 * (std::clamp (x, -1.0, 1.0) - std::pow (std::clamp (x, -1.0, 1.0), 3.0) / 3.0);
        sine.setSample (0, i, (float) x), sine.setSample (1, i, (float) x);
        before += x * x, after += y * y;
    }

    run (shaper, sine);
    // Both channels hold the same sine, so their mean level equals that of the one channel summed
    // here.
    EXPECT_NEAR (shaper.getClipLoss(), std::sqrt (before / 480.0) - std::sqrt (after / 480.0), 1.0e-5);

    // Empty, one-sample and mono blocks.
    juce::AudioBuffer<float> empty (2, 0), single (2, 1), mono (1, 8);
    run (shaper, empty);
    // The sine left a loss above zero, so an empty block must set it back to 0 rather than keep
    // the old value.
    EXPECT_EQ (shaper.getClipLoss(), 0.0f);
    single.setSample (0, 0, 2.0f), single.setSample (1, 0, 2.0f);
    run (shaper, single);
    EXPECT_NEAR (shaper.getClipLoss(), 1.0f, 1.0e-6f);
    mono.clear();
    juce::FloatVectorOperations::fill (mono.getWritePointer (0), 3.0f, 8);
    run (shaper, mono);
    EXPECT_NEAR (shaper.getClipLoss(), 0.5f * (3.0f - 1.0f), 1.0e-6f) << "a missing channel 1 counts as silent";
}
