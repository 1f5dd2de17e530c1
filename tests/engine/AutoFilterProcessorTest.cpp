#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include "engine/AutoFilterProcessor.h"
#include "core/GlobalConstants.h"
#include "parameters/ParameterAutomator.h"
#include "support/AllocationCounter.h"
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"
#include "support/ScopedSharedSampleRate.h"
#include "support/SignalMeasure.h"
#include "support/TempDataRoots.h"
#include <thread>

namespace
{
    class AutoFilterProcessorTest : public tw::test::TempDataRootsTest {};
}

TEST_F (AutoFilterProcessorTest, ParametersTheCompressorMirrors)
{
    AutoFilterProcessor f;

    EXPECT_EQ (f.getName(), "AutoFilter");
    EXPECT_EQ (f.uniqueId, 2);
    EXPECT_EQ (f.getParameters().size(), f.getNumParams()) << "every parameter reaches the host";

    // The first two are the base's own switches.
    ASSERT_NE (f.getParam (AutoFilterProcessor::enableIndex), nullptr);
    EXPECT_EQ (f.getParam (AutoFilterProcessor::enableIndex)->getValueObject(), f.enableParam.getValueObject());
    EXPECT_EQ (f.getParam (AutoFilterProcessor::enableIndex)->getUnnormalisedValue(), 1.0f);
    ASSERT_NE (f.getParam (AutoFilterProcessor::mixIndex), nullptr);
    EXPECT_EQ (f.getParam (AutoFilterProcessor::mixIndex)->getValueObject(), f.mixParam.getValueObject());
    EXPECT_EQ (f.getParam (AutoFilterProcessor::mixIndex)->getDefaultValue(), 1.0f);

    struct Row { int index; const char* name; const char* units; float start, end, value, defaultValue; };

    for (const auto& row : { Row { AutoFilterProcessor::freqIndex, "Freq", "Hz", 20.0f, 20000.0f, 8000.1f, 0.5f },
                             Row { AutoFilterProcessor::resIndex,  "Res",  "",   0.1f,  2.0f,     1.0f,    0.5f } })
    {
        SCOPED_TRACE (row.name);
        auto* p = f.getParam (row.index);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->paramID, row.name);
        EXPECT_EQ (p->getName(), row.name);
        EXPECT_EQ (p->getUnits(), row.units);
        EXPECT_EQ (p->getFullRange().start, row.start);
        EXPECT_EQ (p->getFullRange().end, row.end);
        EXPECT_EQ (p->getCurrentRange().start, row.start);
        EXPECT_EQ (p->getCurrentRange().end, row.end);
        EXPECT_NEAR (p->getUnnormalisedValue(), row.value, row.value * 1.0e-5f);
        EXPECT_EQ (p->getValueObject()->getDefaultValue(), row.defaultValue) << "as a proportion of the range";
    }

    // The cutoff keeps the mel scale of the shared frequency range, with 6 kHz at the centre of
    // the skew the controls draw.
    auto* freq = f.getParam (AutoFilterProcessor::freqIndex);
    EXPECT_NEAR (freq->getFullRange().skew, std::log (0.5) / std::log ((6000.0 - 20.0) / (20000.0 - 20.0)), 1.0e-5);
    EXPECT_NEAR (freq->getFullRange().skew, 0.5746, 1.0e-4);
    EXPECT_FALSE (freq->getFullRange().symmetricSkew);
    EXPECT_NEAR (freq->getNormalisableRange().convertFrom0to1 (0.5f), melToHz ((hzToMel (20.0f) + hzToMel (20000.0f)) / 2), 1.0f);
}

//==============================================================================
namespace
{
    /** A prepared equaliser at 48 kHz with a host play head and the shared rate set, so its LFO
        follows its parameters. */
    struct PreparedFilter
    {
        explicit PreparedFilter (int blockSize = 512)
        {
            f.setPlayHead (&host);
            f.prepareToPlay (rate, blockSize);
        }

