#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>
#include "dsp/BlepOscillator.h"
#include "support/AllocationCounter.h"

namespace
{
    constexpr double testRate = 48000.0;
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;
    constexpr auto pi = juce::MathConstants<double>::pi;

    /** The pan law's gain for one side at pan 0.5: -3 dB. */
    const auto centreGain = (float) std::pow (10.0, -3.0 / 20.0);

    float incrementFor (double hz, double rate = testRate)
    {
        return (float) (twoPi * hz / rate);
    }

    /** An oscillator prepared at 48 kHz, running at hz. */
    struct Oscillator : BlepOscillator
    {
        Oscillator (int waveType, double hz, RenderMode mode)
        {
            prepare ((float) testRate);
            setWaveType (waveType);
            setRenderMode (mode);
            setFrequency (incrementFor (hz));
        }
    };

    /** Both channels of `total` samples rendered through renderBlock in blocks of the given sizes,
        taken in turn. */
    struct Rendered
    {
        std::vector<float> left, right;
    };

    Rendered render (BlepOscillator& osc, int total, const std::vector<int>& blockSizes = { 512 })
    {
        Rendered result;
        juce::AudioBuffer<float> buffer (2, 1);

        for (size_t k = 0; (int) result.left.size() < total; ++k)
        {
            const auto n = std::min (blockSizes[k % blockSizes.size()], total - (int) result.left.size());
            buffer.setSize (2, std::max (n, 1), false, false, true);
            buffer.clear();
            osc.renderBlock (buffer, n);

            for (int i = 0; i < n; ++i)
            {
                result.left.push_back (buffer.getSample (0, i));
                result.right.push_back (buffer.getSample (1, i));
            }
        }

        return result;
    }

    std::vector<float> drainDisplay (BlepOscillator& osc)
    {
        auto& fifo = osc.getDisplayFifo();
        std::vector<float> values ((size_t) fifo.getNumReady());
        fifo.read (values.data(), (int) values.size());
        return values;
    }

    float phaseDistance (float a, float b)
    {
        auto d = std::fmod ((double) a - (double) b, twoPi);

        if (d < -pi) d += twoPi;
        if (d > pi)  d -= twoPi;

        return (float) d;
    }

    //==============================================================================
    /** Power per bin of 2^order samples from start, under a 4-term Blackman-Harris window (side
        lobes at -92 dB), bins 0 .. half the rate. */
    std::vector<double> powerSpectrum (const std::vector<float>& x, size_t start, int order)
    {
        const auto size = (size_t) 1 << order;
        std::vector<std::complex<float>> in (size), out (size);

        for (size_t i = 0; i < size; ++i)
        {
            const auto t = twoPi * (double) i / (double) size;
            const auto w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
            in[i] = (float) (w * x[start + i]);
        }

        juce::dsp::FFT (order).perform (in.data(), out.data(), false);

        std::vector<double> power (size / 2 + 1);

        for (size_t k = 0; k < power.size(); ++k)
            power[k] = std::norm (out[k]);

        return power;
    }

    /** The energy on the harmonics of f0 and the energy away from them, in dB: whatever the
        sampling folded back from above half the rate lands between the harmonics (at 48 kHz the
        images of 5 kHz harmonics fall on the other multiples of 1 kHz). Bins within 8 of a
        harmonic, the window's main lobe with room to spare, count as harmonic; the bins around DC
        count as neither. */
    struct SpectrumShare
    {
        double harmonicDb, aliasedDb;
    };

    SpectrumShare measureAliasing (const std::vector<float>& signal, double f0)
    {
        constexpr int order = 15;
        constexpr double guardBins = 8.0;
        const auto spectrum = powerSpectrum (signal, signal.size() - ((size_t) 1 << order), order);
        const auto binHz = testRate / (double) ((size_t) 1 << order);

        double harmonic = 0.0, aliased = 0.0;

        for (size_t k = (size_t) guardBins + 1; k < spectrum.size(); ++k)
        {
            const auto hz = (double) k * binHz;
            const auto nearest = std::max (1.0, std::round (hz / f0)) * f0;
            (std::abs (hz - nearest) <= guardBins * binHz ? harmonic : aliased) += spectrum[k];
        }

        return { 10.0 * std::log10 (harmonic), 10.0 * std::log10 (aliased) };
    }
}

