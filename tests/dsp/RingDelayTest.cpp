#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include "dsp/RingDelay.h"
#include "support/AllocationCounter.h"

namespace
{
    juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, unsigned seed = 1)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, noise (random));

        return buffer;
    }

    juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double cyclesPerSample)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, (float) std::sin (juce::MathConstants<double>::twoPi * cyclesPerSample * i));

        return buffer;
    }

    /** Runs a copy of the signal through the delay in blocks of blockSize; before each block,
        beforeBlock (startSample) may change the delay. */
    template <typename BeforeBlock>
    juce::AudioBuffer<float> runInBlocks (RingDelay& delay, const juce::AudioBuffer<float>& signal,
                                          int blockSize, BeforeBlock&& beforeBlock)
    {
        juce::AudioBuffer<float> output (signal);

        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            beforeBlock (start);
            const auto length = (size_t) std::min (blockSize, output.getNumSamples() - start);
            delay.process (juce::dsp::AudioBlock<float> (output).getSubBlock ((size_t) start, length));
        }

        return output;
    }

    juce::AudioBuffer<float> runInBlocks (RingDelay& delay, const juce::AudioBuffer<float>& signal, int blockSize)
    {
        return runInBlocks (delay, signal, blockSize, [] (int) {});
    }

    /** How many samples of the output in [from, to) differ from the input delayed by
        delaySamples (before the signal starts the delayed input is silence); to < 0 is the end. */
    int countMismatches (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                         int numChannels, int delaySamples, int from = 0, int to = -1)
    {
        int mismatches = 0;
        const auto end = to < 0 ? output.getNumSamples() : to;

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = from; i < end; ++i)
            {
                const auto expected = i >= delaySamples ? input.getSample (channel, i - delaySamples) : 0.0f;
                mismatches += output.getSample (channel, i) != expected ? 1 : 0;
            }

        return mismatches;
    }

    float largestStep (const juce::AudioBuffer<float>& buffer, int channel)
    {
        float largest = 0.0f;

        for (int i = 1; i < buffer.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (buffer.getSample (channel, i) - buffer.getSample (channel, i - 1)));

        return largest;
    }
}

//==============================================================================
struct DelayCase
{
    int delay, blockSize, numChannels, ringLength;

    friend void PrintTo (const DelayCase& c, std::ostream* os)
    {
        *os << "delay " << c.delay << ", blocks of " << c.blockSize << ", " << c.numChannels
            << " channels, ring " << c.ringLength;
    }
};

class RingDelayShapes : public testing::TestWithParam<DelayCase> {};

TEST_P (RingDelayShapes, DelaysEverySampleByExactlyTheDelay)
{
    const auto c = GetParam();
    RingDelay delay;
    delay.setDelay (c.delay);
    delay.prepare (c.numChannels, c.ringLength, 64);
    ASSERT_EQ (delay.getDelay(), c.delay);

    const auto input = makeNoise (c.numChannels, 5000);
    const auto output = runInBlocks (delay, input, c.blockSize);

    EXPECT_EQ (countMismatches (input, output, c.numChannels, c.delay), 0);
}

INSTANTIATE_TEST_SUITE_P (AnyBlockAndChannelCount, RingDelayShapes,
                          testing::Values (DelayCase { 0, 64, 2, 24000 },
                                           DelayCase { 96, 1, 2, 24000 },
                                           DelayCase { 96, 7, 2, 24000 },
                                           DelayCase { 96, 512, 1, 24000 },
                                           DelayCase { 480, 64, 3, 24000 },
                                           DelayCase { 480, 4096, 4, 24000 },
                                           // blocks longer than the ring go through in chunks
                                           DelayCase { 60, 512, 2, 100 },
                                           DelayCase { 99, 5000, 2, 100 },
                                           DelayCase { 0, 5000, 2, 100 }));

TEST (RingDelay, ZeroDelayReturnsTheBlockBitForBit)
{
    RingDelay delay;
    delay.prepare (2, 1000, 64);

    const auto input = makeNoise (2, 3000);
    const auto output = runInBlocks (delay, input, 333);

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (std::memcmp (input.getReadPointer (channel), output.getReadPointer (channel), sizeof (float) * 3000), 0);
}

