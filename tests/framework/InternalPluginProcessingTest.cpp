#include <gtest/gtest.h>
#include <cmath>
#include <thread>
#include "support/AllocationCounter.h"
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"
#include "support/SignalMeasure.h"
#include "support/TempDataRoots.h"
#include "support/TestProcessor.h"
#include "framework/MySharedData.h"

using tw::test::TestProcessor;

namespace
{
    // The channel strip's gain on channels 0 and 1 at its default settings (0 dB volume, the
    // centre pan): an insert at rest passes its input at unity.
    constexpr float stripGain = 1.0f;

    /** A processor whose hook the tests shape: a delay of delaySamples (reported as latency) and
        a gain, or a NaN-filled channel 0; it records what the hook saw. */
    class HookProcessor : public TestProcessor
    {
    public:
        static BusesProperties withSidechain()
        {
            return stereoBuses().withInput ("Sidechain", juce::AudioChannelSet::stereo(), true);
        }

        static BusesProperties mono()
        {
            return BusesProperties().withInput ("In", juce::AudioChannelSet::mono(), true)
                                    .withOutput ("Out", juce::AudioChannelSet::mono(), true);
        }

        explicit HookProcessor (const BusesProperties& buses = stereoBuses())
            : TestProcessor ("Hook Processor", 2, buses)
        {
        }

        /** What the plug-in entry does, then waits for the settings pass, whose output would
            be silent. */
        static std::unique_ptr<HookProcessor> createTopLevel (const BusesProperties& buses = stereoBuses())
        {
            auto p = std::make_unique<HookProcessor> (buses);
            p->setTopLevelAndMarkLoaded();
            p->registerParameters();
            EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! p->isBusy(); }));
            return p;
        }

        void prepare (double sampleRate, int samplesPerBlock) override
        {
            TestProcessor::prepare (sampleRate, samplesPerBlock);
            ring.setSize (getTotalNumOutputChannels(), delaySamples + 1);
            ring.clear();
            ringPos = 0;
            setLatencySamples (delaySamples);
        }

        void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            ++hookCalls;
            largestChunk = juce::jmax (largestChunk, buffer.getNumSamples());
            hookSamples += buffer.getNumSamples();
            peakSeenByHook = buffer.getNumSamples() > 0 ? buffer.getMagnitude (0, 0, buffer.getNumSamples()) : 0.0f;

            for (const auto event : midi)
                if (numEventsSeen < (int) eventsSeen.size())
                    eventsSeen[(size_t) numEventsSeen++] = hookSamples - buffer.getNumSamples() + event.samplePosition;

            delay (buffer);
            buffer.applyGain (gain);

            if (fillChannel0WithNaN)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (0), std::numeric_limits<float>::quiet_NaN(), buffer.getNumSamples());

            if (reportedPeak0 >= 0.0f)
                knowOutputPeaks (reportedPeak0, buffer.getMagnitude (1, 0, buffer.getNumSamples()));
        }

        bool isSaving() override    { return pretendSaving.load() || TestProcessor::isSaving(); }

        int delaySamples = 0;
        float gain = 0.5f;
        bool fillChannel0WithNaN = false;

        /** At 0 or above: the peak of channel 0 the hook reports as measured on its way out
            (channel 1's is its own). */
        float reportedPeak0 = -1.0f;
        std::atomic<bool> pretendSaving { false };

        int hookCalls = 0, largestChunk = 0, hookSamples = 0, numEventsSeen = 0;
        float peakSeenByHook = 0.0f;
        std::array<int, 16> eventsSeen {};

        using InternalPlugin::requestedPresetName;

    private:
        void delay (juce::AudioBuffer<float>& buffer)
        {
            const auto length = ring.getNumSamples();
            const auto numChannels = juce::jmin (buffer.getNumChannels(), ring.getNumChannels());

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                for (int c = 0; c < numChannels; ++c)
                {
                    ring.setSample (c, ringPos, buffer.getSample (c, i));
                    buffer.setSample (c, i, ring.getSample (c, (ringPos + 1) % length));
                }

                ringPos = (ringPos + 1) % length;
            }
        }

        juce::AudioBuffer<float> ring;
        int ringPos = 0;
    };

    class BlockProcessingTest : public tw::test::TempDataRootsTest
    {
    protected:
        void TearDown() override
        {
            InternalPlugin::setTickSourceForTesting (nullptr);
            tw::test::TempDataRootsTest::TearDown();
        }

        /** Gives the processor a host play head, prepares it and lets the mix and the channel
            strip's gain ramps (10 ms) settle. */
        void prepare (InternalPlugin& p, double rate = 44100.0, int blockSize = 256)
        {
            p.setPlayHead (&playHead);
            p.prepareToPlay (rate, blockSize);
            process (p, 0.0f, blockSize, (int) std::ceil (0.02 * rate / blockSize) + 2);
        }

        /** Runs `count` blocks of constant `value` and returns the last. */
        juce::AudioBuffer<float> process (InternalPlugin& p, float value, int numSamples, int count = 1)
        {
            juce::AudioBuffer<float> block (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), numSamples);

            for (int i = 0; i < count; ++i)
            {
                for (int c = 0; c < block.getNumChannels(); ++c)
                    juce::FloatVectorOperations::fill (block.getWritePointer (c), value, numSamples);

                juce::MidiBuffer midi;
                p.processBlock (block, midi);
            }

            return block;
        }

        static juce::AudioBuffer<float> impulse (int numChannels, int numSamples, int position)
        {
            juce::AudioBuffer<float> block (numChannels, numSamples);
            block.clear();

            for (int c = 0; c < numChannels; ++c)
                block.setSample (c, position, 1.0f);

            return block;
        }

        /** The positions of the samples of a channel whose magnitude exceeds 1e-6. */
        static std::vector<int> nonZeroPositions (const juce::AudioBuffer<float>& block, int channel)
        {
            std::vector<int> positions;

            for (int i = 0; i < block.getNumSamples(); ++i)
                if (std::abs (block.getSample (channel, i)) > 1.0e-6f)
                    positions.push_back (i);

            return positions;
        }

        tw::test::FakePlayHead playHead;
    };
}