//==============================================================================
TEST (BlepOscillator, FreshOscillatorIsSilentUntilItHasAFrequency)
{
    BlepOscillator osc;
    osc.prepare ((float) testRate);
    osc.setVolume (1.0f);

    const auto out = render (osc, 1000);
    EXPECT_EQ (*std::max_element (out.left.begin(), out.left.end()), 0.0f);
    EXPECT_EQ (*std::min_element (out.left.begin(), out.left.end()), 0.0f);

    osc.advance (1000);
    EXPECT_FLOAT_EQ (osc.getPhase(), 0.01f);
    EXPECT_EQ (osc.getDisplayFifo().getNumReady(), 0);
}

TEST (BlepOscillator, FrequencyToneAndPitchOffsets)
{
    BlepOscillator osc;
    osc.prepare ((float) testRate);

    const auto increment = incrementFor (1000.0);
    EXPECT_FLOAT_EQ (osc.setFrequency (increment), increment);
    EXPECT_FLOAT_EQ (osc.getCurrentFrequency(), increment);
    EXPECT_FLOAT_EQ (osc.getToneIncrement(), increment);
    EXPECT_NEAR (osc.getOutputFrequency(), 1000.0f, 1.0e-2f);

    // An octave of tone offset: the tone runs at twice the master.
    EXPECT_FLOAT_EQ (osc.setToneOffset (12.0f), 2.0f);
    osc.setFrequency (increment);
    EXPECT_FLOAT_EQ (osc.getToneIncrement(), 2.0f * increment);
    EXPECT_NEAR (osc.getOutputFrequency(), 2000.0f, 2.0e-2f);

    // The tone offset reads back whatever the master offset, and moving the master keeps it.
    for (const auto master : { 0.25f, 1.0f, 1.5f, 3.0f })
    {
        osc.setMasterPitchOffset (master);
        EXPECT_FLOAT_EQ (osc.getMasterPitchOffset(), master);
        osc.setToneOffset (7.0f);
        EXPECT_NEAR (osc.getToneOffset(), 7.0f, 1.0e-4f) << master;

        osc.setMasterPitchOffset (master * 2.0f);
        EXPECT_NEAR (osc.getToneOffset(), 7.0f, 1.0e-4f) << master;
        EXPECT_NEAR (osc.setFrequency (increment), increment * master * 2.0f, 1.0e-6f);
        EXPECT_NEAR (osc.getToneIncrement(), increment * master * 2.0f * std::exp2 (7.0f / 12.0f), 1.0e-5f);
    }

    // Values that would break the arithmetic are ignored or read as a stop.
    osc.setMasterPitchOffset (-1.0f);
    osc.setMasterPitchOffset (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (osc.getMasterPitchOffset(), 6.0f);
    EXPECT_EQ (osc.setFrequency (std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ (osc.getToneIncrement(), 0.0f);
}

TEST (BlepOscillator, HardSyncRestartsTheToneOnceEveryMasterCycle)
{
    // Master period 100 samples, tone 7 semitones above: with sync the output repeats every
    // master period; without, it does not.
    for (const auto sync : { true, false })
    {
        BlepOscillator osc;
        osc.prepare ((float) testRate);
        osc.setWaveType (BlepOscillator::risingSawWaveType);
        osc.setHardSync (sync);
        osc.setToneOffset (7.0f);
        osc.setFrequency ((float) (twoPi / 100.0));

        const auto out = render (osc, 2000).left;
        float largestDifference = 0.0f;

        for (size_t i = 1000; i + 100 < out.size(); ++i)
            largestDifference = std::max (largestDifference, std::abs (out[i + 100] - out[i]));

        if (sync)
        {
            EXPECT_LT (largestDifference, 1.0e-3f);
        }
        else
        {
            EXPECT_GT (largestDifference, 0.5f);
        }
    }
}

TEST (BlepOscillator, PhaseOffsetGlidesOverFiftyMilliseconds)
{
    Oscillator osc (BlepOscillator::sineWaveType, 100.0, BlepOscillator::plainMode);
    const auto increment = osc.getToneIncrement();
    constexpr int rampSamples = 2400; // floor (48000 x 0.05)

    constexpr float target = 2.0f, nextTarget = -1.0f;
    constexpr int retargetAt = 7200;
    osc.setPhaseOffsetTarget (target);

    // Through the LFO step: the phase runs ahead of the plain count by a share of the target that
    // grows linearly over the ramp and then stays, through the steps after it too (an offset at
    // rest); a new target then glides from there alike.
    int done = 0;

    for (const auto until : { 600, 1200, 2400, 4800, 6000, retargetAt, 7800, 8400, 9600, 12000, 12032 })
    {
        osc.advance (until - done);
        done = until;

        if (until == retargetAt)
            osc.setPhaseOffsetTarget (nextTarget);

        const auto expectedOffset = until <= retargetAt
                                      ? target * (double) std::min (until, rampSamples) / rampSamples
                                      : target + (nextTarget - target) * (double) std::min (until - retargetAt, rampSamples) / rampSamples;
        const auto plain = (float) std::fmod (0.01 + (double) until * increment, twoPi);
        EXPECT_NEAR (phaseDistance (osc.getPhase(), plain), (float) expectedOffset, 1.0e-3f) << until;
    }

    // Rendered: the sine glides to the opposite phase without a jump. Each sample may move by the
    // sine's slope times the increment plus the ramp's step, plus the table's interpolation error.
    Oscillator rendered (BlepOscillator::sineWaveType, 100.0, BlepOscillator::plainMode);
    render (rendered, 1000);
    rendered.setPhaseOffsetTarget (target);
    const auto out = render (rendered, 4000, { 64 }).left;

    float largestStep = 0.0f;

    for (size_t i = 1; i < out.size(); ++i)
        largestStep = std::max (largestStep, std::abs (out[i] - out[i - 1]));

    EXPECT_LT (largestStep, centreGain * (increment + target / rampSamples) + 1.0e-3f);
}

//==============================================================================
TEST (BlepOscillator, CorrectionsPerPeriodFollowTheWaveShape)
{
    // Ten periods of 100 samples, from phase 0.01, in band-limited mode; nothing mixes, so every
    // correction made stays pending.
    struct Case { int waveType; int events; float stepAmounts[2]; bool slopes; };

    for (const auto c : { Case { BlepOscillator::sineWaveType,       0,  { 0.0f, 0.0f },  false },
                          Case { BlepOscillator::fallingSawWaveType, 10, { -2.0f, -2.0f }, false },
                          Case { BlepOscillator::risingSawWaveType,  10, { 2.0f, 2.0f },  false },
                          Case { BlepOscillator::triangleWaveType,   20, { 0.0f, 0.0f },  true },
                          Case { BlepOscillator::squareWaveType,     20, { 2.0f, -2.0f }, false },
                          Case { BlepOscillator::randomWalkWaveType, 0,  { 0.0f, 0.0f },  false } })
    {
        BlepOscillator osc;
        osc.prepare ((float) testRate);
        osc.setWaveType (c.waveType);
        osc.setRenderMode (BlepOscillator::bandLimitedMode);
        const auto increment = (float) (twoPi / 100.0);
        osc.setFrequency (increment);

        std::vector<float> wave (1000);
        osc.renderWaveform (wave.data(), (int) wave.size());

        const auto events = osc.getPendingEvents();
        ASSERT_EQ ((int) events.size(), c.events) << c.waveType;

        for (size_t k = 0; k < events.size(); ++k)
        {
            EXPECT_EQ (events[k].stepAmount, c.stepAmounts[k % 2]) << c.waveType << " event " << k;
            EXPECT_FLOAT_EQ (events[k].rate, osc.getOvertoneDepth() * 8.0f);

            // The slopes turn down at the peak and up at the trough, by 4 / pi per radian.
            if (c.slopes)
            {
                EXPECT_EQ (events[k].rampAmount < 0.0f, k % 2 == 0) << k;
            }
            else
            {
                EXPECT_EQ (events[k].rampAmount, 0.0f);
            }
        }

        // The square's first edge, at pi, is crossed in the sample whose phase first passes pi;
        // the event sits that far (in samples) before the sample.
        if (c.waveType == BlepOscillator::squareWaveType)
        {
            const auto sample = (int) std::ceil ((pi - 0.01) / increment) - 1;
            const auto phaseThere = 0.01 + (sample + 1) * (double) increment;
            EXPECT_NEAR (events[0].position, (phaseThere - pi) / increment - sample, 1.0e-3);
        }
    }
}

TEST (BlepOscillator, BandLimitingRemovesAliasedEnergy)
{
    // 5 kHz at 48 kHz (and a hard-synced saw on a 3.1 kHz master): the energy between the
    // harmonics, where the folded images of the harmonics above 24 kHz land, in the plain and in
    // the band-limited render of the same wave at the same gain.
    //
    // Measured: saws 31.7 dB less, square 29.2, synced saw 34.1, triangle 6.4. The triangle's
    // corner corrections are weaker by design: their residual returns to 0 at the end of the
    // table, where a minimum-phase ramp keeps an offset, so they also add harmonic energy
    // (+4.6 dB here). Its row holds the corrections to their corners: started a sample late they
    // left 6.8 dB more aliased energy than the plain wave.
    struct Case { const char* name; int waveType; double hz; float toneOffset; double minimumMarginDb; };

    for (const auto c : { Case { "rising saw", BlepOscillator::risingSawWaveType, 5000.0, 0.0f, 25.0 },
                          Case { "falling saw", BlepOscillator::fallingSawWaveType, 5000.0, 0.0f, 25.0 },
                          Case { "square", BlepOscillator::squareWaveType, 5000.0, 0.0f, 25.0 },
                          Case { "triangle", BlepOscillator::triangleWaveType, 5000.0, 0.0f, 3.0 },
                          Case { "synced saw", BlepOscillator::risingSawWaveType, 3100.0, 7.0f, 25.0 } })
    {
        SpectrumShare measured[2] {};

        for (const auto mode : { BlepOscillator::plainMode, BlepOscillator::bandLimitedMode })
        {
            Oscillator osc (c.waveType, c.hz, mode);
            osc.setToneOffset (c.toneOffset);
            osc.setFrequency (incrementFor (c.hz));
            const auto out = render (osc, 4800 + (1 << 15)).left;
            measured[mode == BlepOscillator::bandLimitedMode] = measureAliasing (out, c.hz);
        }

        const auto margin = measured[0].aliasedDb - measured[1].aliasedDb;
        std::printf ("%-12s aliased energy: plain %6.1f dB, band-limited %6.1f dB, %5.1f dB less; harmonic energy %+5.1f dB\n",
                     c.name, measured[0].aliasedDb, measured[1].aliasedDb, margin, measured[1].harmonicDb - measured[0].harmonicDb);
        EXPECT_GT (margin, c.minimumMarginDb) << c.name;
    }
}

TEST (BlepOscillator, HighPassTakesOutTheOffset)
{
    // A skewed square spends more than half its period high, so the plain wave has an offset
    // (the mean of the wave over a period, worked out from the warp); the band-limited render
    // filters it out.
    constexpr float skew = 0.5f;
    // 1013 Hz, so that the samples fall on a different part of each period.
    Oscillator plain (BlepOscillator::squareWaveType, 1013.0, BlepOscillator::plainMode);
    Oscillator bandLimited (BlepOscillator::squareWaveType, 1013.0, BlepOscillator::bandLimitedMode);
    plain.setSkew (skew);
    bandLimited.setSkew (skew);

    double expected = 0.0;
    constexpr int points = 100000;

    for (int i = 0; i < points; ++i)
        expected += plain.warpPhase ((float) (twoPi * (i + 0.5) / points)) < pi ? 1.0 : -1.0;

    expected /= points;
    ASSERT_GT (std::abs (expected), 0.1);

    const auto mean = [] (const std::vector<float>& x) { return std::accumulate (x.begin() + 4800, x.end(), 0.0) / (double) (x.size() - 4800) / centreGain; };

    EXPECT_NEAR (mean (render (plain, 4800 + 48000).left), expected, 2.0e-3);
    EXPECT_NEAR (mean (render (bandLimited, 4800 + 48000).left), 0.0, 2.0e-3);
}

//==============================================================================
TEST (BlepOscillator, PanLawAndPolarity)
{
    struct Case { float pan; bool stereo; float left, right; };

    // 3 - 3 / p dB per side, p the side's share, clamped to 0.01..0.99; -100 dB or below is
    // silence.
    const auto dbToGain = [] (double db) { return (float) std::pow (10.0, db / 20.0); };

    for (const auto c : { Case { 0.5f, false, centreGain, centreGain },
                          Case { 0.5f, true, centreGain, -centreGain },
                          Case { 0.0f, false, dbToGain (3.0 - 3.0 / 0.99), 0.0f },
                          Case { 1.0f, false, 0.0f, dbToGain (3.0 - 3.0 / 0.99) },
                          Case { 0.25f, false, dbToGain (3.0 - 3.0 / 0.75), dbToGain (3.0 - 3.0 / 0.25) } })
    {
        // A plain square is +-1, so once the first block's fade-in has passed each sample is
        // +-gain.
        Oscillator osc (BlepOscillator::squareWaveType, 480.0, BlepOscillator::plainMode);
        osc.setPan (c.pan);
        osc.setStereo (c.stereo);
        osc.setVolume (0.5f);

        const auto out = render (osc, 1024);
        EXPECT_EQ (out.left[0], 0.0f) << "the first block fades in from silence";

        for (size_t i = 512; i < out.left.size(); ++i)
        {
            ASSERT_NEAR (std::abs (out.left[i]), 0.5f * std::abs (c.left), 1.0e-6f) << c.pan << " at " << i;
            ASSERT_NEAR (std::abs (out.right[i]), 0.5f * std::abs (c.right), 1.0e-6f) << c.pan << " at " << i;

            if (c.left != 0.0f && c.right != 0.0f)
            {
                ASSERT_EQ (out.left[i] * out.right[i] < 0.0f, c.stereo) << c.pan << " at " << i;
            }
        }
    }
}

TEST (BlepOscillator, RendersNothingAboveNyquistOrWhenSilent)
{
    struct Case { const char* name; int waveType; double hz; float volume; };

    for (const auto c : { Case { "above Nyquist", BlepOscillator::squareWaveType, 24100.0, 1.0f },
                          Case { "no volume", BlepOscillator::squareWaveType, 1000.0, 0.0f },
                          Case { "unknown wave", 6, 1000.0, 1.0f },
                          Case { "negative wave", -3, 1000.0, 1.0f } })
    {
        for (const auto mode : { BlepOscillator::plainMode, BlepOscillator::bandLimitedMode })
        {
            Oscillator osc (c.waveType, c.hz, mode);
            osc.setVolume (c.volume);
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            osc.renderBlock (buffer, 512);
            EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f) << c.name;
        }
    }
}

TEST (BlepOscillator, AnyBlockSizeRendersTheSameStream)
{
    // A band-limited, hard-synced saw with a gliding phase offset: corrections, sync events and
    // the high-pass all cross block boundaries. The first block is the same everywhere, since it
    // fades in over its own length.
    const auto renderWith = [] (const std::vector<int>& sizes)
    {
        Oscillator osc (BlepOscillator::fallingSawWaveType, 2000.0, BlepOscillator::bandLimitedMode);
        osc.setToneOffset (5.0f);
        osc.setFrequency (incrementFor (2000.0));
        osc.setPhaseOffsetTarget (1.0f);
        auto out = render (osc, 64, { 64 });
        const auto rest = render (osc, 12000, sizes);
        out.left.insert (out.left.end(), rest.left.begin(), rest.left.end());
        out.right.insert (out.right.end(), rest.right.begin(), rest.right.end());
        return std::pair (out, drainDisplay (osc));
    };

    const auto [reference, referenceDisplay] = renderWith ({ 12000 });
    ASSERT_EQ (referenceDisplay.size(), (size_t) (12064 / 20 + 1));

    for (const auto& sizes : std::vector<std::vector<int>> { { 1 }, { 7, 19, 0, 3 }, { 64 }, { 511, 4097 }, { 13, 600 } })
    {
        const auto [out, display] = renderWith (sizes);
        ASSERT_EQ (out.left.size(), reference.left.size());
        float worst = 0.0f;

        for (size_t i = 0; i < out.left.size(); ++i)
            worst = std::max ({ worst, std::abs (out.left[i] - reference.left[i]), std::abs (out.right[i] - reference.right[i]) });

        // Only the corrections' positions, which move on by each block's length in float, round
        // differently.
        EXPECT_LT (worst, 5.0e-5f) << "first block size " << sizes[0];

        ASSERT_EQ (display.size(), referenceDisplay.size()) << "first block size " << sizes[0];

        for (size_t j = 0; j < display.size(); ++j)
            ASSERT_NEAR (display[j], referenceDisplay[j], 5.0e-5f) << j;
    }
}

TEST (BlepOscillator, DisplayGetsEveryTwentiethSample)
{
    // Rendered: every 20th sample of the stream before the pan law, whatever the block sizes,
    // also blocks shorter than 20.
    Oscillator rendered (BlepOscillator::triangleWaveType, 330.0, BlepOscillator::plainMode);
    const auto out = render (rendered, 5000, { 64, 7, 19, 1, 300 });
    const auto display = drainDisplay (rendered);
    ASSERT_EQ (display.size(), 250u);

    for (size_t j = 4; j < display.size(); ++j)
        ASSERT_NEAR (display[j] * centreGain, out.left[j * 20], 1.0e-6f) << j;

    // The LFO step shows what rendering would have shown, and ends on the same phase, while a
    // view reads the display; with none, it moves the phase alike and queues nothing.
    Oscillator unshown (BlepOscillator::triangleWaveType, 330.0, BlepOscillator::plainMode);
    Oscillator advanced (BlepOscillator::triangleWaveType, 330.0, BlepOscillator::plainMode);
    const DisplayReaders::Reader view (advanced.displays);

    for (const auto n : { 64, 7, 19, 1, 300 })
        for (int done = 0; done < 1000; done += n)
            unshown.advance (n);

    for (const auto n : { 64, 7, 19, 1, 300 })
        for (int done = 0; done < 1000; done += n)
            advanced.advance (n);

    Oscillator reference (BlepOscillator::triangleWaveType, 330.0, BlepOscillator::plainMode);
    render (reference, 64 * 16 + 7 * 143 + 19 * 53 + 1000 + 300 * 4, { 64 * 16, 7 * 143, 19 * 53, 1000, 300 * 4 });

    const auto fromAdvance = drainDisplay (advanced);
    const auto fromRender = drainDisplay (reference);
    ASSERT_EQ (fromAdvance.size(), fromRender.size());

    // Rendering adds the increment sample by sample in float, the LFO step multiplies once: over
    // 5000 samples the two phases drift apart by up to about 1e-3 rad.
    for (size_t j = 0; j < fromAdvance.size(); ++j)
        ASSERT_NEAR (fromAdvance[j], fromRender[j], 1.0e-3f) << j;

    EXPECT_NEAR (phaseDistance (advanced.getPhase(), reference.getPhase()), 0.0f, 1.0e-3f);
    EXPECT_EQ (unshown.getPhase(), advanced.getPhase());
    EXPECT_EQ (unshown.getDisplayFifo().getNumReady(), 0);

    // A FIFO that is full drops the rest; a long skip costs no more than what fits.
    advanced.advance (1 << 30);
    EXPECT_EQ (advanced.getDisplayFifo().getNumReady(), advanced.getDisplayFifo().getCapacity() - 1);
}

//==============================================================================
TEST (BlepOscillator, StateRoundTripsEveryKey)
{
    BlepOscillator saved;
    saved.setWaveType (BlepOscillator::triangleWaveType);
    saved.setMasterPitchOffset (1.5f);
    saved.setToneOffset (7.0f);
    saved.setVolume (0.75f);
    saved.setPan (0.3f);
    saved.setSkew (-0.4f);
    saved.setBlepOvertoneDepth (32.0f);
    saved.setPhaseOffsetTarget (1.25f);
    saved.setStereo (true);
    saved.setHardSync (false);

    juce::ValueTree tree ("WaveGenProcessor");
    saved.saveState (tree);

    EXPECT_EQ (tree.getNumProperties(), 10);
    EXPECT_TRUE (tree["waveType"].isInt());
    EXPECT_TRUE (tree["stereo"].isBool());
    EXPECT_TRUE (tree["hardSync"].isBool());

    for (const auto* key : { "masterPitchOffset", "volume", "pan", "skew", "blepOvertoneDepth", "phaseAngleTarget", "toneOffset" })
        EXPECT_TRUE (tree[key].isDouble()) << key;

    // Through the binary stream and through XML (where every property turns into text).
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);

    for (const auto& restored : { juce::ValueTree::readFromData (stream.getData(), stream.getDataSize()),
                                  juce::ValueTree::fromXml (tree.toXmlString()) })
    {
        BlepOscillator loaded;
        loaded.loadState (restored);
        EXPECT_EQ (loaded.getWaveType(), BlepOscillator::triangleWaveType);
        EXPECT_FLOAT_EQ (loaded.getMasterPitchOffset(), 1.5f);
        EXPECT_NEAR (loaded.getToneOffset(), 7.0f, 1.0e-4f);
        EXPECT_FLOAT_EQ (loaded.getVolume(), 0.75f);
        EXPECT_FLOAT_EQ (loaded.getPan(), 0.3f);
        EXPECT_FLOAT_EQ (loaded.getSkew(), -0.4f);
        EXPECT_FLOAT_EQ (loaded.getBlepOvertoneDepth(), 32.0f);
        EXPECT_FLOAT_EQ (loaded.getPhaseOffsetTarget(), 1.25f);
        EXPECT_TRUE (loaded.isStereo());
        EXPECT_FALSE (loaded.isHardSync()) << "the saved hard sync setting is restored";
    }
}

TEST (BlepOscillator, MissingKeysTakeTheirDefaults)
{
    BlepOscillator osc;
    osc.setWaveType (BlepOscillator::squareWaveType);
    osc.setMasterPitchOffset (2.0f);
    osc.setToneOffset (5.0f);
    osc.setVolume (0.3f);
    osc.setPan (0.2f);
    osc.setSkew (0.1f);
    osc.setBlepOvertoneDepth (100.0f);
    osc.setPhaseOffsetTarget (1.0f);
    osc.setStereo (true);
    osc.setHardSync (false);

    osc.loadState (juce::ValueTree ("WaveGenProcessor"));

    EXPECT_EQ (osc.getWaveType(), BlepOscillator::sineWaveType);
    EXPECT_FLOAT_EQ (osc.getMasterPitchOffset(), 1.0f);
    EXPECT_NEAR (osc.getToneOffset(), 0.0f, 1.0e-6f);
    EXPECT_FLOAT_EQ (osc.getToneRatio(), 1.0f);
    EXPECT_FLOAT_EQ (osc.getBlepOvertoneDepth(), 64.0f);
    EXPECT_FALSE (osc.isStereo());
    EXPECT_TRUE (osc.isHardSync());

    EXPECT_FLOAT_EQ (osc.getVolume(), 0.3f);
    EXPECT_FLOAT_EQ (osc.getPan(), 0.2f);
    EXPECT_FLOAT_EQ (osc.getSkew(), 0.1f);
    EXPECT_FLOAT_EQ (osc.getPhaseOffsetTarget(), 1.0f);
}

TEST (BlepOscillator, HostileStateValuesLeaveAWorkingOscillator)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    juce::MemoryBlock blob ("\x00\xff\x7f", 3);

    const std::vector<juce::var> values { nan, inf, -inf, 1.0e300, -1.0e300, 1.0e30, -1.0e30, 0.0, -1.0,
                                          1.0e-30, (juce::int64) 1 << 40, std::numeric_limits<int>::min(),
                                          "abc", "1e999", "nan", "", blob, juce::var (juce::Array<juce::var> { 1, 2 }) };

    for (const auto* key : { "waveType", "masterPitchOffset", "volume", "pan", "skew", "blepOvertoneDepth",
                             "phaseAngleTarget", "stereo", "hardSync", "toneOffset" })
    {
        for (const auto& value : values)
        {
            juce::ValueTree tree ("WaveGenProcessor");
            tree.setProperty (key, value, nullptr);

            Oscillator osc (BlepOscillator::squareWaveType, 3000.0, BlepOscillator::bandLimitedMode);
            osc.loadState (tree);
            osc.setFrequency (incrementFor (3000.0));

            for (const auto x : { osc.getMasterPitchOffset(), osc.getToneRatio(), osc.getVolume(), osc.getPan(), osc.getSkew(),
                                  osc.getBlepOvertoneDepth(), osc.getPhaseOffsetTarget(), osc.getToneIncrement(), osc.getCurrentFrequency() })
                ASSERT_TRUE (std::isfinite (x)) << key << " = " << value.toString();

            EXPECT_GT (osc.getMasterPitchOffset(), 0.0f) << key;
            EXPECT_GT (osc.getToneRatio(), 0.0f) << key;

            for (const auto mode : { BlepOscillator::bandLimitedMode, BlepOscillator::plainMode })
            {
                osc.setRenderMode (mode);
                const auto out = render (osc, 2048, { 300 });

                for (size_t i = 0; i < out.left.size(); ++i)
                    ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i]) && std::abs (out.left[i]) < 4.0f)
                        << key << " = " << value.toString() << " at " << i;

                osc.advance (1000);
                ASSERT_TRUE (std::isfinite (osc.getPhase()));
                ASSERT_TRUE (std::isfinite (osc.waveShape (osc.warpPhase (osc.getPhase()))));
            }
        }
    }
}

