// The compressor's engine on its own: no processor, parameters, data folders or shared services
// behind it, as a benchmark or another product would run it.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include "dsp/BlockLevel.h"
#include "dsp/CompressorEngine.h"
#include "support/AllocationCounter.h"
#include "support/SignalMeasure.h"

namespace
{
    constexpr double sampleRate = 48000.0;

    CompressorEngine::Settings costlySettings()
    {
        CompressorEngine::Settings s;
        s.windowLength = 1000.0f;
        s.automaticRelease = true;
        s.feedback = true;
        s.midSide = true;
        s.lookaheadSamples = 480;
        s.automaticMakeup = true;
        s.shaping = { 0.5f, 0.5f, 0.5f };
        return s;
    }

    /** A 1 kHz tone that steps between -40 and +6 dBFS every 2000 samples. */
    float tone (int channel, int i)
    {
        const auto level = (i / 2000) % 2 == 0 ? 0.01f : 2.0f;
        return level * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) i / 48000.0f + (float) channel);
    }

    void process (CompressorEngine& engine, juce::AudioBuffer<float>& buffer, int start, int length)
    {
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(),
                                            (size_t) start, (size_t) length);
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    struct EngineSetup
    {
        const char* name;
        CompressorEngine::Settings settings;
    };

    const EngineSetup setups[] { { "defaults", {} }, { "costly", costlySettings() } };
}

//==============================================================================
// Any block length, announced or not, gives the same output as one long pass: the engine cuts
// what does not fit into chunks and carries its state across blocks. (Automatic release starts
// each block afresh, so the costly setup is compared block length by block length.)
TEST (CompressorEngine, AnyBlockLengthGivesTheSameOutput)
{
    constexpr int length = 12000;

    for (const auto& setup : setups)
    {
        SCOPED_TRACE (setup.name);

        const auto render = [&] (int announced, const std::vector<int>& blockLengths)
        {
            CompressorEngine engine;
            engine.setSettings (setup.settings);
            engine.prepare ({ sampleRate, (juce::uint32) announced, 2 });

            juce::AudioBuffer<float> buffer (2, length);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (channel, i, tone (channel, i));

            for (int start = 0, k = 0; start < length; ++k)
            {
                const auto n = std::min (blockLengths[(size_t) k % blockLengths.size()], length - start);
                process (engine, buffer, start, n);
                start += n;
            }

            EXPECT_TRUE (tw::test::allFinite (buffer));
            return buffer;
        };

        // Blocks of 0 and 1 samples between others, and blocks far longer than announced.
        const auto reference = render (512, { 512 });
        const auto chunked = render (0, { 1536 });        // announced 0: the engine's smallest work length
        const auto mixed = render (512, { 512, 0, 512 });

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int i = 0; i < length; ++i)
            {
                ASSERT_FLOAT_EQ (mixed.getSample (channel, i), reference.getSample (channel, i)) << i;

                if (! setup.settings.automaticRelease)
                    ASSERT_FLOAT_EQ (chunked.getSample (channel, i), reference.getSample (channel, i)) << i;
            }
        }

        // Single samples: finite, and at rest in the end like the long blocks.
        const auto single = render (1, { 1 });
        EXPECT_NEAR (single.getMagnitude (0, length - 100, 100), reference.getMagnitude (0, length - 100, 100), 0.05f);
    }
}

