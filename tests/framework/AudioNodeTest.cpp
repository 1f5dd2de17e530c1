#include <gtest/gtest.h>
#include <optional>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>
#include "framework/AudioNode.h"
#include "framework/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/TempDataRoots.h"
#include "ui/StyleSheet.h"

namespace
{
    constexpr double rate = 44100.0;
    constexpr int rampSamples = 441;            // 10 ms at 44.1 kHz
    constexpr float centreGain = 1.0f;          // both sides pass at unity at the centre
    constexpr float minus6Db = 0.50118723f;

    juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
    {
        juce::AudioBuffer<float> block (channels, samples);

        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), value, samples);

        return block;
    }

    juce::AudioBuffer<float> sineBlock (int channels, int samples, float amplitude, double periodInSamples)
    {
        juce::AudioBuffer<float> block (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                block.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * i / periodInSamples));

        return block;
    }

    class AudioNodeTest : public tw::test::TempDataRootsTest
    {
    protected:
        void SetUp() override
        {
            TempDataRootsTest::SetUp();

            // Held for the whole test, so strips made one after another share one object.
            sharedData = MySharedData::getInstance();
            node = makePreparedNode();
            display.emplace (*node);
        }

        void TearDown() override
        {
            display.reset();
            node.reset();
            sharedData.reset();
            TempDataRootsTest::TearDown();
        }

        static std::unique_ptr<AudioNode> makePreparedNode (double sampleRate = rate)
        {
            auto n = std::make_unique<AudioNode>();
            n->prepare (sampleRate);
            return n;
        }

        // The output stage over a block of ones: every sample of the result is the gain applied.
        static juce::AudioBuffer<float> gainsOver (AudioNode& n, int samples, int channels = 2)
        {
            auto block = constantBlock (channels, samples, 1.0f);
            n.updateGains();
            n.applyGains (block);
            return block;
        }

        // Lets every ramp reach its target.
        static void settle (AudioNode& n)
        {
            gainsOver (n, 20000);
        }

        std::shared_ptr<MySharedData> sharedData;
        std::unique_ptr<AudioNode> node;

        // The meters measure while a display shows them: most tests here read them.
        std::optional<AudioNode::DisplayReader> display;
    };
}

//==============================================================================
// Parameters

