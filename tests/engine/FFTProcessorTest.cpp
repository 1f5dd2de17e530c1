// The spectrum analyser measured: its size by rate, whether it hears a signal, a sine's peak bin
// and the mel band of a tone; what the audio thread does and does not do.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "engine/FFTProcessor.h"
#include "core/GlobalConstants.h"
#include "support/AllocationCounter.h"
#include "support/TempDataRoots.h"

namespace
{
    class FFTProcessorTest : public tw::test::TempDataRootsTest
    {
    public:
        static juce::AudioBuffer<float> sine (double hz, double rate, int length, int channels = 1, float level = 0.5f)
        {
            juce::AudioBuffer<float> buffer (channels, length);

            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (c, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));

            return buffer;
        }

        static void hear (FFTProcessor& analyser, juce::AudioBuffer<float>& signal, int blockSize)
        {
            juce::MidiBuffer midi;

            for (int start = 0; start < signal.getNumSamples(); start += blockSize)
            {
                juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start,
                                                std::min (blockSize, signal.getNumSamples() - start));
                analyser.process (block, midi);
            }
        }
    };
}

TEST_F (FFTProcessorTest, SizeFollowsTheRate)
{
    FFTProcessor analyser;
    EXPECT_EQ (analyser.getName(), "FFT Processor");
    EXPECT_EQ (analyser.uniqueId, 12);
    EXPECT_EQ (analyser.getFFTSize(), 2048);
    EXPECT_EQ (analyser.getDisplayBins(), 1024.0f);

    // A tenth of a second, rounded up to a power of two.
    for (auto [rate, size] : { std::pair { 22050.0, 4096 }, std::pair { 44100.0, 8192 }, std::pair { 48000.0, 8192 },
                               std::pair { 88200.0, 16384 }, std::pair { 96000.0, 16384 }, std::pair { 192000.0, 32768 } })
    {
        analyser.prepareToPlay (rate, 512);
        EXPECT_EQ (analyser.getFFTSize(), size) << rate;
    }

    for (auto [n, size] : { std::pair { 4410, 8192 }, std::pair { 8192, 8192 }, std::pair { 0, 1 }, std::pair { 3, 4 } })
    {
        analyser.setFFTSize (n);
        EXPECT_EQ (analyser.getFFTSize(), size) << n;
    }

    analyser.setDisplayBinsProportion (0.25f);
    EXPECT_EQ (analyser.getDisplayBins(), 1.0f);
}

TEST_F (FFTProcessorTest, NotesWhetherASignalIsPresent)
{
    FFTProcessor analyser;
    analyser.prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;

    struct Case { float left, right; bool present; const char* what; };

    // The level: channel 0's RMS, averaged with half of channel 1's.
    for (const auto& c : { Case { 0.0f, 0.0f, false, "silence" },
                           Case { 0.00001f, 0.0f, false, "the threshold on the left counts half beside a silent right" },
                           Case { 0.00003f, 0.0f, true, "the left at 1.5 times it counts" },
                           Case { 0.0f, 0.00003f, true, "the right counts half too" },
                           Case { 0.0f, 0.000015f, false, "half of 1.5e-5 is below" },
                           Case { std::numeric_limits<float>::quiet_NaN(), 0.0f, false, "not a number" } })
    {
        SCOPED_TRACE (c.what);
        juce::AudioBuffer<float> block (2, 256);

        for (int i = 0; i < 256; ++i)
        {
            block.setSample (0, i, (i % 2 == 0 ? 1.0f : -1.0f) * c.left);
            block.setSample (1, i, (i % 2 == 0 ? 1.0f : -1.0f) * c.right);
        }

        const auto copy = block;
        analyser.process (block, midi);
        EXPECT_EQ (analyser.signalPresent.load(), c.present);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::memcmp (block.getReadPointer (ch, i), copy.getReadPointer (ch, i), sizeof (float)) == 0
                             || (std::isnan (block.getSample (ch, i)) && std::isnan (copy.getSample (ch, i))))
                    << "the analyser only listens";
    }

    // A level of exactly the threshold counts (mono, so the level is channel 0's RMS).
    juce::AudioBuffer<float> mono (1, 64);
    juce::FloatVectorOperations::fill (mono.getWritePointer (0), FFTProcessor::signalThreshold, 64);
    analyser.process (mono, midi);
    EXPECT_TRUE (analyser.signalPresent.load());

    const auto before = analyser.lastBlockTime.load();
    EXPECT_NE (before, 0u);

    // Switched off it hears nothing: the flags keep their values.
    analyser.enableParam.setValueInternal (0.0f, false, 0.0);
    mono.clear();
    analyser.process (mono, midi);
    EXPECT_TRUE (analyser.signalPresent.load());
}

