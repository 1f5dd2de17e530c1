/*
 * Checks a delay line sample by sample against a rising ramp, whose delayed form is known exactly.
 * A helper sends the ramp through in blocks of chosen sizes and joins the output, and a table of
 * delays, limits and block sizes compares it with the shifted ramp. A second test covers the
 * object before it is prepared and after a reset.
 */
#include <gtest/gtest.h>
#include "framework/LatencyDelay.h"

namespace
{
    // Feeds a ramp 1, 2, 3, ... through the delay in blocks of the given sizes (repeating them)
    // and returns what came out, channel 0 and 1 alike.
    std::vector<float> run (LatencyDelay& delay, int delaySamples, std::initializer_list<int> sizes, int total)
    {
        std::vector<float> out;
        float next = 1.0f;

        // The size list is finished once begun, so the output can run past total: sizes 7 and 16
        // give 23 samples a round and stop at 207 for a total of 200. A list that adds up to 0
        // would never end.
        while ((int) out.size() < total)
        {
            for (auto size : sizes)
            {
                juce::AudioBuffer<float> block (2, size);

                for (int i = 0; i < size; ++i, next += 1.0f)
                    for (int c = 0; c < 2; ++c)
                        block.setSample (c, i, next);

                delay.process (block, delaySamples);

                for (int i = 0; i < size; ++i)
                {
                    EXPECT_EQ (block.getSample (0, i), block.getSample (1, i));
                    out.push_back (block.getSample (0, i));
                }
            }
        }

        return out;
    }
}

TEST (LatencyDelayTest, DelaysByWholeSamplesAcrossAnyBlockSizes)
{
    struct Case
    {
        int delay, maxDelay, maxBlock;
        std::initializer_list<int> sizes;
    };

    const Case cases[] =
    {
        { 0,   10,  16, { 16 } },
        { 5,   10,  16, { 16, 3, 1, 0 } },
        { 40,  40,  16, { 7, 16 } },
        { 3,   10,  4,  { 50 } },       // longer than the prepared chunk: goes through in chunks
        { 25,  10,  16, { 16 } },       // longer than prepared: the longest prepared delay
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("delay " + juce::String (c.delay) + " of at most " + juce::String (c.maxDelay));
        LatencyDelay delay;
        delay.prepare (2, c.maxDelay, c.maxBlock);

        const auto out = run (delay, c.delay, c.sizes, 200);
        // With 25 asked and 10 prepared, samples 0 to 9 must be 0 and sample 10 must be 10 - 10 +
        // 1 = 1.
        const auto expectedDelay = juce::jmin (c.delay, c.maxDelay);

        for (int i = 0; i < (int) out.size(); ++i)
            ASSERT_EQ (out[(size_t) i], i < expectedDelay ? 0.0f : (float) (i - expectedDelay + 1)) << "sample " << i;
    }
}

TEST (LatencyDelayTest, UnpreparedItLeavesBlocksAloneAndResetForgetsTheHistory)
{
    LatencyDelay unprepared;
    juce::AudioBuffer<float> block (1, 8);
    block.clear();
    block.setSample (0, 0, 1.0f);
    unprepared.process (block, 4);
    EXPECT_EQ (block.getSample (0, 0), 1.0f);

    LatencyDelay delay;
    delay.prepare (1, 4, 8);
    // The unprepared object left the impulse at sample 0, so the same block serves as input here.
    delay.process (block, 4);
    EXPECT_EQ (block.getSample (0, 4), 1.0f);

    delay.reset();
    block.clear();
    delay.process (block, 4);
    EXPECT_EQ (block.getMagnitude (0, 8), 0.0f) << "nothing of the impulse after reset";
}
