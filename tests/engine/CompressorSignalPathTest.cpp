#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include "support/CompressorTestHarness.h"
#include "support/AllocationCounter.h"
#include "support/MessagePump.h"
#include "support/SignalMeasure.h"

using tw::test::CompressorTest;

namespace
{
    juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, unsigned seed = 1)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-amplitude, amplitude);
        return CompressorTest::makeSignal (numChannels, numSamples, [&] (int, int) { return noise (random); });
    }

    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel, int start, int num)
    {
        return std::memcmp (a.getReadPointer (channel, start), b.getReadPointer (channel, start), sizeof (float) * (size_t) num) == 0;
    }

    /** Index of the largest magnitude in the channel. */
    int peakIndex (const juce::AudioBuffer<float>& buffer, int channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        return (int) (std::max_element (samples, samples + buffer.getNumSamples(),
                                        [] (float a, float b) { return std::abs (a) < std::abs (b); }) - samples);
    }

    /** Well below the threshold and outside the knee, where the gain is exactly 1. */
    constexpr float quiet = 0.01f;   // -40 dB

    /** 5 dB above the default threshold of -15 dB: 5 dB of reduction at the default ratio. */
    constexpr float loud = 0.5623413f;
}

//==============================================================================
// Switched off, the compressor changes no sample: without lookahead the block comes out bit for
// bit, with it channels 0 and 1 come out bit for bit exactly the latency later (in time with the
// dry signal the base crossfades to); channels 2 and 3 are never delayed.
TEST_F (CompressorTest, BypassLeavesTheSamplesBitForBit)
{
    for (const auto lookaheadMs : { 0.0f, 5.0f })
    {
        SCOPED_TRACE (testing::Message() << "lookahead " << lookaheadMs << " ms");
        CompressorProcessor p;
        set (p, CompressorProcessor::lookaheadIndex, lookaheadMs);
        prepare (p);
        set (p, CompressorProcessor::preGainIndex, 12.0f);
        p.enableParam.setValueInternal (0.0f, false, 0.0);

        const auto latency = p.getLatencySamples();
        ASSERT_EQ (latency, lookaheadMs == 0.0f ? 0 : 240);

        const auto input = makeNoise (4, 3000, 2.0f);
        auto output = input;
        run (p, output, 700);

        for (int channel = 0; channel < 4; ++channel)
        {
            const auto delay = channel < 2 ? latency : 0;
            EXPECT_EQ (output.getMagnitude (channel, 0, delay), 0.0f) << channel << ": the ring starts empty";
            EXPECT_EQ (std::memcmp (output.getReadPointer (channel, delay), input.getReadPointer (channel),
                                    sizeof (float) * (size_t) (3000 - delay)), 0) << channel;
        }
    }
}

// Through the base: switching "Enabled" off and on again, or a host bypass, with lookahead on
// a signal the compressor leaves alone. Whatever path a block takes, it stays in time with the
// others, so once the base's crossfade (or the bypass) is over the output is what it would have
// been without the switch, with no stretch of stale audio from the lookahead.
TEST_F (CompressorTest, SwitchingOffOrBypassingKeepsTheLookaheadInTime)
{
    constexpr double cycles = 440.0 / 48000.0;
    constexpr int offAt = 50 * blockSize, onAt = 71 * blockSize, length = 90 * blockSize;   // after the make-up ramp

    enum class Switch { none, enabled, hostBypass };

    const auto render = [&] (Switch how)
    {
        CompressorProcessor p;
        set (p, CompressorProcessor::lookaheadIndex, 5.0f);
        prepare (p);
        EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); })) << "the settings pass is silent";

        auto signal = makeSignal (2, length, [] (int, int i) { return quiet * (float) std::sin (juce::MathConstants<double>::twoPi * cycles * i); });
        juce::MidiBuffer midi;

        for (int start = 0; start < length; start += blockSize)
        {
            const auto off = start >= offAt && start < onAt;

            if (how == Switch::enabled)
                p.enableParam.setValueInternal (off ? 0.0f : 1.0f, false, 0.0);

            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, blockSize);

            if (how == Switch::hostBypass && off)
                p.processBlockBypassed (block, midi);
            else
                p.processBlock (block, midi);
        }

        return signal;
    };

    const auto reference = render (Switch::none);

    for (const auto how : { Switch::enabled, Switch::hostBypass })
    {
        SCOPED_TRACE (how == Switch::enabled ? "Enabled off and on" : "host bypass");
        const auto output = render (how);

        // The strip passes the signal at unity, as the host's bypass does: no block jumps.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = offAt - blockSize; i < length; ++i)
                ASSERT_NEAR (output.getSample (channel, i), reference.getSample (channel, i), 1.0e-6f) << channel << " " << i;
    }
}

