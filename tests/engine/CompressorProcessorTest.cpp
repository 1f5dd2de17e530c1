#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include "compressor_ui/CompressorUI.h"
#include "engine/CompressorProcessor.h"
#include "framework/MySharedData.h"
#include "framework/PresetFiles.h"
#include "framework/PresetSearcher.h"
#include "core/SafeFiles.h"
#include "support/AllocationCounter.h"
#include "support/FakePlayHead.h"
#include "support/HostParameterTexts.h"
#include "support/MessagePump.h"
#include "support/SignalMeasure.h"
#include "support/TempDataRoots.h"
#include "ui/AP_Editor.h"
#include "ui/NameAndValueLabel.h"

namespace
{
    class CompressorProcessorTest : public tw::test::TempDataRootsTest
    {
    protected:
        /** What a host does to set a parameter: the listeners hear of it at once. */
        static void hostSets (CompressorProcessor& p, int index, float rangeValue)
        {
            auto* param = p.getParam (index);
            ASSERT_NE (param, nullptr);
            param->setValueNotifyingHost (param->getNormalisableRange().convertTo0to1 (rangeValue));
        }

        /** Prepared at 48 kHz, 512 samples, with a host play head, once its settings pass (which
            silences the output) has ended. */
        void prepareWithHost (CompressorProcessor& p)
        {
            p.setPlayHead (&host);
            p.prepareToPlay (48000.0, 512);
            ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); }));
        }

        tw::test::FakePlayHead host;
    };

    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override  { ++calls; }
        int calls = 0;
    };

    constexpr juce::uint32 noColour = 0xffffffff;   // a value object's colour until one is set
}