TEST_F (AudioNodeTest, ParametersAreSetUpForTheStrip)
{
    struct Case
    {
        MidiParam* param;
        const char* id;
        const char* displayName;
        float start, end;
        const char* units;
        float defaultValue;   // in the range's units
        int buttonMode;
    };

    const Case cases[] = {
        { node->volumeParam.get(), "Volume", "Volume", -80.0f, 6.0f, "dB", 0.0f, 0 },
        { node->panParam.get(), "Pan", "Pan", -100.0f, 100.0f, "%", 0.0f, 0 },
        { node->muteParam.get(), "Mute", "Mute", 0.0f, 1.0f, "", 0.0f, 1 },
        { node->soloParam.get(), "Solo", "S", 0.0f, 1.0f, "", 0.0f, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (c.param->getId().toString(), c.id);
        EXPECT_EQ (c.param->getName(), c.displayName);
        EXPECT_EQ (c.param->getFullRange().start, c.start);
        EXPECT_EQ (c.param->getFullRange().end, c.end);
        EXPECT_EQ (c.param->getCurrentRange().start, c.start);
        EXPECT_EQ (c.param->getCurrentRange().end, c.end);
        EXPECT_EQ (c.param->getUnits(), c.units);
        EXPECT_NEAR (c.param->getNormalisableRange().convertFrom0to1 (c.param->getDefaultValue()), c.defaultValue, 1.0e-4f);
        EXPECT_EQ ((int) c.param->buttonMode, c.buttonMode);
        EXPECT_EQ (c.param->getUnnormalisedValue(), 0.0f);
        EXPECT_EQ (c.param->getParameterIndex(), -1) << "the host never sees the strip's parameters";
    }

    EXPECT_EQ (node->volumeParam->getFullRange().skew, 4.0f);

    // The strip makes sure the look is installed and colours mute and solo from its palette.
    auto* look = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (look, nullptr);
    EXPECT_EQ (node->muteParam->getValueObject()->getColour(), look->findColour (StyleSheet::yellowColourId));
    EXPECT_EQ (node->soloParam->getValueObject()->getColour(), look->findColour (StyleSheet::lightBlueColourId));
    EXPECT_TRUE (node->muteParam->getValueObject()->offIcon.path == look->slashedCircleIcon.getPath());
    EXPECT_TRUE (node->soloParam->getValueObject()->offIcon.path.isEmpty());

    const auto order = node->getParametersInStateOrder();
    const char* expectedOrder[] = { "Volume", "Pan", "Mute", "Solo" };

    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ (order[i]->getId().toString(), expectedOrder[i]);
}

//==============================================================================
// Levels

TEST_F (AudioNodeTest, LevelsMeasureKnownSignals)
{
    struct Case
    {
        const char* what;
        std::function<juce::AudioBuffer<float>()> make;
        float rms, peak;
    };

    const Case cases[] = {
        { "silence", [] { return constantBlock (1, 4410, 0.0f); }, 0.0f, 0.0f },
        { "DC", [] { return constantBlock (1, 4410, 0.25f); }, 0.25f, 0.25f },
        { "negative DC", [] { return constantBlock (1, 4410, -0.5f); }, 0.5f, 0.5f },
        { "sine, 100 whole periods", [] { return sineBlock (1, 4410, 0.5f, 44.1); }, 0.5f / std::sqrt (2.0f), 0.5f },
        { "full-scale square",
          [] { auto b = constantBlock (1, 4410, 1.0f); juce::FloatVectorOperations::fill (b.getWritePointer (0), -1.0f, 2205); return b; },
          1.0f, 1.0f },
        { "above full scale is clamped", [] { return constantBlock (1, 4410, 3.0f); }, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AudioNode n;
        const AudioNode::DisplayReader shown (n);

        // The signal on channel 0 of a stereo block, silence on channel 1.
        juce::AudioBuffer<float> block (2, 4410);
        block.clear (1, 0, 4410);
        block.copyFrom (0, 0, c.make(), 0, 0, 4410);

        n.updateInputLevels (block);

        // A fresh strip jumps straight to the first block's figures.
        EXPECT_NEAR (n.inputRms[0], c.rms, 1.0e-4f);
        EXPECT_NEAR (n.inputPeak[0], c.peak, 1.0e-4f);   // the sine is not sampled exactly at its crest
        EXPECT_EQ (n.inputRms[1], 0.0f);
        EXPECT_EQ (n.inputPeak[1], 0.0f);
        EXPECT_EQ (n.outputRms[0], 0.0f) << "input and output are measured separately";

        n.updateOutputLevels (block);
        EXPECT_EQ (n.outputRms[0], n.inputRms[0]);
        EXPECT_EQ (n.outputPeak[0], n.inputPeak[0]);
    }
}

TEST_F (AudioNodeTest, LevelsRiseAtOnceAndFallFivePercentPerBlock)
{
    node->updateInputLevels (constantBlock (2, 256, 1.0f));
    EXPECT_EQ (node->inputRms[0], 1.0f);

    // A quieter block pulls the level 5 % of the way down to it.
    node->updateInputLevels (constantBlock (2, 256, 0.5f));
    EXPECT_NEAR (node->inputRms[0], 0.975f, 1.0e-6f);
    EXPECT_NEAR (node->inputPeak[1], 0.975f, 1.0e-6f);

    // Then silence: 0.975 * 0.95^k, until it drops below 0.00001 (after 224 blocks) and snaps to 0.
    const auto silence = constantBlock (2, 256, 0.0f);
    int blocksToZero = -1;

    for (int k = 1; k <= 300; ++k)
    {
        node->updateInputLevels (silence);
        const auto expected = 0.975 * std::pow (0.95, k);

        if (expected >= 0.00001)
        {
            ASSERT_NEAR (node->inputRms[0], expected, expected * 1.0e-4) << "block " << k;
        }
        else
        {
            ASSERT_EQ (node->inputRms[0], 0.0f) << "block " << k;
            ASSERT_EQ (node->inputPeak[0], 0.0f) << "block " << k;

            if (blocksToZero < 0)
                blocksToZero = k;
        }
    }

    EXPECT_EQ (blocksToZero, 224);

    node->updateInputLevels (constantBlock (2, 256, 0.8f));
    EXPECT_FLOAT_EQ (node->inputRms[0], 0.8f) << "a louder block is shown at once";
}

TEST_F (AudioNodeTest, UnshownMetersAreNotMeasuredAndStartAfreshWhenADisplayOpens)
{
    node->updateInputLevels (constantBlock (2, 256, 1.0f));
    node->updateOutputLevels (constantBlock (2, 256, 1.0f));
    ASSERT_EQ (node->inputRms[0], 1.0f);

    // The display closes: quieter blocks move nothing, but the guard still hears a broken
    // channel and a channel over its limit.
    display.reset();

    for (int k = 0; k < 20; ++k)
    {
        node->updateOutputLevels (constantBlock (2, 256, 0.25f));
        EXPECT_EQ (node->updateInputLevels (constantBlock (2, 256, 0.25f), 1.0f), 0u);
    }

    EXPECT_EQ (node->inputRms[0], 1.0f);
    EXPECT_EQ (node->outputPeak[1], 1.0f);

    auto broken = constantBlock (3, 256, 0.25f);
    broken.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    broken.setSample (2, 7, 2.0f);
    EXPECT_EQ (node->updateInputLevels (broken, 1.0f), 0b101u);

    // It opens again: the first block measured is shown as it is, not pulled down from the
    // level of a block heard before the display closed.
    display.emplace (*node);
    node->updateInputLevels (constantBlock (2, 256, 0.5f));
    node->updateOutputLevels (constantBlock (2, 256, 0.5f));

    for (auto* levels : { &node->inputRms, &node->inputPeak, &node->outputRms, &node->outputPeak })
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ ((*levels)[c], 0.5f) << "channel " << c;

    // From there on the meters move as before.
    node->updateInputLevels (constantBlock (2, 256, 0.0f));
    EXPECT_NEAR (node->inputRms[0], 0.475f, 1.0e-6f);
}

TEST_F (AudioNodeTest, LevelArraysFollowTheChannelsOfEveryBlock)
{
    EXPECT_EQ (node->inputRms.size(), 2);

    node->updateInputLevels (constantBlock (2, 64, 1.0f));

    // Mono: channel 0 is measured; channel 1, which the block lacks, falls like silence.
    node->updateInputLevels (constantBlock (1, 64, 0.5f));
    EXPECT_EQ (node->inputRms.size(), 2);
    EXPECT_NEAR (node->inputRms[0], 0.975f, 1.0e-6f);
    EXPECT_NEAR (node->inputRms[1], 0.95f, 1.0e-6f);

    // Main bus plus sidechain: the sidechain's channels get levels of their own.
    auto withSidechain = constantBlock (4, 64, 0.0f);
    juce::FloatVectorOperations::fill (withSidechain.getWritePointer (3), 0.5f, 64);
    node->updateInputLevels (withSidechain);
    EXPECT_EQ (node->inputRms.size(), 4);
    EXPECT_EQ (node->inputPeak.size(), 4);
    EXPECT_EQ (node->inputRms[3], 0.5f);
    EXPECT_EQ (node->outputRms.size(), 2) << "each side grows with its own blocks";

    // Back to stereo: the entries stay, the missing channels fall.
    node->updateInputLevels (constantBlock (2, 64, 0.0f));
    EXPECT_EQ (node->inputRms.size(), 4);
    EXPECT_NEAR (node->inputRms[3], 0.475f, 1.0e-6f);

    // More channels than the strip meters: the first ones are measured, nothing breaks.
    const auto many = AudioNode::LevelArray::maxChannels + 8;
    node->updateInputLevels (constantBlock (many, 64, 0.25f));
    EXPECT_EQ (node->inputRms.size(), AudioNode::LevelArray::maxChannels);
    EXPECT_GT (node->inputRms[AudioNode::LevelArray::maxChannels - 1], 0.0f);

    // A meter asking for a channel that is not there reads silence.
    for (auto channel : { -1, AudioNode::LevelArray::maxChannels, many, 100000 })
        EXPECT_EQ (node->inputRms[channel], 0.0f) << channel;
}

TEST_F (AudioNodeTest, ChannelsMeasuredTwoAtATimeKeepTheirOwnLevels)
{
    // Channels are measured in pairs: an odd count, and a broken channel beside a whole one,
    // must not mix up the levels or make the whole one read as broken.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const float levels[] { 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f };

    for (int numChannels : { 1, 2, 3, 5 })
    {
        for (int broken = -1; broken < numChannels; ++broken)
        {
            SCOPED_TRACE (testing::Message() << numChannels << " channels, broken " << broken);
            AudioNode n;
            const AudioNode::DisplayReader shown (n);
            auto block = constantBlock (numChannels, 100, 0.0f);

            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), c % 2 == 0 ? levels[c] : -levels[c], 100);

            if (broken >= 0)
                block.setSample (broken, 97, nan);

            const auto overloaded = n.updateInputLevels (block);

            for (int c = 0; c < numChannels; ++c)
            {
                EXPECT_EQ (n.inputRms[c], c == broken ? 1.0f : levels[c]) << "channel " << c;
                EXPECT_EQ (n.inputPeak[c], c == broken ? 1.0f : levels[c]) << "channel " << c;
                EXPECT_EQ ((overloaded >> c & 1u) != 0, c == broken) << "channel " << c;
            }
        }
    }
}