//==============================================================================
TEST (BlepOscillator, WaveChangeFromAnotherThreadDropsTheOldCorrections)
{
    // Corrections of a band-limited square at a low depth last hundreds of samples; after a
    // change to the sine, made on another thread while the renderer owns the list, the next block
    // starts without them: the sine makes no corrections of its own, so none are left.
    Oscillator osc (BlepOscillator::squareWaveType, 1000.0, BlepOscillator::bandLimitedMode);
    osc.setBlepOvertoneDepth (4.0f);
    render (osc, 500, { 100 });
    ASSERT_FALSE (osc.getPendingEvents().empty());

    std::thread ([&osc] { osc.setWaveType (BlepOscillator::sineWaveType); }).join();

    render (osc, 8, { 8 });
    EXPECT_TRUE (osc.getPendingEvents().empty());
    EXPECT_EQ (osc.getWaveType(), BlepOscillator::sineWaveType);

    // Asking to drop the corrections keeps the wave.
    osc.setWaveType (BlepOscillator::squareWaveType);
    render (osc, 500, { 100 });
    ASSERT_FALSE (osc.getPendingEvents().empty());
    osc.clearBlepEvents();
    EXPECT_EQ (osc.getWaveType(), BlepOscillator::squareWaveType);
    osc.advance (1);
    EXPECT_TRUE (osc.getPendingEvents().empty());
}