// A whole block handed over as a buffer goes through without a view of it: it must come out bit
// for bit as the same samples given as a context do (which the engine views chunk by chunk),
// with the same peaks reported, in every layout up to more channels than the engine serves,
// switched off or on, through a block with a NaN and one the caller has marked cleared.
TEST (CompressorEngine, ABufferComesOutAsAContextOfTheSameSamples)
{
    constexpr int announced = 512;

    for (const auto& setup : setups)
    for (int numChannels : { 1, 2, 4, 10 })
    for (int blockLength : { 64, announced, 1300 })
    {
        SCOPED_TRACE (testing::Message() << setup.name << ", " << numChannels << " channels, blocks of " << blockLength);

        CompressorEngine viewed, whole;

        for (auto* engine : { &viewed, &whole })
        {
            engine->setSettings (setup.settings);
            engine->prepare ({ sampleRate, (juce::uint32) announced, 2 });
        }

        for (int block = 0; block < 24; ++block)
        {
            juce::AudioBuffer<float> a (numChannels, blockLength), b (numChannels, blockLength);

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < blockLength; ++i)
                    a.setSample (channel, i, tone (channel % 3, block * blockLength + i));

            if (block == 9)
                a.setSample (numChannels - 1, blockLength / 2, std::numeric_limits<float>::quiet_NaN());

            if (block == 13)
                a.clear();

            b.makeCopyOf (a);

            const auto bypassed = block % 7 == 3;
            juce::dsp::AudioBlock<float> audio (a);
            juce::dsp::ProcessContextReplacing<float> context (audio);
            context.isBypassed = bypassed;
            viewed.process (context);
            whole.process (b, bypassed);

            for (int channel = 0; channel < numChannels; ++channel)
                ASSERT_EQ (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) blockLength), 0)
                    << "block " << block << ", channel " << channel;

            std::array<float, 2> peaksViewed {}, peaksWhole {};
            EXPECT_EQ (viewed.getOutputPeaks (peaksViewed), whole.getOutputPeaks (peaksWhole)) << block;
            EXPECT_EQ (peaksViewed, peaksWhole) << block;
            EXPECT_EQ (viewed.getInputLevel (0), whole.getInputLevel (0)) << block;
        }
    }
}

// NaN or infinity in any channel: that block comes out silent, nothing non-finite ever comes
// out, and once clean input has filled the delays again the output is what a fresh engine gives.
TEST (CompressorEngine, RecoversFromNaNAndInfinity)
{
    for (const auto& setup : setups)
    {
        for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE (testing::Message() << setup.name << ", " << bad);

            CompressorEngine engine;
            engine.setSettings (setup.settings);
            engine.prepare ({ sampleRate, 256, 2 });

            juce::AudioBuffer<float> buffer (2, 256);

            for (int block = 0; block < 200; ++block)
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (channel, i, tone (channel, block * 256 + i));

                if (block == 50)
                    buffer.setSample (1, 100, bad);

                process (engine, buffer, 0, 256);

                ASSERT_TRUE (tw::test::allFinite (buffer)) << block;

                if (block == 50)
                    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
            }

            // Clean again: the tone comes through at a sensible level.
            EXPECT_GT (buffer.getMagnitude (0, 0, 256), 0.001f);
            EXPECT_LT (buffer.getMagnitude (0, 0, 256), 4.0f);
        }
    }
}