TEST_F (AudioNodeTest, LevelsTakeAnyBlockSizeAndRecoverFromNonFiniteInput)
{
    for (auto samples : { 0, 1, 7, 65536 })
    {
        SCOPED_TRACE (samples);
        node->updateInputLevels (sineBlock (2, samples, 0.5f, 7.3));

        for (int c = 0; c < 2; ++c)
        {
            EXPECT_GE (node->inputRms[c], 0.0f);
            EXPECT_LE (node->inputRms[c], 1.0f);
            EXPECT_LE (node->inputPeak[c], 1.0f);
        }
    }

    // A zero-length block carries no signal: it counts as a silent one.
    node->updateInputLevels (constantBlock (2, 64, 0.5f));
    node->updateInputLevels (constantBlock (2, 64, 0.5f));
    node->updateInputLevels (juce::AudioBuffer<float> (2, 0));
    EXPECT_NEAR (node->inputRms[0], 0.475f, 1.0e-6f);

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    auto broken = sineBlock (2, 512, 0.1f, 32.0);
    broken.setSample (0, 100, nan);
    broken.setSample (1, 200, -inf);

    node->updateInputLevels (broken);
    node->updateOutputLevels (broken);

    for (int c = 0; c < 2; ++c)
    {
        // A broken channel shows full scale, as a finite number.
        EXPECT_EQ (node->inputRms[c], 1.0f);
        EXPECT_EQ (node->outputPeak[c], 1.0f);
    }

    const auto silence = constantBlock (2, 64, 0.0f);

    for (int k = 0; k < 300; ++k)
        node->updateInputLevels (silence);

    EXPECT_EQ (node->inputRms[0], 0.0f) << "nothing stays stuck after the bad block";
    EXPECT_EQ (node->inputPeak[1], 0.0f);
}