//==============================================================================
TEST_F (BlockProcessingTest, OverloadGuardSilencesOffendingChannelsOnTheWayInAndOutOfTheTopLevelHook)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* what;
        float channel0;         // channel 1 always carries 1.0
        bool hookWritesNaN;
        float expectedHookPeak; // what the hook sees in channel 0
        float expectedOut0;     // channel 0 out with "Mix" at 50 %, before the strip's gain
        float reportedPeak0 = -1.0f;   // the hook's own report of its output's peak, if any
    };

    // The hook halves the level; at 50 % mix a clean channel gives (0.5 x in + in) / 2.
    const Case cases[] =
    {
        { "a peak of 25 is silenced before the hook",       25.0f, false, 0.0f,  0.0f },
        { "NaN is silenced before the hook",                nan,   false, 0.0f,  0.0f },
        { "infinity is silenced before the hook",           inf,   false, 0.0f,  0.0f },
        { "a peak of exactly 20 passes",                    20.0f, false, 20.0f, 15.0f },
        { "NaN from the hook is silenced, dry still mixed", 1.0f,  true,  1.0f,  0.5f },
        // A hook that measured its output on the way is taken at its word, not measured again.
        { "a hook's own report of an infinite peak silences", 1.0f, false, 1.0f, 0.5f, std::numeric_limits<float>::infinity() },
        { "a hook's own report beyond the limit silences",  1.0f,  false, 1.0f,  0.5f, 25.0f },
        { "a hook's own report within the limit passes",    1.0f,  false, 1.0f,  0.75f, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = HookProcessor::createTopLevel();
        p->mixParam.setUnnormalisedValue (50.0f);
        prepare (*p);

        p->fillChannel0WithNaN = c.hookWritesNaN;
        p->reportedPeak0 = c.reportedPeak0;
        juce::AudioBuffer<float> block (2, 100);
        juce::FloatVectorOperations::fill (block.getWritePointer (0), c.channel0, 100);
        juce::FloatVectorOperations::fill (block.getWritePointer (1), 1.0f, 100);
        juce::MidiBuffer midi;
        p->processBlock (block, midi);

        EXPECT_FLOAT_EQ (p->peakSeenByHook, c.expectedHookPeak);

        for (int i = 0; i < 100; ++i)
        {
            ASSERT_NEAR (block.getSample (0, i), c.expectedOut0 * stripGain, 1.0e-4f) << "sample " << i;
            ASSERT_NEAR (block.getSample (1, i), 0.75f * stripGain, 1.0e-5f) << "the other channel is untouched";
        }
    }

    // A nested processor leaves all of this to its owner: no guard, no mix, no strip.
    HookProcessor nested;
    prepare (nested);
    const auto out = process (nested, 25.0f, 100);
    EXPECT_FLOAT_EQ (nested.peakSeenByHook, 25.0f);
    EXPECT_FLOAT_EQ (out.getSample (0, 50), 12.5f);
}

