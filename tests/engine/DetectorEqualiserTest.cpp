// The detector equaliser inside the compressor: what the detector hears changes how much the
// audio is compressed, never the audio's own tone; switching it is click-free; the compressor's
// state keeps the equaliser's filter type and LFO.
#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include "support/CompressorTestHarness.h"
#include "support/AllocationCounter.h"
#include "support/MessagePump.h"
#include "support/SignalMeasure.h"

using tw::test::CompressorTest;

namespace
{
    class DetectorEqualiserTest : public CompressorTest
    {
    public:
        static juce::AudioBuffer<float> tone (double hz, int length, float level = 1.0f)
        {
            return makeSignal (2, length, [=] (int, int i)
                               { return level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate); });
        }

        /** The settled gain change in dB (positive: a reduction) of a 0 dBFS tone with the
            threshold at -20 dB, 2:1, hard knee. */
        float reductionDb (double hz, bool equaliserOn, int type = AutoFilterProcessor::lowPass,
                           float cutoffHz = 8000.0f, float res = 0.7071f)
        {
            CompressorProcessor p;
            prepare (p);
            setHardKnee (p);
            set (p, CompressorProcessor::thresholdIndex, -20.0f);
            set (p, CompressorProcessor::filterEnableIndex, equaliserOn ? 1.0f : 0.0f);
            set (p, CompressorProcessor::filterFreqIndex, cutoffHz);
            set (p, CompressorProcessor::filterResIndex, res);
            p.detectorFilter.setFilterType (type);

            auto signal = tone (hz, settleSamples + 9600);
            run (p, signal);

            return -(tw::test::rmsDb (signal, 0, settleSamples, 9600) + 3.0103f);
        }
    };
}

//==============================================================================
// A 5 kHz tone at 0 dBFS over a -20 dB threshold is compressed by 8.5 dB with the equaliser off;
// with a 200 Hz low pass in the detector the detector hears it some 55 dB down, below the
// threshold, and it is hardly compressed at all. A 100 Hz tone with a 2 kHz high pass likewise.
// The audio itself never goes through the filter: without compression the tone comes out whole.
TEST_F (DetectorEqualiserTest, ReshapesWhatTheDetectorHears)
{
    struct Case { double hz; int type; float cutoffHz; const char* what; };

    for (const auto& c : { Case { 5000.0, AutoFilterProcessor::lowPass,  200.0f,  "5 kHz, 200 Hz low pass" },
                           Case { 100.0,  AutoFilterProcessor::highPass, 2000.0f, "100 Hz, 2 kHz high pass" } })
    {
        SCOPED_TRACE (c.what);
        const auto off = reductionDb (c.hz, false, c.type, c.cutoffHz);
        const auto on = reductionDb (c.hz, true, c.type, c.cutoffHz);
        std::cout << c.what << ": reduction " << off << " dB with the equaliser off, " << on << " dB on\n";

        EXPECT_GT (off, 8.0f) << "an RMS level 17 dB over the threshold at 2:1: 8.5 dB";
        EXPECT_LT (on, 0.5f) << "the detector hears the tone below the threshold";
    }

    // A tone in the pass band is compressed as without the equaliser.
    EXPECT_NEAR (reductionDb (1000.0, true, AutoFilterProcessor::lowPass, 8000.0f), reductionDb (1000.0, false), 0.3f);

    // A band pass on the tone: the 0 dB band pass passes its centre at full level.
    EXPECT_NEAR (reductionDb (2000.0, true, AutoFilterProcessor::bandPass2, 2000.0f, 1.0f), reductionDb (2000.0, false), 0.3f);

    // A low shelf with "Res" 0.1 (-20 dB) under a 100 Hz tone takes the reduction to nothing.
    EXPECT_LT (reductionDb (100.0, true, AutoFilterProcessor::lowShelf, 1000.0f, 0.1f), 0.5f);
}