TEST (RingDelay, ChannelsBeyondThePreparedCountAreLeftAlone)
{
    RingDelay delay;
    delay.setDelay (10);
    delay.prepare (2, 1000, 64);

    const auto input = makeNoise (4, 500);
    const auto output = runInBlocks (delay, input, 64);

    EXPECT_EQ (countMismatches (input, output, 2, 10), 0);

    for (int channel = 2; channel < 4; ++channel)
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ (output.getSample (channel, i), input.getSample (channel, i)) << channel << " " << i;
}

TEST (RingDelay, DelayIsClampedToWhatTheRingHolds)
{
    RingDelay delay;
    delay.prepare (2, 100, 8);

    delay.setDelay (500);
    EXPECT_EQ (delay.getDelay(), 99);

    delay.setDelay (-3);
    EXPECT_EQ (delay.getDelay(), 0);
}

TEST (RingDelay, ResetEmptiesTheRing)
{
    RingDelay delay;
    delay.setDelay (50);
    delay.prepare (2, 1000, 8);

    runInBlocks (delay, makeNoise (2, 400), 64);
    delay.reset();

    juce::AudioBuffer<float> silence (2, 200);
    silence.clear();

    const auto output = runInBlocks (delay, silence, 64);
    EXPECT_EQ (output.getMagnitude (0, 200), 0.0f);
}

TEST (RingDelay, PrepareWithTheSameShapeKeepsTheRing)
{
    RingDelay delay;
    delay.setDelay (50);
    delay.prepare (2, 1000, 8);

    auto signal = makeNoise (2, 600);
    juce::AudioBuffer<float> first (2, 300), second (2, 300);
    first.copyFrom (0, 0, signal, 0, 0, 300), first.copyFrom (1, 0, signal, 1, 0, 300);
    second.copyFrom (0, 0, signal, 0, 300, 300), second.copyFrom (1, 0, signal, 1, 300, 300);

    delay.process (juce::dsp::AudioBlock<float> (first));
    delay.prepare (2, 1000, 8);
    delay.process (juce::dsp::AudioBlock<float> (second));

    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (second.getSample (0, i), signal.getSample (0, 300 + i - 50)) << i;
}

//==============================================================================
// A sine at 440 Hz (48 kHz) steps by at most 2 pi 440 / 48000 = 0.058 between samples. A
// crossfade of N samples between two copies of it adds at most 2 / N to a step (the copies
// differ by at most 2); a hard switch of delay could step by up to 2.
TEST (RingDelayChange, MovesTheDelayWithoutAStepAndThenDelaysExactly)
{
    constexpr int fade = 240;
    constexpr double cycles = 440.0 / 48000.0;
    const auto sineStep = (float) (juce::MathConstants<double>::twoPi * cycles);
    const auto bound = sineStep + 2.0f / fade + 1.0e-4f;

    for (const auto& [from, to] : { std::pair { 0, 480 }, std::pair { 480, 96 }, std::pair { 17, 300 } })
    {
        RingDelay delay;
        delay.setDelay (from);
        delay.prepare (2, 24000, fade);

        const auto input = makeSine (2, 9600, cycles);
        const auto output = runInBlocks (delay, input, 64, [&] (int start)
        {
            if (start == 4800)
                delay.setDelay (to);
        });

        SCOPED_TRACE (testing::Message() << from << " -> " << to);
        EXPECT_LT (largestStep (output, 0), bound);
        EXPECT_EQ (countMismatches (input, output, 2, from, 0, 4800), 0) << "before the change";
        EXPECT_EQ (countMismatches (input, output, 2, to, 4800 + fade), 0) << "after the crossfade";
    }
}