//==============================================================================
// Output stage

TEST_F (AudioNodeTest, PanLawAndVolumeGiveTheirGains)
{
    struct Case
    {
        float pan, volumeDb;
        float left, right;
    };

    // A balance law in dB, with p the pan position 0..1 held inside 0.01..0.99: left =
    // min (0, 6 - 3 / (1 - p)), right = min (0, 6 - 3 / p); anything at or below -100 dB is
    // silence. The centre passes its input at unity, as an insert at rest must.
    const Case cases[] = {
        { 0.0f, 0.0f, 1.0f, 1.0f },
        { 100.0f, 0.0f, 0.0f, 1.0f },
        { -100.0f, 0.0f, 1.0f, 0.0f },
        { 50.0f, 0.0f, minus6Db, 1.0f },                         // p 0.75: 6 - 12 dB on the left
        { -50.0f, 0.0f, 1.0f, minus6Db },
        { 25.0f, 0.0f, 0.79432823f, 1.0f },                      // p 0.625: -2 dB
        { 98.0f, 0.0f, 0.0f, 1.0f },                             // 6 - 300 dB: silent
        { 0.0f, -80.0f, 1.0e-4f * centreGain, 1.0e-4f * centreGain },   // the bottom is quiet, not silent
        { 0.0f, 6.0f, 1.9952623f * centreGain, 1.9952623f * centreGain },
        { 0.0f, -20.0f, 0.1f * centreGain, 0.1f * centreGain },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("pan ") + juce::String (c.pan) + ", volume " + juce::String (c.volumeDb));
        node->panParam->setUnnormalisedValue (c.pan);
        node->volumeParam->setUnnormalisedValue (c.volumeDb);
        settle (*node);

        const auto gains = gainsOver (*node, 16);

        for (int i = 0; i < 16; ++i)
        {
            EXPECT_NEAR (gains.getSample (0, i), c.left, std::abs (c.left) * 1.0e-5f + 1.0e-9f);
            EXPECT_NEAR (gains.getSample (1, i), c.right, std::abs (c.right) * 1.0e-5f + 1.0e-9f);
        }
    }
}