// The output pair's peaks come from the pass that measures its levels, so they are reported
// only while nothing after that pass changes the block (make-up at exactly 0 dB, no shaping
// stage, no audition) and the pair is there: then they are the output's own, bit for bit, over
// every chunk of a block longer than the work buffers, and 0 for a block silenced by a NaN.
TEST (CompressorEngine, ReportsTheOutputPeaksOnlyWhileNothingChangedTheBlockAfterMeasuringIt)
{
    struct Case
    {
        const char* what;
        void (*change) (CompressorEngine::Settings&);
        int numChannels;
        bool known;
    };

    const Case cases[] =
    {
        { "defaults",                         [] (CompressorEngine::Settings&) {},                       2, true },
        { "a sidechain pair beside the audio", [] (CompressorEngine::Settings& s) { s.sidechainChannel = 2; }, 4, true },
        { "lookahead and the stereo link",     [] (CompressorEngine::Settings& s) { s.lookaheadSamples = 100; s.stereoLink = 0.5f; }, 2, true },
        { "PostGain above 0 dB",               [] (CompressorEngine::Settings& s) { s.postGain = 2.0f; },   2, false },
        { "automatic make-up",                 [] (CompressorEngine::Settings& s) { s.automaticMakeup = true; }, 2, false },
        { "a shaping stage",                   [] (CompressorEngine::Settings& s) { s.shaping[1] = 0.5f; }, 2, false },
        { "audition",                          [] (CompressorEngine::Settings& s) { s.audition = true; },   2, false },
        { "a mono block",                      [] (CompressorEngine::Settings&) {},                         1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        CompressorEngine::Settings settings;
        c.change (settings);
        CompressorEngine engine;
        engine.setSettings (settings);
        engine.prepare ({ sampleRate, 256, 2 });

        // Each block goes through in chunks of the work buffers: 512, 512 and 76 samples.
        constexpr int length = 1100;
        juce::AudioBuffer<float> buffer (c.numChannels, length);

        for (int block = 0; block < 12; ++block)
        {
            for (int channel = 0; channel < c.numChannels; ++channel)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (channel, i, tone (channel, block * length + i));

            if (block == 6)
                buffer.setSample (0, 700, std::numeric_limits<float>::quiet_NaN());

            process (engine, buffer, 0, length);

            std::array<float, 2> peaks { -1.0f, -1.0f };
            ASSERT_EQ (engine.getOutputPeaks (peaks), c.known) << "block " << block;

            if (! c.known)
                continue;

            for (int channel = 0; channel < 2; ++channel)
                EXPECT_EQ (peaks[(size_t) channel], BlockLevel::peakOrInfinity (buffer.getReadPointer (channel), length))
                    << "block " << block << ", channel " << channel;
        }
    }

    // A bypassed block only goes through the lookahead: nothing measured.
    CompressorEngine engine;
    engine.prepare ({ sampleRate, 256, 2 });
    juce::AudioBuffer<float> buffer (2, 256);
    juce::dsp::AudioBlock<float> block (buffer);
    juce::dsp::ProcessContextReplacing<float> context (block);
    context.isBypassed = true;
    engine.process (context);
    std::array<float, 2> peaks {};
    EXPECT_FALSE (engine.getOutputPeaks (peaks));
}

// The steady state allocates nothing, whatever the settings and block lengths.
TEST (CompressorEngine, ProcessingAllocatesNothing)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are counted only in sanitizer builds";

    for (const auto& setup : setups)
    {
        SCOPED_TRACE (setup.name);

        CompressorEngine engine;
        engine.setSettings (setup.settings);
        engine.prepare ({ sampleRate, 512, 2 });

        juce::AudioBuffer<float> buffer (4, 4096);

        for (int channel = 0; channel < 4; ++channel)
            for (int i = 0; i < 4096; ++i)
                buffer.setSample (channel, i, tone (channel, i));

        buffer.setSample (0, 3000, std::numeric_limits<float>::quiet_NaN());

        tw::test::ScopedAllocationCounter counter;

        // The sidechain's pair, the main pair, and a sidechain chosen that the host gives none of.
        const int keys[] = { 2, CompressorEngine::mainPair, CompressorEngine::noSidechain };
        int round = 0;

        for (auto length : { 0, 1, 7, 512, 2000, 4096 })
        {
            auto settings = setup.settings;
            settings.sidechainChannel = keys[round++ % 3];
            settings.thresholdDb = -20.0f - (float) length * 0.001f;
            engine.setSettings (settings);
            process (engine, buffer, 0, length);
        }

        EXPECT_EQ (counter.getCount(), 0);
    }
}

// The detector hook sees the detector signal before the detector, in place: silencing it there
// leaves a loud signal uncompressed.
TEST (CompressorEngine, DetectorHookShapesWhatTheDetectorHears)
{
    struct Silencer : CompressorEngine::DetectorHook
    {
        void processDetectorSignal (const juce::dsp::AudioBlock<float>& signal) override
        {
            ++calls;
            signal.clear();
        }

        int calls = 0;
    };

    const auto outputPeak = [] (Silencer* hook)
    {
        CompressorEngine engine;
        CompressorEngine::Settings s;
        s.knee = 0.0f;
        engine.setSettings (s);
        engine.prepare ({ sampleRate, 512, 2 });
        engine.setDetectorHook (hook);

        juce::AudioBuffer<float> buffer (2, 512);

        for (int block = 0; block < 40; ++block)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (channel, i, 0.5f * std::sin (0.1f * (float) (block * 512 + i)));

            process (engine, buffer, 0, 512);
        }

        return buffer.getMagnitude (0, 0, 512);
    };

    Silencer silencer;
    EXPECT_NEAR (outputPeak (&silencer), 0.5f, 1.0e-3f);
    EXPECT_EQ (silencer.calls, 40);
    EXPECT_LT (outputPeak (nullptr), 0.4f) << "without the hook, -6 dBFS is 9 dB over the threshold";
}