// Switched off, the compressor gives its input back through the base's dry path at unity from
// the first block after prepare: no fade and no 3 dB off.
TEST_F (CompressorTest, SwitchedOffItGivesItsInputBackFromTheFirstBlock)
{
    CompressorProcessor p;
    set (p, CompressorProcessor::preGainIndex, 12.0f);
    p.enableParam.setValueInternal (0.0f, false, 0.0);
    prepare (p);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); })) << "the settings pass is silent";

    const auto input = makeNoise (2, 4 * blockSize, 0.5f);
    auto output = input;
    juce::MidiBuffer midi;

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, blockSize);
        p.processBlock (block, midi);
    }

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (channel, i), input.getSample (channel, i), 1.0e-6f) << channel << " " << i;
}

// An impulse below the threshold comes out with its own height, exactly the reported latency
// later, in left/right and mid/side mode alike, in blocks longer than the ring too; channels 2
// and 3 are not delayed.
TEST_F (CompressorTest, ImpulseIsDelayedByExactlyTheReportedLatency)
{
    struct Case { float lookaheadMs; int latency; bool midSide; int length, blockLength; };

    for (const auto& c : { Case { 2.0f, 96, false, settleSamples + 4096, 512 },
                           Case { 2.0f, 96, true, settleSamples + 4096, 512 },
                           Case { 10.0f, 480, false, settleSamples + 4096, 64 },
                           Case { 10.0f, 480, false, 60000, 30000 } })   // 30000 > the ring's 24000
    {
        SCOPED_TRACE (testing::Message() << c.lookaheadMs << " ms, mid/side " << c.midSide << ", blocks of " << c.blockLength);
        CompressorProcessor p;
        set (p, CompressorProcessor::lookaheadIndex, c.lookaheadMs);
        prepare (p);
        p.useMidSideMode = c.midSide;
        ASSERT_EQ (p.getLatencySamples(), c.latency);

        const auto at = c.length - 2000;
        auto signal = makeSignal (4, c.length, [at] (int, int i) { return i == at ? quiet : 0.0f; });
        run (p, signal, c.blockLength);

        for (int channel = 0; channel < 4; ++channel)
        {
            const auto expectedAt = channel < 2 ? at + c.latency : at;
            EXPECT_EQ (peakIndex (signal, channel), expectedAt) << channel;
            EXPECT_NEAR (signal.getSample (channel, expectedAt), quiet, 1.0e-6f) << channel;
        }
    }
}

TEST_F (CompressorTest, ChangingLookaheadMovesTheDelayWithoutAStep)
{
    CompressorProcessor p;
    prepare (p);

    // A quiet 440 Hz sine steps by at most 2 pi 440 / 48000 of its height between samples; a
    // crossfade between two delays adds at most twice its height over the crossfade's length.
    constexpr double cycles = 440.0 / 48000.0;
    auto signal = makeSignal (2, settleSamples + 9600, [] (int, int i)
                              { return quiet * (float) std::sin (juce::MathConstants<double>::twoPi * cycles * i); });

    run (p, signal, blockSize, [&] (int start)
    {
        if (start == 60 * blockSize)
            set (p, CompressorProcessor::lookaheadIndex, 10.0f);
        if (start == 68 * blockSize)
            set (p, CompressorProcessor::lookaheadIndex, 3.0f);
    });

    const auto crossfade = (float) (CompressorEngine::lookaheadCrossfadeSeconds * sampleRate);
    const auto bound = quiet * ((float) (juce::MathConstants<double>::twoPi * cycles) + 2.0f / crossfade) * 1.01f;

    for (int i = settleSamples + 1; i < signal.getNumSamples(); ++i)
        ASSERT_LT (std::abs (signal.getSample (0, i) - signal.getSample (0, i - 1)), bound) << i;

    EXPECT_EQ (p.getLatencySamples(), 144);
}

