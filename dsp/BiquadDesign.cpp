#include "BiquadDesign.h"
#include <algorithm>
#include <cmath>
#include <numbers>

namespace Dsp
{
    namespace
    {
        constexpr double pi = std::numbers::pi;

        // Ranges and defaults: the one table.
        constexpr std::array<ParamInfo, numParamIDs> infos {{
            { idSampleRate, "Fs",    "Hz",     8000.0, 384000.0, 44100.0 },
            { idFrequency,  "Fc",    "Hz",     10.0,   22000.0,  1000.0 },
            { idQ,          "Q",     "",       0.05,   15.0,     0.7071067811865476 },
            { idBandwidth,  "BW",    "oct",    0.05,   10.0,     1.0 },
            { idGain,       "Gain",  "dB",     -24.0,  24.0,     -6.0 },
            { idSlope,      "Slope", "",       0.1,    1.0,      1.0 },
        }};

        /** Each design's parameter ids, in its order; numParamIDs ends a shorter list. */
        constexpr std::array<std::array<ParamID, maxParameters>, RBJ::numDesigns> layouts {{
            { idSampleRate, idFrequency, idQ,         numParamIDs },   // LowPass
            { idSampleRate, idFrequency, idQ,         numParamIDs },   // HighPass
            { idSampleRate, idFrequency, idBandwidth, numParamIDs },   // BandPass1
            { idSampleRate, idFrequency, idBandwidth, numParamIDs },   // BandPass2
            { idSampleRate, idFrequency, idBandwidth, numParamIDs },   // BandStop
            { idSampleRate, idFrequency, idGain,      idSlope },       // LowShelf
            { idSampleRate, idFrequency, idGain,      idSlope },       // HighShelf
            { idSampleRate, idFrequency, idGain,      idBandwidth },   // BandShelf
            { idSampleRate, idFrequency, idQ,         numParamIDs },   // AllPass
        }};

        const std::array<ParamID, maxParameters>& layoutOf (RBJ::Design design) noexcept
        {
            // The enum's value is the row number, so layouts must keep the order of RBJ::Design. A
            // value outside the enum gets the first or last row.
            return layouts[(size_t) std::clamp ((int) design, 0, RBJ::numDesigns - 1)];
        }

        /** The design's parameter with that id, clamped, or its default when it has none. */
        double valueOf (RBJ::Design design, const Params& params, ParamID id) noexcept
        {
            const auto& layout = layoutOf (design);

            // An id's position in the layout is also its position in params. For LowShelf, idGain
            // is found at 2 and gives params[2]; idQ is not found and gives its default, 0.7071.
            for (size_t i = 0; i < layout.size(); ++i)
                if (layout[i] == id)
                    return paramInfo (id).clamp (params[i]);

            return paramInfo (id).defaultValue;
        }

        // Dividing by a0 lets the filter loops leave that term out. There is no check for zero,
        // because clamped parameters give each design a positive a0.
        Coefficients normalise (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
        {
            return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
        }
    }

    double ParamInfo::clamp (double value) const noexcept
    {
        // Not a number counts as the default: a filter never takes one into its coefficients.
        return std::isnan (value) ? defaultValue : std::clamp (value, minValue, maxValue);
    }

    const ParamInfo& paramInfo (ParamID id) noexcept
    {
        // The id is the row number, so infos must stay in ParamID order. numParamIDs, the filler
        // of short layouts, would come back as the slope's entry.
        return infos[(size_t) std::clamp ((int) id, 0, numParamIDs - 1)];
    }