        static constexpr double rate = 48000.0;
        tw::test::ScopedSharedSampleRate sharedRate { rate };
        tw::test::FakePlayHead host = tw::test::FakePlayHead::playing();
        AutoFilterProcessor f;

        void set (int index, float rangeValue)
        {
            auto* p = f.getParam (index);
            p->setValueNotifyingHost (p->getNormalisableRange().convertTo0to1 (rangeValue));
        }

        /** Runs a block of a sine at hz through the detector path; returns its output RMS in dB
            over the second half. */
        float toneThrough (double hz, int length = 24000)
        {
            juce::AudioBuffer<float> block (2, length);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    block.setSample (c, i, (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));

            juce::MidiBuffer midi;

            for (int start = 0; start < length; start += 512)
            {
                juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, start, std::min (512, length - start));
                f.processDetectorSignal (part, midi);
            }

            return tw::test::rmsDb (block, 0, length / 2, length / 2) + 3.0103f;   // against a sine's RMS
        }
    };
}

TEST_F (AutoFilterProcessorTest, LfoParametersAreLinksToTheLfo)
{
    AutoFilterProcessor f;

    struct Row { int index; int lfoIndex; const char* id; const char* shown; };

    for (const auto& row : { Row { AutoFilterProcessor::lfoFreqIndex,  WaveGenProcessor::freqIndex,  "LFO Freq",  "LFO Freq" },
                             Row { AutoFilterProcessor::lfoAmpIndex,   WaveGenProcessor::ampIndex,   "LFO Amp",   "LFO %" },
                             Row { AutoFilterProcessor::lfoWarpIndex,  WaveGenProcessor::warpIndex,  "LFO Warp",  "Warp" },
                             Row { AutoFilterProcessor::lfoPhaseIndex, WaveGenProcessor::phaseIndex, "LFO Phase", "Phase" } })
    {
        SCOPED_TRACE (row.id);
        auto* p = f.getParam (row.index);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, row.id);
        EXPECT_EQ (p->getName(), row.shown);
        EXPECT_EQ (p->getValueObject(), f.lfo.getParam (row.lfoIndex)->getValueObject()) << "one value, two names";
    }

    EXPECT_EQ (f.getParam (AutoFilterProcessor::lfoWarpIndex)->getValueObject()->getDefaultValue(), 0.5f);
    EXPECT_EQ (f.getParam (AutoFilterProcessor::lfoPhaseIndex)->getValueObject()->getDefaultValue(), 0.5f);
    EXPECT_EQ (f.getNumParams(), AutoFilterProcessor::numParameters);
    EXPECT_EQ (f.lfo.oscillator.getWaveType(), (int) BlepOscillator::sineWaveType);
    EXPECT_EQ (f.lfo.enableParam.getUnnormalisedValue(), 1.0f);

    // Built as a low pass at "Freq" with the Q "Res" gives.
    const auto target = f.getEqualiser().getTargetFilter();
    EXPECT_EQ (f.getFilterType(), AutoFilterProcessor::lowPass);
    EXPECT_EQ (target.getDesign(), Dsp::RBJ::Design::LowPass);
    EXPECT_NEAR (target.getParamById (Dsp::idFrequency), 8000.1, 0.01);
    EXPECT_EQ (target.getParamById (Dsp::idQ), 1.0);
}