TEST_F (AudioNodeTest, GainChangesRampLinearlyOverTenMilliseconds)
{
    struct Case
    {
        double sampleRate;
        int blockSize;
        int rampLength;     // samples from the old gain to the new one
    };

    // The ramp is 10 ms; every block moves along it linearly, so a block longer than the ramp
    // stretches it over the whole block.
    const Case cases[] = {
        { 44100.0, 1, 441 },
        { 44100.0, 63, 441 },
        { 44100.0, 441, 441 },
        { 48000.0, 96, 480 },
        { 22050.0, 20, 220 },
        { 96000.0, 960, 960 },
        { 44100.0, 1000, 1000 },
    };

    const auto fromGain = centreGain;
    const auto toGain = 0.1f * centreGain;   // -20 dB

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, blocks of " + juce::String (c.blockSize));
        auto n = makePreparedNode (c.sampleRate);
        settle (*n);

        n->volumeParam->setUnnormalisedValue (-20.0f);

        std::vector<float> gains;

        while ((int) gains.size() < c.rampLength + 2 * c.blockSize)
        {
            const auto block = gainsOver (*n, c.blockSize);
            gains.insert (gains.end(), block.getReadPointer (1), block.getReadPointer (1) + c.blockSize);
        }

        for (int k = 0; k < (int) gains.size(); ++k)
        {
            const auto expected = k < c.rampLength ? fromGain + (toGain - fromGain) * (float) k / (float) c.rampLength
                                                   : toGain;
            ASSERT_NEAR (gains[(size_t) k], expected, 1.0e-5f) << "sample " << k;
        }
    }
}

// A ramp runs only between two settings: after prepare or a reset the first block is at the
// gains the settings ask for, whatever the ramps were doing before.
TEST_F (AudioNodeTest, FirstBlockAfterPrepareOrResetIsAtItsGains)
{
    const auto expectGains = [] (const juce::AudioBuffer<float>& gains, float left, float right)
    {
        for (int i = 0; i < gains.getNumSamples(); ++i)
        {
            ASSERT_NEAR (gains.getSample (0, i), left, 1.0e-6f) << i;
            ASSERT_NEAR (gains.getSample (1, i), right, 1.0e-6f) << i;
        }
    };

    expectGains (gainsOver (*node, rampSamples), 1.0f, 1.0f);

    for (const auto how : { "prepare", "reset" })
    {
        SCOPED_TRACE (how);
        node->volumeParam->setUnnormalisedValue (-20.0f);
        node->panParam->setUnnormalisedValue (50.0f);
        gainsOver (*node, 16);   // now on the way there

        if (juce::String (how) == "prepare")
            node->prepare (rate);
        else
            node->reset();

        expectGains (gainsOver (*node, rampSamples), 0.1f * minus6Db, 0.1f);

        // Later changes ramp as ever.
        node->volumeParam->setUnnormalisedValue (0.0f);
        node->panParam->setUnnormalisedValue (0.0f);
        const auto ramp = gainsOver (*node, rampSamples);
        EXPECT_NEAR (ramp.getSample (1, 0), 0.1f, 1.0e-6f);
        EXPECT_NEAR (ramp.getSample (1, rampSamples / 2), 0.1f + 0.9f * 0.5f, 3.0e-3f);
        settle (*node);
    }
}