//==============================================================================
TEST_F (CompressorProcessorTest, ParametersAreTheTableInHostOrder)
{
    CompressorProcessor p;

    struct Row
    {
        const char* id;         // also the host's parameter id
        const char* name;       // the name the host shows
        const char* label;      // the panel's
        const char* units;
        float start, end, value;
        float skew;
        int buttonMode;
        juce::uint32 colour;
        bool enabled, isInteger;
        int steps;              // 0: continuous
    };

    // Every default is the initial value; switches have two states and the mid/side mode five.
    const Row table[] =
    {
        { "PreGain",         "Pre",             "Pre",             "dB",   0.0f,     20.0f,   0.0f,   1.0f, 0, noColour,   true,  false, 0 },
        { "Threshold",       "Threshold",       "Threshold",       "dB",   -48.0f,   0.0f,    -15.0f, 1.0f, 0, noColour,   true,  false, 0 },
        { "Ratio",           "Ratio",           "Ratio",           "",     0.0f,     1.0f,    0.5f,   1.0f, 0, noColour,   true,  false, 0 },
        { "Attack",          "Attack",          "Attack",          "ms",   0.01f,    400.0f,  1.0f,   0.1f, 0, noColour,   true,  false, 0 },
        { "Release",         "Release",         "Release",         "ms",   0.1f,     5000.0f, 10.0f,  0.1f, 0, noColour,   true,  false, 0 },
        { "Knee",            "Knee",            "Knee",            "",     0.0f,     1.0f,    0.5f,   1.0f, 0, noColour,   true,  false, 0 },
        { "Lookahead",       "Lookahead",       "Lookahead",       "ms",   0.0f,     10.0f,   0.0f,   1.0f, 0, noColour,   true,  false, 0 },
        { "Window",          "Window",          "Window",          "Samp", 1.0f,     1000.0f, 256.0f, 1.0f, 0, noColour,   true,  false, 0 },
        { "PostGain",        "Post",            "Post",            "dB",   0.0f,     24.0f,   0.0f,   1.0f, 0, noColour,   true,  false, 0 },
        { "AutoMakeup",      "AutoMakeup",      "Auto",            "",     0.0f,     1.0f,    0.0f,   1.0f, 1, noColour,   true,  true,  2 },
        { "Sidechain",       "Sidechain",       "Sidechain",       "",     0.0f,     1.0f,    0.0f,   1.0f, 1, noColour,   true,  true,  2 },
        { "Mid Side Mode",   "Mid Side Mode",   "Mid Side Mode",   "",     0.0f,     4.0f,    0.0f,   1.0f, 0, noColour,   true,  true,  5 },
        { "Stereo Link",     "Stereo Link",     "Stereo Link",     "%",    0.0f,     100.0f,  0.0f,   1.0f, 0, noColour,   true,  false, 0 },
        { "AutoRelease",     "AutoRelease",     "Auto",            "",     0.0f,     1.0f,    0.0f,   1.0f, 1, 0xff800080, true,  true,  2 },
        { "Feedback Mode",   "Feedback",        "Feedback",        "",     0.0f,     1.0f,    0.0f,   1.0f, 1, 0xff008000, true,  true,  2 },
        { "Use Peak",        "Peak",            "Peak",            "",     0.0f,     1.0f,    0.0f,   1.0f, 1, 0xfff5f5f5, true,  true,  2 },
        { "Soft Clip",       "Soft Clip",       "Soft Clip",       "%",    0.0f,     100.0f,  0.0f,   1.0f, 0, 0xffffff00, false, false, 0 },
        { "Saturation",      "Saturation",      "Saturation",      "%",    0.0f,     100.0f,  0.0f,   1.0f, 0, noColour,   false, false, 0 },
        { "TanH Saturation", "TanH Saturation", "TanH Saturation", "%",    0.0f,     100.0f,  0.0f,   1.0f, 0, noColour,   false, false, 0 },
    };

    ASSERT_EQ (p.getNumParams(), CompressorProcessor::numParameters);
    ASSERT_EQ (p.getParameters().size(), CompressorProcessor::numParameters) << "every parameter reaches the host";

    for (int i = 0; i < (int) std::size (table); ++i)
    {
        const auto& row = table[i];
        SCOPED_TRACE (row.id);
        auto* param = p.getParam (i);
        ASSERT_NE (param, nullptr);

        EXPECT_EQ (param->paramID, row.id);
        EXPECT_EQ (param->getParameterIndex(), i);
        EXPECT_EQ (p.getParameters()[i], param);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->MidiLearner::getName(), row.label);
        EXPECT_EQ (param->getUnits(), row.units);
        EXPECT_EQ (param->getFullRange().start, row.start);
        EXPECT_EQ (param->getFullRange().end, row.end);
        EXPECT_EQ (param->getCurrentRange().start, row.start);
        EXPECT_EQ (param->getCurrentRange().end, row.end);
        EXPECT_NEAR (param->getUnnormalisedValue(), row.value, std::abs (row.value) * 1.0e-5f);
        EXPECT_NEAR (param->getNormalisableRange().convertFrom0to1 (param->getDefaultValue()), row.value,
                     std::abs (row.value) * 1.0e-4f + 1.0e-6f) << "the default is the initial value";
        EXPECT_FLOAT_EQ (param->getFullRange().skew, row.skew);
        EXPECT_EQ ((int) param->buttonMode, row.buttonMode);
        EXPECT_EQ (param->getValueObject()->getColour().getARGB(), row.colour);
        EXPECT_EQ (param->isEnabled(), row.enabled);
        EXPECT_EQ (param->getValueObject()->isInteger, row.isInteger);
        EXPECT_EQ (param->isDiscrete(), row.steps > 0);
        EXPECT_EQ (param->isBoolean(), row.steps == 2);
        EXPECT_EQ (param->getNumSteps(), row.steps > 0 ? row.steps : juce::AudioProcessor::getDefaultNumParameterSteps());
    }

    // The host reads the default through the parameter; Knee's value is stored normalised.
    EXPECT_FLOAT_EQ (p.getParam (CompressorProcessor::kneeIndex)->getValue(), 0.5f);

    // The last four share their value with the parameter they mirror.
    struct Linked { int index; MidiParam* source; const char* id; const char* name; float value; };

    const Linked links[] =
    {
        { CompressorProcessor::filterEnableIndex, &p.detectorFilter.enableParam, "intPlugEnabled", "Enabled", 1.0f },
        { CompressorProcessor::filterFreqIndex,   p.detectorFilter.getParam (AutoFilterProcessor::freqIndex),   "Freq",           "Freq",    8000.1f },
        { CompressorProcessor::filterResIndex,    p.detectorFilter.getParam (AutoFilterProcessor::resIndex),    "Res",            "Res",     1.0f },
        { CompressorProcessor::mixIndex,          &p.mixParam,                                                  "Mix",            "Mix",     100.0f },
    };

    for (const auto& link : links)
    {
        SCOPED_TRACE (link.id);
        auto* param = p.getParam (link.index);
        ASSERT_NE (param, nullptr);
        ASSERT_NE (link.source, nullptr);

        EXPECT_EQ (param->getValueObject(), link.source->getValueObject());
        EXPECT_EQ (param->paramID, link.id);
        EXPECT_EQ (param->getName (100), link.name);
        EXPECT_NEAR (param->getUnnormalisedValue(), link.value, link.value * 1.0e-5f);
        EXPECT_NEAR (param->getNormalisableRange().convertFrom0to1 (param->getDefaultValue()), link.value, link.value * 1.0e-4f);
        EXPECT_EQ (param->getParameterIndex(), link.index);
    }

    // The equaliser's switch is a switch to the host as well.
    EXPECT_TRUE (p.getParam (CompressorProcessor::filterEnableIndex)->isBoolean());
    EXPECT_EQ (p.getParam (CompressorProcessor::filterEnableIndex)->getNumSteps(), 2);

    // Changing a mirror changes the equaliser's own parameter.
    p.getParam (CompressorProcessor::filterResIndex)->setUnnormalisedValue (1.5f);
    EXPECT_FLOAT_EQ (p.detectorFilter.getParam (AutoFilterProcessor::resIndex)->getUnnormalisedValue(), 1.5f);
}