//==============================================================================
// The detector signal, heard through audition: the pair itself at Stereo Link 0, the mid signal
// on both channels at 100 %. The gains follow: unlinked, only the loud channel is reduced.
TEST_F (CompressorTest, StereoLinkSetsWhatEachDetectorChannelHears)
{
    const auto left = [] (int i) { return loud * (float) std::sin (0.01 * i); };
    const auto right = [] (int i) { return quiet * (float) std::cos (0.003 * i); };
    const auto makePair = [&] (int length) { return makeSignal (2, length, [&] (int ch, int i) { return ch == 0 ? left (i) : right (i); }); };

    for (const auto link : { 0.0f, 100.0f })
    {
        SCOPED_TRACE (link);
        CompressorProcessor p;
        prepare (p);
        set (p, CompressorProcessor::stereoLinkIndex, link);
        set (p, CompressorProcessor::filterEnableIndex, 0.0f);   // the pair as linked, unfiltered
        p.audition = true;

        auto heard = makePair (2048);
        run (p, heard);

        for (int i = 600; i < 2048; ++i)
        {
            const auto mid = 0.5f * (left (i) + right (i));
            ASSERT_NEAR (heard.getSample (0, i), link == 0.0f ? left (i) : mid, 1.0e-6f) << i;
            ASSERT_NEAR (heard.getSample (1, i), link == 0.0f ? right (i) : mid, 1.0e-6f) << i;
        }
    }

    // DC this time, so the levels are exact: left -5 dB, right -40 dB; mid -10.9 dB.
    for (const auto link : { 0.0f, 100.0f })
    {
        SCOPED_TRACE (link);
        CompressorProcessor p;
        prepare (p);
        setHardKnee (p);
        set (p, CompressorProcessor::stereoLinkIndex, link);

        auto signal = makeSignal (2, settleSamples + 4800, [] (int ch, int) { return ch == 0 ? loud : quiet; });
        run (p, signal);

        const auto end = signal.getNumSamples() - 1;
        const auto midChange = 0.5f * (gainToDb (0.5f * (loud + quiet)) + 15.0f);
        EXPECT_NEAR (-gainToDb (signal.getSample (0, end) / loud), link == 0.0f ? 5.0f : midChange, 0.02f);
        EXPECT_NEAR (-gainToDb (signal.getSample (1, end) / quiet), link == 0.0f ? 0.0f : midChange, 0.02f);
    }
}

TEST_F (CompressorTest, MidSideDefaultsPassAPureSideSignalUnchangedAndCompressTheMid)
{
    CompressorProcessor p;
    prepare (p);
    setHardKnee (p);
    p.useMidSideMode = true;
    ASSERT_EQ (p.midCompBy.load(), 0);
    ASSERT_EQ (p.sideCompBy.load(), 2);

    // A loud side signal (L = -R) first: nothing in the mid, and the side is not scaled.
    auto side = makeNoise (1, settleSamples + 4800, 1.0f);
    auto signal = makeSignal (2, side.getNumSamples(), [&] (int ch, int i) { return ch == 0 ? side.getSample (0, i) : -side.getSample (0, i); });
    const auto input = signal;
    run (p, signal);

    const auto tail = 4800, from = signal.getNumSamples() - tail;
    EXPECT_TRUE (sameSamples (input, signal, 0, from, tail));
    EXPECT_TRUE (sameSamples (input, signal, 1, from, tail));

    // A loud mid signal (L = R) is reduced by detector channel 0's gain: 5 dB.
    auto mid = makeConstant (2, settleSamples, loud);
    run (p, mid);
    EXPECT_NEAR (-gainToDb (mid.getSample (0, settleSamples - 1) / loud), 5.0f, 0.02f);
    EXPECT_NEAR (-gainToDb (mid.getSample (1, settleSamples - 1) / loud), 5.0f, 0.02f);
}