TEST_F (BlockProcessingTest, WithoutAPlayHeadTheBlockIsSilentAndUnpreparedItIsUntouched)
{
    struct Case
    {
        const char* what;
        double rate;            // 0: never prepared
        bool givePlayHead;
        float expected;
    };

    const Case cases[] =
    {
        { "never prepared",              0.0,     true,  1.0f },
        { "prepared at a sample rate 0", -1.0,    true,  1.0f },
        { "no host play head",           44100.0, false, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = HookProcessor::createTopLevel();

        if (c.givePlayHead)
            p->setPlayHead (&playHead);

        if (c.rate != 0.0)
            p->prepareToPlay (juce::jmax (0.0, c.rate), 256);

        const auto out = process (*p, 1.0f, 256);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (tw::test::peakDb (out, ch, 0, 256), juce::Decibels::gainToDecibels (c.expected, tw::test::silenceDb));

        EXPECT_EQ (p->hookCalls, 0) << "the hook never runs";
    }
}

//==============================================================================
TEST_F (BlockProcessingTest, MixAndEnabledChangesRampLinearlyAcrossOneBlockToTheDrySignal)
{
    struct Case
    {
        const char* what;
        std::function<void (InternalPlugin&)> goDry;
    };

    const Case cases[] =
    {
        { "Mix from 100 % to 0 %", [] (InternalPlugin& p) { p.mixParam.setUnnormalisedValue (0.0f); } },
        { "Enabled switched off",  [] (InternalPlugin& p) { p.enableParam.setUnnormalisedValue (0.0f); } },
    };

    constexpr int n = 479;      // odd on purpose

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = HookProcessor::createTopLevel();
        prepare (*p, 48000.0, n);

        // Fully processed: the hook's half level.
        auto out = process (*p, 1.0f, n);
        EXPECT_NEAR (out.getSample (0, 0), 0.5f * stripGain, 1.0e-6f);

        c.goDry (*p);
        out = process (*p, 1.0f, n);

        for (int k = 0; k < n; ++k)
        {
            const auto mix = 1.0f - (float) k / (float) n;
            const auto expected = (0.5f * mix + (1.0f - mix)) * stripGain;

            for (int ch = 0; ch < 2; ++ch)
                ASSERT_NEAR (out.getSample (ch, k), expected, 1.0e-5f) << "channel " << ch << ", sample " << k;
        }

        out = process (*p, 1.0f, n);
        EXPECT_NEAR (tw::test::peakDb (out, 0, 0, n), juce::Decibels::gainToDecibels (stripGain), 1.0e-4f) << "then fully dry";
        EXPECT_NEAR (tw::test::rmsDb (out, 1, 0, n), juce::Decibels::gainToDecibels (stripGain), 1.0e-4f);
    }
}

// A block whose mix and strip stand where the last block left them takes that block's mix: a
// setting held over many blocks must keep mixing as it did, and a change after the long rest
// must ramp from it, not from where the ramps stood before the rest.
TEST_F (BlockProcessingTest, SettingsHeldOverManyBlocksStayPutAndLaterChangesRampFromThem)
{
    constexpr int n = 64;
    auto p = HookProcessor::createTopLevel();
    prepare (*p, 48000.0, n);

    const auto wetAt = [] (float mix) { return (0.5f * mix + (1.0f - mix)) * stripGain; };

    const auto expectBlock = [] (const juce::AudioBuffer<float>& out, auto expectedAt, const char* what)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < out.getNumSamples(); ++k)
                ASSERT_NEAR (out.getSample (ch, k), expectedAt (k), 1.0e-5f) << what << ", channel " << ch << ", sample " << k;
    };

    // To a quarter wet, then held.
    p->mixParam.setUnnormalisedValue (25.0f);
    expectBlock (process (*p, 1.0f, n), [&] (int k) { return wetAt (1.0f - 0.75f * (float) k / (float) n); }, "to 25 %");

    for (int block = 0; block < 20; ++block)
        expectBlock (process (*p, 1.0f, n), [&] (int) { return wetAt (0.25f); }, "held at 25 %");

    // Back to fully wet from there, in one block, then held.
    p->mixParam.setUnnormalisedValue (100.0f);
    expectBlock (process (*p, 1.0f, n), [&] (int k) { return wetAt (0.25f + 0.75f * (float) k / (float) n); }, "to 100 %");
    expectBlock (process (*p, 1.0f, n, 20), [&] (int) { return wetAt (1.0f); }, "held at 100 %");

    // The strip's volume after the rest ramps over 10 ms (480 samples) to -6 dB, then holds.
    p->audioNode.volumeParam->setUnnormalisedValue (-6.0f);
    const auto target = juce::Decibels::decibelsToGain (-6.0f);
    const auto rampLength = 480;
    auto out = process (*p, 1.0f, n);
    EXPECT_LT (out.getSample (0, n - 1), wetAt (1.0f)) << "the ramp has begun";
    EXPECT_GT (out.getSample (0, n - 1), wetAt (1.0f) * target) << "and not ended";

    out = process (*p, 1.0f, n, rampLength / n + 1);
    expectBlock (out, [&] (int) { return wetAt (1.0f) * target; }, "held at -6 dB");
    expectBlock (process (*p, 1.0f, n, 20), [&] (int) { return wetAt (1.0f) * target; }, "still held at -6 dB");
}