//==============================================================================
// What "Res" drives, one mapping whichever way it arrives: a type change and a "Res" change give
// each design the same third parameter (the Q or bandwidth clamp, or the shelf gain 20 log10 Res),
// so a type change never makes it jump. The cutoff survives every type change.
TEST_F (AutoFilterProcessorTest, ResDrivesEachDesignOneWay)
{
    PreparedFilter prepared;
    auto& f = prepared.f;
    prepared.set (AutoFilterProcessor::freqIndex, 300.0f);

    struct Row { int type; Dsp::ParamID id; double (*expected) (double res); };

    const auto same = [] (double res) { return res; };
    const auto shelfGain = [] (double res) { return 20.0 * std::log10 (res); };

    const Row rows[] {
        { AutoFilterProcessor::lowPass,   Dsp::idQ,         same },
        { AutoFilterProcessor::highPass,  Dsp::idQ,         same },
        { AutoFilterProcessor::bandPass1, Dsp::idBandwidth, same },
        { AutoFilterProcessor::bandPass2, Dsp::idBandwidth, same },
        { AutoFilterProcessor::bandStop,  Dsp::idBandwidth, same },
        { AutoFilterProcessor::lowShelf,  Dsp::idGain,      shelfGain },
        { AutoFilterProcessor::highShelf, Dsp::idGain,      shelfGain },
        { AutoFilterProcessor::bandShelf, Dsp::idGain,      shelfGain },
        { AutoFilterProcessor::allPass,   Dsp::idQ,         same },
    };

    for (const auto& row : rows)
        for (const auto res : { 0.1f, 1.0f, 2.0f })
        {
            SCOPED_TRACE (testing::Message() << "type " << row.type << ", Res " << res);
            prepared.set (AutoFilterProcessor::resIndex, res);
            f.setFilterType (row.type);

            auto target = f.getEqualiser().getTargetFilter();
            EXPECT_EQ ((int) target.getDesign(), row.type - 1);
            EXPECT_EQ (target.findParamId (row.id), 2) << "the third parameter";
            EXPECT_NEAR (target.getParamById (row.id), row.expected (res), 1.0e-5);
            EXPECT_NEAR (target.getParamById (Dsp::idFrequency), 300.0, 0.01) << "the cutoff stays";
            EXPECT_EQ (target.getParamById (Dsp::idSampleRate), PreparedFilter::rate);

            // The other way in: a "Res" change on the same design lands on the same value.
            prepared.set (AutoFilterProcessor::resIndex, 0.5f);
            prepared.set (AutoFilterProcessor::resIndex, res);
            target = f.getEqualiser().getTargetFilter();
            EXPECT_NEAR (target.getParamById (row.id), row.expected (res), 1.0e-5);

            // The fourth parameter (slope, band shelf's bandwidth) is the design's default.
            if (target.getNumParams() > 3)
                EXPECT_EQ (target.getParams()[3], target.getParamInfo (3).defaultValue);
        }

    // A type outside 1..9 keeps the design.
    f.setFilterType (AutoFilterProcessor::highPass);
    f.setFilterType (42);
    EXPECT_EQ (f.getEqualiser().getTargetFilter().getDesign(), Dsp::RBJ::Design::HighPass);
}

//==============================================================================
// The filter in the detector path, measured: a high pass at 2 kHz takes a 100 Hz tone down by the
// two octave-and-more of its slope and passes 10 kHz; a mono block is filtered on its one
// channel; the equaliser switched off (its own switch) still filters when run, since the
// compressor decides whether it runs.
TEST_F (AutoFilterProcessorTest, FiltersWhatTheDetectorHears)
{
    PreparedFilter prepared;
    auto& f = prepared.f;
    prepared.set (AutoFilterProcessor::lfoAmpIndex, 0.0f);   // the cutoff holds still
    prepared.set (AutoFilterProcessor::freqIndex, 2000.0f);
    prepared.set (AutoFilterProcessor::resIndex, 0.7071f);
    f.setFilterType (AutoFilterProcessor::highPass);

    EXPECT_LT (prepared.toneThrough (100.0), -45.0f);
    EXPECT_NEAR (prepared.toneThrough (10000.0), 0.0f, 0.3f);

    // The response the editor draws, from the same settings.
    const auto q = f.getParam (AutoFilterProcessor::resIndex)->getUnnormalisedValue();
    EXPECT_NEAR (q, 0.7071f, 0.02f);
    EXPECT_NEAR (f.getMagnitudeResponse (f.getEqualiser().getFrequency()), q, 1.0e-6) << "a high pass's gain at its cutoff is its Q";
    EXPECT_NEAR (f.getEqualiser().getFrequency(), 2000.0, 1.0);

    // As a processor of its own, on a mono block: its one channel filtered.
    juce::AudioBuffer<float> mono (1, 4096);

    for (int i = 0; i < 4096; ++i)
        mono.setSample (0, i, (float) std::sin (juce::MathConstants<double>::twoPi * 100.0 * i / PreparedFilter::rate));

    juce::MidiBuffer midi;
    f.process (mono, midi);
    EXPECT_LT (tw::test::rmsDb (mono, 0, 2048, 2048), -45.0f);
    EXPECT_TRUE (tw::test::allFinite (mono));
}