TEST (RingDelayChange, ChangesEveryBlockNeverStepAndSettleOnTheLastDelay)
{
    constexpr int fade = 240;
    constexpr double cycles = 440.0 / 48000.0;
    const auto bound = (float) (juce::MathConstants<double>::twoPi * cycles) + 2.0f / fade + 1.0e-4f;

    RingDelay delay;
    delay.prepare (2, 24000, fade);

    std::mt19937 random (7);
    std::uniform_int_distribution<int> delays (0, 480);

    const auto input = makeSine (2, 24000, cycles);
    const auto output = runInBlocks (delay, input, 32, [&] (int start)
    {
        delay.setDelay (start < 12000 ? delays (random) : 123);
    });

    EXPECT_LT (largestStep (output, 0), bound);
    EXPECT_LT (largestStep (output, 1), bound);
    EXPECT_FALSE (delay.isCrossfading());
    EXPECT_EQ (countMismatches (input, output, 2, 123, 12000 + 2 * fade), 0);
}

TEST (RingDelayChange, HearingMovesTheRingAndTheCrossfadeOnAsProcessingDoes)
{
    // One delay processes every block; the other only hears some of them (as the dry path does
    // while the mix does not use it), with the delay changing under way, crossfades cut short
    // and blocks longer than the ring leaves room for. Every block the second one processes
    // must come out bit for bit as the first one's. Both may skip their idle blocks (then a
    // third of the changes go to 0, so that they idle and wait for their history again).
    for (const auto skipping : { false, true })
    for (const auto& [fade, ringLength] : { std::pair { 240, 24000 }, std::pair { 1, 600 }, std::pair { 64, 700 } })
    {
        RingDelay processing, hearing;

        for (auto* delay : { &processing, &hearing })
        {
            delay->setSkipsIdleBlocks (skipping);
            delay->prepare (2, ringLength, fade);
        }

        std::mt19937 random (11), idle (13);
        std::uniform_int_distribution<int> delays (0, 480), lengths (1, 1500), heard (0, 2);
        const auto input = makeNoise (2, 60000, 5);
        int mismatches = 0, processedBlocks = 0;

        for (int start = 0; start < input.getNumSamples();)
        {
            const auto length = std::min (lengths (random), input.getNumSamples() - start);

            if (random() % 4 == 0)
            {
                auto delay = delays (random);

                if (skipping && idle() % 3 == 0)
                    delay = 0;

                processing.setDelay (delay);
                hearing.setDelay (delay);
            }

            juce::AudioBuffer<float> first (2, length), second (2, length);

            for (auto* copy : { &first, &second })
                for (int channel = 0; channel < 2; ++channel)
                    copy->copyFrom (channel, 0, input, channel, start, length);

            processing.process (juce::dsp::AudioBlock<float> (first));

            if (heard (random) != 0)
            {
                hearing.hear (juce::dsp::AudioBlock<const float> (second));
            }
            else
            {
                hearing.process (juce::dsp::AudioBlock<float> (second));
                ++processedBlocks;

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < length; ++i)
                        mismatches += first.getSample (channel, i) != second.getSample (channel, i) ? 1 : 0;
            }

            EXPECT_EQ (hearing.isCrossfading(), processing.isCrossfading());
            start += length;
        }

        SCOPED_TRACE (testing::Message() << "crossfade " << fade << ", ring " << ringLength << (skipping ? ", skipping idle blocks" : ""));
        EXPECT_GT (processedBlocks, 10);
        EXPECT_EQ (mismatches, 0);
    }
}

TEST (RingDelay, ProcessingDoesNotAllocate)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are counted in sanitizer builds only";

    RingDelay delay;
    delay.prepare (2, 1000, 64);
    auto block = makeNoise (3, 4096);

    tw::test::ScopedAllocationCounter counter;

    for (int d : { 0, 400, 20, 999 })
    {
        delay.setDelay (d);
        delay.process (juce::dsp::AudioBlock<float> (block));
    }

    EXPECT_EQ (counter.getCount(), 0);
}