// What a host shows for every parameter is what the panel shows, and reads back.
TEST_F (CompressorProcessorTest, HostTextsAreThePanelsAndReadBack)
{
    CompressorProcessor p;
    const auto& rows = tw::test::compressorHostTexts();
    ASSERT_EQ ((int) rows.size(), CompressorProcessor::numParameters);

    for (int i = 0; i < CompressorProcessor::numParameters; ++i)
    {
        tw::test::expectHostTexts (*p.getParameters()[i], rows[(size_t) i]);

        // The knobs' captions show the same text, whatever the value.
        auto* param = p.getParam (i);

        for (const auto n : { 0.0f, 0.3f, 1.0f })
        {
            param->setValueNotifyingHost (n);
            EXPECT_EQ (NameAndValueLabel::formatValue (*param), param->getText (param->getValue(), 128)) << rows[(size_t) i].name;
        }
    }

    // Anywhere in its range, a text with no value in it leaves a parameter where it is.
    auto* threshold = p.getParam (CompressorProcessor::thresholdIndex);
    threshold->setUnnormalisedValue (-30.0f);
    EXPECT_FLOAT_EQ (threshold->getValueForText ("loud"), threshold->getValue());
    EXPECT_FLOAT_EQ (threshold->getNormalisableRange().convertFrom0to1 (threshold->getValueForText ("-20 dB")), -20.0f);
}

TEST_F (CompressorProcessorTest, ANewProcessorHasItsIdentityFieldsAndHistory)
{
    CompressorProcessor p;

    EXPECT_EQ (p.getName(), "Compressor");
    EXPECT_EQ (p.uniqueId, 37);
    EXPECT_EQ (p.enableParam.getValue(), 1.0f);
    EXPECT_EQ (p.mixParam.getValue(), 1.0f);

    EXPECT_EQ (p.compressorMode.load(), 0);
    EXPECT_FALSE (p.useMidSideMode.load());
    EXPECT_EQ (p.midCompBy.load(), 0);
    EXPECT_EQ (p.sideCompBy.load(), 2);
    EXPECT_FALSE (p.audition.load());
    EXPECT_TRUE (p.curveDirty.load());
    EXPECT_EQ (p.displayRate.load(), 200.0f);
    EXPECT_EQ (p.windowLength.load(), 16.0f);

    EXPECT_EQ (p.engine.getLookahead().getDelay(), 0);

    // The history graph opens on flat lines: 500 values at -100 dB for the levels, 0 dB for the gain.
    struct History { std::array<FloatFifo, 2>& fifos; float value; const char* name; };

    for (auto& [fifos, value, name] : { History { p.inputLevelFifos, -100.0f, "input" },
                                        History { p.outputLevelFifos, -100.0f, "output" },
                                        History { p.gainFifos, 0.0f, "gain" } })
    {
        for (auto& fifo : fifos)
        {
            SCOPED_TRACE (name);
            EXPECT_EQ (fifo.getCapacity(), 1000);
            ASSERT_EQ (fifo.getNumReady(), 500);

            std::array<float, 500> values {};
            fifo.read (values.data(), 500);
            EXPECT_TRUE (std::all_of (values.begin(), values.end(), [value = value] (float v) { return v == value; }));
        }
    }

    // The sidechain button draws an arrow on a fixed 20 x 20 canvas when off, and another arrow
    // reaching past it when on.
    auto* sidechain = p.getParam (CompressorProcessor::sidechainIndex)->getValueObject();
    EXPECT_EQ (sidechain->offIcon.path.getBounds(), juce::Rectangle<float> (0.0f, 0.0f, 20.0f, 20.0f));
    EXPECT_GT (sidechain->onIcon.path.getBounds().getRight(), 22.0f);
    EXPECT_TRUE (p.getParam (CompressorProcessor::sidechainIndex)->altColour);
}

//==============================================================================
TEST_F (CompressorProcessorTest, PrepareFillsTheCachesAndSizesTheBuffers)
{
    CompressorProcessor p;

    hostSets (p, CompressorProcessor::windowIndex, 64.0f);
    p.prepareToPlay (48000.0, 512);

    EXPECT_EQ (p.sharedData->audioSetup.sampleRate, 48000.0);
    EXPECT_EQ (p.sharedData->audioSetup.bufferSize, 512);
    EXPECT_TRUE (p.isTopLevel());

    // Stored values round-trip through the skewed normalised ranges: a few ulps.
    EXPECT_NEAR (p.thresholdDb.load(), -15.0f, 1.0e-5f);
    EXPECT_NEAR (p.ratio.load(), 0.5f, 1.0e-6f);
    EXPECT_NEAR (p.attackMs.load(), 1.0f, 1.0e-5f);
    EXPECT_NEAR (p.releaseMs.load(), 10.0f, 1.0e-4f);
    EXPECT_NEAR (p.knee.load(), 0.5f, 1.0e-6f);
    EXPECT_EQ (p.lookaheadMs.load(), 0.0f);
    EXPECT_NEAR (p.windowLength.load(), 64.0f, 1.0e-3f);

    EXPECT_EQ (p.engine.getLookahead().getNumChannels(), 4) << "the main pair and its make-up reference";
    EXPECT_EQ (p.engine.getLookahead().getRingLength(), 24000);
    EXPECT_EQ (p.engine.getWorkLength(), 512);
    EXPECT_EQ (p.detectorFilter.getSampleRate(), 48000.0);

    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (p.engine.getLookahead().getRingLength(), 22050);
}

