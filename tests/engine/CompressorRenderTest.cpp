// The compressor's sound, pinned: a fixed drum-like signal rendered through the whole plug-in
// path (the base's block processing around the compressor) with default settings and with every
// costly stage on, at several block sizes, compared with renders kept in a small fixture. A
// change meant to make the compressor cheaper must not change what it sounds like.
//
// Each setup is rendered with the detector equaliser switched off (compressor_renders.f32, kept
// from before the equaliser filtered anything) and on, as the compressor starts
// (compressor_renders_equaliser.f32).
//
// Setting TW_WRITE_RENDER_FIXTURE to a folder writes both files there instead of comparing
// them; only do that for a change that is meant to alter the sound.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include "support/CompressorTestHarness.h"
#include "support/MessagePump.h"

using tw::test::CompressorTest;

namespace
{
    constexpr int renderLength = 24000;   // half a second at 48 kHz
    constexpr int keepEvery = 16;         // the fixture keeps every 16th frame
    constexpr int keptFrames = renderLength / keepEvery;
    constexpr std::array<int, 4> blockSizes { 1, 64, 333, 512 };

    /** -80 dBFS: far below anything audible, far above rounding. */
    constexpr float tolerance = 1.0e-4f;

    enum class RenderSetup { defaults, worstCase };

    /** Kicks and hats: decaying low sine bursts every 125 ms, bright noise bursts between them,
        slightly different on the right, from a fixed generator so the render never changes. */
    juce::AudioBuffer<float> makeDrums()
    {
        juce::AudioBuffer<float> buffer (2, renderLength);
        juce::uint32 state = 12345;
        const auto noise = [&state]
        {
            state = state * 1664525u + 1013904223u;
            return (float) (state >> 8) / 8388608.0f - 1.0f;
        };

        for (int i = 0; i < renderLength; ++i)
        {
            const auto beat = i % 6000, offbeat = (i + 3000) % 6000;
            const auto kick = 0.9f * std::exp (-(float) beat / 1500.0f)
                              * std::sin (2.0f * juce::MathConstants<float>::pi * 60.0f * (float) beat / 48000.0f);
            const auto hat = 0.3f * std::exp (-(float) offbeat / 400.0f) * noise();
            const auto bed = 0.01f * noise();

            buffer.setSample (0, i, kick + hat + bed);
            buffer.setSample (1, i, 0.8f * kick + 1.2f * hat + bed);
        }

        return buffer;
    }

    class CompressorRenderTest : public CompressorTest
    {
    public:
        void configure (CompressorProcessor& p, RenderSetup setup, bool equaliserOn)
        {
            set (p, CompressorProcessor::filterEnableIndex, equaliserOn ? 1.0f : 0.0f);

            if (setup == RenderSetup::worstCase)
            {
                set (p, CompressorProcessor::usePeakIndex, 0.0f);
                set (p, CompressorProcessor::windowIndex, 1000.0f);
                set (p, CompressorProcessor::autoReleaseIndex, 1.0f);
                set (p, CompressorProcessor::feedbackModeIndex, 1.0f);
                set (p, CompressorProcessor::lookaheadIndex, 10.0f);
                set (p, CompressorProcessor::autoMakeupIndex, 1.0f);

                for (auto index : { CompressorProcessor::softClipIndex, CompressorProcessor::saturationIndex,
                                    CompressorProcessor::tanhSaturationIndex })
                    enableStage (p, index, 50.0f);

                p.useMidSideMode = true;
            }
        }

        /** The whole plug-in path, as a host runs it, in blocks of the given length;
            beforeBlock may touch the processor between blocks. */
        juce::AudioBuffer<float> render (RenderSetup setup, int length, bool equaliserOn,
                                         const std::function<void (CompressorProcessor&)>& beforeBlock = {})
        {
            CompressorProcessor p;
            configure (p, setup, equaliserOn);
            prepare (p, length);

            // The first prepare of a top-level processor reads its settings on the load/save
            // thread, with the output silent meanwhile: render once that has finished.
            EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); }));
            p.reset();

            auto audio = makeDrums();
            juce::MidiBuffer midi;

            for (int start = 0; start < renderLength; start += length)
            {
                juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, std::min (length, renderLength - start));

                if (beforeBlock)
                    beforeBlock (p);

                p.processBlock (block, midi);
            }

            return audio;
        }

        static juce::String fixtureName (bool equaliserOn)
        {
            return equaliserOn ? "compressor_renders_equaliser.f32" : "compressor_renders.f32";
        }

        static juce::File fixtureFile (bool equaliserOn)
        {
            return juce::File (juce::SystemStats::getEnvironmentVariable ("TW_TEST_SOURCE_DIR", {}))
                       .getChildFile ("tests/engine/fixtures").getChildFile (fixtureName (equaliserOn));
        }
    };
}