//==============================================================================
// As the dry path's delay: a crossfade of 1 moves to a new delay at once, the ring holds the
// longest delay plus a chunk, and blocks of any size (0 and 1 among them) come out delayed by
// exactly the delay.
namespace
{
    // Feeds a ramp 1, 2, 3, ... through the delay in blocks of the given sizes (repeating them)
    // and returns what came out, channel 0 and 1 alike.
    std::vector<float> runRamp (RingDelay& delay, std::initializer_list<int> sizes, int total)
    {
        std::vector<float> out;
        float next = 1.0f;

        while ((int) out.size() < total)
        {
            for (auto size : sizes)
            {
                juce::AudioBuffer<float> block (2, size);

                for (int i = 0; i < size; ++i, next += 1.0f)
                    for (int c = 0; c < 2; ++c)
                        block.setSample (c, i, next);

                delay.process (juce::dsp::AudioBlock<float> (block));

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

TEST (RingDelayWithoutCrossfade, DelaysByWholeSamplesAcrossAnyBlockSizes)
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
        { 3,   10,  4,  { 50 } },       // longer than the room for a chunk: goes through in chunks
        { 40,  10,  16, { 16 } },       // longer than the ring holds: the longest it holds
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("delay " + juce::String (c.delay) + " of at most " + juce::String (c.maxDelay));
        RingDelay delay;
        delay.prepare (2, c.maxDelay + c.maxBlock, 1);
        delay.setDelay (c.delay);
        delay.reset();

        const auto out = runRamp (delay, c.sizes, 200);
        const auto expectedDelay = juce::jmin (c.delay, c.maxDelay + c.maxBlock - 1);

        for (int i = 0; i < (int) out.size(); ++i)
            ASSERT_EQ (out[(size_t) i], i < expectedDelay ? 0.0f : (float) (i - expectedDelay + 1)) << "sample " << i;
    }
}

TEST (RingDelayWithoutCrossfade, UnpreparedItLeavesBlocksAloneAndMissingChannelsHearSilence)
{
    RingDelay unprepared;
    juce::AudioBuffer<float> block (2, 8);
    block.clear();
    block.setSample (0, 0, 1.0f);
    block.setSample (1, 0, 1.0f);
    unprepared.setDelay (4);
    unprepared.process (juce::dsp::AudioBlock<float> (block));
    EXPECT_EQ (block.getSample (0, 0), 1.0f);

    // An impulse on both channels, then a block with channel 0 only: channel 1 must not bring
    // the impulse back when it returns.
    RingDelay delay;
    delay.prepare (2, 12, 1);
    delay.setDelay (10);
    delay.process (juce::dsp::AudioBlock<float> (block));

    juce::AudioBuffer<float> mono (1, 8);
    mono.clear();
    delay.process (juce::dsp::AudioBlock<float> (mono));
    EXPECT_EQ (mono.getSample (0, 2), 1.0f) << "channel 0 still delays";

    juce::AudioBuffer<float> stereo (2, 8);
    stereo.clear();
    delay.process (juce::dsp::AudioBlock<float> (stereo));
    EXPECT_EQ (stereo.getMagnitude (1, 0, 8), 0.0f);
}

TEST (RingDelayWithoutCrossfade, AChannelMissingLongerThanTheRingHearsSilenceEveryTimeItReturns)
{
    // A missing channel is cleared only until the whole ring is silence. Each round writes an
    // impulse on channel 1, leaves the channel out for longer than the ring, and brings it back:
    // the impulse must never come back, however often the channel goes and returns.
    RingDelay delay;
    delay.prepare (2, 12, 1);
    delay.setDelay (11);

    juce::AudioBuffer<float> stereo (2, 8), mono (1, 8);

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        stereo.clear();
        stereo.setSample (1, 0, 1.0f);
        delay.process (juce::dsp::AudioBlock<float> (stereo));

        for (int block = 0; block < 3; ++block)
        {
            mono.clear();
            delay.process (juce::dsp::AudioBlock<float> (mono));
        }

        stereo.clear();
        delay.process (juce::dsp::AudioBlock<float> (stereo));
        EXPECT_EQ (stereo.getMagnitude (1, 0, 8), 0.0f);
    }
}

//==============================================================================
// A delay that skips its idle blocks: no work at a delay of 0, and a delay asked for after that
// moves once the ring holds its history again. It must come out bit for bit as a delay that
// keeps its ring all along and is asked for each delay from idle that many samples later (so it
// moves at the same sample), whatever the block lengths, crossfade or ring room, and a ring
// too short for a block (chunks) included.
namespace
{
    struct Change { int at, delay; };