TEST_F (AutoFilterProcessorTest, TheAnalyserHearsTheDetectorOnlyWhileADisplayShowsIt)
{
    PreparedFilter prepared;
    auto& analyser = prepared.f.analyser;

    // Unshown, the analyser is not fed: no block time, nothing queued for a display.
    prepared.toneThrough (1000.0, 4096);
    EXPECT_EQ (analyser.lastBlockTime.load(), 0u);
    EXPECT_FALSE (analyser.signalPresent.load());

    // Shown, the very next block reaches it.
    const AudioNode::DisplayReader shown (analyser.audioNode);
    prepared.toneThrough (1000.0, 512);
    EXPECT_NE (analyser.lastBlockTime.load(), 0u);
    EXPECT_TRUE (analyser.signalPresent.load());
}

//==============================================================================
// The sweep: with "LFO Amp" at 0 the cutoff holds at "Freq"; at full depth it spans "Freq" +-
// 0.3 of the control's range, through the range's own (mel) mapping.
TEST_F (AutoFilterProcessorTest, LfoSweepsTheCutoff)
{
    PreparedFilter prepared;
    auto& f = prepared.f;
    prepared.set (AutoFilterProcessor::freqIndex, 3000.0f);
    prepared.set (AutoFilterProcessor::lfoFreqIndex, 10.0f);
    prepared.set (AutoFilterProcessor::lfoAmpIndex, 0.0f);

    const auto runSweep = [&] (int blocks)
    {
        float lowest = 1.0e9f, highest = 0.0f;
        juce::AudioBuffer<float> block (2, 48);   // a millisecond: the sweep is read often
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
            f.processDetectorSignal (block, midi);
            lowest = std::min (lowest, f.getLastCutoff());
            highest = std::max (highest, f.getLastCutoff());
        }

        return std::pair { lowest, highest };
    };

    auto [low, high] = runSweep (100);
    EXPECT_NEAR (low, 3000.0f, 0.5f) << "no depth: the cutoff is Freq";
    EXPECT_NEAR (high, 3000.0f, 0.5f);
    EXPECT_NEAR (f.getEqualiser().getFrequency(), 3000.0, 0.5);

    // The sweep keeps its mapping of an unmoved position: a new "Freq" is mapped afresh.
    prepared.set (AutoFilterProcessor::freqIndex, 5000.0f);
    std::tie (low, high) = runSweep (10);
    EXPECT_NEAR (low, 5000.0f, 0.5f);
    EXPECT_NEAR (high, 5000.0f, 0.5f);
    prepared.set (AutoFilterProcessor::freqIndex, 3000.0f);
    std::tie (low, high) = runSweep (10);
    EXPECT_NEAR (low, 3000.0f, 0.5f);
    EXPECT_NEAR (high, 3000.0f, 0.5f);

    prepared.set (AutoFilterProcessor::lfoAmpIndex, 100.0f);
    std::tie (low, high) = runSweep (300);   // three cycles at 10 Hz

    const auto& range = f.getParam (AutoFilterProcessor::freqIndex)->getNormalisableRange();
    const auto centre = f.getParam (AutoFilterProcessor::freqIndex)->getNormalisedValue();
    EXPECT_NEAR (low, range.convertFrom0to1 (centre - 0.3f), range.convertFrom0to1 (centre - 0.3f) * 0.02f);
    EXPECT_NEAR (high, range.convertFrom0to1 (centre + 0.3f), range.convertFrom0to1 (centre + 0.3f) * 0.02f);
    EXPECT_NEAR (f.getEqualiser().getFrequency(), f.getLastCutoff(), 0.01);

    // The LFO switched off: the cutoff keeps its last value until "Freq" changes.
    f.lfo.enableParam.setValueInternal (0.0f, false, 0.0);
    const auto held = f.getLastCutoff();
    runSweep (10);
    EXPECT_EQ (f.getEqualiser().getFrequency(), (double) held);
    prepared.set (AutoFilterProcessor::freqIndex, 500.0f);
    EXPECT_NEAR (f.getEqualiser().getFrequency(), 500.0, 0.5);
}