//==============================================================================
// With the sidechain on, the detector follows the sidechain bus's channels (2 and 3 in these
// layouts) while channels 0 and 1 carry the main audio out. The bus is found through the
// layout: with the bus switched off, channels that happen to follow the main pair key nothing.
TEST_F (CompressorTest, SidechainKeysTheMainSignal)
{
    struct Case { bool busOn, sidechainOn; float changeDb; };

    for (const auto& c : { Case { true, true, 5.0f }, Case { true, false, 0.0f }, Case { false, true, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << "bus " << c.busOn << ", sidechain " << c.sidechainOn);
        CompressorProcessor p;

        if (! c.busOn)
        {
            auto layout = p.getBusesLayout();
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
            ASSERT_TRUE (p.setBusesLayout (layout));
        }

        prepare (p);
        setHardKnee (p);
        set (p, CompressorProcessor::sidechainIndex, c.sidechainOn ? 1.0f : 0.0f);

        auto signal = makeSignal (4, settleSamples + 4800, [] (int ch, int) { return ch < 2 ? quiet : loud; });
        run (p, signal);

        const auto end = signal.getNumSamples() - 1;
        EXPECT_NEAR (-gainToDb (signal.getSample (0, end) / quiet), c.changeDb, 0.02f);
        EXPECT_NEAR (-gainToDb (signal.getSample (1, end) / quiet), c.changeDb, 0.02f);
    }
}

// "Sidechain (3 & 4)" without a key: with the bus off (the Standalone has none, a host may switch
// it off), with blocks that carry no sidechain channels, and with a silent key, the detector hears
// silence and a loud track comes out untouched, the same in every case. Keyed from the main pair
// the same track is 5 dB down, so it is loud enough to be heard.
TEST_F (CompressorTest, AMissingKeyIsHeardAsSilence)
{
    enum class Key { busOff, noChannels, silent, mainPair };
    struct Case { const char* name; Key key; float changeDb; };

    const Case cases[] = { { "bus off (stray channels 3 & 4 loud)", Key::busOff, 0.0f },
                           { "bus on, blocks of the main pair only", Key::noChannels, 0.0f },
                           { "bus on, silent key", Key::silent, 0.0f },
                           { "main (1 & 2) chosen", Key::mainPair, 5.0f } };

    std::optional<juce::AudioBuffer<float>> keyless;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CompressorProcessor p;

        if (c.key == Key::busOff)
        {
            auto layout = p.getBusesLayout();
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
            ASSERT_TRUE (p.setBusesLayout (layout));
        }

        prepare (p);
        setHardKnee (p);
        set (p, CompressorProcessor::sidechainIndex, c.key == Key::mainPair ? 0.0f : 1.0f);

        const auto numChannels = c.key == Key::noChannels ? 2 : 4;
        auto signal = makeSignal (numChannels, settleSamples + 4800, [&] (int ch, int)
        {
            return ch < 2 || c.key == Key::busOff ? loud : 0.0f;
        });
        run (p, signal);

        const auto end = signal.getNumSamples() - 1;

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR (-gainToDb (signal.getSample (channel, end) / loud), c.changeDb, 0.02f) << channel;

        if (c.key == Key::mainPair)
            continue;

        if (! keyless.has_value())
            keyless = signal;

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_TRUE (sameSamples (signal, *keyless, channel, 0, signal.getNumSamples())) << channel;
    }
}

// Automatic make-up restores the main pair's level from before PreGain and compression, also
// when the sidechain keys the detector (in mid/side mode the sidechain channels are not scaled
// at all, so their levels would say that nothing needs restoring).
TEST_F (CompressorTest, AutoMakeupRestoresTheMainLevelWhateverKeysTheDetector)
{
    for (const auto midSide : { false, true })
    {
        SCOPED_TRACE (midSide ? "mid/side" : "left/right");
        CompressorProcessor p;
        prepare (p);
        setHardKnee (p);
        set (p, CompressorProcessor::sidechainIndex, 1.0f);
        set (p, CompressorProcessor::preGainIndex, 6.0f);
        p.useMidSideMode = midSide;

        // The sidechain is heard at -5 + 6 = +1 dB: 8 dB of reduction, on top of PreGain's 6.
        auto keyed = makeSignal (4, settleSamples, [] (int ch, int) { return ch < 2 ? 0.1f : loud; });
        run (p, keyed);
        ASSERT_NEAR (gainToDb (keyed.getSample (0, settleSamples - 1) / 0.1f), 6.0f - 8.0f, 0.02f);

        set (p, CompressorProcessor::autoMakeupIndex, 1.0f);
        auto restored = makeSignal (4, 2 * settleSamples, [] (int ch, int) { return ch < 2 ? 0.1f : loud; });
        run (p, restored);

        const auto end = restored.getNumSamples() - 1;
        EXPECT_NEAR (gainToDb (restored.getSample (0, end) / 0.1f), 0.0f, 0.02f);
        EXPECT_NEAR (gainToDb (restored.getSample (1, end) / 0.1f), 0.0f, 0.02f);
    }
}