//==============================================================================
TEST_F (CompressorRenderTest, RendersMatchTheKeptReference)
{
    const auto writeTo = juce::SystemStats::getEnvironmentVariable ("TW_WRITE_RENDER_FIXTURE", {});

    for (const bool equaliserOn : { false, true })
    {
        SCOPED_TRACE (equaliserOn ? "equaliser on" : "equaliser off");

        // Order in the file: setup, block size, channel, kept frame; little-endian 32-bit floats.
        juce::Array<float> rendered;

        for (auto setup : { RenderSetup::defaults, RenderSetup::worstCase })
            for (auto length : blockSizes)
            {
                const auto audio = render (setup, length, equaliserOn);

                for (int channel = 0; channel < 2; ++channel)
                    for (int frame = 0; frame < keptFrames; ++frame)
                        rendered.add (audio.getSample (channel, frame * keepEvery));
            }

        if (writeTo.isNotEmpty())
        {
            const auto file = juce::File (writeTo).getChildFile (fixtureName (equaliserOn));
            juce::FileOutputStream out { file };
            ASSERT_TRUE (out.openedOk() && out.setPosition (0) && out.truncate().wasOk());

            for (auto value : rendered)
                out.writeFloat (value);

            continue;
        }

        juce::MemoryBlock kept;
        ASSERT_TRUE (fixtureFile (equaliserOn).loadFileAsData (kept)) << fixtureFile (equaliserOn).getFullPathName();
        ASSERT_EQ (kept.getSize(), (size_t) rendered.size() * sizeof (float));

        juce::MemoryInputStream in (kept, false);
        int index = 0;

        for (auto setup : { RenderSetup::defaults, RenderSetup::worstCase })
            for (auto length : blockSizes)
            {
                float largestDifference = 0.0f, largestSample = 0.0f;

                for (int k = 0; k < 2 * keptFrames; ++k, ++index)
                {
                    const auto expected = in.readFloat();
                    largestDifference = std::max (largestDifference, std::abs (rendered[index] - expected));
                    largestSample = std::max (largestSample, std::abs (expected));
                }

                EXPECT_LE (largestDifference, tolerance)
                    << (setup == RenderSetup::defaults ? "defaults" : "worst case") << ", blocks of " << length;

                // A render of silence would match anything quiet: the reference has to be the sound.
                EXPECT_GT (largestSample, 0.3f);
            }
    }

    if (writeTo.isNotEmpty())
        GTEST_SKIP() << "wrote the renders into " << writeTo;
}

//==============================================================================
// Settings that do not move leave the sound bit for bit as it was: a host that sends every
// value again before each block (as a flat automation lane does), with the gliding settings
// moved away and back before the block reads them, renders exactly what untouched settings
// render. The glides and the bypass crossfade run only between two different settings.
TEST_F (CompressorRenderTest, SettingsThatDoNotMoveLeaveTheRenderBitForBit)
{
    const auto touchEverything = [] (CompressorProcessor& p)
    {
        for (auto index : { CompressorProcessor::thresholdIndex, CompressorProcessor::ratioIndex, CompressorProcessor::kneeIndex,
                            CompressorProcessor::preGainIndex, CompressorProcessor::postGainIndex, CompressorProcessor::lookaheadIndex })
        {
            auto* param = p.getParam (index);
            const auto value = param->getValue();
            param->setValueNotifyingHost (value < 0.5f ? 0.9f : 0.1f);
            param->setValueNotifyingHost (value);
        }

        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (param->getValue());
    };

    for (auto setup : { RenderSetup::defaults, RenderSetup::worstCase })
        for (auto length : { 64, 333 })
        {
            SCOPED_TRACE (testing::Message() << (setup == RenderSetup::defaults ? "defaults" : "worst case") << ", blocks of " << length);
            const auto untouched = render (setup, length, false);
            const auto touched = render (setup, length, false, touchEverything);

            for (int channel = 0; channel < 2; ++channel)
                EXPECT_EQ (std::memcmp (touched.getReadPointer (channel), untouched.getReadPointer (channel), sizeof (float) * renderLength), 0)
                    << "channel " << channel;
        }
}

//==============================================================================
// The upward modes after digital silence, through the whole plug-in path: silence has no level
// to raise and stays silent, near-silence is raised by no more than the boost limit, and the
// first sound after a pause comes out (the gain that silence left behind is bounded, so the
// overload guard never has to mute that block).
TEST_F (CompressorRenderTest, UpwardModesAfterSilenceStayBounded)
{
    for (const auto mode : { 1, 3 })
    {
        for (const auto length : { 64, 512 })
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << ", blocks of " << length);

            CompressorProcessor p;
            p.setCompressorMode (mode);
            prepare (p, length);
            EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); }));

            // Half a second of silence, half a second of noise at -100 dBFS, then the drums at
            // full level.
            constexpr int part = 24000;
            auto audio = makeDrums();
            juce::AudioBuffer<float> signal (2, 3 * part);
            signal.clear();
            juce::uint32 state = 7;

            for (int i = part; i < 2 * part; ++i)
                for (int channel = 0; channel < 2; ++channel)
                {
                    state = state * 1664525u + 1013904223u;
                    signal.setSample (channel, i, 1.0e-5f * ((float) (state >> 8) / 8388608.0f - 1.0f));
                }

            for (int channel = 0; channel < 2; ++channel)
                signal.copyFromWithRamp (channel, 2 * part, audio.getReadPointer (channel), part,
                                         1.0f / audio.getMagnitude (0, part), 1.0f / audio.getMagnitude (0, part));

            const auto input = signal;
            juce::MidiBuffer midi;

            for (int start = 0; start < signal.getNumSamples(); start += length)
            {
                juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, std::min (length, signal.getNumSamples() - start));
                p.processBlock (block, midi);
            }

            EXPECT_EQ (signal.getMagnitude (0, part), 0.0f) << "silence stays silent";

            const auto boostDb = 20.0f * std::log10 (signal.getRMSLevel (0, part + part / 2, part / 2) / input.getRMSLevel (0, part + part / 2, part / 2));
            EXPECT_LE (boostDb, GainComputer::maxBoostDb + 0.5f) << "near-silence";

            for (int start = 2 * part; start < 3 * part; start += length)
            {
                const auto n = std::min (length, 3 * part - start);

                for (int channel = 0; channel < 2; ++channel)
                    if (input.getMagnitude (channel, start, n) > 0.0f)
                        ASSERT_GT (signal.getMagnitude (channel, start, n), 0.0f) << "muted block at " << start;
            }

            EXPECT_LT (signal.getMagnitude (2 * part, part), InternalPlugin::overloadLimit);
        }
    }
}
