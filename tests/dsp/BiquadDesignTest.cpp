// The biquad designs measured: sines through the filter, their gain against the cookbook's
// figures; glides, block sizes, rates and broken input.
#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <vector>
#include "dsp/BiquadDesign.h"
#include "support/AllocationCounter.h"

using namespace Dsp;
using Design = RBJ::Design;

namespace
{
    constexpr double pi = 3.14159265358979323846;

    double toDb (double gain)       { return 20.0 * std::log10 (gain); }

    /** The steady gain in dB of the filter for a sine at hz: the RMS of the output over whole
        cycles after the filter settled, against the input's. */
    double measureGainDb (SmoothedFilterDesign& filter, double hz, double sampleRate)
    {
        filter.reset();
        const auto settle = (int) sampleRate;   // a second: the narrowest bands ring that long
        const auto cycles = std::max (20, (int) std::ceil (hz * 0.05));
        const auto measured = std::max ((int) std::round (cycles * sampleRate / hz), 4096);
        std::vector<float> left ((size_t) (settle + measured)), right (left.size());

        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = (float) std::sin (2.0 * pi * hz * (double) i / sampleRate);

        float* channels[] { left.data(), right.data() };
        filter.process ((int) left.size(), channels, 2);

        double in = 0.0, out = 0.0;

        for (size_t i = (size_t) settle; i < left.size(); ++i)
        {
            const auto x = std::sin (2.0 * pi * hz * (double) i / sampleRate);
            in += x * x;
            out += (double) left[i] * left[i];
            EXPECT_EQ (left[i], right[i]) << "both channels filtered alike";
        }

        return 10.0 * std::log10 (out / in);
    }

    SmoothedFilterDesign makeFilter (Design design, double sampleRate, double hz, double third)
    {
        SmoothedFilterDesign filter (design, 2, 1024);
        filter.setParamById (idSampleRate, sampleRate);
        filter.setParamById (idFrequency, hz);
        filter.setParam (2, third);
        return filter;
    }
}