//==============================================================================
// Switching the equaliser on and off, and changing its type, while a tone plays: the gain moves
// with the detector's own timing, never in a jump; the audio thread never allocates.
TEST_F (DetectorEqualiserTest, SwitchingIsClickFree)
{
    constexpr double hz = 1000.0;
    CompressorProcessor p;
    prepare (p);
    setHardKnee (p);
    set (p, CompressorProcessor::thresholdIndex, -20.0f);
    set (p, CompressorProcessor::filterFreqIndex, 8000.0f);
    p.detectorFilter.setFilterType (AutoFilterProcessor::highPass);   // on: the detector hears little

    constexpr int switchEvery = 4800;
    auto signal = tone (hz, settleSamples + 10 * switchEvery);

    int allocations = 0;

    run (p, signal, 64, [&] (int start)
    {
        if (start >= settleSamples && (start - settleSamples) % switchEvery == 0)
        {
            const auto step = (start - settleSamples) / switchEvery;

            // Off, on, off, on ..., and every fourth step a type change while on.
            if (step % 4 == 3)
                p.detectorFilter.setFilterType (step % 8 == 3 ? AutoFilterProcessor::bandStop : AutoFilterProcessor::highPass);
            else
                set (p, CompressorProcessor::filterEnableIndex, step % 2 == 0 ? 0.0f : 1.0f);
        }
    });

    // The largest step between samples: the tone's own at full level, plus what a gain moving
    // at the detector's 1 ms attack adds; a gain that jumped by the 8.5 dB at stake would add
    // several times that.
    const auto toneStep = (float) (juce::MathConstants<double>::twoPi * hz / sampleRate);
    float largest = 0.0f;

    for (int i = settleSamples + 1; i < signal.getNumSamples(); ++i)
        largest = std::max (largest, std::abs (signal.getSample (0, i) - signal.getSample (0, i - 1)));

    EXPECT_LT (largest, 1.25f * toneStep);
    EXPECT_TRUE (tw::test::allFinite (signal));

    // Both states were heard: compressed by about 8.5 dB while off, hardly while on.
    EXPECT_LT (tw::test::rmsDb (signal, 0, settleSamples + 2400, 2400) + 3.0103f, -8.0f);
    EXPECT_GT (tw::test::rmsDb (signal, 0, settleSamples + switchEvery + 2400, 2400) + 3.0103f, -1.0f);

    // The switching blocks again, counted on a thread standing in for the audio thread.
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        for (int b = 0; b < 200; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    block.setSample (c, i, (float) std::sin (0.13 * (b * 64 + i)));

            p.getParam (CompressorProcessor::filterEnableIndex)->setValueNotifyingHost (b % 20 < 10 ? 1.0f : 0.0f);
            p.process (block, midi);
        }
    });

    EXPECT_EQ (allocations, 0);
}

//==============================================================================
// Mono, any block length (0, 1, odd), rates from 22.05 to 192 kHz, and not a number coming in:
// the equaliser in the detector never breaks the compressor.
TEST_F (DetectorEqualiserTest, AnyBlockRateAndInput)
{
    for (const auto rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const auto type : { 1, 3, 6, 9 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, type " << type);
            CompressorProcessor p;
            p.setPlayHead (&host);
            p.prepareToPlay (rate, 333);
            set (p, CompressorProcessor::thresholdIndex, -30.0f);
            set (p, CompressorProcessor::filterFreqIndex, 20000.0f);   // above a 22.05 kHz rate's reach
            p.detectorFilter.setFilterType (type);

            juce::MidiBuffer midi;

            for (const auto channels : { 1, 2 })
                for (const auto length : { 0, 1, 7, 333, 1024 })
                {
                    auto block = makeSignal (channels, length, [] (int, int i) { return 0.5f * (float) std::sin (0.3 * i); });

                    if (length == 333)
                        block.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());

                    p.process (block, midi);

                    if (length != 333)
                        EXPECT_TRUE (tw::test::allFinite (block)) << channels << " channels, " << length;
                }

            // After the broken block, sound again.
            auto after = makeSignal (2, 4096, [] (int, int i) { return 0.5f * (float) std::sin (0.3 * i); });
            run (p, after, 333);
            EXPECT_TRUE (tw::test::allFinite (after));
            EXPECT_GT (tw::test::rmsDb (after, 0, 2048, 2048), -30.0f);
        }
}