TEST_F (AudioNodeTest, MuteRampsToExactSilenceAndSoloLeavesTheGainsAlone)
{
    settle (*node);

    node->soloParam->setUnnormalisedValue (1.0f);
    settle (*node);
    auto gains = gainsOver (*node, 16);
    EXPECT_NEAR (gains.getSample (0, 0), centreGain, 1.0e-6f);
    EXPECT_NEAR (gains.getSample (1, 0), centreGain, 1.0e-6f);

    node->muteParam->setUnnormalisedValue (1.0f);
    gains = gainsOver (*node, rampSamples);
    EXPECT_NEAR (gains.getSample (0, 0), centreGain, 1.0e-6f) << "a ramp, not a step";
    EXPECT_NEAR (gains.getSample (0, rampSamples / 2), centreGain * 0.5f, 2.0e-3f);

    // Fully muted: exactly zero, even for a signal that is not finite.
    auto loud = constantBlock (2, 64, 0.9f);
    loud.setSample (0, 10, std::numeric_limits<float>::infinity());
    loud.setSample (1, 20, std::numeric_limits<float>::quiet_NaN());
    node->updateGains();
    node->applyGains (loud);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (loud.getSample (c, i), 0.0f) << "channel " << c << ", sample " << i;

    node->muteParam->setUnnormalisedValue (0.0f);
    gains = gainsOver (*node, rampSamples);
    EXPECT_EQ (gains.getSample (1, 0), 0.0f);
    EXPECT_NEAR (gains.getSample (1, rampSamples - 1), centreGain * (rampSamples - 1) / rampSamples, 1.0e-5f);
}

TEST_F (AudioNodeTest, OutputStageTakesMonoStereoAndSidechainBlocks)
{
    node->panParam->setUnnormalisedValue (50.0f);   // left -6 dB, right 0 dB
    const auto left = minus6Db, right = 1.0f;

    // Mono: the one channel gets the left gain, and both ramps move on with the blocks.
    gainsOver (*node, 20000, 1);
    const auto mono = gainsOver (*node, 16, 1);
    EXPECT_NEAR (mono.getSample (0, 0), left, 1.0e-5f);

    const auto stereo = gainsOver (*node, 16, 2);
    EXPECT_NEAR (stereo.getSample (0, 0), left, 1.0e-5f);
    EXPECT_NEAR (stereo.getSample (1, 0), right, 1.0e-5f) << "the right ramp did not stand still during mono blocks";

    // Main bus plus sidechain: the sidechain's channels are not outputs and are left as they are.
    auto withSidechain = sineBlock (4, 100, 0.5f, 10.0);
    const auto original = sineBlock (4, 100, 0.5f, 10.0);
    node->updateGains();
    node->applyGains (withSidechain);

    for (int i = 0; i < 100; ++i)
    {
        EXPECT_NEAR (withSidechain.getSample (0, i), original.getSample (0, i) * left, 1.0e-5f);
        EXPECT_NEAR (withSidechain.getSample (1, i), original.getSample (1, i) * right, 1.0e-5f);
        EXPECT_EQ (withSidechain.getSample (2, i), original.getSample (2, i));
        EXPECT_EQ (withSidechain.getSample (3, i), original.getSample (3, i));
    }

    // Blocks of any length, down to none at all.
    for (auto samples : { 0, 1, 7, 65536 })
    {
        const auto input = sineBlock (2, samples, 0.5f, 7.3);
        auto block = input;
        node->updateGains();
        node->applyGains (block);

        for (int i = 0; i < samples; ++i)
            ASSERT_NEAR (block.getSample (1, i), input.getSample (1, i) * right, 1.0e-5f);
    }
}