// Ramps run only between two settings: after prepare or reset, PreGain and PostGain are in
// force from the first sample (they used to fade in from silence over half a second).
TEST_F (CompressorTest, FirstBlockAfterPrepareOrResetIsAtFullLevel)
{
    CompressorProcessor p;
    set (p, CompressorProcessor::ratioIndex, 0.0f);
    set (p, CompressorProcessor::preGainIndex, 6.0f);
    set (p, CompressorProcessor::postGainIndex, 6.0f);

    for (const auto how : { "prepare", "reset" })
    {
        SCOPED_TRACE (how);

        if (juce::String (how) == "prepare")
        {
            prepare (p);
        }
        else
        {
            set (p, CompressorProcessor::postGainIndex, 12.0f);   // halfway through its ramp ...
            auto warmUp = makeConstant (2, 12000, quiet);
            run (p, warmUp);
            p.reset();                                            // ... settled at once
        }

        const auto expected = quiet * dbToGain (6.0f) * dbToGain (juce::String (how) == "prepare" ? 6.0f : 12.0f);
        auto signal = makeConstant (2, blockSize, quiet);
        run (p, signal);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_NEAR (signal.getSample (channel, i), expected, expected * 1.0e-5f) << channel << " " << i;
    }
}

TEST_F (CompressorTest, PostGainIsReachedLinearlyInHalfASecond)
{
    CompressorProcessor p;
    prepare (p);

    auto warmUp = makeConstant (2, settleSamples, quiet);
    run (p, warmUp);
    ASSERT_NEAR (warmUp.getSample (0, settleSamples - 1), quiet, 1.0e-7f);

    set (p, CompressorProcessor::postGainIndex, 6.0f);
    auto signal = makeConstant (2, 36000, quiet);
    run (p, signal);

    // Over 24000 samples (0.5 s) from 1 to 10^(6/20), in a straight line, then held. The block
    // in which the ramp ends (23552..24063) ramps to the target by its own end.
    const auto target = dbToGain (6.0f);
    const auto lastFullBlock = 24000 / blockSize * blockSize;

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < lastFullBlock; ++i)
            ASSERT_NEAR (signal.getSample (channel, i) / quiet, 1.0f + (target - 1.0f) * (float) i / 24000.0f, 1.0e-4f) << i;

        for (int i = lastFullBlock + blockSize; i < signal.getNumSamples(); ++i)
            ASSERT_NEAR (signal.getSample (channel, i) / quiet, target, 1.0e-5f) << i;
    }
}

// While a state is applied the output is silent, but the lookahead goes on hearing the input:
// afterwards it holds what came in during the pass, not a lookahead's worth of what came before.
TEST_F (CompressorTest, TheLookaheadKeepsInStepThroughASilentApplyPass)
{
    CompressorProcessor p;
    set (p, CompressorProcessor::lookaheadIndex, 10.0f);
    prepare (p);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); })) << "the settings pass is silent";

    const auto loudSine = [] (int, int i) { return 0.708f * (float) std::sin (0.05 * i); };
    juce::MidiBuffer midi;

    const auto play = [&] (const std::function<float (int, int)>& value, int numBlocks)
    {
        auto signal = makeSignal (2, numBlocks * blockSize, value);

        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, blockSize);
            p.processBlock (block, midi);
        }

        return signal;
    };

    play (loudSine, 20);

    p.setApplyingState (true);
    EXPECT_EQ (play ([] (int, int) { return 0.0f; }, 2).getMagnitude (0, 2 * blockSize), 0.0f);
    p.setApplyingState (false);

    const auto after = play ([] (int, int) { return 0.0f; }, 2);

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (after.getMagnitude (channel, 0, after.getNumSamples()), 0.0f) << "nothing from before the pass";
}