TEST_F (CompressorProcessorTest, PrepareStartsTheLookaheadEmpty)
{
    // Audio from before a restart must not come out of the ring after it.
    CompressorProcessor p;
    p.setPlayHead (&host);
    hostSets (p, CompressorProcessor::lookaheadIndex, 5.0f);
    p.prepareToPlay (48000.0, 512);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 512);

    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (block.getWritePointer (channel), 0.5f, 512);

    p.process (block, midi);
    EXPECT_GT (block.getMagnitude (0, 512), 0.0f);

    p.prepareToPlay (48000.0, 512);
    block.clear();
    p.process (block, midi);
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
}

TEST_F (CompressorProcessorTest, LookaheadIsReportedAsLatency)
{
    struct Case { double rate; float lookaheadMs; int latency; };

    for (const auto& c : { Case { 48000.0, 5.0f, 240 },
                           Case { 44100.0, 5.0f, 220 },     // 220.5 samples: the delay line truncates too
                           Case { 96000.0, 10.0f, 960 },
                           Case { 48000.0, 0.0f, 0 } })
    {
        SCOPED_TRACE (juce::String (c.lookaheadMs) + " ms at " + juce::String (c.rate));
        CompressorProcessor p;

        hostSets (p, CompressorProcessor::lookaheadIndex, c.lookaheadMs);
        EXPECT_EQ (p.getLatencySamples(), 0) << "nothing is reported before prepare";

        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getLatencySamples(), c.latency);

        hostSets (p, CompressorProcessor::lookaheadIndex, 0.0f);
        EXPECT_EQ (p.getLatencySamples(), 0);

        hostSets (p, CompressorProcessor::lookaheadIndex, c.lookaheadMs);
        EXPECT_EQ (p.getLatencySamples(), c.latency);
    }
}

TEST_F (CompressorProcessorTest, ParameterChangesRefreshTheCachesTheCurveAndTheEditor)
{
    CompressorProcessor p;
    p.prepareToPlay (48000.0, 512);

    ChangeCounter changes;
    p.addChangeListener (&changes);
    tw::test::pumpFor (20);
    changes.calls = 0;

    struct Case
    {
        int index;
        float value;
        bool curveDirty;
        std::function<float()> cache;
        float expected;
    };

    const Case cases[] =
    {
        { CompressorProcessor::thresholdIndex, -30.0f, true,  [&] { return p.thresholdDb.load(); },         -30.0f },
        { CompressorProcessor::ratioIndex,     0.25f,  true,  [&] { return p.ratio.load(); },               0.25f },
        { CompressorProcessor::kneeIndex,      0.8f,   true,  [&] { return p.knee.load(); },                0.8f },
        { CompressorProcessor::windowIndex,    100.0f, false, [&] { return p.windowLength.load(); },        100.0f },
        { CompressorProcessor::lookaheadIndex, 2.0f,   false, [&] { return p.lookaheadMs.load(); },         2.0f },
        { CompressorProcessor::attackIndex,    20.0f,  false, [&] { return p.attackMs.load(); },            20.0f },
        { CompressorProcessor::releaseIndex,   300.0f, false, [&] { return p.releaseMs.load(); },           300.0f },
        { CompressorProcessor::feedbackModeIndex, 1.0f, false, [&] { return (float) p.feedbackMode.load(); }, 1.0f },
        { CompressorProcessor::feedbackModeIndex, 0.0f, false, [&] { return (float) p.feedbackMode.load(); }, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (p.getParam (c.index)->paramID + " = " + juce::String (c.value));
        p.curveDirty = false;
        const auto before = changes.calls;

        hostSets (p, c.index, c.value);

        EXPECT_NEAR (c.cache(), c.expected, std::abs (c.expected) * 1.0e-4f);
        EXPECT_EQ (p.curveDirty.load(), c.curveDirty);
        EXPECT_TRUE (tw::test::pumpUntil ([&] { return changes.calls > before; }, 2000)) << "the editor is told";
    }

    p.removeChangeListener (&changes);
}

TEST_F (CompressorProcessorTest, AutomationOnTheAudioThreadLeavesTheHostAndTheEditorToTheMessageThread)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are counted in sanitizer builds only";

    CompressorProcessor p;
    prepareWithHost (p);

    // The listeners of a session: JUCE's VST3 wrapper, which answers a change by posting a
    // message to itself, and an editor.
    struct WrapperLikeListener : public juce::AudioProcessorListener,
                                 private juce::AsyncUpdater
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++callsOffTheMessageThread;

            if (details.latencyChanged)
                ++latencyReports;

            triggerAsyncUpdate();
        }

        void handleAsyncUpdate() override {}

        std::atomic<int> callsOffTheMessageThread { 0 }, latencyReports { 0 };
    } wrapper;

    ChangeCounter editor;
    p.addListener (&wrapper);
    p.addChangeListener (&editor);
    tw::test::pumpFor (20);
    editor.calls = 0;

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    constexpr int rounds = 200;

    // Every parameter, lookahead included, as a host automates them between blocks.
    const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        for (int round = 0; round < rounds; ++round)
        {
            for (int i = 0; i < CompressorProcessor::numParameters; ++i)
                p.getParam (i)->setValueNotifyingHost ((float) ((round + i) % 10) / 9.0f);

            block.clear();
            p.processBlock (block, midi);
        }
    });

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (wrapper.callsOffTheMessageThread.load(), 0);

    // What was held back reaches the host and the editor: the last lookahead as latency.
    const auto lastLookahead = p.getParam (CompressorProcessor::lookaheadIndex)->getUnnormalisedValue();
    const auto latency = CompressorProcessor::lookaheadSamples (lastLookahead, 48000.0);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return p.getLatencySamples() == latency && editor.calls > 0; }));
    EXPECT_GT (wrapper.latencyReports.load(), 0);

    p.removeListener (&wrapper);
    p.removeChangeListener (&editor);
}