    //==============================================================================
    Coefficients Coefficients::design (RBJ::Design design, const Params& params) noexcept
    {
        using RBJ::Design;

        const auto fs = valueOf (design, params, idSampleRate);
        // The frequency's own range allows 22000 Hz at any rate; at 8000 Hz this line stops it at
        // 3920 Hz. That keeps w0 below pi and sinw above zero, which the bandwidth formula divides
        // by.
        const auto f0 = std::min (valueOf (design, params, idFrequency), maxFrequencyRatio * fs);
        const auto w0 = 2.0 * pi * f0 / fs;
        const auto cosw = std::cos (w0), sinw = std::sin (w0);

        const auto alphaFromQ = [&] { return sinw / (2.0 * valueOf (design, params, idQ)); };
        const auto alphaFromBandwidth = [&]
        {
            // Wide bands near the Nyquist frequency would put a pole on the unit circle
            // (w0 / sin (w0) grows without bound there): alpha stops at maxAlpha.
            constexpr double maxAlpha = 1000.0;
            const auto bw = valueOf (design, params, idBandwidth);
            // Worked at the extreme, 10 octaves at 0.49 of the rate: the exponent comes to about
            // 170 and is cut to 20, sinh gives about 2.4e8, times sinw (0.063) about 1.5e7, and
            // the result is held at 1000.
            return std::min (maxAlpha, sinw * std::sinh (std::min (20.0, std::log (2.0) / 2.0 * bw * w0 / sinw)));
        };

        switch (design)
        {
            case Design::LowPass:
            {
                const auto alpha = alphaFromQ();
                // At 0 Hz numerator and denominator both sum to 2 (1 - cosw), so the gain there is
                // 1 whatever the Q.
                return normalise ((1.0 - cosw) / 2.0, 1.0 - cosw, (1.0 - cosw) / 2.0, 1.0 + alpha, -2.0 * cosw, 1.0 - alpha);
            }
            case Design::HighPass:
            {
                const auto alpha = alphaFromQ();
                // The low pass mirrored: the numerator sums to zero at 0 Hz, and the gain is 1 at
                // the Nyquist frequency.
                return normalise ((1.0 + cosw) / 2.0, -(1.0 + cosw), (1.0 + cosw) / 2.0, 1.0 + alpha, -2.0 * cosw, 1.0 - alpha);
            }
            case Design::BandPass1:
            {
                const auto alpha = alphaFromBandwidth();
                // The gain at the centre is (sinw / 2) / alpha, so a narrower band, with its
                // smaller alpha, peaks higher.
                return normalise (sinw / 2.0, 0.0, -sinw / 2.0, 1.0 + alpha, -2.0 * cosw, 1.0 - alpha);
            }
            case Design::BandPass2:
            {
                const auto alpha = alphaFromBandwidth();
                // Here alpha is in the numerator too and cancels at the centre, so the peak stays
                // at 1 for any bandwidth.
                return normalise (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cosw, 1.0 - alpha);
            }
            case Design::BandStop:
            {
                const auto alpha = alphaFromBandwidth();
                // The numerator's zeros lie on the unit circle at w0, so the centre frequency is
                // removed entirely; alpha only sets the width.
                return normalise (1.0, -2.0 * cosw, 1.0, 1.0 + alpha, -2.0 * cosw, 1.0 - alpha);
            }
            case Design::LowShelf:
            case Design::HighShelf:
            {
                // A is the square root of the linear gain, because the formulas reach A * A on the
                // shelf. At -6 dB, A is 0.708 and the shelf settles at 0.501.
                const auto A = std::pow (10.0, valueOf (design, params, idGain) / 40.0);
                const auto slope = valueOf (design, params, idSlope);
                // The root's argument is at least 2: the slope is clamped to at most 1, so 1 /
                // slope - 1 is never negative. A wider slope range would break that.
                const auto alpha = sinw / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
                const auto k = 2.0 * std::sqrt (A) * alpha;
                const auto sign = design == Design::LowShelf ? 1.0 : -1.0;   // the high shelf mirrors cos

                return normalise (A * ((A + 1.0) - sign * (A - 1.0) * cosw + k),
                                  sign * 2.0 * A * ((A - 1.0) - sign * (A + 1.0) * cosw),
                                  A * ((A + 1.0) - sign * (A - 1.0) * cosw - k),
                                  (A + 1.0) + sign * (A - 1.0) * cosw + k,
                                  -sign * 2.0 * ((A - 1.0) + sign * (A + 1.0) * cosw),
                                  (A + 1.0) + sign * (A - 1.0) * cosw - k);
            }
            case Design::BandShelf:
            {
                const auto A = std::pow (10.0, valueOf (design, params, idGain) / 40.0);
                const auto alpha = alphaFromBandwidth();
                // At the centre the gain is (alpha * A) / (alpha / A) = A * A, the full gain in
                // dB. At 0 dB A is 1 and numerator and denominator are the same.
                return normalise (1.0 + alpha * A, -2.0 * cosw, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cosw, 1.0 - alpha / A);
            }
            case Design::AllPass:
            {
                const auto alpha = alphaFromQ();
                // The numerator is the denominator in reverse order, which makes the magnitude 1
                // at every frequency and changes only the phase.
                return normalise (1.0 - alpha, -2.0 * cosw, 1.0 + alpha, 1.0 + alpha, -2.0 * cosw, 1.0 - alpha);
            }
        }

        // Reached only with a value outside the enum; the default coefficients pass the input
        // through.
        return {};
    }