TEST_F (AudioNodeTest, OutputStageZeroesNonFiniteSamplesAndKeepsWorking)
{
    settle (*node);

    const auto inf = std::numeric_limits<float>::infinity();
    auto block = constantBlock (2, 64, 0.5f);
    block.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    block.setSample (0, 4, inf);
    block.setSample (1, 5, -inf);

    node->updateGains();
    node->applyGains (block);

    EXPECT_EQ (block.getSample (0, 3), 0.0f);
    EXPECT_EQ (block.getSample (0, 4), 0.0f);
    EXPECT_EQ (block.getSample (1, 5), 0.0f);
    EXPECT_NEAR (block.getSample (0, 2), 0.5f * centreGain, 1.0e-6f);
    EXPECT_NEAR (block.getSample (1, 6), 0.5f * centreGain, 1.0e-6f);

    const auto after = gainsOver (*node, 16);
    EXPECT_NEAR (after.getSample (0, 0), centreGain, 1.0e-6f);
}

TEST_F (AudioNodeTest, UnpreparedStripLeavesBlocksAsTheyAre)
{
    for (auto badRate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (badRate);
        AudioNode n;
        n.prepare (badRate);

        const auto input = sineBlock (2, 128, 0.5f, 10.0);
        auto block = input;
        n.updateGains();
        n.applyGains (block);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ (block.getSample (c, i), input.getSample (c, i));
    }
}

//==============================================================================
// Real time

TEST_F (AudioNodeTest, ProcessingDoesNotAllocate)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are counted in sanitizer builds only";

    {
        tw::test::ScopedAllocationCounter counter;
        std::vector<float> v ((size_t) node->inputRms.size() + 100);
        EXPECT_GE (counter.getCount(), 1) << "the counter sees allocations";
        EXPECT_EQ (v.size(), 102u);
    }

    std::vector<juce::AudioBuffer<float>> blocks;

    for (auto channels : { 1, 2, 4 })
        for (auto samples : { 0, 1, 7, 512, 8192 })
            blocks.push_back (sineBlock (channels, samples, 0.5f, 9.1));

    // The first block of the widest layout is allowed its set-up; after that nothing allocates,
    // whatever the parameters do between blocks.
    node->updateInputLevels (blocks.back());

    for (auto mute : { 0.0f, 1.0f, 0.0f })
    {
        node->muteParam->setUnnormalisedValue (mute);
        node->volumeParam->setUnnormalisedValue (mute > 0.0f ? -20.0f : 3.0f);

        tw::test::ScopedAllocationCounter counter;

        for (auto& block : blocks)
        {
            node->updateInputLevels (block);
            node->updateGains();
            node->applyGains (block);
            node->updateOutputLevels (block);
        }

        EXPECT_EQ (counter.getCount(), 0);
    }
}

TEST_F (AudioNodeTest, MetersReadWhileTheAudioThreadWrites)
{
    std::atomic<bool> audioDone { false };
    std::atomic<int> badReads { 0 };
    std::atomic<bool> sawSignal { false };

    std::thread audio ([this, &audioDone]
    {
        auto block = sineBlock (4, 64, 0.5f, 16.0);

        for (int i = 0; i < 4000; ++i)
        {
            node->updateInputLevels (block);
            node->updateGains();
            node->applyGains (block);
            node->updateOutputLevels (block);
        }

        audioDone.store (true);
    });

    std::thread meter ([this, &audioDone, &badReads, &sawSignal]
    {
        const AudioNode::LevelArray* arrays[] = { &node->inputRms, &node->inputPeak, &node->outputRms, &node->outputPeak };

        // At least one pass, even when the audio thread is through before this one starts.
        do
        {
            for (auto* levels : arrays)
            {
                for (int c = 0; c < levels->size(); ++c)
                {
                    const auto level = (*levels)[c];

                    if (! (level >= 0.0f && level <= 1.0f))
                        ++badReads;

                    if (level > 0.1f)
                        sawSignal.store (true);
                }
            }
        }
        while (! audioDone.load());
    });

    // The message thread moves the strip's controls meanwhile.
    for (int i = 0; ! audioDone.load() && i < 100000; ++i)
    {
        node->volumeParam->setUnnormalisedValue ((float) (i % 40) - 30.0f);
        node->panParam->setUnnormalisedValue ((float) (i % 200) - 100.0f);
        node->muteParam->setUnnormalisedValue ((float) ((i / 50) % 2));
    }

    audio.join();
    meter.join();

    EXPECT_EQ (badReads.load(), 0);
    EXPECT_TRUE (sawSignal.load());
    EXPECT_EQ (node->inputRms.size(), 4);
}