TEST_F (CompressorProcessorTest, ALookaheadAutomatedOnTheAudioThreadDelaysTheDrySignalAlikeAtOnce)
{
    // Half dry, half processed: both halves of an impulse must leave together, before any
    // message has reached the message thread.
    CompressorProcessor p;
    hostSets (p, CompressorProcessor::mixIndex, 50.0f);
    prepareWithHost (p);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    std::thread audio ([&]
    {
        hostSets (p, CompressorProcessor::lookaheadIndex, 5.0f);

        // Past the lookahead's crossfade from the old delay to the new one.
        for (int i = 0; i < 4; ++i)
        {
            block.clear();
            p.processBlock (block, midi);
        }

        block.clear();
        block.setSample (0, 0, 0.01f);
        block.setSample (1, 0, 0.01f);
        p.processBlock (block, midi);
    });

    audio.join();

    const auto latency = CompressorProcessor::lookaheadSamples (5.0f, 48000.0);

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto* out = block.getReadPointer (channel);
        const auto peak = std::max_element (out, out + 512, [] (float a, float b) { return std::abs (a) < std::abs (b); }) - out;

        EXPECT_EQ (peak, latency) << "channel " << channel;
        EXPECT_LT (block.getMagnitude (channel, 0, (int) latency), 1.0e-6f) << "nothing of either half before it";
    }
}

// Half dry, half processed, a quiet sine (well below the threshold): while the lookahead is 0
// neither its ring nor the dry path's delay does any work, so turning the lookahead on, off and
// on again must find both waiting for their history and moving together. Reading where a ring
// missed the signal would step far above the sine's own steps (its cycle is no whole number of
// samples, so what a ring missed is not the sine again); halves out of step would leave a
// comb, not the input delayed by the latency, once the last change has settled.
TEST_F (CompressorProcessorTest, TurningTheLookaheadOnAndOffWithADryShareMovesBothHalvesWithoutAStep)
{
    constexpr int length = 48000;
    constexpr double cycles = 1234.5 / 48000.0;
    juce::AudioBuffer<float> input (2, length);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < length; ++i)
            input.setSample (channel, i, 0.01f * (float) std::sin (juce::MathConstants<double>::twoPi * cycles * i));

    struct Change { int at; float lookaheadMs; };
    const Change changes[] { { 9600, 5.0f }, { 19200, 0.0f }, { 28800, 10.0f } };
    const auto lastLatency = CompressorProcessor::lookaheadSamples (10.0f, 48000.0);

    for (const auto blockSize : { 32, 333, 512 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << blockSize);
        CompressorProcessor p;
        hostSets (p, CompressorProcessor::mixIndex, 50.0f);
        prepareWithHost (p);

        auto output = input;
        juce::MidiBuffer midi;

        for (int start = 0; start < length; start += blockSize)
        {
            for (const auto& change : changes)
                if (change.at >= start && change.at < start + blockSize)
                    hostSets (p, CompressorProcessor::lookaheadIndex, change.lookaheadMs);

            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, std::min (blockSize, length - start));
            p.processBlock (block, midi);
        }

        ASSERT_EQ (p.getLatencySamples(), lastLatency);

        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_LE (tw::test::largestStepDb (output, channel, 0, length), tw::test::largestStepDb (input, channel, 0, length) + 1.0f);

            // Settled: the change's block, the wait for the history and the crossfade are over.
            for (int i = 28800 + 512 + 2 * lastLatency; i < length; ++i)
                ASSERT_NEAR (output.getSample (channel, i), input.getSample (channel, i - lastLatency), 1.0e-6f) << "channel " << channel << ", sample " << i;
        }
    }
}