//==============================================================================
// The compressor's state holds the equaliser's: its filter type and its LFO come back with a
// session. A state from before (without the equaliser's part) gives the equaliser as built.
TEST_F (DetectorEqualiserTest, StateKeepsTheFilterTypeAndTheLfo)
{
    juce::MemoryBlock saved;

    {
        CompressorProcessor source;
        prepare (source);
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! source.isBusy(); }));
        source.detectorFilter.setFilterType (AutoFilterProcessor::highShelf);
        source.detectorFilter.getParam (AutoFilterProcessor::lfoAmpIndex)->setValueNotifyingHost (0.4f);
        source.detectorFilter.lfo.getParam (WaveGenProcessor::warpIndex)->setValueNotifyingHost (0.75f);
        set (source, CompressorProcessor::filterFreqIndex, 440.0f);
        source.getStateInformation (saved);
    }

    // The equaliser's and the LFO's parameters are read with the compressor's before the restore
    // returns; the filter type is in place once the compressor's own pass (under way as the
    // restore returns) has ended, with no pass of the equaliser's or the LFO's to wait for.
    const auto restore = [&] (const juce::MemoryBlock& blob, CompressorProcessor& p, const std::function<void()>& whenReturned)
    {
        prepare (p);
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); }));
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        whenReturned();
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); }));
    };

    {
        CompressorProcessor p;
        restore (saved, p, [&]
        {
            EXPECT_NEAR (p.detectorFilter.getParam (AutoFilterProcessor::lfoAmpIndex)->getValue(), 0.4f, 1.0e-4f);
            EXPECT_NEAR (p.detectorFilter.lfo.getParam (WaveGenProcessor::warpIndex)->getValue(), 0.75f, 1.0e-4f);
            EXPECT_NEAR (p.getParam (CompressorProcessor::filterFreqIndex)->getUnnormalisedValue(), 440.0f, 0.5f);
        });

        EXPECT_EQ (p.detectorFilter.getFilterType(), AutoFilterProcessor::highShelf);
        EXPECT_EQ (p.detectorFilter.getEqualiser().getTargetFilter().getDesign(), Dsp::RBJ::Design::HighShelf);
        EXPECT_FALSE (p.detectorFilter.isBusy() || p.detectorFilter.lfo.isBusy());
        EXPECT_NEAR (p.detectorFilter.getParam (AutoFilterProcessor::lfoAmpIndex)->getValue(), 0.4f, 1.0e-4f);
        EXPECT_NEAR (p.detectorFilter.lfo.getParam (WaveGenProcessor::warpIndex)->getValue(), 0.75f, 1.0e-4f);
    }

    // Without the equaliser's child: a low pass, the LFO at no depth, whatever was set before.
    auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    ASSERT_TRUE (tree.isValid());
    const auto child = tree.getChildWithName ("AutoFilter");
    ASSERT_TRUE (child.isValid()) << "saved as a child of the compressor's state";
    EXPECT_EQ ((int) child.getProperty ("filterType"), AutoFilterProcessor::highShelf);
    tree.removeChild (child, nullptr);

    juce::MemoryOutputStream older;
    tree.writeToStream (older);

    CompressorProcessor p;
    p.detectorFilter.setFilterType (AutoFilterProcessor::bandStop);
    p.detectorFilter.getParam (AutoFilterProcessor::lfoAmpIndex)->setValueNotifyingHost (0.9f);
    restore (older.getMemoryBlock(), p, [] {});

    EXPECT_EQ (p.detectorFilter.getFilterType(), AutoFilterProcessor::lowPass);
    EXPECT_EQ (p.detectorFilter.getParam (AutoFilterProcessor::lfoAmpIndex)->getValue(), 0.0f);
    EXPECT_NEAR (p.detectorFilter.lfo.getParam (WaveGenProcessor::warpIndex)->getValue(), 0.5f, 1.0e-6f);

    // The four routing properties are still where they were.
    for (auto name : { "compressorMode", "midCompBy", "sideCompBy", "useMidSideMode" })
        EXPECT_TRUE (tree.hasProperty (name)) << name;
}

//==============================================================================
// The host automates "Freq" and "Res" through the compressor's copies: the filter follows in the
// next block, without waiting for the message thread to pass the change on.
TEST_F (DetectorEqualiserTest, AutomationReachesTheFilterInTheNextBlock)
{
    CompressorProcessor p;
    prepare (p);
    p.detectorFilter.getParam (AutoFilterProcessor::lfoAmpIndex)->setValueNotifyingHost (0.0f);
    p.detectorFilter.lfo.enableParam.setValueInternal (0.0f, false, 0.0);   // no sweep to carry "Freq"

    auto block = tone (1000.0, 512, 0.1f);
    run (p, block);

    set (p, CompressorProcessor::filterResIndex, 1.7f);
    set (p, CompressorProcessor::filterFreqIndex, 1234.0f);
    run (p, block);

    EXPECT_NEAR (p.detectorFilter.getEqualiser().getResonance(), 1.7, 1.0e-5);
    EXPECT_NEAR (p.detectorFilter.getEqualiser().getFrequency(), 1234.0, 0.5);
}