//==============================================================================
// The cookbook's own landmarks, measured with sines: a low or high pass at its cutoff has the
// gain Q, the 0 dB band pass peaks at 0 dB, the constant-skirt band pass at its Q, a notch
// takes the centre out, the shelves reach their gain at the far end and the band shelf at its
// centre, the all pass passes everything at unity.
TEST (BiquadDesign, MeasuredGainsMatchTheCookbook)
{
    struct Case
    {
        Design design;
        double hz, third;       // cutoff or centre, and Q, bandwidth or gain
        double probeHz;
        double expectedDb;
        const char* what;
    };

    // A bandwidth of 1 octave is a Q of 1/(2 sinh (ln 2 / 2)) = 1.4142 (before warping, small at
    // 1 kHz and 48 kHz).
    const auto qOfOneOctave = 1.0 / (2.0 * std::sinh (std::log (2.0) / 2.0));

    const Case cases[] {
        { Design::LowPass,   1000.0, 4.0,  1000.0,  toDb (4.0),  "low pass at its cutoff: Q" },
        { Design::LowPass,   1000.0, 0.5,  1000.0,  toDb (0.5),  "low pass at its cutoff: Q below 1" },
        { Design::LowPass,   1000.0, 0.7071, 20.0,  0.0,         "low pass passes the lows" },
        { Design::LowPass,   1000.0, 0.7071, 8000.0, -36.0,      "low pass: 12 dB an octave, three octaves up" },
        { Design::HighPass,  1000.0, 2.0,  1000.0,  toDb (2.0),  "high pass at its cutoff: Q" },
        { Design::HighPass,  1000.0, 0.7071, 125.0, -36.0,       "high pass: three octaves down" },
        { Design::BandPass2, 1000.0, 1.0,  1000.0,  0.0,         "0 dB band pass at its centre" },
        { Design::BandPass2, 1000.0, 1.0,  100.0,   -10.0 * std::log10 (1.0 + std::pow (qOfOneOctave * (0.1 - 10.0), 2.0)),
                                                                 "0 dB band pass a decade down: 1 / sqrt (1 + Q^2 (f/f0 - f0/f)^2)" },
        { Design::BandPass1, 1000.0, 1.0,  1000.0,  toDb (qOfOneOctave), "constant-skirt band pass peaks at Q" },
        { Design::BandStop,  1000.0, 1.0,  1000.0,  -60.0,       "band stop takes the centre out" },
        { Design::BandStop,  1000.0, 1.0,  50.0,    0.0,         "band stop passes the rest" },
        { Design::LowShelf,  300.0,  -12.0, 20.0,   -12.0,       "low shelf reaches its gain" },
        { Design::LowShelf,  300.0,  9.0,  10000.0, 0.0,         "low shelf leaves the highs" },
        { Design::HighShelf, 3000.0, 6.0,  20000.0, 6.0,         "high shelf reaches its gain" },
        { Design::HighShelf, 3000.0, -9.0, 50.0,    0.0,         "high shelf leaves the lows" },
        { Design::BandShelf, 2000.0, -10.0, 2000.0, -10.0,       "band shelf reaches its gain at the centre" },
        { Design::BandShelf, 2000.0, 8.0,  20.0,    0.0,         "band shelf leaves the far lows" },
        { Design::AllPass,   1000.0, 0.7071, 1000.0, 0.0,        "all pass at its centre" },
        { Design::AllPass,   1000.0, 3.0,  100.0,   0.0,         "all pass away from it" },
    };

    constexpr double sampleRate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto filter = makeFilter (c.design, sampleRate, c.hz, c.third);
        const auto measuredDb = measureGainDb (filter, c.probeHz, sampleRate);

        // Deep cuts only roughly: the bilinear transform warps the roll-offs, and a notch's
        // depth is beyond what a float signal can show.
        if (c.expectedDb <= -30.0)
        {
            EXPECT_LT (measuredDb, c.expectedDb + 6.0);
            EXPECT_LT (toDb (std::abs (filter.response (c.probeHz))), c.expectedDb + 6.0);
            continue;
        }

        // The measurement against the response the filter reports for itself, closely, and
        // against the landmark (the shelves' corners a little wider: their far ends are reached
        // only asymptotically).
        EXPECT_NEAR (measuredDb, toDb (std::abs (filter.response (c.probeHz))), 0.02);
        EXPECT_NEAR (measuredDb, c.expectedDb, c.design == Design::HighShelf || c.design == Design::LowShelf
                                                   || c.design == Design::BandPass2 ? 0.3 : 0.05);
    }
}