    std::complex<double> Coefficients::response (double normalisedFrequency) const noexcept
    {
        const auto w = 2.0 * pi * normalisedFrequency;
        // z1 and z2 are delays of one and two samples at this frequency; the 1.0 in the
        // denominator below is the normalised a0.
        const auto z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
        return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    }

    bool Coefficients::isIdentity() const noexcept
    {
        // A shelf at 0 dB comes out of the formulas as b == a to within rounding.
        constexpr double tolerance = 1.0e-12;
        return std::abs (b0 - 1.0) < tolerance && std::abs (b1 - a1) < tolerance && std::abs (b2 - a2) < tolerance;
    }

    //==============================================================================
    bool DirectFormI::isFinite() const noexcept
    {
        return std::isfinite (x1) && std::isfinite (x2) && std::isfinite (y1) && std::isfinite (y2);
    }

    void DirectFormI::process (const Coefficients& c, float* samples, int n) noexcept
    {
        // State in locals, so the loop keeps it in registers. The previous output's term comes
        // last: everything before it is known a sample early, so each sample waits for a
        // multiplication and one subtraction, not two.
        auto sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;

        for (int i = 0; i < n; ++i)
        {
            const auto x = (double) samples[i];
            const auto y = c.b0 * x + c.b1 * sx1 + c.b2 * sx2 - c.a2 * sy2 - c.a1 * sy1;
            // The older slot is filled before the newer one is overwritten; the other way round,
            // both would hold the same sample. The feedback keeps y as a double, and only the
            // output is rounded to float.
            sx2 = sx1;
            sx1 = x;
            sy2 = sy1;
            sy1 = y;
            samples[i] = (float) y;
        }

        x1 = sx1;
        x2 = sx2;
        y1 = sy1;
        y2 = sy2;
    }

    void DirectFormI::processPair (const Coefficients& c, DirectFormI& left, DirectFormI& right,
                                   float* leftSamples, float* rightSamples, int n) noexcept
    {
        // The two channels in the two lanes of one vector: each lane does process()'s arithmetic
        // in its order, so a channel comes out bit for bit as process() would leave it, with one
        // instruction where two would do the same work side by side.
        using Lanes = double __attribute__ ((vector_size (16)));
        using Outputs = float __attribute__ ((vector_size (8)));
        const Lanes b0 { c.b0, c.b0 }, b1 { c.b1, c.b1 }, b2 { c.b2, c.b2 }, a1 { c.a1, c.a1 }, a2 { c.a2, c.a2 };
        // Lane 0 is the left channel and lane 1 the right, here and when the state is unpacked
        // after the loop.
        Lanes x1 { left.x1, right.x1 }, x2 { left.x2, right.x2 }, y1 { left.y1, right.y1 }, y2 { left.y2, right.y2 };

        for (int i = 0; i < n; ++i)
        {
            const Lanes x { (double) leftSamples[i], (double) rightSamples[i] };
            const auto y = b0 * x + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            const auto out = __builtin_convertvector (y, Outputs);
            leftSamples[i] = out[0];
            rightSamples[i] = out[1];
        }

        left = { x1[0], x2[0], y1[0], y2[0] };
        right = { x1[1], x2[1], y1[1], y2[1] };
    }

    void DirectFormI::follow (const float* samples, int n) noexcept
    {
        if (n >= 2)
        {
            // An identity filter's output is its input, so both histories get the same last two
            // samples, and the earlier ones no longer matter.
            x2 = y2 = samples[n - 2];
            x1 = y1 = samples[n - 1];
        }
        else if (n == 1)
        {
            // With a single sample the previous newest values become the older ones, so they must
            // move before x1 and y1 are overwritten.
            x2 = x1;
            y2 = y1;
            x1 = y1 = samples[0];
        }
    }

    //==============================================================================
    Filter::Filter (RBJ::Design d) noexcept
        : design (d), params (getDefaultParams())
    {
    }