// The mix and the strip ramp only between two settings: after prepareToPlay or reset, the first
// block is at its mix and gains, whatever was under way before.
TEST_F (BlockProcessingTest, TheFirstBlockAfterPrepareOrResetIsAtItsMix)
{
    auto p = HookProcessor::createTopLevel();
    p->setPlayHead (&playHead);
    p->prepareToPlay (44100.0, 1000);

    const auto expectConstant = [] (const juce::AudioBuffer<float>& out, float expected)
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < out.getNumSamples(); ++k)
                ASSERT_NEAR (out.getSample (c, k), expected, 1.0e-6f) << c << " " << k;
    };

    expectConstant (process (*p, 1.0f, 1000), 0.5f * stripGain);   // the hook's gain, all wet

    // Halfway through a change to all dry and -6 dB, a reset lands on the settings.
    p->mixParam.setValueInternal (0.0f, true, 0.0);
    p->audioNode.volumeParam->setUnnormalisedValue (-6.0f);
    process (*p, 1.0f, 100);
    p->reset();
    expectConstant (process (*p, 1.0f, 1000), juce::Decibels::decibelsToGain (-6.0f));

    // And so does a new prepare.
    p->mixParam.setValueInternal (1.0f, true, 0.0);
    process (*p, 1.0f, 100);
    p->prepareToPlay (44100.0, 1000);
    expectConstant (process (*p, 1.0f, 1000), 0.5f * juce::Decibels::decibelsToGain (-6.0f));
}

//==============================================================================
// The host's bypass crossfades, both ways, over bypassFadeSeconds between the processed signal
// and the input delayed by the latency: a straight line from one to the other that does not
// care how the blocks fall, then exactly the bypassed signal (or the processed one). A
// processor that starts bypassed gives its input back from the first sample.
TEST_F (BlockProcessingTest, TheHostsBypassCrossfadesBothWays)
{
    constexpr double rate = 44100.0;
    constexpr int latency = 37;
    const auto fade = juce::roundToInt (InternalPlugin::bypassFadeSeconds * rate);
    const auto bypassAt = 2000, endAt = 5000, length = 8000;
    const auto processed = 0.25f;   // the hook's gain on a steady 1

    for (const auto blockSize : { 1, 64, 1000 })
    {
        SCOPED_TRACE ("blocks of " + juce::String (blockSize));
        auto p = HookProcessor::createTopLevel();
        p->delaySamples = latency;
        p->gain = processed;
        prepare (*p, rate, blockSize);

        juce::AudioBuffer<float> output (2, length);
        juce::MidiBuffer midi;

        for (int start = 0; start < length; start += blockSize)
        {
            juce::AudioBuffer<float> block (2, juce::jmin (blockSize, length - start));

            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), 1.0f, block.getNumSamples());

            if (start >= bypassAt && start < endAt)
                p->processBlockBypassed (block, midi);
            else
                p->processBlock (block, midi);

            output.copyFrom (0, start, block, 0, 0, block.getNumSamples());
        }

        // Where each crossfade starts: the first block at or after the switch.
        const auto on = (bypassAt + blockSize - 1) / blockSize * blockSize;
        const auto off = (endAt + blockSize - 1) / blockSize * blockSize;

        for (int i = latency; i < length; ++i)
        {
            const auto bypassed = i < on ? 0.0f : i < off ? std::min (1.0f, (float) (i - on + 1) / (float) fade)
                                                          : std::max (0.0f, 1.0f - (float) (i - off + 1) / (float) fade);
            ASSERT_NEAR (output.getSample (0, i), processed + (1.0f - processed) * bypassed, 1.0e-4f) << i;
        }

        // From the first block after a prepare, bypassed: the input, only later.
        p->prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> block (2, blockSize);
        auto first = impulse (2, blockSize, 0);
        juce::AudioBuffer<float> bypassed (2, latency + blockSize);
        bypassed.clear();

        for (int start = 0; start < bypassed.getNumSamples(); start += blockSize)
        {
            block.clear();

            if (start == 0)
                block.makeCopyOf (first, true);

            p->processBlockBypassed (block, midi);
            bypassed.copyFrom (0, start, block, 0, 0, juce::jmin (blockSize, bypassed.getNumSamples() - start));
        }

        EXPECT_EQ (bypassed.getSample (0, latency), 1.0f);
        EXPECT_EQ (bypassed.getMagnitude (0, 0, latency), 0.0f);
        EXPECT_EQ (bypassed.getMagnitude (0, latency + 1, bypassed.getNumSamples() - latency - 1), 0.0f);
    }
}