TEST (BlepOscillator, SettingsFromOtherThreadsWhileRendering)
{
    // The message thread and a state restore change everything while the audio thread renders
    // and advances; the output stays finite (ThreadSanitizer checks the rest). Its level is no
    // measure here: a triangle whose frequency drops a hundredfold between two blocks leaves its
    // last corner corrections, made for the old slope, running on the new one.
    Oscillator osc (BlepOscillator::squareWaveType, 2000.0, BlepOscillator::bandLimitedMode);
    std::atomic<bool> running { true };

    std::thread settings ([&]
    {
        juce::ValueTree tree ("WaveGenProcessor");
        osc.saveState (tree);

        for (int i = 0; running.load(); ++i)
        {
            osc.setWaveType (i % 7);
            osc.setPan ((float) (i % 10) / 10.0f);
            osc.setSkew ((float) (i % 5) / 5.0f - 0.4f);
            osc.setPhaseOffsetTarget ((float) (i % 4));
            osc.setToneOffset ((float) (i % 13));
            osc.setFrequency (incrementFor (100.0 + (i % 50) * 100.0));
            osc.setHardSync (i % 2 == 0);

            if (i % 16 == 0)
                osc.loadState (tree);
        }
    });

    juce::AudioBuffer<float> buffer (2, 256);

    for (int block = 0; block < 2000; ++block)
    {
        buffer.clear();
        osc.renderBlock (buffer, 256);
        osc.advance (64);
        ASSERT_TRUE (std::isfinite (buffer.getMagnitude (0, 256)) && std::isfinite (buffer.getMagnitude (1, 0, 256)));
        ASSERT_TRUE (std::isfinite (osc.getPhase()));
    }

    running = false;
    settings.join();
}

TEST (BlepOscillator, RenderingAndAdvancingDoNotAllocate)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting needs a sanitizer build";

    Oscillator osc (BlepOscillator::squareWaveType, 3000.0, BlepOscillator::bandLimitedMode);
    osc.setToneOffset (7.0f);
    osc.setFrequency (incrementFor (3000.0));
    juce::AudioBuffer<float> buffer (2, 5000);

    const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        for (int type = 0; type < BlepOscillator::numWaveTypes; ++type)
        {
            osc.setWaveType (type);

            for (const auto n : { 1, 7, 64, 512, 513, 5000 })
            {
                buffer.clear();
                osc.renderBlock (buffer, n);
                osc.advance (n);
            }
        }
    });

    EXPECT_EQ (allocations, 0);
}