    int Filter::getNumParams() const noexcept
    {
        const auto& layout = layoutOf (design);
        // Loops elsewhere run from 0 to this count, so the filler entries must stay at the end of
        // a layout.
        return (int) std::count_if (layout.begin(), layout.end(), [] (ParamID id) { return id != numParamIDs; });
    }

    const ParamInfo& Filter::getParamInfo (int index) const noexcept
    {
        return paramInfo (layoutOf (design)[(size_t) std::clamp (index, 0, getNumParams() - 1)]);
    }

    int Filter::findParamId (ParamID id) const noexcept
    {
        for (int i = 0; i < getNumParams(); ++i)
            if (layoutOf (design)[(size_t) i] == id)
                return i;

        return -1;
    }

    Params Filter::getDefaultParams() const noexcept
    {
        // An unused slot stays 0. It has to hold a steady value, since startTransition compares
        // whole arrays.
        Params defaults {};

        for (int i = 0; i < getNumParams(); ++i)
            defaults[(size_t) i] = getParamInfo (i).defaultValue;

        return defaults;
    }

    void Filter::setParams (const Params& newParams) noexcept
    {
        // Only the slots the design uses are taken; whatever newParams holds beyond them is
        // ignored and cannot set off a glide.
        for (int i = 0; i < getNumParams(); ++i)
            params[(size_t) i] = getParamInfo (i).clamp (newParams[(size_t) i]);
    }

    void Filter::setParam (int index, double value) noexcept
    {
        if (index >= 0 && index < getNumParams())
            params[(size_t) index] = getParamInfo (index).clamp (value);
    }

    bool Filter::setParamById (ParamID id, double value) noexcept
    {
        const auto index = findParamId (id);
        // A missing id gives index -1, which setParam ignores, so nothing is stored and false
        // comes back.
        setParam (index, value);
        return index >= 0;
    }

    double Filter::getParamById (ParamID id) const noexcept
    {
        const auto index = findParamId (id);
        return index >= 0 ? params[(size_t) index] : paramInfo (id).defaultValue;
    }

    void Filter::copyParamsFrom (const Filter& other) noexcept
    {
        params = getDefaultParams();

        // Values are matched by id, not position. From BandPass1 to BandShelf the bandwidth moves
        // from index 2 to index 3, and the gain, which BandPass1 lacks, stays at -6 dB.
        for (int i = 0; i < getNumParams(); ++i)
            if (const auto id = getParamInfo (i).id; other.findParamId (id) >= 0)
                params[(size_t) i] = getParamInfo (i).clamp (other.getParamById (id));
    }

    //==============================================================================
    SmoothedFilterDesign::SmoothedFilterDesign (RBJ::Design d, int channels, int transition) noexcept
        : Filter (d), numChannels (std::clamp (channels, 1, maxChannels)), transitionSamples (std::max (1, transition))
    {
    }

    void SmoothedFilterDesign::setDesign (RBJ::Design newDesign) noexcept
    {
        // A copy is needed: copyParamsFrom resets params to the defaults before it reads the other
        // filter, and the old values must be looked up in the old design's layout.
        const Filter previous = *this;
        design = newDesign;
        Filter::copyParamsFrom (previous);
        // Makes the next process call design from params directly, without a glide. The state is
        // cleared as well, since its history belongs to the old design's output.
        designed = false;
        remaining = 0;
        reset();
    }

    void SmoothedFilterDesign::setParams (const Params& newParams) noexcept
    {
        Filter::setParams (newParams);
        startTransition();
    }

    void SmoothedFilterDesign::setParam (int index, double value) noexcept
    {
        Filter::setParam (index, value);
        startTransition();
    }

    bool SmoothedFilterDesign::setParamById (ParamID id, double value) noexcept
    {
        // The base class calls its own setParam, which is not virtual, so the transition is
        // started once, by the next line.
        const auto found = Filter::setParamById (id, value);
        startTransition();
        return found;
    }

    void SmoothedFilterDesign::copyParamsFrom (const Filter& other) noexcept
    {
        Filter::copyParamsFrom (other);
        startTransition();
    }