//==============================================================================
TEST_F (BlockProcessingTest, DryAndBypassedSignalsStayInTimeWithTheReportedLatency)
{
    struct Case
    {
        int latency, blockSize;
    };

    for (const auto c : { Case { 37, 128 }, Case { 300, 128 }, Case { 1, 1 } })
    {
        SCOPED_TRACE ("latency " + juce::String (c.latency) + ", blocks of " + juce::String (c.blockSize));
        auto p = HookProcessor::createTopLevel();
        p->delaySamples = c.latency;
        p->gain = 1.0f;
        p->mixParam.setUnnormalisedValue (50.0f);
        prepare (*p, 44100.0, c.blockSize);
        ASSERT_EQ (p->getLatencySamples(), c.latency);

        // An impulse through several blocks at 50 %: processed and dry halves arrive together,
        // as one impulse at the latency, not two.
        const auto total = c.latency + 3 * c.blockSize;
        const auto position = c.blockSize / 2;
        auto input = impulse (2, total, position);
        juce::AudioBuffer<float> output (2, total);

        for (int start = 0; start < total; start += c.blockSize)
        {
            const auto length = juce::jmin (c.blockSize, total - start);
            juce::AudioBuffer<float> block (2, length);
            block.copyFrom (0, 0, input, 0, start, length);
            block.copyFrom (1, 0, input, 1, start, length);
            juce::MidiBuffer midi;
            p->processBlock (block, midi);
            output.copyFrom (0, start, block, 0, 0, length);
            output.copyFrom (1, start, block, 1, 0, length);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (nonZeroPositions (output, ch), std::vector<int> { position + c.latency });
            EXPECT_NEAR (output.getSample (ch, position + c.latency), stripGain, 1.0e-5f);
        }

        // Bypassed: the same delay, fed on from the processed blocks. An impulse late in a
        // processed block comes out of the bypassed blocks that follow, once, on time.
        auto block = impulse (2, c.blockSize, c.blockSize - 1);
        juce::MidiBuffer midi;
        p->processBlock (block, midi);

        juce::AudioBuffer<float> bypassed (2, c.latency + c.blockSize);
        bypassed.clear();
        auto heard = 0;

        for (int start = 0; start < bypassed.getNumSamples(); start += c.blockSize)
        {
            const auto length = juce::jmin (c.blockSize, bypassed.getNumSamples() - start);
            juce::AudioBuffer<float> chunk (2, length);
            chunk.clear();
            p->processBlockBypassed (chunk, midi);
            bypassed.copyFrom (0, start, chunk, 0, 0, length);
            heard += (int) nonZeroPositions (chunk, 1).size();
        }

        EXPECT_EQ (nonZeroPositions (bypassed, 0), std::vector<int> { c.latency - 1 });
        EXPECT_FLOAT_EQ (bypassed.getSample (0, c.latency - 1), 1.0f) << "as the host gave it, only later";
        EXPECT_EQ (heard, 1);
    }
}

TEST_F (BlockProcessingTest, BlocksLongerThanAnnouncedReachTheHookInChunksWithTheirMidi)
{
    auto p = HookProcessor::createTopLevel();
    prepare (*p, 44100.0, 64);
    p->hookCalls = p->largestChunk = p->hookSamples = 0;

    constexpr int n = 1000;
    p->mixParam.setUnnormalisedValue (0.0f);

    juce::AudioBuffer<float> block (2, n);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), 1.0f, n);

    juce::MidiBuffer midi;
    for (auto position : { 10, 500, 999, 1200 })
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), position);

    p->processBlock (block, midi);

    EXPECT_EQ (p->largestChunk, 64);
    EXPECT_EQ (p->hookSamples, n);
    EXPECT_EQ (p->hookCalls, (n + 63) / 64);

    ASSERT_EQ (p->numEventsSeen, 3) << "each event in its chunk; one past the block's end in none";
    EXPECT_EQ (p->eventsSeen[0], 10);
    EXPECT_EQ (p->eventsSeen[1], 500);
    EXPECT_EQ (p->eventsSeen[2], 999);

    std::vector<int> returned;
    for (const auto event : midi)
        returned.push_back (event.samplePosition);

    EXPECT_EQ (returned, (std::vector<int> { 10, 500, 999 })) << "the host gets the events of the block back";

    // One mix ramp across the whole block, not one per chunk.
    for (int k = 0; k < n; k += 37)
    {
        const auto mix = 1.0f - (float) k / (float) n;
        ASSERT_NEAR (block.getSample (0, k), (0.5f * mix + 1.0f - mix) * stripGain, 1.0e-5f) << k;
    }
}