// Automatic make-up after a quiet passage: two seconds of silence or of a -60 dBFS tone, then a
// -5 dBFS tone, in every mode, with and without lookahead. The onset comes out within 1 dB of
// the level it settles at, above or below: at its peaks (a burst), over its first 100 ms, and
// over every 20 ms from 10 ms after it (before, the make-up kept what the quiet passage needed
// for hundreds of milliseconds: 3.8 dB above after a downward expander, 8.3 dB below after an
// upward compressor). The first 10 ms are the compressor's own: without lookahead its gain is
// still moving there, with make-up or without.
TEST (CompressorEngine, AutomaticMakeupBringsOnsetsInAtTheLevelTheySettleAt)
{
    using tw::test::rmsDb;
    using tw::test::peakDb;

    constexpr int onset = 2 * (int) sampleRate;
    constexpr int length = onset + 2 * (int) sampleRate;
    constexpr float toneDb = -5.0f, allowedDb = 1.0f;
    const auto ms = [] (double t) { return (int) std::lround (t * sampleRate / 1000.0); };

    for (const auto mode : { 0, 1, 2, 3 })
    {
        for (const auto lookaheadMs : { 0, 10 })
        {
            for (const auto beforeDb : { tw::test::silenceDb, -60.0f })
            {
                SCOPED_TRACE (testing::Message() << "mode " << mode << ", lookahead " << lookaheadMs << " ms, "
                                                 << beforeDb << " dBFS before");

                CompressorEngine::Settings settings;
                settings.mode = mode;
                settings.lookaheadSamples = ms (lookaheadMs);
                settings.automaticMakeup = true;

                CompressorEngine engine;
                engine.setSettings (settings);
                engine.prepare ({ sampleRate, 512, 2 });

                juce::AudioBuffer<float> buffer (2, length);

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < length; ++i)
                        buffer.setSample (channel, i, juce::Decibels::decibelsToGain (i < onset ? beforeDb : toneDb, tw::test::silenceDb)
                                                          * std::sqrt (2.0f) * std::sin (juce::MathConstants<float>::twoPi * 997.0f * (float) i / (float) sampleRate));

                for (int start = 0; start < length; start += 512)
                    process (engine, buffer, start, std::min (512, length - start));

                // The onset as it comes out, a lookahead later.
                const auto heard = onset + settings.lookaheadSamples;

                for (int channel = 0; channel < 2; ++channel)
                {
                    const auto settled = rmsDb (buffer, channel, heard + ms (1000), ms (500));
                    EXPECT_NEAR (settled, toneDb, 0.1f) << "channel " << channel;

                    EXPECT_LE (peakDb (buffer, channel, heard, ms (300)), peakDb (buffer, channel, heard + ms (1000), ms (500)) + allowedDb)
                        << "channel " << channel;
                    EXPECT_NEAR (rmsDb (buffer, channel, heard, ms (100)), settled, allowedDb) << "channel " << channel << ", first 100 ms";

                    auto worstDb = 0.0f;
                    auto worstFrom = 0;

                    for (int from = 10; from < 1000; from += 10)
                    {
                        const auto offDb = rmsDb (buffer, channel, heard + ms (from), ms (20)) - settled;

                        if (std::abs (offDb) > std::abs (worstDb))
                            std::tie (worstDb, worstFrom) = std::tuple (offDb, from);
                    }

                    EXPECT_LE (std::abs (worstDb), allowedDb) << "channel " << channel << ": " << worstDb
                                                              << " dB over the 20 ms from " << worstFrom << " ms";
                }
            }
        }
    }
}