    void SmoothedFilterDesign::startTransition() noexcept
    {
        // Before the first design there is nothing to glide from; process will pick up params as
        // they are by then.
        if (! designed)
            return;

        if (params == (remaining > 0 ? moving : from))
            return;   // nothing moves: no transition, so an unchanged setting costs nothing

        // The target of the glide under way once more: started afresh from where it stands, a
        // glide set again every block would never arrive (and would keep redesigning).
        if (remaining > 0 && params == glideTarget)
            return;

        // A new target during a glide starts from the point reached, so nothing jumps. Gliding
        // from 1000 to 2000 Hz and told 500 Hz at 1500, it runs from 1500 to 500 over a full
        // transition.
        from = remaining > 0 ? moving : from;
        glideTarget = params;
        remaining = transitionSamples;
        // Segment ends are never negative, so -1 forces a redesign even if the new glide begins in
        // a segment with the same number as the last one designed.
        designedSegmentEnd = -1;
    }

    // segmentEnd is how many samples of the transition are left once the segment is over. With 64
    // transition samples it runs 48, 32, 16, 0, and t runs 0.25, 0.5, 0.75, 1.
    void SmoothedFilterDesign::updateTransitionCoefficients (int segmentEnd) noexcept
    {
        // The segment's coefficients are those of its last sample's place in the transition, so
        // the last segment ends exactly on the new parameters.
        const auto t = 1.0 - (double) segmentEnd / (double) transitionSamples;

        for (size_t i = 0; i < params.size(); ++i)
            moving[i] = from[i] + t * (params[i] - from[i]);

        // The parameters are interpolated, not the coefficients, so each step is a real design
        // with values between two clamped ones.
        current = Coefficients::design (design, moving);
        designedSegmentEnd = segmentEnd;
    }

    void SmoothedFilterDesign::reset() noexcept
    {
        for (auto& s : state)
            s.reset();
    }

    void SmoothedFilterDesign::process (int numSamples, float* const* channels, int channelsGiven) noexcept
    {
        if (! designed)
        {
            // The first parameters apply at once: there is nothing to glide from.
            current = Coefficients::design (design, params);
            // While no glide runs, from and moving both hold the parameters in use, and
            // startTransition relies on that.
            from = moving = params;
            designed = true;
        }

        const auto channelCount = std::min (channelsGiven, numChannels);

        // Placed after the first design, so a call without channels still settles the first
        // parameters, and later changes glide.
        if (channelCount <= 0 || channels == nullptr)
            return;

        if (isTransparent())
        {
            // Nothing to compute; the state follows the input, so a later change starts clean.
            for (int channel = 0; channel < channelCount; ++channel)
                state[(size_t) channel].follow (channels[channel], numSamples);

            return;
        }

        for (int done = 0; done < numSamples;)
        {
            auto step = numSamples - done;

            if (remaining > 0)
            {
                // Segments of coefficientInterval samples counted from the end of the transition,
                // so where a block ends makes no difference to the coefficients a sample meets.
                const auto segmentEnd = ((remaining - 1) / coefficientInterval) * coefficientInterval;

                // A block that stopped inside a segment left its coefficients in current, so the
                // next block carries on without designing them again.
                if (segmentEnd != designedSegmentEnd)
                    updateTransitionCoefficients (segmentEnd);

                // With 40 samples remaining, segmentEnd is 32 and the step is 8; after that the
                // steps are 16 and 16. If the block has only 5 samples left, the step is 5, and
                // the next block does the other 3 with the same coefficients.
                step = std::min (step, remaining - segmentEnd);
                remaining -= step;

                // Copies the exact target, so rounding in the interpolation cannot leave a
                // difference that would look like a new change.
                if (remaining == 0)
                    from = moving = params;
            }

            // The constructor limits numChannels to 1 or 2, so the other branch is the single
            // channel.
            if (channelCount == 2)
                DirectFormI::processPair (current, state[0], state[1], channels[0] + done, channels[1] + done, step);
            else
                state[0].process (current, channels[0] + done, step);

            done += step;
        }

        // A NaN in the state would feed back through y1 and y2 into each later sample. Clearing it
        // here lets the next block recover; samples already written stay as they are.
        for (int channel = 0; channel < channelCount; ++channel)
            if (! state[(size_t) channel].isFinite())
                state[(size_t) channel].reset();
    }

    std::complex<double> SmoothedFilterDesign::response (double frequencyHz) const noexcept
    {
        // Before the first process call current is still the pass-through default, so the
        // coefficients are worked out here from params.
        const auto coefficients = designed ? current : Coefficients::design (design, params);
        return coefficients.response (frequencyHz / valueOf (design, params, idSampleRate));
    }
}