// At no depth the sweep does not read the LFO, but the LFO moves on as a heard one does: its
// phase stays bit for bit with an LFO swept at full depth all along, so that turning the depth
// up finds the same cutoff (the random walk, whose every read is a step, is still read; its
// steps are random, so only its phase is compared). Turning the depth up mid-render glides the
// filter there: the output steps no harder than the tone itself.
TEST_F (AutoFilterProcessorTest, AnLfoAtNoDepthMovesOnAsAHeardOneAndTurnsUpWithoutAClick)
{
    constexpr int blockSizes[] { 48, 1, 333, 64 };
    constexpr double toneHz = 200.0;

    for (const auto wave : { BlepOscillator::sineWaveType, BlepOscillator::triangleWaveType,
                             BlepOscillator::squareWaveType, BlepOscillator::randomWalkWaveType })
    {
        SCOPED_TRACE (testing::Message() << "wave " << wave);

        PreparedFilter quiet, heard;

        for (auto* prepared : { &quiet, &heard })
        {
            prepared->set (AutoFilterProcessor::freqIndex, 3000.0f);
            prepared->set (AutoFilterProcessor::lfoFreqIndex, 3.0f);
            prepared->f.lfo.oscillator.setWaveType (wave);
        }

        quiet.set (AutoFilterProcessor::lfoAmpIndex, 0.0f);
        heard.set (AutoFilterProcessor::lfoAmpIndex, 100.0f);

        juce::AudioBuffer<float> output (1, 48000);
        juce::MidiBuffer midi;
        int start = 0;

        const auto run = [&] (PreparedFilter& prepared, int length, bool keep)
        {
            juce::AudioBuffer<float> block (2, length);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    block.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * toneHz * (start + i) / PreparedFilter::rate));

            prepared.f.processDetectorSignal (block, midi);

            if (keep)
                output.copyFrom (0, start, block, 0, 0, length);
        };

        for (int k = 0; start < 24000; ++k)
        {
            const auto length = blockSizes[k % 4];
            run (quiet, length, true);
            run (heard, length, false);
            start += length;
            ASSERT_EQ (quiet.f.lfo.oscillator.getPhase(), heard.f.lfo.oscillator.getPhase()) << "block " << k;
        }

        quiet.set (AutoFilterProcessor::lfoAmpIndex, 100.0f);

        for (int k = 0; start + 333 <= 48000; ++k)
        {
            const auto length = blockSizes[k % 4];
            run (quiet, length, true);
            run (heard, length, false);
            start += length;

            if (wave != BlepOscillator::randomWalkWaveType)
                ASSERT_EQ (quiet.f.getLastCutoff(), heard.f.getLastCutoff()) << "block " << k << " at full depth";
        }

        EXPECT_LE (tw::test::largestStepDb (output, 0, 24000 - 2400, 4800), tw::test::largestStepDb (output, 0, 2400, 12000) + 1.0f);
    }
}