//==============================================================================
// A sine lands in its bin: the magnitude spectrum peaks at round (f N / rate), at every size;
// blocks of any length, 0 and 1 included, reach the FIFO without an allocation.
TEST_F (FFTProcessorTest, SinePeaksInItsBin)
{
    for (auto [rate, hz] : { std::pair { 48000.0, 1000.0 }, std::pair { 44100.0, 3150.0 }, std::pair { 96000.0, 12000.0 },
                             std::pair { 22050.0, 440.0 } })
    {
        SCOPED_TRACE (rate);
        FFTProcessor analyser;
        analyser.prepareToPlay (rate, 512);
        const auto size = analyser.getFFTSize();

        auto signal = sine (hz, rate, 2 * size, 2);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> empty (2, 0);

        {
            tw::test::ScopedAllocationCounter counter;
            hear (analyser, signal, 333);
            analyser.process (empty, midi);
            juce::AudioBuffer<float> one (signal.getArrayOfWritePointers(), 2, 0, 1);
            analyser.process (one, midi);
            EXPECT_EQ (counter.getCount(), 0) << "the audio thread never allocates";
        }

        const auto* magnitudes = analyser.getMagnitudeSpectrum();
        const auto peak = (int) (std::max_element (magnitudes, magnitudes + size / 2 + 1) - magnitudes);
        EXPECT_NEAR (peak, hz * size / rate, 0.5 + 1.0e-9);

        // A Hann-windowed sine of amplitude a has a peak of about a N / 4.
        EXPECT_NEAR (magnitudes[peak], 0.5f * (float) size / 4.0f, 0.5f * (float) size / 4.0f * 0.5f);

        // Far from the tone, nothing.
        EXPECT_LT (magnitudes[peak / 2], magnitudes[peak] * 1.0e-3f);
    }
}

//==============================================================================
// The mel bands: before any audio all zeros; a tone's strongest band is the one whose lower edge
// lies nearest the tone (each band is a triangle on its lower edge); with too few new samples
// the same bands come back.
TEST_F (FFTProcessorTest, ToneLandsInItsMelBand)
{
    constexpr double rate = 48000.0;
    constexpr int bands = 128;

    FFTProcessor analyser;
    analyser.prepareToPlay (rate, 512);
    const auto size = analyser.getFFTSize();

    const auto* before = analyser.getMelSpectrum (bands);

    for (int i = 0; i < bands; ++i)
        ASSERT_EQ (before[i], 0.0f);

    const auto lowerEdge = [] (int band)
    {
        return melToHz (FFTProcessor::melLow + (float) band / bands * (FFTProcessor::melHigh - FFTProcessor::melLow));
    };

    for (const auto hz : { 250.0, 1000.0, 5000.0 })
    {
        SCOPED_TRACE (hz);
        auto signal = sine (hz, rate, size);
        hear (analyser, signal, 512);

        const auto* melBands = analyser.getMelSpectrum (bands);
        const auto strongest = (int) (std::max_element (melBands, melBands + bands) - melBands);

        int nearest = 0;

        for (int band = 1; band < bands; ++band)
            if (std::abs (lowerEdge (band) - hz) < std::abs (lowerEdge (nearest) - hz))
                nearest = band;

        EXPECT_NEAR (strongest, nearest, 1);
        EXPECT_GT (melBands[strongest], 1.0f) << "log10 (1 + the weighted magnitudes)";
        EXPECT_LT (melBands[(strongest + bands / 2) % bands], 0.5f * melBands[strongest]);

        // Fewer than N new samples: the same window again.
        std::vector<float> kept (melBands, melBands + bands);
        auto little = sine (hz * 2.0, rate, 100);
        hear (analyser, little, 100);
        const auto* again = analyser.getMelSpectrum (bands);

        for (int band = 0; band < bands; ++band)
            ASSERT_EQ (again[band], kept[(size_t) band]);

        analyser.getMagnitudeSpectrum();   // takes what is queued, so the next tone starts clean
    }
}

//==============================================================================
// A block longer than N queues only its newest N - 1 samples; the FIFO drops what does not fit
// when nobody reads.
TEST_F (FFTProcessorTest, LongBlocksQueueTheirNewestSamples)
{
    FFTProcessor analyser;
    analyser.setFFTSize (64);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> block (1, 200);

    for (int i = 0; i < 200; ++i)
        block.setSample (0, i, (float) i);

    analyser.process (block, midi);

    // The FFT reads N; only N - 1 came, so readLatest fills the oldest place with a zero.
    analyser.getMagnitudeSpectrum();
    const auto& spectrum = analyser.getSpectrum();

    // Bin 0 (the windowed sum) of 137..199 under a Hann window of 64 with the zero first.
    double expected = 0.0;

    for (int i = 1; i < 64; ++i)
        expected += (137.0 + i - 1) * 0.5 * (1.0 - std::cos (juce::MathConstants<double>::twoPi * i / 64.0));

    EXPECT_NEAR (spectrum[0].real(), expected, expected * 1.0e-5);
}