TEST_F (BlockProcessingTest, AnyBlockSizeRateLayoutAndInputLeavesNoNaN)
{
    struct Layout
    {
        const char* what;
        TestProcessor::BusesProperties buses;
    };

    const Layout layouts[] =
    {
        { "mono",                 HookProcessor::mono() },
        { "stereo",               TestProcessor::stereoBuses() },
        { "stereo and sidechain", HookProcessor::withSidechain() },
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    juce::Random random (7);

    for (const auto& layout : layouts)
    {
        for (auto rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (juce::String (layout.what) + " at " + juce::String (rate));
            auto p = HookProcessor::createTopLevel (layout.buses);
            p->delaySamples = 10;
            p->mixParam.setUnnormalisedValue (30.0f);
            prepare (*p, rate, 128);

            const auto numChannels = juce::jmax (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());

            for (auto numSamples : { 0, 1, 17, 128, 389, 1 })
            {
                juce::AudioBuffer<float> block (numChannels, numSamples);

                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < numSamples; ++i)
                        block.setSample (c, i, i % 13 == 3 ? nan : i % 17 == 5 ? -inf : random.nextFloat() * 2.0f - 1.0f);

                juce::MidiBuffer midi;
                p->processBlock (block, midi);
                ASSERT_TRUE (tw::test::allFinite (block)) << numSamples << " samples";

                p->processBlockBypassed (block, midi);
                ASSERT_TRUE (tw::test::allFinite (block)) << numSamples << " samples, bypassed";
            }

            // After the bad input has passed, clean input is processed as before.
            const auto out = process (*p, 0.25f, 128, 4);
            EXPECT_NEAR (out.getSample (0, 100), 0.25f * (0.3f * 0.5f + 0.7f) * stripGain, 1.0e-5f);
        }
    }
}

//==============================================================================
namespace
{
    std::atomic<juce::int64> fakeTicks { 0 };
    std::atomic<juce::int64> fakeTickStep { 0 };

    juce::int64 advanceFakeClock()
    {
        return fakeTicks += fakeTickStep.load();
    }
}

TEST_F (BlockProcessingTest, CpuLoadIsTheShareOfRealTimeForBlocksLongerThan64Samples)
{
    auto p = HookProcessor::createTopLevel();
    prepare (*p, 44100.0, 512);

    // Every reading of the clock moves it by half a millisecond, so each block "takes" 0.5 ms.
    fakeTickStep = juce::Time::secondsToHighResolutionTicks (0.0005);
    InternalPlugin::setTickSourceForTesting (advanceFakeClock);

    struct Case
    {
        int numSamples;
        float expected;
    };

    const Case cases[] =
    {
        { 65,  (float) (0.0005 / (65.0 / 44100.0)) },     // about 0.34
        { 64,  (float) (0.0005 / (65.0 / 44100.0)) },     // unchanged
        { 441, 0.05f },
        { 1,   0.05f },
    };

    {
        // The load is measured for the CPU meter, while a display shows it.
        const AudioNode::DisplayReader shown (p->audioNode);

        for (const auto& c : cases)
        {
            process (*p, 0.1f, c.numSamples);
            EXPECT_NEAR (p->cpuLoad.load(), c.expected, 1.0e-4f) << c.numSamples << " samples";
        }
    }

    EXPECT_NEAR (cases[0].expected, 0.34f, 0.005f);

    // Unshown, the clock is not read and the last load stays.
    const auto readings = fakeTicks.load();
    fakeTickStep = 2 * fakeTickStep.load();
    process (*p, 0.1f, 441);
    EXPECT_EQ (fakeTicks.load(), readings);
    EXPECT_NEAR (p->cpuLoad.load(), 0.05f, 1.0e-4f);
}