//==============================================================================
// The state: "filterType" and the LFO's state as the first child; a state without "filterType"
// gives a low pass.
TEST_F (AutoFilterProcessorTest, SavesTheTypeAndTheLfo)
{
    PreparedFilter prepared;
    auto& f = prepared.f;
    f.setFilterType (AutoFilterProcessor::bandShelf);

    juce::ValueTree state ("AutoFilter");
    f.saveExtraState (state);
    EXPECT_EQ ((int) state.getProperty ("filterType"), AutoFilterProcessor::bandShelf);
    ASSERT_GT (state.getNumChildren(), 0);
    EXPECT_EQ (state.getChild (0).getType().toString(), "LFO");
    EXPECT_TRUE (state.getChild (0).getChildWithName ("WaveGenProcessor").isValid());

    AutoFilterProcessor other;
    other.loadExtraState (state);
    EXPECT_EQ (other.getFilterType(), AutoFilterProcessor::bandShelf);
    EXPECT_EQ (other.getEqualiser().getTargetFilter().getDesign(), Dsp::RBJ::Design::BandShelf);

    for (const auto& broken : { juce::var(), juce::var ("seven"), juce::var (1.0e30) })
    {
        auto without = state.createCopy();

        if (broken.isVoid())
            without.removeProperty ("filterType", nullptr);
        else
            without.setProperty ("filterType", broken, nullptr);

        other.loadExtraState (without);
        EXPECT_EQ (other.getEqualiser().getTargetFilter().getDesign(), Dsp::RBJ::Design::LowPass) << broken.toString();
    }
}

//==============================================================================
// A type change while the audio thread filters: the audio thread never meets a deleted or half
// built filter (ASan and TSan watch), its output stays finite, and it never allocates.
TEST_F (AutoFilterProcessorTest, TypeChangesWhileTheAudioThreadFilters)
{
    PreparedFilter prepared;
    auto& f = prepared.f;
    std::atomic<bool> done { false };

    std::thread changer ([&]
    {
        for (int i = 0; ! done.load(); ++i)
        {
            f.setFilterType (1 + i % 9);
            prepared.set (AutoFilterProcessor::resIndex, 0.1f + 0.01f * (float) (i % 190));
            std::this_thread::yield();
        }
    });

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;

    const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        for (int b = 0; b < 400; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    block.setSample (c, i, (float) std::sin (0.07 * (b * 256 + i)));

            f.processDetectorSignal (block, midi);

            if (! tw::test::allFinite (block))
            {
                ADD_FAILURE() << "block " << b;
                break;
            }
        }
    });

    done = true;
    changer.join();
    EXPECT_EQ (allocations, 0);
}

//==============================================================================
// The user links the equaliser's "Freq" knob to other parameters (the knob's menu) and changes
// the LFO's units on the message thread while the host automates every parameter on the audio
// thread: the processor's listener never reads the value object that a link replaces
// (ThreadSanitizer watches), and the audio thread allocates nothing, though an editor listens.
TEST_F (AutoFilterProcessorTest, RelinksAndUnitsChangeWhileTheHostAutomates)
{
    MidiParam first ("First", { 20.0f, 20000.0f }), second ("Second", { 20.0f, 20000.0f });
    PreparedFilter prepared (64);
    auto& f = prepared.f;
    auto* freq = f.getParam (AutoFilterProcessor::freqIndex);
    auto* lfoFreq = f.lfo.getParam (WaveGenProcessor::freqIndex);
    tw::test::ChangeMessageCounter editor (f);

    constexpr int numEdits = 200;
    std::atomic<int> edits { 0 };
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    bool finite = true;

    const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        for (int round = 0; round < 1000 || edits.load() < numEdits; ++round)
        {
            for (int i = 0; i < f.getNumParams(); ++i)
                f.getParam (i)->setValueNotifyingHost ((float) ((round + i) % 10) / 9.0f);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    block.setSample (c, i, (float) std::sin (0.07 * (round * 64 + i)));

            f.processDetectorSignal (block, midi);
            finite = finite && tw::test::allFinite (block);
        }
    },
    [&]
    {
        if (const auto k = edits.load(); k < numEdits)
        {
            freq->linkTo (k % 2 == 0 ? &first : &second, false);
            lfoFreq->setQIndex (k % 3 == 0 ? ParameterAutomator::beatQuantisation : 0);
            edits = k + 1;
        }
    });

    EXPECT_TRUE (finite);

    if (tw::test::ScopedAllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0);
    }

    EXPECT_TRUE (tw::test::pumpUntil ([&] { return editor.messages > 0; }));
    EXPECT_EQ (freq->getValueObject(), second.getValueObject()) << "the last link holds";
}