//==============================================================================
TEST_F (CompressorTest, BrokenInputGivesASilentBlockAnEmptyRingAndACleanRecovery)
{
    struct Case { int numChannels; bool sidechainOn; int badChannel; float badValue; };

    for (const auto& c : { Case { 2, false, 0, std::numeric_limits<float>::quiet_NaN() },
                           Case { 2, false, 1, std::numeric_limits<float>::infinity() },
                           Case { 4, true, 3, std::numeric_limits<float>::quiet_NaN() },     // the sidechain
                           Case { 4, true, 0, std::numeric_limits<float>::quiet_NaN() } })   // the main pair
    {
        SCOPED_TRACE (testing::Message() << "channel " << c.badChannel << " of " << c.numChannels);
        CompressorProcessor p;
        set (p, CompressorProcessor::lookaheadIndex, 5.0f);
        prepare (p);
        set (p, CompressorProcessor::sidechainIndex, c.sidechainOn ? 1.0f : 0.0f);

        auto warmUp = makeConstant (c.numChannels, settleSamples, loud);
        run (p, warmUp);

        auto broken = makeConstant (c.numChannels, blockSize, loud);
        broken.setSample (c.badChannel, 300, c.badValue);
        run (p, broken);

        for (int channel = 0; channel < c.numChannels; ++channel)
            EXPECT_EQ (broken.getMagnitude (channel, 0, blockSize), 0.0f) << channel;

        // The next block starts from an empty ring (silence for the lookahead) and is whole.
        auto next = makeConstant (c.numChannels, blockSize, loud);
        run (p, next);
        EXPECT_TRUE (tw::test::allFinite (next));
        EXPECT_EQ (next.getMagnitude (0, 0, p.getLatencySamples()), 0.0f);
        EXPECT_GT (next.getMagnitude (0, p.getLatencySamples(), blockSize - p.getLatencySamples()), 0.0f);
    }
}

//==============================================================================
// Shaping through process, on a steady 0.5 that the compressor leaves alone (ratio 0).
struct ShapingCase
{
    float softClip, saturation, tanhSaturation;
    bool enabled;
    float expected;
    const char* what;
};

class CompressorShaping : public CompressorTest,
                          public testing::WithParamInterface<ShapingCase> {};

