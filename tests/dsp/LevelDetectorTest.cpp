#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include "dsp/LevelDetector.h"

TEST (SlidingRms, ReadingRisesWithTheSquareRootOfTheFilledShare)
{
    // A constant 0.5 reads 0.5 sqrt (k / length) after k samples and 0.5 once the window is full.
    for (int length : { 1, 4, 256, 1000 })
    {
        SlidingRms rms;
        rms.setLength (length);

        for (int k = 1; k <= length + 10; ++k)
        {
            const auto expected = 0.5 * std::sqrt (std::min (k, length) / (double) length);
            ASSERT_NEAR (rms.processSample (0.5f), expected, 1.0e-6) << "length " << length << ", sample " << k;
        }
    }
}

TEST (SlidingRms, LengthIsClampedAndAChangeEmptiesTheWindow)
{
    SlidingRms rms;

    rms.setLength (0);
    EXPECT_EQ (rms.getLength(), 1);
    rms.setLength (-5);
    EXPECT_EQ (rms.getLength(), 1);
    rms.setLength (5000);
    EXPECT_EQ (rms.getLength(), SlidingRms::maxLength);

    rms.setLength (8);

    for (int i = 0; i < 5; ++i)
        rms.processSample (1.0f);

    // Shrinking below the current position starts an empty window of the new length.
    rms.setLength (4);
    EXPECT_EQ (rms.getRms(), 0.0f);
    EXPECT_NEAR (rms.processSample (1.0f), 0.5f, 1.0e-6f);

    rms.setLength (4);   // the same length keeps the content
    EXPECT_NEAR (rms.getRms(), 0.5f, 1.0e-6f);
}

TEST (SlidingRms, SilenceReadsZeroAfterALongLoudPassage)
{
    // A running sum drifts: after a long passage of noise whose level changes, a single-precision
    // sum left a silent window reading some 50 dB above silence.
    for (int length : { 16, 256, 1000 })
    {
        SlidingRms rms;
        rms.setLength (length);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int i = 0; i < 400000; ++i)
            rms.processSample (noise (random) * (i % 48000 < 24000 ? 1.0f : 0.01f));

        for (int i = 0; i < length; ++i)
            rms.processSample (0.0f);

        EXPECT_LT (rms.getRms(), 1.0e-6f) << "length " << length << ": more than -120 dB left in a silent window";

        for (int i = 0; i < length; ++i)
            rms.processSample (1.0e-4f);

        EXPECT_NEAR (rms.getRms(), 1.0e-4f, 1.0e-9f) << "length " << length;
    }
}

//==============================================================================
TEST (PeakHold, SteadySignalReadsItsOwnLevel)
{
    for (float window : { 1.0f, 2.0f, 256.0f })
    {
        PeakHold hold;
        hold.setWindowLength (window);

        for (int i = 0; i < 20; ++i)
            ASSERT_EQ (hold.processSample (0.5f), 0.5f) << "window " << window << ", sample " << i;
    }
}

TEST (PeakHold, FallsBy1OverWindowPerSample)
{
    for (float window : { 1.0f, 4.0f, 64.5f, 1000.0f })
    {
        PeakHold hold;
        hold.setWindowLength (window);
        hold.processSample (1.0f);

        for (int k = 1; k <= 200; ++k)
        {
            const auto expected = std::pow (1.0 - 1.0 / window, k);
            ASSERT_NEAR (hold.processSample (0.0f), expected, 5.0e-5 * expected + 1.0e-30) << "window " << window << ", " << k;
        }

        EXPECT_EQ (hold.processSample (0.9f), 0.9f) << "a louder sample than the held level takes over at once";
    }
}