//==============================================================================
// As the compressor is built: the equaliser on, a low pass at 8 kHz, its LFO at no depth.
TEST_F (DetectorEqualiserTest, BuiltWithTheLfoAtNoDepth)
{
    CompressorProcessor p;
    EXPECT_EQ (p.detectorFilter.getParam (AutoFilterProcessor::lfoAmpIndex)->getValue(), 0.0f);
    EXPECT_EQ (p.detectorFilter.getFilterType(), AutoFilterProcessor::lowPass);
    EXPECT_EQ (p.getParam (CompressorProcessor::filterEnableIndex)->getValue(), 1.0f);
    EXPECT_EQ (p.getNumParams(), CompressorProcessor::numParameters) << "the LFO's parameters are not the host's";

    prepare (p);
    auto signal = tone (1000.0, 4800, 0.1f);
    run (p, signal);
    EXPECT_NEAR (p.detectorFilter.getEqualiser().getFrequency(), 8000.1, 0.1) << "the cutoff holds at Freq";
}

//==============================================================================
// The audio thread lays the filter's design out again only when a setting was stored since its
// last block. Every setting stored between two blocks must be heard from the next block on, bit
// for bit as a filter handed the new design and parameters directly; one stored with its own
// value again changes nothing.
TEST (DetectorEqualiserSettings, ASettingStoredBetweenBlocksIsHeardInTheNextBlock)
{
    struct Case
    {
        const char* name;
        std::function<void (DetectorEqualiser&)> change;
        bool changesTheSound;
    };

    const Case cases[] = {
        { "frequency",            [] (DetectorEqualiser& e) { e.setFrequency (2500.0); }, true },
        { "resonance",            [] (DetectorEqualiser& e) { e.setResonance (1.8); }, true },
        { "type",                 [] (DetectorEqualiser& e) { e.setFilterType (AutoFilterProcessor::highPass); }, true },
        { "sample rate",          [] (DetectorEqualiser& e) { e.setSampleRate (96000.0); }, true },
        { "all at once",          [] (DetectorEqualiser& e) { e.setFilterType (AutoFilterProcessor::bandPass2); e.setFrequency (300.0); e.setResonance (0.4); }, true },
        { "the same value again", [] (DetectorEqualiser& e) { e.setFrequency (e.getFrequency()); }, false },
    };

    constexpr int blockSize = 64, numBlocks = 6, changedBefore = 2;
    juce::Random random (81);
    juce::AudioBuffer<float> input (2, blockSize * numBlocks);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    for (const auto& c : cases)
    {
        DetectorEqualiser equaliser, unchanged;
        Dsp::SmoothedFilterDesign direct (DetectorEqualiser::designOf (AutoFilterProcessor::lowPass), 2, DetectorEqualiser::transitionSamples);

        for (auto* e : { &equaliser, &unchanged })
        {
            e->setSampleRate (48000.0);
            e->setFrequency (1000.0);
            e->setResonance (0.7);
        }

        direct.setParams (equaliser.getTargetFilter().getParams());

        auto heard = input, expected = input, before = input;
        auto differs = false;

        for (int block = 0; block < numBlocks; ++block)
        {
            if (block == changedBefore)
            {
                c.change (equaliser);
                const auto target = equaliser.getTargetFilter();

                if (target.getDesign() != direct.getDesign())
                    direct.setDesign (target.getDesign());

                direct.setParams (target.getParams());
            }

            const auto start = block * blockSize;
            std::array<float*, 2> got { heard.getWritePointer (0, start), heard.getWritePointer (1, start) };
            std::array<float*, 2> wanted { expected.getWritePointer (0, start), expected.getWritePointer (1, start) };
            std::array<float*, 2> old { before.getWritePointer (0, start), before.getWritePointer (1, start) };
            equaliser.process (got.data(), 2, blockSize);
            direct.process (blockSize, wanted.data(), 2);
            unchanged.process (old.data(), 2, blockSize);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = start; i < start + blockSize; ++i)
                {
                    ASSERT_EQ (heard.getSample (ch, i), expected.getSample (ch, i)) << c.name << ": channel " << ch << ", sample " << i;
                    differs = differs || heard.getSample (ch, i) != before.getSample (ch, i);
                }

            if (block < changedBefore)
            {
                ASSERT_FALSE (differs) << c.name << ": block " << block << " came before the change";
            }
        }

        EXPECT_EQ (differs, c.changesTheSound) << c.name;
    }
}