//==============================================================================
TEST_F (BlockProcessingTest, DefaultPresetIsAskedForOnceAndNeverAfterAHostState)
{
    struct Case
    {
        const char* what;
        bool topLevel;
        std::function<void (HookProcessor&)> before;
        bool expectRequest;
    };

    const Case cases[] =
    {
        { "a fresh top-level instance", true, [] (HookProcessor&) {}, true },
        // What the host's state restore does first.
        { "a host state arrived first", true, [] (HookProcessor& p) { p.stateRequested = true; }, false },
        { "a preset is loaded already", true, [] (HookProcessor& p) { p.meta.setProperty ("name", "Warm", nullptr); }, false },
        { "a nested processor",         false, [] (HookProcessor&) {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = c.topLevel ? HookProcessor::createTopLevel() : std::make_unique<HookProcessor>();
        c.before (*p);
        prepare (*p);

        ASSERT_TRUE (tw::test::pumpUntil ([&] { return p->requestedPresetName.isNotEmpty(); }, c.expectRequest ? 5000 : 50)
                     == c.expectRequest);

        if (c.expectRequest)
        {
            EXPECT_EQ (p->requestedPresetName, "Default");
            EXPECT_TRUE (p->stateRequested.load());

            // Later blocks, without any preset loaded meanwhile, never ask again.
            p->requestedPresetName = {};
            process (*p, 0.1f, 256, 20);
            tw::test::pumpFor (30);
            EXPECT_TRUE (p->requestedPresetName.isEmpty());
        }
    }

    // A processor gone before its request was handled: nothing runs, nothing crashes.
    {
        auto p = HookProcessor::createTopLevel();
        p->setPlayHead (&playHead);
        p->prepareToPlay (44100.0, 64);
        process (*p, 0.0f, 64);
        ASSERT_TRUE (p->stateRequested.load());
    }

    tw::test::pumpFor (20);
}

TEST_F (BlockProcessingTest, SilentWhileAStateIsAppliedButNotWhileSavingOrReadingTheSettings)
{
    auto p = HookProcessor::createTopLevel();
    prepare (*p);

    auto processWithMidi = [&] (juce::MidiBuffer& midi)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
        juce::AudioBuffer<float> block (2, 256);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), 1.0f, 256);
        p->processBlock (block, midi);
        return tw::test::peakDb (block, 0, 0, 256);
    };

    const auto audible = juce::Decibels::gainToDecibels (0.5f * stripGain);
    juce::MidiBuffer midi;

    EXPECT_NEAR (processWithMidi (midi), audible, 1.0e-4f);
    EXPECT_EQ (midi.getNumEvents(), 1);

    // Saving a preset changes nothing audible.
    p->pretendSaving = true;
    ASSERT_TRUE (p->isBusy());
    EXPECT_NEAR (processWithMidi (midi), audible, 1.0e-4f) << "not silenced while saving";
    p->pretendSaving = false;

    // Applying a state, marked by whoever applies it.
    p->setApplyingState (true);
    EXPECT_EQ (processWithMidi (midi), tw::test::silenceDb);
    EXPECT_TRUE (midi.isEmpty()) << "and the host gets no MIDI";
    p->setApplyingState (false);
    EXPECT_NEAR (processWithMidi (midi), audible, 1.0e-4f);

    // Rendering offline, the block waits for the state instead: a bounce started right after a
    // session opens must not come out silent. A state that is never done costs one wait, not
    // one per block.
    p->setNonRealtime (true);
    p->setApplyingState (true);
    std::thread applier ([&] { juce::Thread::sleep (30); p->setApplyingState (false); });
    EXPECT_NEAR (processWithMidi (midi), audible, 1.0e-4f) << "offline, once the state is in place";
    applier.join();

    // A clock a second on at every look.
    static std::atomic<int> looks { 0 };
    InternalPlugin::setWaitClockForTesting ([] { return (juce::uint32) (1000 * looks++); });
    p->setApplyingState (true);
    EXPECT_EQ (processWithMidi (midi), tw::test::silenceDb) << "offline, a state that is never done";
    const auto looksOfTheWait = looks.load();
    EXPECT_GT (looksOfTheWait, 0);
    EXPECT_EQ (processWithMidi (midi), tw::test::silenceDb);
    EXPECT_EQ (looks.load(), looksOfTheWait) << "the state is not waited for again";
    InternalPlugin::setWaitClockForTesting (nullptr);
    p->setApplyingState (false);
    p->setNonRealtime (false);

    // A settings pass of the load/save thread, held open by its hook.
    std::atomic<bool> entered { false }, release { false };
    p->onLoadSettings = [&]
    {
        entered = true;

        while (! release.load() && ! juce::Thread::currentThreadShouldExit())
            juce::Thread::sleep (1);
    };

    ASSERT_TRUE (p->loadSaveThread->startPass (InternalPlugin::PlugLoadSave::loadSettingsMode));
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return entered.load(); }));
    ASSERT_TRUE (p->isLoading());
    EXPECT_NEAR (processWithMidi (midi), audible, 1.0e-4f) << "reading the settings never silences the output";

    release = true;
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p->isBusy(); }));
    EXPECT_NEAR (processWithMidi (midi), audible, 1.0e-4f);
}

// While a state is applied the output is silent, but the dry delay goes on hearing the input:
// afterwards it holds what came in during the pass, never a latency's worth of audio from
// before it.
TEST_F (BlockProcessingTest, TheDryDelayKeepsInStepThroughASilentApplyPass)
{
    constexpr int latency = 300, blockSize = 128;
    auto p = HookProcessor::createTopLevel();
    p->delaySamples = latency;
    p->mixParam.setUnnormalisedValue (0.0f);   // the dry signal alone
    prepare (*p, 44100.0, blockSize);

    process (*p, 1.0f, blockSize, 8);

    // The pass: silence in, except an impulse near its end that is due out after it.
    p->setApplyingState (true);
    process (*p, 0.0f, blockSize, 3);
    auto last = impulse (2, blockSize, 100);
    juce::MidiBuffer midi;
    p->processBlock (last, midi);
    EXPECT_EQ (last.getMagnitude (0, blockSize), 0.0f) << "silent while applying";
    p->setApplyingState (false);

    juce::AudioBuffer<float> after (2, 3 * blockSize);
    after.clear();

    for (int start = 0; start < after.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (after.getArrayOfWritePointers(), 2, start, blockSize);
        p->processBlock (block, midi);
    }

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (nonZeroPositions (after, ch), std::vector<int> { 100 + latency - blockSize }) << ch;
}