TEST_F (CompressorProcessorTest, TimesInMeasuresFollowTheTempoOfTheMoment)
{
    CompressorProcessor p;
    p.prepareToPlay (48000.0, 512);

    auto* release = p.getParam (CompressorProcessor::releaseIndex);
    release->setModeRange (1, { 1.0f / 64.0f, 4.0f });
    release->setQIndex (3);
    ASSERT_EQ (release->getUnits(), "meas");

    auto& transport = p.sharedData->playHead;
    ASSERT_EQ (transport.getBpm(), 120.0);
    ASSERT_EQ (transport.getBeatsPerBar(), 4);

    // A quarter bar of 4/4 at 120 bpm is one beat: half a second.
    hostSets (p, CompressorProcessor::releaseIndex, 0.25f);
    EXPECT_NEAR (p.releaseMs.load(), 500.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (p.attackMs.load(), 1.0f) << "attack stays in ms";

    // A tempo change alone does not move the time; the next change of the parameter does.
    transport.setBpm (60.0f);
    hostSets (p, CompressorProcessor::windowIndex, 128.0f);
    EXPECT_NEAR (p.releaseMs.load(), 500.0f, 1.0e-3f);

    hostSets (p, CompressorProcessor::releaseIndex, 0.5f);
    hostSets (p, CompressorProcessor::releaseIndex, 0.25f);
    EXPECT_NEAR (p.releaseMs.load(), 1000.0f, 1.0e-3f);

    transport.setBpm (120.0f);
}

// The user switches the times between milliseconds and measures on the message thread while the
// host automates them on the audio thread: the audio thread reads the units' codes, never their
// text (ThreadSanitizer watches), and allocates nothing.
TEST_F (CompressorProcessorTest, TimesChangeUnitsWhileTheHostAutomatesThem)
{
    CompressorProcessor p;
    prepareWithHost (p);

    const int times[] = { CompressorProcessor::attackIndex, CompressorProcessor::releaseIndex };

    for (const auto index : times)
        p.getParam (index)->setModeRange (1, { 1.0f / 64.0f, 4.0f });

    constexpr int numEdits = 200;
    std::atomic<int> edits { 0 };
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;

    const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        for (int round = 0; round < 1000 || edits.load() < numEdits; ++round)
        {
            for (const auto index : times)
                p.getParam (index)->setValueNotifyingHost ((float) (round % 10) / 9.0f);

            block.clear();
            p.processBlock (block, midi);
        }
    },
    [&]
    {
        if (const auto k = edits.load(); k < numEdits)
        {
            p.getParam (times[k % 2])->setQIndex ((k / 2) % 2 == 0 ? 3 : 0);
            edits = k + 1;
        }
    });

    if (tw::test::ScopedAllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0);
    }

    // The last edits left both in milliseconds: the caches follow them.
    for (const auto index : times)
        ASSERT_EQ (p.getParam (index)->getUnits(), "ms");

    hostSets (p, CompressorProcessor::attackIndex, 2.0f);
    hostSets (p, CompressorProcessor::releaseIndex, 20.0f);
    EXPECT_NEAR (p.attackMs.load(), 2.0f, 1.0e-3f);
    EXPECT_NEAR (p.releaseMs.load(), 20.0f, 1.0e-3f);
}

TEST (MeasuresToMs, TakesAMissingTempoOrBarAsTheDefault)
{
    struct Case { double measures, bpm, beatsPerBar, ms; };

    for (const auto& c : { Case { 0.25, 120.0, 4.0, 500.0 },
                           Case { 0.25, 0.0,   4.0, 500.0 },      // no tempo: 120 bpm
                           Case { 0.25, 120.0, 0.0, 500.0 },      // no bar: 4 beats
                           Case { 1.0,  90.0,  3.0, 2000.0 },
                           Case { 0.0,  140.0, 7.0, 0.0 } })
    {
        SCOPED_TRACE (juce::String (c.measures) + " measures at " + juce::String (c.bpm) + " bpm, " + juce::String (c.beatsPerBar));
        EXPECT_NEAR (measuresToMs (c.measures, c.bpm, c.beatsPerBar), c.ms, 1.0e-9);
    }
}