TEST_P (CompressorShaping, StagesShapeTheOutputAndReportTheLoss)
{
    const auto c = GetParam();
    CompressorProcessor p;
    prepare (p);
    set (p, CompressorProcessor::ratioIndex, 0.0f);

    for (const auto& [index, percent] : { std::pair { (int) CompressorProcessor::softClipIndex, c.softClip },
                                          std::pair { (int) CompressorProcessor::saturationIndex, c.saturation },
                                          std::pair { (int) CompressorProcessor::tanhSaturationIndex, c.tanhSaturation } })
    {
        set (p, index, percent);
        p.getParam (index)->setEnabled (c.enabled);
    }

    auto signal = makeConstant (2, settleSamples, 0.5f);
    run (p, signal);

    SCOPED_TRACE (c.what);
    const auto out = signal.getSample (0, settleSamples - 1);

    if (c.expected == 0.5f)
        EXPECT_EQ (out, 0.5f) << "a stage that does not run changes nothing";
    else
        EXPECT_NEAR (out, c.expected, 1.0e-4f);

    EXPECT_NEAR (p.clipLoss.load(), 0.5f - c.expected, 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (StageSettingsOnASteadyHalf, CompressorShaping, testing::Values (
    ShapingCase { 100.0f, 0.0f, 0.0f, true, 0.6875f, "soft clip: 1.5 (x - x^3 / 3)" },
    ShapingCase { 50.0f, 0.0f, 0.0f, true, 0.59375f, "soft clip at 50 %" },
    ShapingCase { 0.0f, 100.0f, 0.0f, true, 0.6068f, "saturation: tanh (x) / tanh (1)" },
    ShapingCase { 0.0f, 0.0f, 100.0f, true, 0.7616f, "tanh saturation: tanh (2 x)" },
    ShapingCase { 100.0f, 100.0f, 100.0f, false, 0.5f, "disabled stages, whatever their share" },
    ShapingCase { 0.0f, 0.0f, 0.0f, true, 0.5f, "enabled stages at 0 %" }));

//==============================================================================
TEST_F (CompressorTest, BlocksLongerThanAnnouncedComeOutAsInShortBlocks)
{
    const auto input = makeNoise (2, 40000, 1.0f);
    juce::AudioBuffer<float> outputs[2] = { input, input };
    int blockLengths[2] = { blockSize, 40000 };

    for (int k = 0; k < 2; ++k)
    {
        CompressorProcessor p;
        set (p, CompressorProcessor::lookaheadIndex, 3.0f);
        prepare (p);
        set (p, CompressorProcessor::autoReleaseIndex, 1.0f);
        run (p, outputs[k], blockLengths[k]);
    }

    // The detector is sample by sample; only the once-a-block settings (automatic release start,
    // make-up targets) could tell the two apart, and they are the same when the block is cut
    // into chunks of the announced length.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 40000; ++i)
            ASSERT_NEAR (outputs[0].getSample (channel, i), outputs[1].getSample (channel, i), 1.0e-6f) << channel << " " << i;
}

TEST_F (CompressorTest, ProcessingAllocatesNothingInAnyLayout)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are counted in sanitizer builds only";

    CompressorProcessor p;
    prepare (p);

    // Everything on: RMS window 1000, automatic release, feedback, mid/side, lookahead, make-up,
    // the three shaping stages, the sidechain.
    set (p, CompressorProcessor::windowIndex, 1000.0f);
    set (p, CompressorProcessor::autoReleaseIndex, 1.0f);
    set (p, CompressorProcessor::feedbackModeIndex, 1.0f);
    set (p, CompressorProcessor::lookaheadIndex, 10.0f);
    set (p, CompressorProcessor::autoMakeupIndex, 1.0f);
    set (p, CompressorProcessor::sidechainIndex, 1.0f);
    enableStage (p, CompressorProcessor::softClipIndex, 50.0f);
    enableStage (p, CompressorProcessor::saturationIndex, 50.0f);
    enableStage (p, CompressorProcessor::tanhSaturationIndex, 50.0f);
    p.useMidSideMode = true;
    setPlaying (p, true);

    for (const auto numChannels : { 2, 3, 4 })
        for (const auto length : { 1, 64, 512, 4096 })
        {
            auto block = makeNoise (numChannels, length, 1.0f);
            juce::MidiBuffer midi;

            tw::test::ScopedAllocationCounter counter;
            p.process (block, midi);
            EXPECT_EQ (counter.getCount(), 0) << numChannels << " channels, " << length << " samples";

            // The paths that only keep the lookahead going: switched off, and the host's bypass.
            p.enableParam.setValueInternal (0.0f, false, 0.0);
            p.process (block, midi);
            p.enableParam.setValueInternal (1.0f, false, 0.0);
            p.processBlockBypassed (block, midi);
            EXPECT_EQ (counter.getCount(), 0) << numChannels << " channels, " << length << " samples, off or bypassed";
        }
}

//==============================================================================
// A block reads the parameters again only after one has moved, and with no editor open nothing
// displays the meters: a host's change must still reach the sound in the very block it is sent
// with, whichever parameter it is. Two twins hear the same signal through the whole plug-in
// path; one of them gets the change before block 21. That block must already differ, and every
// block before it must not.
TEST_F (CompressorTest, WithTheEditorClosedEveryChangeMovesTheSoundInItsOwnBlock)
{
    struct Case
    {
        const char* name;
        std::function<MidiParam* (CompressorProcessor&)> parameter;
        float value;                          // in range units; NaN: switch the stage on instead
    };

    const auto compressorParameter = [] (int index) { return [index] (CompressorProcessor& p) { return p.getParam (index); }; };
    const auto filterParameter = [] (int index) { return [index] (CompressorProcessor& p) { return p.detectorFilter.getParam (index); }; };
    const auto switchOn = std::numeric_limits<float>::quiet_NaN();

    const Case cases[] = {
        { "PreGain",        compressorParameter (CompressorProcessor::preGainIndex), 6.0f },
        { "PostGain",       compressorParameter (CompressorProcessor::postGainIndex), 6.0f },
        { "Stereo Link",    compressorParameter (CompressorProcessor::stereoLinkIndex), 100.0f },
        { "Sidechain",      compressorParameter (CompressorProcessor::sidechainIndex), 1.0f },
        { "Use Peak",       compressorParameter (CompressorProcessor::usePeakIndex), 1.0f },
        { "AutoRelease",    compressorParameter (CompressorProcessor::autoReleaseIndex), 1.0f },
        { "AutoMakeup",     compressorParameter (CompressorProcessor::autoMakeupIndex), 1.0f },
        { "Saturation",     compressorParameter (CompressorProcessor::saturationIndex), 80.0f },
        { "Soft Clip on",   compressorParameter (CompressorProcessor::softClipIndex), switchOn },
        { "equaliser off",  compressorParameter (CompressorProcessor::filterEnableIndex), 0.0f },
        { "Freq",           compressorParameter (CompressorProcessor::filterFreqIndex), 300.0f },
        { "Res",            filterParameter (AutoFilterProcessor::resIndex), 1.8f },
        { "Threshold",      compressorParameter (CompressorProcessor::thresholdIndex), -30.0f },
        { "Mix",            compressorParameter (CompressorProcessor::mixIndex), 50.0f },
        { "Enabled",        [] (CompressorProcessor& p) { return &p.enableParam; }, 0.0f },
        { "Volume",         [] (CompressorProcessor& p) { return p.audioNode.volumeParam.get(); }, -6.0f },
        { "Pan",            [] (CompressorProcessor& p) { return p.audioNode.panParam.get(); }, 60.0f },
        { "Mute",           [] (CompressorProcessor& p) { return p.audioNode.muteParam.get(); }, 1.0f },
    };

    constexpr int length = 64, changedBlock = 20;

    // Loud noise, uncorrelated between the channels, on the main pair; the sidechain pair quiet.
    auto input = makeNoise (4, length * (changedBlock + 2), 0.8f, 7);

    for (int channel = 2; channel < 4; ++channel)
        input.applyGain (channel, 0, input.getNumSamples(), 0.01f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CompressorProcessor twins[2];
        juce::AudioBuffer<float> outputs[2] = { input, input };

        for (auto& p : twins)
        {
            // A stage that is switched on is heard at its setting: one that is heard at all.
            if (std::isnan (c.value))
                set (p, CompressorProcessor::softClipIndex, 100.0f);
            else
                enableStage (p, CompressorProcessor::saturationIndex, 20.0f);

            prepare (p, length);
            ASSERT_FALSE (p.audioNode.isDisplayed());
        }

        for (int k = 0; k < 2; ++k)
        {
            juce::MidiBuffer midi;

            for (int start = 0; start < input.getNumSamples(); start += length)
            {
                if (k == 1 && start == changedBlock * length)
                {
                    auto* param = c.parameter (twins[k]);
                    ASSERT_NE (param, nullptr);

                    if (std::isnan (c.value))
                        param->setEnabled (true);
                    else
                        param->setValueNotifyingHost (param->getNormalisableRange().convertTo0to1 (c.value));
                }

                juce::AudioBuffer<float> block (outputs[k].getArrayOfWritePointers(), 4, start, length);
                twins[k].processBlock (block, midi);
            }
        }

        // Panned, only the side panned away from moves.
        const auto changedStart = changedBlock * length;

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_TRUE (sameSamples (outputs[0], outputs[1], channel, 0, changedStart)) << "channel " << channel;

        EXPECT_FALSE (sameSamples (outputs[0], outputs[1], 0, changedStart, length)
                      && sameSamples (outputs[0], outputs[1], 1, changedStart, length));
    }
}

// With the editor closed the meters are not measured; the editor that opens shows the level of
// the block heard last, not what the meters held before they were closed and not zero.
TEST_F (CompressorTest, AMeterReadAfterTheEditorOpensShowsTheLevelOfTheLastBlock)
{
    constexpr int length = 64;
    CompressorProcessor p;
    set (p, CompressorProcessor::ratioIndex, 0.0f);   // 1:1, so the output is the input
    prepare (p, length);

    const auto processAt = [&p] (float level, int blocks)
    {
        juce::MidiBuffer midi;

        for (int k = 0; k < blocks; ++k)
        {
            auto block = makeConstant (2, length, level);
            p.processBlock (block, midi);
        }
    };

    {
        const AudioNode::DisplayReader editor (p.audioNode);
        processAt (0.9f, 4);
        ASSERT_NEAR (p.audioNode.inputRms[0], 0.9f, 1.0e-6f);
    }

    // Closed: louder and quieter blocks go by unmeasured.
    processAt (1.0f, 30);
    processAt (0.05f, 30);

    const AudioNode::DisplayReader editor (p.audioNode);
    processAt (0.25f, 1);

    for (auto* levels : { &p.audioNode.inputRms, &p.audioNode.inputPeak, &p.audioNode.outputRms, &p.audioNode.outputPeak })
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR ((*levels)[channel], 0.25f, 1.0e-5f) << "channel " << channel;
}