//==============================================================================
// Every design at the ends of its ranges and at every rate from 22.05 to 192 kHz: an impulse
// response that stays finite and dies away, and a cutoff above the rate's reach held below its
// Nyquist frequency.
TEST (BiquadDesign, StableAtEveryRateAndRangeEnd)
{
    for (const auto rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (int d = 0; d < RBJ::numDesigns; ++d)
            for (const auto hz : { 10.0, 1000.0, 20000.0, 1.0e6 })
                for (const bool lowEnd : { true, false })
                {
                    SCOPED_TRACE (testing::Message() << rate << " Hz, design " << d << ", " << hz << " Hz, "
                                                     << (lowEnd ? "low" : "high") << " end");
                    SmoothedFilterDesign filter ((Design) d, 1, 1024);
                    filter.setParamById (idSampleRate, rate);
                    filter.setParamById (idFrequency, hz);

                    for (int i = 2; i < filter.getNumParams(); ++i)
                        filter.setParam (i, lowEnd ? filter.getParamInfo (i).minValue : filter.getParamInfo (i).maxValue);

                    const auto c = filter.getCoefficients();

                    // Poles inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
                    EXPECT_LT (std::abs (c.a2), 1.0);
                    EXPECT_LT (std::abs (c.a1), 1.0 + c.a2);

                    std::vector<float> impulse ((size_t) rate, 0.0f);   // a second
                    impulse[0] = 1.0f;
                    float* channel[] { impulse.data() };
                    filter.process ((int) impulse.size(), channel, 1);

                    double tail = 0.0;

                    for (size_t i = 0; i < impulse.size(); ++i)
                    {
                        ASSERT_TRUE (std::isfinite (impulse[i])) << i;

                        if (i >= impulse.size() - 1000)
                            tail = std::max (tail, (double) std::abs (impulse[i]));
                    }

                    EXPECT_LT (tail, 1.0e-3) << "the response dies away within a second";
                }
}

//==============================================================================
// The parameters of each design, read against the one table of ranges and defaults, and copied
// between designs by id.
TEST (BiquadDesign, ParametersAndCopyingById)
{
    struct Row { Design design; std::vector<ParamID> ids; };

    const Row rows[] {
        { Design::LowPass,   { idSampleRate, idFrequency, idQ } },
        { Design::HighPass,  { idSampleRate, idFrequency, idQ } },
        { Design::BandPass1, { idSampleRate, idFrequency, idBandwidth } },
        { Design::BandPass2, { idSampleRate, idFrequency, idBandwidth } },
        { Design::BandStop,  { idSampleRate, idFrequency, idBandwidth } },
        { Design::LowShelf,  { idSampleRate, idFrequency, idGain, idSlope } },
        { Design::HighShelf, { idSampleRate, idFrequency, idGain, idSlope } },
        { Design::BandShelf, { idSampleRate, idFrequency, idGain, idBandwidth } },
        { Design::AllPass,   { idSampleRate, idFrequency, idQ } },
    };

    for (const auto& row : rows)
    {
        Filter filter (row.design);
        ASSERT_EQ (filter.getNumParams(), (int) row.ids.size());

        for (int i = 0; i < filter.getNumParams(); ++i)
        {
            EXPECT_EQ (filter.getParamInfo (i).id, row.ids[(size_t) i]);
            EXPECT_EQ (filter.getParams()[(size_t) i], paramInfo (row.ids[(size_t) i]).defaultValue);
        }

        // Out of range is held at the range's ends; not a number is the default.
        const auto& third = filter.getParamInfo (2);
        filter.setParam (2, third.maxValue * 10.0);
        EXPECT_EQ (filter.getParams()[2], third.maxValue);
        filter.setParam (2, std::nan (""));
        EXPECT_EQ (filter.getParams()[2], third.defaultValue);
    }

    EXPECT_STREQ (paramInfo (idFrequency).label, "Fc");
    EXPECT_STREQ (paramInfo (idQ).label, "Q");

    // A low pass becomes a band pass: rate and frequency stay, the bandwidth is the default.
    Filter lowPass (Design::LowPass);
    lowPass.setParamById (idSampleRate, 96000.0);
    lowPass.setParamById (idFrequency, 250.0);
    lowPass.setParamById (idQ, 5.0);

    Filter bandPass (Design::BandPass2);
    bandPass.copyParamsFrom (lowPass);
    EXPECT_EQ (bandPass.getParamById (idSampleRate), 96000.0);
    EXPECT_EQ (bandPass.getParamById (idFrequency), 250.0);
    EXPECT_EQ (bandPass.getParamById (idBandwidth), paramInfo (idBandwidth).defaultValue);
    EXPECT_FALSE (bandPass.setParamById (idQ, 3.0)) << "a band pass has no Q";

    // And into a band shelf: gain and bandwidth its defaults, even though the band pass had one.
    bandPass.setParamById (idBandwidth, 3.0);
    Filter shelf (Design::BandShelf);
    shelf.copyParamsFrom (bandPass);
    EXPECT_EQ (shelf.getParamById (idBandwidth), 3.0) << "both have a bandwidth";
    EXPECT_EQ (shelf.getParamById (idGain), paramInfo (idGain).defaultValue);
    EXPECT_EQ (shelf.getParamById (idFrequency), 250.0);
}

//==============================================================================
// A change glides over the transition: the coefficients move step by step and land on the new
// design's for the transition's last segment, whatever the block sizes; a tone through a cutoff
// that rises from 100 Hz to 8 kHz comes out without a jump, where the same change made at once
// jumps.
TEST (BiquadDesign, ChangesGlideOverTheTransition)
{
    constexpr double rate = 48000.0;
    constexpr int transition = 1024;

    constexpr double toneHz = 1000.0;
    const auto sine = [] (int i) { return (float) std::sin (2.0 * pi * toneHz * i / rate); };

    // A low pass at 100 Hz settled on the tone, then told to go to 8 kHz; the rest of the tone
    // goes through in blocks of the given lengths (cycled). With one-sample blocks each sample's
    // coefficients are kept.
    const auto runChange = [&] (std::vector<int> blockSizes, int transitionSamples, bool setAgainEveryBlock = false)
    {
        SmoothedFilterDesign filter (Design::LowPass, 1, transitionSamples);
        filter.setParamById (idSampleRate, rate);
        filter.setParamById (idFrequency, 100.0);
        filter.setParamById (idQ, 0.7071);

        std::vector<float> signal (8192);

        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = sine ((int) i);

        float* channel[] { signal.data() };
        filter.process (4096, channel, 1);   // settled
        filter.setParamById (idFrequency, 8000.0);

        std::vector<Coefficients> seen;

        for (int done = 4096, b = 0; done < (int) signal.size(); ++b)
        {
            const auto n = std::min (blockSizes[(size_t) b % blockSizes.size()], (int) signal.size() - done);
            float* at[] { signal.data() + done };

            if (setAgainEveryBlock)
                filter.setParamById (idFrequency, 8000.0);

            filter.process (n, at, 1);
            done += n;

            if (n == 1)
                seen.push_back (filter.getCurrentCoefficients());
        }

        return std::pair { signal, seen };
    };

    const auto [glided, coefficients] = runChange ({ 1 }, transition);

    Filter target (Design::LowPass);
    target.setParamById (idSampleRate, rate);
    target.setParamById (idFrequency, 8000.0);
    target.setParamById (idQ, 0.7071);
    const auto final = target.getCoefficients();

    // The last segment of the transition runs on the new coefficients.
    constexpr auto lastSegment = (size_t) (transition - SmoothedFilterDesign::coefficientInterval);
    EXPECT_NE (coefficients[lastSegment - 1].b0, final.b0) << "still moving before the end";
    EXPECT_EQ (coefficients[lastSegment].b0, final.b0) << "there for the last segment";
    EXPECT_EQ (coefficients[lastSegment].a1, final.a1);
    EXPECT_NE (coefficients[transition / 2].b0, coefficients[0].b0) << "moving half way";

    // Other block sizes (odd ones, single samples and empty blocks between) give the same samples.
    const auto signal = runChange ({ 1, 0, 7, 333, 16, 0, 61 }, transition).first;

    for (size_t i = 0; i < signal.size(); ++i)
        ASSERT_EQ (signal[i], glided[i]) << i;

    // An owner that hands its settings over every block sets the same target again and again:
    // the glide goes on as if it had been set once, and arrives (restarted from where it stood
    // each time, it never did).
    const auto setEveryBlock = runChange ({ 64, 7, 333 }, transition, true).first;

    for (size_t i = 0; i < setEveryBlock.size(); ++i)
        ASSERT_EQ (setEveryBlock[i], glided[i]) << i;

    // The largest step between samples after the cutoff rose from 100 Hz to 8 kHz over a 1 kHz
    // tone: gliding, no larger than the tone's own at full level; at once (a transition of one
    // sample), a jump over twice as large.
    const auto largestStep = [] (const std::vector<float>& s)
    {
        float largest = 0.0f;

        for (size_t i = 4097; i < s.size(); ++i)
            largest = std::max (largest, std::abs (s[i] - s[i - 1]));

        return largest;
    };

    const auto [jumped, unused] = runChange ({ 512 }, 1);
    const auto sineStep = (float) (2.0 * pi * toneHz / rate);
    EXPECT_LT (largestStep (glided), 1.1f * sineStep);
    EXPECT_GT (largestStep (jumped), 2.0f * largestStep (glided));
}

//==============================================================================
// Not a number or infinity coming in: the block it spoils is lost, the next one is filtered
// again. No allocation while filtering.
// A stereo block's two channels run side by side in one loop: each comes out bit for bit as the
// one-channel loop leaves it, state included, whatever the block lengths (odd ones too) and with
// the channels in different states.
TEST (BiquadDesign, PairIsBitForBitTwoSingleChannels)
{
    for (const auto design : { Design::LowPass, Design::HighPass, Design::BandShelf })
    {
        SCOPED_TRACE ((int) design);
        Filter filter (design);
        filter.setParamById (idSampleRate, 48000.0);
        filter.setParamById (idFrequency, 3000.0);
        const auto c = Coefficients::design (design, filter.getParams());

        DirectFormI pairLeft, pairRight, left, right;
        constexpr int total = 2000;
        std::vector<float> pairL (total), pairR (total), singleL (total), singleR (total);

        for (int i = 0; i < total; ++i)
        {
            pairL[(size_t) i] = singleL[(size_t) i] = (float) std::sin (0.05 * i) + 0.3f * (float) std::sin (1.9 * i);
            pairR[(size_t) i] = singleR[(size_t) i] = i < 5 ? 0.0f : 0.7f * (float) std::cos (0.31 * i);
        }

        for (int start = 0, k = 0; start < total; ++k)
        {
            const auto n = std::min ((int) std::array { 1, 7, 32, 333, 0, 64 }[(size_t) k % 6], total - start);
            DirectFormI::processPair (c, pairLeft, pairRight, pairL.data() + start, pairR.data() + start, n);
            left.process (c, singleL.data() + start, n);
            right.process (c, singleR.data() + start, n);
            start += n;
        }

        for (size_t i = 0; i < (size_t) total; ++i)
        {
            ASSERT_EQ (pairL[i], singleL[i]) << "left, sample " << i;
            ASSERT_EQ (pairR[i], singleR[i]) << "right, sample " << i;
        }

        for (auto [pair, single] : { std::pair { &pairLeft, &left }, std::pair { &pairRight, &right } })
        {
            EXPECT_EQ (pair->x1, single->x1);
            EXPECT_EQ (pair->x2, single->x2);
            EXPECT_EQ (pair->y1, single->y1);
            EXPECT_EQ (pair->y2, single->y2);
        }
    }
}

TEST (BiquadDesign, RecoversFromBrokenInputAndNeverAllocates)
{
    SmoothedFilterDesign filter (Design::HighPass, 2, 1024);
    filter.setParamById (idSampleRate, 44100.0);
    filter.setParamById (idFrequency, 500.0);

    for (const auto broken : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        std::vector<float> left (256, 0.25f), right (256, -0.25f);
        left[100] = broken;
        float* channels[] { left.data(), right.data() };
        filter.process (256, channels, 2);

        std::fill (left.begin(), left.end(), 0.25f);
        filter.process (256, channels, 2);

        for (auto x : left)
            ASSERT_TRUE (std::isfinite (x));

        for (auto x : right)
            ASSERT_TRUE (std::isfinite (x));
    }

    std::vector<float> left (512, 0.1f), right (512, 0.1f);
    float* channels[] { left.data(), right.data() };
    tw::test::ScopedAllocationCounter counter;
    filter.setParamById (idFrequency, 900.0);
    filter.process (512, channels, 2);
    filter.process (0, channels, 2);
    filter.process (1, channels, 1);
    EXPECT_EQ (counter.getCount(), 0);
}

//==============================================================================
// A shelf at 0 dB passes its input untouched and does no work; leaving 0 dB afterwards starts
// from the signal as it stands, without a jump.
TEST (BiquadDesign, FlatShelfIsTransparent)
{
    SmoothedFilterDesign filter (Design::LowShelf, 1, 1024);
    filter.setParamById (idSampleRate, 48000.0);
    filter.setParamById (idGain, 0.0);

    std::vector<float> signal (4096);

    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.5f * (float) std::sin (0.05 * (double) i);

    const auto original = signal;
    float* channel[] { signal.data() };
    filter.process (2048, channel, 1);
    EXPECT_TRUE (filter.isTransparent());

    for (size_t i = 0; i < 2048; ++i)
        ASSERT_EQ (signal[i], original[i]);

    filter.setParamById (idGain, -0.5);
    EXPECT_FALSE (filter.isTransparent());
    float* rest[] { signal.data() + 2048 };
    filter.process (2048, rest, 1);

    for (size_t i = 2048; i < 2100; ++i)
        EXPECT_NEAR (signal[i], original[i], 0.01f) << "the glide starts where the signal is";
}