//==============================================================================
TEST_F (CompressorProcessorTest, ExtraStateRoundTripsAndDefaultsWhenAbsentOrDamaged)
{
    juce::ValueTree saved ("Compressor");

    {
        CompressorProcessor p;
        p.setCompressorMode (3);
        p.midCompBy = CompressorEngine::detectorChannel1;
        p.sideCompBy = CompressorEngine::detectorChannel0;
        p.useMidSideMode = true;
        p.saveExtraState (saved);
    }

    EXPECT_TRUE (saved["compressorMode"].isInt());
    EXPECT_TRUE (saved["midCompBy"].isInt());
    EXPECT_TRUE (saved["sideCompBy"].isInt());
    EXPECT_TRUE (saved["useMidSideMode"].isBool());

    struct Case
    {
        const char* name;
        juce::ValueTree tree;
        int mode;
        bool midSide;
        int mid, side;
    };

    auto damaged = juce::ValueTree ("Compressor")
                       .setProperty ("compressorMode", "loud", nullptr)
                       .setProperty ("midCompBy", std::numeric_limits<double>::quiet_NaN(), nullptr)
                       .setProperty ("sideCompBy", 1.0e300, nullptr)
                       .setProperty ("useMidSideMode", "perhaps", nullptr);

    // Trees read back from XML hold every property as text.
    auto fromXml = juce::ValueTree::fromXml (saved.toXmlString());

    // A mode outside the four would leave the compressor doing nothing: the nearest one is used.
    const auto withMode = [] (int mode) { return juce::ValueTree ("Compressor").setProperty ("compressorMode", mode, nullptr); };

    for (const auto& c : { Case { "round trip", saved, 3, true, 1, 0 },
                           Case { "from XML", fromXml, 3, true, 1, 0 },
                           Case { "absent", juce::ValueTree ("Compressor"), 0, false, 0, 0 },
                           Case { "damaged", damaged, 0, false, 0, 0 },
                           Case { "mode 7", withMode (7), 3, false, 0, 0 },
                           Case { "mode -2", withMode (-2), 0, false, 0, 0 } })
    {
        SCOPED_TRACE (c.name);
        CompressorProcessor p;
        p.curveDirty = false;

        p.loadExtraState (c.tree);

        EXPECT_EQ (p.compressorMode.load(), c.mode);
        EXPECT_EQ (p.useMidSideMode.load(), c.midSide);
        EXPECT_EQ (p.midCompBy.load(), c.mid);
        EXPECT_EQ (p.sideCompBy.load(), c.side) << "absent means 0, not the construction default 2";
        EXPECT_TRUE (p.curveDirty.load());
    }
}

// Only the layouts the signal path serves: one stereo pair in and out, with the stereo
// sidechain on or off.
TEST_F (CompressorProcessorTest, AcceptsStereoWithOrWithoutTheStereoSidechainOnly)
{
    CompressorProcessor p;

    using Set = juce::AudioChannelSet;

    struct Case { const char* name; Set in, out, side; bool accepted; };

    const Case cases[] =
    {
        { "stereo with stereo sidechain", Set::stereo(),        Set::stereo(),        Set::stereo(),   true },
        { "stereo without sidechain",     Set::stereo(),        Set::stereo(),        Set::disabled(), true },
        { "stereo with mono sidechain",   Set::stereo(),        Set::stereo(),        Set::mono(),     false },
        { "quadraphonic",                 Set::quadraphonic(),  Set::quadraphonic(),  Set::stereo(),   false },
        { "stereo in, quadraphonic out",  Set::stereo(),        Set::quadraphonic(),  Set::stereo(),   false },
        { "quadraphonic in, stereo out",  Set::quadraphonic(),  Set::stereo(),        Set::disabled(), false },
        { "mono",                         Set::mono(),          Set::mono(),          Set::stereo(),   false },
        { "mono in, stereo out",          Set::mono(),          Set::stereo(),        Set::stereo(),   false },
        { "main input off",               Set::disabled(),      Set::stereo(),        Set::stereo(),   false },
        { "main output off",              Set::stereo(),        Set::disabled(),      Set::stereo(),   false },
        { "five channels",                Set::create5point0(), Set::create5point0(), Set::stereo(),   false },
        { "quadraphonic sidechain",       Set::stereo(),        Set::stereo(),        Set::quadraphonic(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.inputBuses.add (c.side);
        layout.outputBuses.add (c.out);

        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);
    }

    ASSERT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "In");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Out");
    EXPECT_TRUE (p.getBus (true, 1)->isEnabled()) << "the sidechain is on by default";
    EXPECT_EQ (p.getTotalNumInputChannels(), 4);
}

TEST_F (CompressorProcessorTest, PlayHeadReachesTheDetectorEqualiserAndNullKeepsIt)
{
    CompressorProcessor p;

    p.setPlayHead (&host);
    EXPECT_EQ (p.getPlayHead(), &host);
    EXPECT_EQ (p.detectorFilter.getPlayHead(), &host);

    p.setPlayHead (nullptr);
    EXPECT_EQ (p.getPlayHead(), &host);
    EXPECT_EQ (p.detectorFilter.getPlayHead(), &host);
}