    /** Runs the signal through the delay in blocks of the lengths given (repeated), a block also
        ending where a change is due: each change is made before the block that starts at its
        sample. */
    juce::AudioBuffer<float> runWithChanges (RingDelay& delay, const juce::AudioBuffer<float>& signal,
                                             std::initializer_list<int> lengths, const std::vector<Change>& changes)
    {
        juce::AudioBuffer<float> output (signal);
        size_t next = 0;

        for (int start = 0; start < output.getNumSamples();)
        {
            for (auto length : lengths)
            {
                for (; next < changes.size() && changes[next].at <= start; ++next)
                    delay.setDelay (changes[next].delay);

                const auto end = next < changes.size() ? changes[next].at : output.getNumSamples();
                const auto n = std::min (length, end - start);
                delay.process (juce::dsp::AudioBlock<float> (output).getSubBlock ((size_t) start, (size_t) n));
                start += n;

                if (start >= output.getNumSamples())
                    break;
            }
        }

        return output;
    }
}

TEST (RingDelaySkippingIdleBlocks, MovesAsAKeptRingAskedWhenTheHistoryIsThere)
{
    struct Case
    {
        int fade, ringLength;
        std::initializer_list<int> lengths;
    };

    // From idle, each delay moves that many samples after it is asked for; from a delay that
    // runs it moves at once.
    const std::vector<Change> asked    { { 3000, 480 }, { 9000, 0 }, { 15008, 37 }, { 21000, 100 }, { 27000, 0 }, { 30000, 1 } };
    const std::vector<Change> whenThere { { 3480, 480 }, { 9000, 0 }, { 15045, 37 }, { 21000, 100 }, { 27000, 0 }, { 30001, 1 } };

    const Case cases[] =
    {
        { 240, 24000, { 32 } },
        { 240, 24000, { 333, 1, 64, 0, 2048 } },
        { 1,   1000,  { 512, 7 } },               // the dry path's: no crossfade
        { 64,  700,   { 1500, 5 } },              // blocks longer than the ring leaves room for
    };

    const auto input = makeNoise (2, 32000, 3);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "crossfade " << c.fade << ", ring " << c.ringLength << ", first block " << *c.lengths.begin());
        RingDelay skipping, kept;
        skipping.setSkipsIdleBlocks (true);

        for (auto* delay : { &skipping, &kept })
            delay->prepare (2, c.ringLength, c.fade);

        const auto out = runWithChanges (skipping, input, c.lengths, asked);
        const auto expected = runWithChanges (kept, input, { 1 }, whenThere);

        int mismatches = 0;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
                mismatches += out.getSample (channel, i) != expected.getSample (channel, i) ? 1 : 0;

        EXPECT_EQ (mismatches, 0);
        EXPECT_EQ (countMismatches (input, out, 2, 0, 15000, 15045), 0) << "idle and waiting: the block as it came";
        EXPECT_EQ (countMismatches (input, out, 2, 1, 30001 + c.fade), 0) << "the last delay, exactly";
    }
}

TEST (RingDelaySkippingIdleBlocks, TurningOnAndOffStepsNoMoreThanTheSignal)
{
    // A sine of 1234.5 Hz (48 kHz; no whole number of samples a cycle, so what the ring missed
    // is not the sine's own history again): the crossfade between two delays adds at most
    // 2 / 240 to its own largest step of 0.16, half a decibel; reading where the ring missed the
    // signal would step by up to twice the sine's height.
    constexpr double cycles = 1234.5 / 48000.0;
    const auto input = makeSine (2, 24000, cycles);
    const auto steady = largestStep (input, 0);

    for (const auto blockSize : { 1, 32, 512 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << blockSize);
        RingDelay delay;
        delay.setSkipsIdleBlocks (true);
        delay.prepare (2, 24000, 240);

        const auto output = runWithChanges (delay, input, { blockSize }, { { 4000, 480 }, { 8000, 0 }, { 12000, 240 }, { 16000, 0 }, { 20000, 17 } });

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_LE (juce::Decibels::gainToDecibels (largestStep (output, channel) / steady), 1.0f);
    }
}