TEST_F (BlockProcessingTest, MidiLeftAfterTheHookDrivesTheOutputActivity)
{
    auto p = HookProcessor::createTopLevel();
    prepare (*p);

    juce::AudioBuffer<float> block (2, 128);
    block.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    p->processBlock (block, midi);

    EXPECT_EQ (midi.getNumEvents(), 1) << "the hook left the note to the host";
    EXPECT_FLOAT_EQ (p->midiOutActivity.load(), 1.0f);

    // Without further MIDI the level falls by 10 % a block and reaches 0 at the 22nd block.
    for (int blockIndex = 1; blockIndex <= 22; ++blockIndex)
    {
        midi.clear();
        p->processBlock (block, midi);

        if (blockIndex < 22)
        {
            ASSERT_NEAR (p->midiOutActivity.load(), std::pow (0.9f, (float) blockIndex), 1.0e-5f) << blockIndex;
        }
    }

    EXPECT_EQ (p->midiOutActivity.load(), 0.0f);
}

//==============================================================================
TEST_F (BlockProcessingTest, NoBlockAllocatesWithMainAndSidechainWithOrWithoutMidi)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations can only be counted in sanitizer builds";

    for (const auto withMidi : { false, true })
    {
        SCOPED_TRACE (withMidi ? "with MIDI" : "without MIDI");
        auto p = HookProcessor::createTopLevel (HookProcessor::withSidechain());
        p->delaySamples = 64;
        p->mixParam.setUnnormalisedValue (60.0f);

        // No state has arrived, so the first block also asks for "Default".
        ASSERT_FALSE (p->stateRequested.load());
        p->setPlayHead (&playHead);
        p->prepareToPlay (48000.0, 256);

        const auto numChannels = p->getTotalNumInputChannels();
        ASSERT_EQ (numChannels, 4);

        // Announced, shorter, odd and longer blocks, and a bypassed one now and then.
        const int sizes[] = { 256, 256, 100, 1, 777, 256 };
        juce::AudioBuffer<float> block (numChannels, 777);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        auto allocations = 0;

        for (int i = 0; i < 1100; ++i)
        {
            const auto numSamples = sizes[i % (int) std::size (sizes)];
            block.setSize (numChannels, numSamples, false, false, true);

            for (int c = 0; c < numChannels; ++c)
                for (int k = 0; k < numSamples; ++k)
                    block.setSample (c, k, std::sin ((float) (k + i) * 0.05f));

            midi.clear();

            if (withMidi)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i % 12, (juce::uint8) 90), 0);
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i % 128), numSamples / 2);
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + i), numSamples - 1);
            }

            // From the very first block: a buffer that is only big enough after a first block
            // of the largest layout would show there.
            const tw::test::ScopedAllocationCounter counter;

            if (i % 50 == 49)
                p->processBlockBypassed (block, midi);
            else
                p->processBlock (block, midi);

            allocations += counter.getCount();
        }

        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (p->largestChunk, 256);
        EXPECT_TRUE (p->stateRequested.load()) << "the default preset was asked for on the way";
    }
}

//==============================================================================
TEST_F (BlockProcessingTest, AudioThreadRunsWhileTheMessageThreadChangesParametersAndPresets)
{
    auto p = HookProcessor::createTopLevel (HookProcessor::withSidechain());
    p->delaySamples = 32;
    prepare (*p, 44100.0, 128);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (4, 128);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);

        while (! stop.load())
        {
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 128; ++k)
                    block.setSample (c, k, std::sin ((float) k * 0.1f));

            midi.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 0);
            p->processBlock (block, midi);

            if (! tw::test::allFinite (block))
                ++nonFinite;

            ++blocks;
        }
    });

    juce::Random random (3);

    for (int i = 0; i < 400 || blocks.load() < 200; ++i)
    {
        p->mixParam.setUnnormalisedValue (random.nextFloat() * 100.0f);
        p->enableParam.setUnnormalisedValue (i % 7 == 0 ? 0.0f : 1.0f);
        p->gainParam.setUnnormalisedValue (random.nextFloat() * 10.0f);
        p->audioNode.volumeParam->setUnnormalisedValue (random.nextFloat() * -20.0f);
        p->audioNode.panParam->setUnnormalisedValue (random.nextFloat() * 200.0f - 100.0f);
        {
            const juce::ScopedLock sl (p->stateLock);
            p->meta.setProperty ("name", "Preset " + juce::String (i % 5), nullptr);
        }

        if (i % 10 == 0)
            p->loadTrigger.sendChangeMessage();

        if (i % 10 == 5)
            p->saveTrigger.sendChangeMessage();

        p->setApplyingState (i % 13 == 0);

        // What the meters read.
        juce::ignoreUnused (p->cpuLoad.load(), p->midiOutActivity.load(), p->audioNode.outputPeak[0]);

        tw::test::pumpFor (1);
    }

    stop = true;
    audio.join();
    p->setApplyingState (false);

    EXPECT_GE (blocks.load(), 200);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! p->isBusy(); }));
}