TEST_F (CompressorProcessorTest, EditorShowsThePanelInsideTheShell)
{
    CompressorProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());

    auto* shell = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (shell, nullptr);

    // The compressor's own panel, with one knob per parameter, each on its parameter.
    auto* panel = dynamic_cast<CompressorUI*> (shell->getContent());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->processor, &p);
    EXPECT_GT (shell->getWidth(), 0);
    EXPECT_GT (shell->getHeight(), 0);
    ASSERT_EQ (panel->paramSliders.size(), (int) CompressorProcessor::numParameters);

    for (int i = 0; i < CompressorProcessor::numParameters; ++i)
        EXPECT_EQ (panel->paramSliders[i]->getParameter(), p.getParam (i)) << i;

    // A host lets the processor know before it deletes the editor.
    p.editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_EQ (p.getActiveEditor(), nullptr);
}

TEST_F (CompressorProcessorTest, APresetSavedAndLoadedTenTimesKeepsItsSizeAndHoldsItsSettingsOnce)
{
    const juce::File source (juce::SystemStats::getEnvironmentVariable ("TW_TEST_SOURCE_DIR", {}));

    struct Case
    {
        const char* name;
        juce::File file;
        bool downloaded;
    };

    const Case cases[] =
    {
        { "Kick Punch", source.getChildFile ("resources/presets/Core/Kick Punch.fx"), false },
        { "Snare Snap", source.getChildFile ("tools/web_double/demo/presets/Snare Snap.fx"), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.file.existsAsFile()) << c.file.getFullPathName();

        CompressorProcessor p;
        const auto folder = p.getPresetProcessorFolder();

        // A factory preset is installed in its pack; a bought one arrives where the web client
        // puts downloads and is taken in as a finished download is.
        if (c.downloaded)
        {
            ASSERT_TRUE (folder.createDirectory().wasOk());
            ASSERT_TRUE (c.file.copyFileTo (p.getPresetDownloadFile (c.name)));
            p.importDownloadedPreset (c.name);
        }
        else
        {
            ASSERT_TRUE (folder.getChildFile ("Core").createDirectory().wasOk());
            ASSERT_TRUE (c.file.copyFileTo (folder.getChildFile ("Core").getChildFile (c.file.getFileName())));
        }

        juce::Array<juce::int64> sizes;
        const auto saved = folder.getChildFile ("User").getChildFile (c.file.getFileName());

        for (int round = 0; round < 10; ++round)
        {
            p.loadPreset (c.name, true);

            // Loaded as the user meets it before a click on the save panel: the load's pass
            // starts from a change message of its own (once the messages posted so far have run,
            // it has begun), applies the preset while the processor is busy, and hands its
            // unsaved mark and values to the message thread. A save before the pass writes the
            // state about to be applied, without what the list knows of the preset; one before
            // the hand-over, the inner processors' marks as they were.
            ASSERT_TRUE (tw::test::pumpUntilPostedMessagesDelivered());
            ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); }));
            ASSERT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());

            // As the save panel saves: the file, then the file taken into the list.
            ASSERT_TRUE (p.savePresetFile());
            ASSERT_TRUE (saved.existsAsFile());
            sizes.add (saved.getSize());
            p.importPresetFile (saved.getFullPathName());
            ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p.presetSearcher->isThreadRunning(); }));
            ASSERT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());
        }

        // The first saves may add what the list learns of the file they wrote (its pack, the
        // name it is saved under, where it lies: a few hundred bytes); nothing grows from round
        // to round, where an embedded copy of the earlier state would double it.
        for (int round = 5; round < sizes.size(); ++round)
            EXPECT_EQ (sizes[round], sizes[4]) << "round " << round + 1;

        const auto [smallest, largest] = std::minmax_element (sizes.begin(), sizes.end());
        EXPECT_LT (*largest - *smallest, sizes[0] / 20) << *smallest << " to " << *largest << " bytes";

        // The settings once: about the size of the file it came from, no state inside the state.
        EXPECT_LT (std::abs ((double) sizes[0] - (double) c.file.getSize()), 0.1 * (double) c.file.getSize())
            << sizes[0] << " bytes from " << c.file.getSize();

        juce::String problem;
        const auto preset = PresetFiles::readPresetFile (saved, problem);
        const auto bytes = PresetFiles::decodeState (preset["state"].toString());
        juce::String error;
        const auto state = parseStateBlob (bytes.getData(), bytes.getSize(), error);
        ASSERT_TRUE (state.isValid()) << error;
        EXPECT_FALSE (state.hasProperty ("state"));
        EXPECT_FALSE (state.hasProperty ("dirty"));
        EXPECT_FALSE (preset.hasProperty ("dirty"));
    }
}
