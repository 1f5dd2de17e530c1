#include "DynamicsDetector.h"
#include <algorithm>
#include <cstring>
#include "BlockLevel.h"
#include "NoDenormals.h"
#include "VectorClones.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

DynamicsDetector::DynamicsDetector() noexcept
{
    update();
    reset();
}

//==============================================================================
namespace
{
    // The signal path hands every setting over at the top of every block; only a real change
    // marks the coefficients for working out again (the curve's own apart: a host automating
    // the threshold moves it every block, and nothing else depends on it). (Compared bit for bit, so NaN is no loop.)
    template <typename Value>
    void store (Value& field, Value newValue, bool& needsUpdate) noexcept
    {
        if (std::memcmp (&field, &newValue, sizeof (Value)) != 0)
        {
            field = newValue;
            needsUpdate = true;
        }
    }
}

void DynamicsDetector::setMode (int newMode) noexcept                  { lastSettingsApplied = false; store (mode, newMode, needsUpdate); }
void DynamicsDetector::setThreshold (float newThresholdDb) noexcept    { lastSettingsApplied = false; store (thresholdDb, newThresholdDb, curveNeedsUpdate); }
void DynamicsDetector::setRatio (float newRatio) noexcept              { lastSettingsApplied = false; store (ratio, newRatio, curveNeedsUpdate); }
void DynamicsDetector::setKnee (float newKnee) noexcept                { lastSettingsApplied = false; store (knee, newKnee, curveNeedsUpdate); }
void DynamicsDetector::setAttackTime (float newAttackMs) noexcept      { lastSettingsApplied = false; store (attackMs, newAttackMs, needsUpdate); }
void DynamicsDetector::setReleaseTime (float newReleaseMs) noexcept    { lastSettingsApplied = false; store (releaseMs, newReleaseMs, needsUpdate); }
void DynamicsDetector::setUsePeak (bool shouldUsePeak) noexcept        { lastSettingsApplied = false; usePeak = shouldUsePeak; }
void DynamicsDetector::setFeedback (bool shouldFeedBack) noexcept      { lastSettingsApplied = false; feedback = shouldFeedBack; }

void DynamicsDetector::setAutomaticRelease (bool shouldReleaseAutomatically) noexcept
{
    lastSettingsApplied = false;
    automaticReleaseOn = shouldReleaseAutomatically;
}

void DynamicsDetector::setWindowLength (float newWindowLength) noexcept
{
    lastSettingsApplied = false;

    // The clamp also turns NaN into the shortest window, never a window of zero.
    store (windowLength, newWindowLength >= minWindowLength ? std::min (newWindowLength, maxWindowLength)
                                                            : minWindowLength,
           needsUpdate);
}

void DynamicsDetector::setSettings (const Settings& newSettings) noexcept
{
    // Compared as bytes (a NaN setting equals itself), while no single setter has moved one of
    // them since: then the same values again change nothing.
    static_assert (sizeof (Settings) == 6 * sizeof (float) + sizeof (int) + 4 * sizeof (bool), "no padding between the members");

    if (lastSettingsApplied && std::memcmp (&newSettings, &lastSettings, sizeof (Settings)) == 0)
        return;

    setAttackTime (newSettings.attackMs);
    setReleaseTime (newSettings.releaseMs);
    setUsePeak (newSettings.usePeak);
    setAutomaticRelease (newSettings.automaticRelease);
    setFeedback (newSettings.feedback);
    setMode (newSettings.mode);
    setThreshold (newSettings.thresholdDb);
    setRatio (newSettings.ratio);
    setKnee (newSettings.knee);
    setWindowLength (newSettings.windowLength);

    lastSettings = newSettings;
    lastSettingsApplied = true;
}

//==============================================================================
void DynamicsDetector::prepare (const juce::dsp::ProcessSpec& spec)
{
    jassert (spec.sampleRate > 0.0);

    sampleRate = spec.sampleRate;

    for (auto& glide : curveGlide)
        glide.reset (sampleRate, curveGlideSeconds);

    envelope.prepare (sampleRate);
    automaticRelease.prepare (sampleRate);
    update();
    reset();
}

void DynamicsDetector::reset() noexcept
{
    for (int channel = 0; channel < maxChannels; ++channel)
        resetChannel (channel);

    settleCurve();
}

void DynamicsDetector::settleCurve() noexcept
{
    curveSettles = true;
    needsUpdate = true;
}

bool DynamicsDetector::isCurveGliding() const noexcept
{
    // Spelled out: std::any_of over the three was built as a loop that works out its own trip
    // count, a multiplication and a dozen steps before the first look.
    static_assert (std::tuple_size_v<decltype (curveGlide)> == 3);
    return curveGlide[0].isSmoothing() || curveGlide[1].isSmoothing() || curveGlide[2].isSmoothing();
}

void DynamicsDetector::applyCurve() noexcept
{
    gainComputer.setCurve (curveGlide[0].getCurrentValue(), curveGlide[1].getCurrentValue(), curveGlide[2].getCurrentValue());
}

void DynamicsDetector::applyCurveWhereTheGlideArrived() noexcept
{
    // A block that ends while the curve still glides leaves the computer's curve alone: the next
    // block glides on from the glides' own values (one power less per block).
    if (! isCurveGliding())
        applyCurve();
}

void DynamicsDetector::resetChannel (int channel) noexcept
{
    peakHold[(size_t) channel].reset();
    rms[(size_t) channel].reset();
    envelope.reset (channel);
    lastGain[(size_t) channel] = 1.0f;
    automaticRelease.reset (envelope.getReleaseCoefficient());
}

void DynamicsDetector::clearRmsWindows() noexcept
{
    for (auto& window : rms)
        window.reset();
}

void DynamicsDetector::update() noexcept
{
    needsUpdate = false;
    updateCurve();

    // The attack is the direction in which the gain falls: a rising level for the modes whose
    // gain falls as the level rises, a falling level for the others.
    envelope.setAttackWhen (! gainComputer.hasCurve()             ? DetectorEnvelope::AttackWhen::never
                            : gainComputer.gainFallsAsLevelRises() ? DetectorEnvelope::AttackWhen::levelRises
                                                                   : DetectorEnvelope::AttackWhen::levelFalls);
    envelope.setAttackTime (attackMs);
    envelope.setReleaseTime (releaseMs);

    for (auto& hold : peakHold)
        hold.setWindowLength (windowLength);

    for (auto& window : rms)
        window.setLength ((int) windowLength);
}

void DynamicsDetector::updateCurve() noexcept
{
    curveNeedsUpdate = false;

    // A glide starts from wherever the curve stands, also halfway through an earlier glide. A
    // value that is not a number cannot be glided from or to: it is taken at once.
    const std::array<float, 3> settings { thresholdDb, ratio, knee };

    for (size_t k = 0; k < settings.size(); ++k)
    {
        auto& glide = curveGlide[k];

        if (curveSettles || ! std::isfinite (settings[k]) || ! std::isfinite (glide.getCurrentValue()))
            glide.setCurrentAndTargetValue (settings[k]);
        else
            glide.setTargetValue (settings[k]);
    }

    curveSettles = false;

    // The mode and the curve in one recomputation (the computer's curve depends on nothing else).
    // While the curve glides, the gains take the curves of their own samples and the computer
    // only its mode: its curve is set where the glide arrives.
    if (! isCurveGliding() || mode != gainComputer.getMode())
        gainComputer.setModeAndCurve (mode, curveGlide[0].getCurrentValue(), curveGlide[1].getCurrentValue(),
                                      curveGlide[2].getCurrentValue());
}

//==============================================================================
void DynamicsDetector::process (const juce::dsp::AudioBlock<const float>& detectorSignal,
                                const juce::dsp::AudioBlock<float>& gainCurves,
                                const juce::dsp::AudioBlock<float>& measuredLevels) noexcept
{
    const auto numSamples = detectorSignal.getNumSamples();

    if (numSamples == 0)
        return;

    const NoDenormalsIfNeeded noDenormals;

    if (needsUpdate)
        update();
    else if (curveNeedsUpdate)
        updateCurve();

    // Each block starts again from the set release; the automatic release then carries its
    // coefficient from sample to sample and from channel 0 into channel 1.
    automaticRelease.reset (envelope.getReleaseCoefficient());

    const auto numChannels = std::min (detectorSignal.getNumChannels(), (size_t) maxChannels);

    jassert (gainCurves.getNumChannels() >= numChannels && gainCurves.getNumSamples() >= numSamples);

    std::array<const float*, maxChannels> inputs {};
    std::array<float*, maxChannels> gains {}, levels {};

    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        inputs[channel] = detectorSignal.getChannelPointer (channel);
        gains[channel] = gainCurves.getChannelPointer (channel);
        levels[channel] = channel < measuredLevels.getNumChannels() && measuredLevels.getNumSamples() >= numSamples
                              ? measuredLevels.getChannelPointer (channel)
                              : nullptr;
    }

    // A part of the block, from start on.
    const auto processPart = [&] (int start, int length, bool knownFinite)
    {
        std::array<const float*, maxChannels> in {};
        std::array<float*, maxChannels> out {}, measured {};

        for (size_t channel = 0; channel < numChannels; ++channel)
        {
            in[channel] = inputs[channel] + start;
            out[channel] = gains[channel] + start;
            measured[channel] = levels[channel] != nullptr ? levels[channel] + start : nullptr;
        }

        processSpan (in.data(), out.data(), measured.data(), numChannels, length, knownFinite);
    };

    const auto n = (int) numSamples;
    auto done = 0;

    if (isCurveGliding())
    {
        // While the curve glides, every sample gets a curve of its own: one per block would step
        // the gain at each block's start. The input is looked at once for all those one-sample
        // spans rather than once for each.
        auto glidingInputFinite = true;

        for (size_t channel = 0; channel < numChannels; ++channel)
            glidingInputFinite = glidingInputFinite && BlockLevel::allFinite (inputs[channel], n);

        if (canFollowPair (numChannels, glidingInputFinite, levels.data()))
        {
            // Without feedback the envelopes do not depend on the curve: they are followed for
            // the rest of the block in one go, and only the gains take a curve per sample, the
            // same curve and the same arithmetic as one-sample spans.
            followPair (inputs.data(), gains.data(), levels.data(), n);

            // The curves a run of samples at a time, then the gains of the run through them.
            for (auto length = takeGlidingRun (done, n); length > 0; length = takeGlidingRun (done, n))
            {
                for (size_t channel = 0; channel < 2; ++channel)
                {
                    std::copy (gains[channel] + done, gains[channel] + done + length, glidingEnvelopes.begin());
                    gainComputer.getGlidingGains (glidingCurves, glidingEnvelopes.data(), gains[channel] + done);
                }

                done += length;
            }

            applyCurveWhereTheGlideArrived();

            for (size_t channel = 0; channel < 2; ++channel)
            {
                if (done < n)
                    gainComputer.getGains (gains[channel] + done, gains[channel] + done, n - done);

                lastGain[channel] = gains[channel][n - 1];
            }

            return;
        }

        if (feedback)
        {
            // With feedback every path asks the gain computer for chained gains only, whose
            // curves are worked out a run at a time too. A pair of finite channels goes
            // straight to the path a one-sample span would take.
            const auto straightToPair = numChannels == 2 && glidingInputFinite && levels[0] != nullptr && levels[1] != nullptr;

            for (auto length = takeGlidingRun (done, n); length > 0; length = takeGlidingRun (done, n))
            {
                if (straightToPair)
                {
                    const std::array<const float*, maxChannels> in { inputs[0] + done, inputs[1] + done };
                    const std::array<float*, maxChannels> out { gains[0] + done, gains[1] + done },
                                                         measured { levels[0] + done, levels[1] + done };
                    processGlidingFeedbackPair (in.data(), out.data(), measured.data(), length);
                    done += length;
                    continue;
                }

                for (int k = 0; k < length; ++k, ++done)
                {
                    gainComputer.setCurveForChain (glidingCurves, k);
                    processPart (done, 1, glidingInputFinite);
                }
            }

            applyCurveWhereTheGlideArrived();
        }

        for (; done < n && isCurveGliding(); ++done)
        {
            for (auto& glide : curveGlide)
                glide.getNextValue();

            applyCurve();
            processPart (done, 1, glidingInputFinite);
        }
    }

    // A whole block (the curve at rest) takes the pointers as they are.
    if (done == 0)
        processSpan (inputs.data(), gains.data(), levels.data(), numChannels, n);
    else if (done < n)
        processPart (done, n - done, false);
}

int DynamicsDetector::takeGlidingRun (int done, int numSamples) noexcept
{
    // The call that finds the block done (the glide goes on into the next one) takes nothing.
    if (done >= numSamples)
        return 0;

    auto& curves = glidingCurves;
    const auto longest = std::min (GainComputer::GlidingCurves::maxSamples, numSamples - done);

    // The run goes on while any glide does; one that has arrived gives its target from then on,
    // as its getNextValue would.
    auto length = 0;

    for (const auto& glide : curveGlide)
        length = std::max (length, std::min (longest, glide.getRemainingSteps()));

    fillGlides (curves.thresholdDb.data(), curves.ratio.data(), curves.knee.data(), length,
                curveGlide[0].take (length), curveGlide[1].take (length), curveGlide[2].take (length));

    curves.numSamples = length;

    if (length > 0)
        gainComputer.prepareGlidingCurves (curves, feedback ? GainComputer::GlidingUse::chain : GainComputer::GlidingUse::gains);

    return length;
}

// The three glides' values of a run, eight lanes at a time on the machines that have AVX2 (see
// VectorClones.h); CurveGlide::valueAfter's arithmetic. A glide that has arrived gives its target
// throughout, as automation mostly moves one setting at a time.
TW_VECTOR_CLONES
void DynamicsDetector::fillGlides (float* __restrict thresholds, float* __restrict ratios, float* __restrict knees, int n,
                                   CurveGlide::Steps threshold, CurveGlide::Steps ratio, CurveGlide::Steps knee) noexcept
{
    const auto fill = [n] (float* __restrict values, const CurveGlide::Steps& steps) __attribute__ ((always_inline))
    {
        if (steps.start + 1 >= steps.end)
        {
            std::fill (values, values + n, steps.last);
            return;
        }

        for (int k = 0; k < n; ++k)
        {
            const auto j = steps.start + k + 1;
            const auto value = steps.origin + steps.increment * (float) j;
            values[k] = j < steps.end ? value : steps.last;
        }
    };

    fill (thresholds, threshold);
    fill (ratios, ratio);
    fill (knees, knee);
}

bool DynamicsDetector::canFollowPair (size_t numChannels, bool inputsFinite, float* const* levels) const noexcept
{
    return ! feedback && ! automaticReleaseOn && numChannels == 2 && inputsFinite && levels[0] != nullptr && levels[1] != nullptr;
}

void DynamicsDetector::processSpan (const float* const* inputs, float* const* gains, float* const* levels,
                                    size_t numChannels, int n, bool knownFinite) noexcept
{
    std::array<bool, maxChannels> finite {};

    for (size_t channel = 0; channel < numChannels; ++channel)
        finite[channel] = knownFinite || BlockLevel::allFinite (inputs[channel], n);

    // The usual case: no feedback, finite input and the release as set, so the two channels'
    // recursions are independent and run side by side; the envelopes land in the gain curves,
    // which the gain computer then turns into gains a whole block at a time.
    if (canFollowPair (numChannels, finite[0] && finite[1], levels))
    {
        followPair (inputs, gains, levels, n);

        for (int channel = 0; channel < 2; ++channel)
        {
            gainComputer.getGains (gains[(size_t) channel], gains[(size_t) channel], n);
            lastGain[(size_t) channel] = gains[(size_t) channel][n - 1];
        }

        return;
    }

    // Feedback: each gain waits for the one before, a long chain per sample; the two channels'
    // chains run side by side.
    if (feedback && numChannels == 2 && finite[0] && finite[1] && levels[0] != nullptr && levels[1] != nullptr)
    {
        processFeedbackPair (inputs, gains, levels, n);
        return;
    }

    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        if (feedback)
        {
            processFeedbackChannel ((int) channel, inputs[channel], gains[channel], levels[channel], n);
        }
        else if (finite[channel])
        {
            followChannel ((int) channel, inputs[channel], gains[channel], levels[channel], n);
            gainComputer.getGains (gains[channel], gains[channel], n);
            lastGain[channel] = gains[channel][n - 1];
        }
        else
        {
            processChannel ((int) channel, inputs[channel], gains[channel], levels[channel], n);
        }
    }
}

//==============================================================================
DynamicsDetector::Lane DynamicsDetector::takeLane (int channel) noexcept
{
    const auto& hold = peakHold[(size_t) channel];
    auto& window = rms[(size_t) channel];
    return { hold.peak, hold.decay, window.sum, window.inverseLength, window.index, window.length,
             window.window.data(), envelope.envelope[(size_t) channel] };
}

void DynamicsDetector::putLane (int channel, const Lane& lane) noexcept
{
    peakHold[(size_t) channel].peak = lane.peak;
    rms[(size_t) channel].sum = lane.sum;
    rms[(size_t) channel].index = lane.index;
    envelope.envelope[(size_t) channel] = lane.env;
}

void DynamicsDetector::followChannel (int channel, const float* input, float* envelopes, float* levels, int numSamples) noexcept
{
    // One finite channel without feedback; the automatic release carries its coefficient from
    // sample to sample and on into the next channel.
    auto lane = takeLane (channel);
    const auto attackWhen = envelope.attackWhen;
    const auto attack = envelope.attackCoefficient;
    auto release = automaticReleaseOn ? automaticRelease.coefficient : envelope.releaseCoefficient;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto rmsLevel = lane.measure (std::min (std::abs (input[i]), maxLevel));

        if (automaticReleaseOn)
            release = automaticRelease.processSample (lane.peak, rmsLevel);

        envelopes[i] = lane.smooth (usePeak ? lane.peak : rmsLevel, attackWhen, attack, release);

        if (levels != nullptr)
            levels[i] = rmsLevel;
    }

    putLane (channel, lane);
}

void DynamicsDetector::processChannel (int channel, const float* input, float* gains, float* levels, int numSamples) noexcept
{
    // First the recursions, which go sample by sample: the envelope of each sample lands in
    // gains. Then the gain computer turns the whole block of envelopes into gains in one pass
    // that vectorises.
    auto anyReset = false;

    for (int i = 0; i < numSamples; ++i)
    {
        float rmsLevel = 0.0f;
        gains[i] = followLevel (channel, input[i], rmsLevel, anyReset);

        if (levels != nullptr)
            levels[i] = rmsLevel;
    }

    gainComputer.getGains (gains, gains, numSamples);

    // A sample that reset the channel gets a gain of 1, as the detector's state starts afresh.
    if (anyReset)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (input[i]))
                gains[i] = 1.0f;

    lastGain[(size_t) channel] = gains[numSamples - 1];
}

void DynamicsDetector::processFeedbackChannel (int channel, const float* input, float* gains, float* levels, int numSamples) noexcept
{
    // Each level depends on the gain of the sample before it: one sample at a time.
    for (int i = 0; i < numSamples; ++i)
    {
        float rmsLevel = 0.0f;
        auto reset = false;
        const auto env = followLevel (channel, input[i], rmsLevel, reset);
        const auto gain = reset ? 1.0f : gainComputer.getGainChained (env);

        lastGain[(size_t) channel] = gain;
        gains[i] = gain;

        if (levels != nullptr)
            levels[i] = rmsLevel;
    }
}

namespace
{
    using FloatPair = GainComputer::Lanes;
    using DoublePair = double __attribute__ ((vector_size (16)));
    using BitsPair = std::uint32_t __attribute__ ((vector_size (16)));

    FloatPair pairOf (float value) noexcept                 { return FloatPair { value, value, value, value }; }

    // Two values in lanes 0 and 1, repeated in 2 and 3: zeros there would take a move that
    // clears the upper half, which valgrind (the instruction counts) does not know in every
    // encoding the assembler picks for it.
    FloatPair pairOf (float first, float second) noexcept   { return FloatPair { first, second, first, second }; }

    // Sample i of two channels in lanes 0 and 1, each loaded into its lane of a vector whose
    // other lanes are known (zeros): the compiler then needs no move to clear them where it has
    // an insertion (not in the baseline build, where it takes more steps than the vector built
    // of the two values).
    FloatPair pairAt (const float* first, const float* second, int i) noexcept
    {
        auto lanes = FloatPair {};
        lanes[0] = first[i];
        lanes[1] = second[i];
        return lanes;
    }

    // std::max (a, b), std::min (a, b) and std::clamp lane by lane, with their answers for NaN
    // and signed zeros. Each selection is maxps or minps of b and a, which the compiler does not
    // always see: it took a comparison and a blend (or a mask) instead, twice the steps on the
    // feedback detector's chain.
    FloatPair maxOf (FloatPair a, FloatPair b) noexcept
    {
       #if defined (__SSE2__)
        return (FloatPair) _mm_max_ps ((__m128) b, (__m128) a);
       #else
        return a < b ? b : a;
       #endif
    }
    FloatPair minOf (FloatPair a, FloatPair b) noexcept
    {
       #if defined (__SSE2__)
        return (FloatPair) _mm_min_ps ((__m128) b, (__m128) a);
       #else
        return b < a ? b : a;
       #endif
    }

    // With low <= high (as std::clamp asks), v < low ? low : (high < v ? high : v) is the
    // maximum of low and the minimum of v and high, NaN included: two steps one after the other.
    FloatPair clampOf (FloatPair v, FloatPair low, FloatPair high) noexcept    { return maxOf (minOf (v, high), low); }

    FloatPair absOf (FloatPair x) noexcept                  { return (FloatPair) ((BitsPair) x & 0x7fffffffu); }

    // Lanes 0 and 1 as doubles and back; the float lanes beyond them come back as 0.
    DoublePair doublesOf (FloatPair x) noexcept
    {
       #if defined (__SSE2__)
        return (DoublePair) _mm_cvtps_pd ((__m128) x);
       #else
        return DoublePair { (double) x[0], (double) x[1] };
       #endif
    }

    FloatPair floatsOf (DoublePair x) noexcept
    {
       #if defined (__SSE2__)
        return (FloatPair) _mm_cvtpd_ps ((__m128d) x);
       #else
        return FloatPair { (float) x[0], (float) x[1] };
       #endif
    }

    FloatPair sqrtOf (FloatPair x) noexcept
    {
       #if defined (__SSE__)
        return (FloatPair) _mm_sqrt_ps ((__m128) x);
       #else
        return FloatPair { std::sqrt (x[0]), std::sqrt (x[1]), std::sqrt (x[2]), std::sqrt (x[3]) };
       #endif
    }

    // Lanes 0 and 1 of a mask only.
    bool anyOf (decltype (FloatPair {} < FloatPair {}) mask) noexcept    { return (mask[0] | mask[1]) != 0; }

    // A feedback pair's loop with the automatic release and the peak as constants of the loop,
    // so that it carries no test of them.
    template <typename Run>
    [[gnu::always_inline]] inline void withSwitchesAsConstants (bool automaticRelease, bool peak, Run& run)
    {
        if (automaticRelease)
        {
            if (peak)
                run (std::true_type {}, std::true_type {});
            else
                run (std::true_type {}, std::false_type {});
        }
        else
        {
            if (peak)
                run (std::false_type {}, std::true_type {});
            else
                run (std::false_type {}, std::false_type {});
        }
    }
}

/** Two channels' Lanes in the lanes of vectors, lane k for channel k: the arithmetic of
    Lane::measure and Lane::smooth, each lane in its order, so a channel comes out bit for
    bit as its Lane would leave it, with one instruction where there were two. The windows' own
    entries and positions stay a channel's own. */
struct DynamicsDetector::FeedbackPair
{
    FloatPair peak, peakDecay, env, inverseLengthFloat;
    DoublePair sum, inverseLength;
    std::array<int, 2> index, length;
    std::array<float*, 2> window;

    FeedbackPair (const Lane& first, const Lane& second) noexcept
        : peak (pairOf (first.peak, second.peak)), peakDecay (pairOf (first.peakDecay, second.peakDecay)),
          env (pairOf (first.env, second.env)),
          inverseLengthFloat (pairOf ((float) first.inverseLength, (float) second.inverseLength)),
          sum { first.sum, second.sum }, inverseLength { first.inverseLength, second.inverseLength },
          index { first.index, second.index }, length { first.length, second.length }, window { first.window, second.window }
    {
    }

    Lane lane (size_t k) const noexcept
    {
        return { peak[k], peakDecay[k], sum[k], inverseLength[k], index[k], length[k], window[k], env[k] };
    }

    void setLane (size_t k, const Lane& lane) noexcept
    {
        peak[k] = lane.peak;
        sum[k] = lane.sum;
        index[k] = lane.index;
        env[k] = lane.env;
    }

    /** Lane::measure<chained> in both lanes. */
    template <bool chained = true>
    FloatPair measure (FloatPair heard) noexcept
    {
        peak = maxOf (heard, peak * peakDecay);

        const auto square = heard * heard;
        const DoublePair leaving { (double) window[0][index[0]], (double) window[1][index[1]] };
        [[maybe_unused]] auto meanSquare = FloatPair {};

        if constexpr (chained)
        {
            const auto withoutLeaving = sum - leaving;
            meanSquare = floatsOf (withoutLeaving * inverseLength) + square * inverseLengthFloat;
            sum = withoutLeaving + doublesOf (square);
        }
        else
        {
            sum += doublesOf (square) - leaving;
        }

        window[0][index[0]] = square[0];
        window[1][index[1]] = square[1];

        if (++index[0] == length[0]) [[unlikely]]
        {
            index[0] = 0;
            sum[0] = SlidingRms::sumOf (window[0], length[0]);
        }

        if (++index[1] == length[1]) [[unlikely]]
        {
            index[1] = 0;
            sum[1] = SlidingRms::sumOf (window[1], length[1]);
        }

        sum = sum < DoublePair {} ? DoublePair {} : sum;

        if constexpr (chained)
            return sqrtOf (maxOf (meanSquare, FloatPair {}));
        else
            return sqrtOf (floatsOf (sum * inverseLength));
    }

    FloatPair smooth (FloatPair level, DetectorEnvelope::AttackWhen attackWhen, FloatPair attack, FloatPair release) noexcept
    {
        return DetectorEnvelope::step (env, level, attackWhen, attack, release);
    }
};

void DynamicsDetector::followPair (const float* const* inputs, float* const* envelopes, float* const* levels, int numSamples) noexcept
{
    // The two channels' recursions side by side in the lanes of vectors: each lane is its Lane's
    // measure and smooth, so both come out bit for bit as one channel after the other would.
    FeedbackPair pair (takeLane (0), takeLane (1));
    const auto attackWhen = envelope.attackWhen;
    const auto attack = pairOf (envelope.attackCoefficient), release = pairOf (envelope.releaseCoefficient);
    const auto ceiling = pairOf (maxLevel);

    // The pointers in locals: read through the arrays, every store would make the compiler
    // fetch them again.
    const auto* in0 = inputs[0];
    const auto* in1 = inputs[1];
    auto* env0 = envelopes[0];
    auto* env1 = envelopes[1];
    auto* rmsOut0 = levels[0];
    auto* rmsOut1 = levels[1];

    const auto run = [&] (auto usePeakLevel)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto reading = pair.measure<false> (minOf (absOf (FloatPair { in0[i], in1[i] }), ceiling));
            const auto env = pair.smooth (usePeakLevel ? pair.peak : reading, attackWhen, attack, release);
            env0[i] = env[0];
            env1[i] = env[1];
            rmsOut0[i] = reading[0];
            rmsOut1[i] = reading[1];
        }
    };

    if (usePeak)
        run (std::true_type {});
    else
        run (std::false_type {});

    putLane (0, pair.lane (0));
    putLane (1, pair.lane (1));
}

struct DynamicsDetector::PairSettings
{
    FloatPair maxLevel, attack, fiftyOctaves, fastestExponent, slowestExponent, one, ln2, halfLn2Squared, polynomialEnd, zero;
};

[[gnu::noinline]] DynamicsDetector::PairSettings DynamicsDetector::pairSettings() const noexcept
{
    const auto& r = automaticRelease;
    return { pairOf (maxLevel), pairOf (envelope.attackCoefficient), pairOf (r.fiftyOctavesPerThousandthOfTime),
             pairOf (r.fastestExponent), pairOf (r.slowestExponent), pairOf (1.0f), pairOf (0.69314718055994531f),
             pairOf (0.24022650695910071f), pairOf (-1.0f / 128.0f), pairOf (0.0f) };
}

[[gnu::always_inline]] inline DynamicsDetector::PairStep
DynamicsDetector::stepFeedbackPair (FeedbackPair& pair, const PairSettings& settings, FloatPair in, FloatPair gain,
                                    FloatPair& release, bool withAutomaticRelease, bool withPeak,
                                    DetectorEnvelope::AttackWhen attackWhen) noexcept
{
    const auto reading = pair.measure (minOf (absOf (in), settings.maxLevel) * gain);

    if (withAutomaticRelease)
    {
        // AutomaticRelease::coefficientFor in both lanes; a lane whose exponent lies outside
        // the polynomial's range (seldom) takes the look-up exponential, a lane that read 0
        // keeps its coefficient.
        const auto heardSome = reading > settings.zero;

        if (anyOf (heardSome))
        {
            const auto exponent = clampOf (reading * (settings.fiftyOctaves / pair.peak), settings.fastestExponent,
                                           settings.slowestExponent);
            auto coefficient = (settings.one + exponent * settings.ln2) + (exponent * exponent) * settings.halfLn2Squared;

            if (anyOf (heardSome & ~(exponent > settings.polynomialEnd)))
                for (size_t k = 0; k < 2; ++k)
                    coefficient[k] = automaticRelease.coefficientFor (pair.peak[k], reading[k]);

            release = heardSome ? coefficient : release;
        }
    }

    const auto level = pair.smooth (withPeak ? pair.peak : reading, attackWhen, settings.attack, release);
    return { reading, level };
}

TW_VECTOR_CLONES
void DynamicsDetector::processFeedbackPair (const float* const* inputs, float* const* gains, float* const* levels, int numSamples) noexcept
{
    // Channel 1 starts from the block's release coefficient. Run one after the other, it would
    // start from the automatic release channel 0 ended on; that differs only while channel 1's
    // RMS reads 0, which is known after its first sample. Then channel 1 runs again, alone,
    // from where it stood, so the result is the same as one channel after the other.
    // Only the entries this block overwrites need keeping: at most one per sample, from the
    // window's position on (a whole window for a block at least as long as it).
    const auto laneAtStart = takeLane (1);
    const auto keptEntries = std::min (numSamples, laneAtStart.length);
    const auto keepOrRestore = [&] (float* to, const float* from)
    {
        // From the position to the window's end, then on from its start.
        const auto beforeWrap = std::min (keptEntries, laneAtStart.length - laneAtStart.index);
        std::copy (from + laneAtStart.index, from + laneAtStart.index + beforeWrap, to + laneAtStart.index);
        std::copy (from, from + (keptEntries - beforeWrap), to);
    };

    keepOrRestore (windowAtBlockStart.data(), rms[1].window.data());
    const auto gainAtStart = lastGain[1];

    FeedbackPair pair (takeLane (0), takeLane (1));
    const auto* in0 = inputs[0];
    const auto* in1 = inputs[1];
    auto* gains0 = gains[0];
    auto* gains1 = gains[1];
    auto* rmsOut0 = levels[0];
    auto* rmsOut1 = levels[1];

    const auto attackWhen = envelope.attackWhen;
    const auto setRelease = envelope.releaseCoefficient;
    const auto startCoefficient = automaticRelease.coefficient;
    auto release = pairOf (automaticReleaseOn ? startCoefficient : setRelease);
    auto gain = pairOf (lastGain[0], lastGain[1]);
    const auto curve = gainComputer.getChainedLanes();
    const auto settings = pairSettings();

    const auto run = [&] (auto withAutomaticRelease, auto withPeak) __attribute__ ((always_inline))
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto [reading, level] = stepFeedbackPair (pair, settings, pairAt (in0, in1, i), gain, release,
                                                            withAutomaticRelease, withPeak, attackWhen);
            gain = gainComputer.getGainsChained (curve, level);

            gains0[i] = gain[0];
            gains1[i] = gain[1];
            rmsOut0[i] = reading[0];
            rmsOut1[i] = reading[1];
        }
    };

    withSwitchesAsConstants (automaticReleaseOn, usePeak, run);

    const auto secondStartedSilent = rmsOut1[0] == 0.0f;

    putLane (0, pair.lane (0));
    putLane (1, pair.lane (1));
    lastGain[0] = gain[0];
    lastGain[1] = gain[1];
    automaticRelease.coefficient = release[1];

    if (automaticReleaseOn && secondStartedSilent)
    {
        keepOrRestore (rms[1].window.data(), windowAtBlockStart.data());
        putLane (1, laneAtStart);
        lastGain[1] = gainAtStart;
        automaticRelease.coefficient = release[0];
        processFeedbackChannel (1, in1, gains1, rmsOut1, numSamples);
    }
}

TW_VECTOR_CLONES
void DynamicsDetector::processGlidingFeedbackPair (const float* const* inputs, float* const* gains, float* const* levels, int numSamples) noexcept
{
    // processFeedbackPair's one-sample spans, with the state in locals from sample to sample:
    // each sample's channel 0 starts from the release coefficient channel 1 left, and a sample
    // whose channel 1 reads an RMS of 0 under the automatic release runs channel 1 again, alone,
    // from where it stood, starting from channel 0's coefficient.
    FeedbackPair pair (takeLane (0), takeLane (1));
    const auto* in0 = inputs[0];
    const auto* in1 = inputs[1];
    auto* gains0 = gains[0];
    auto* gains1 = gains[1];
    auto* rmsOut0 = levels[0];
    auto* rmsOut1 = levels[1];

    const auto attackWhen = envelope.attackWhen;
    const auto setRelease = envelope.releaseCoefficient;
    const auto settings = pairSettings();
    auto carried = automaticRelease.coefficient;
    auto gain = pairOf (lastGain[0], lastGain[1]);

    const auto run = [&] (auto withAutomaticRelease, auto withPeak) __attribute__ ((always_inline))
    {
        for (int i = 0; i < numSamples; ++i)
        {
            // Channel 1's state before the step, in case it runs again alone: the vectors whole
            // (a copy in registers), its window's position and the entry the step overwrites.
            const auto peakBefore = pair.peak, envBefore = pair.env;
            const auto sumBefore = pair.sum;
            const auto indexBefore = pair.index[1];
            const auto entryBefore = pair.window[1][indexBefore];
            auto release = pairOf (withAutomaticRelease ? carried : setRelease);

            const auto [reading, level] = stepFeedbackPair (pair, settings, FloatPair { in0[i], in1[i] }, gain, release,
                                                            withAutomaticRelease, withPeak, attackWhen);
            // Each channel's gain on its own: the chain's latency, not its instructions, sets
            // the pace here, and two scalar chains side by side finish sooner than one in
            // vector lanes, whose table look-ups go out of the lanes and back.
            const auto next = pairOf (gainComputer.getGlidingGainChained (glidingCurves, i, level[0]),
                                      gainComputer.getGlidingGainChained (glidingCurves, i, level[1]));
            gains0[i] = next[0];
            rmsOut0[i] = reading[0];

            if (withAutomaticRelease && reading[1] == 0.0f) [[unlikely]]
            {
                pair.window[1][indexBefore] = entryBefore;
                putLane (1, { peakBefore[1], pair.peakDecay[1], sumBefore[1], pair.inverseLength[1], indexBefore,
                              pair.length[1], pair.window[1], envBefore[1] });
                lastGain[1] = gain[1];
                automaticRelease.coefficient = release[0];
                gainComputer.setCurveForChain (glidingCurves, i);
                processFeedbackChannel (1, in1 + i, gains1 + i, rmsOut1 + i, 1);
                pair.setLane (1, takeLane (1));
                gain = pairOf (next[0], lastGain[1]);
                carried = automaticRelease.coefficient;
            }
            else
            {
                gain = next;
                gains1[i] = next[1];
                rmsOut1[i] = reading[1];
                carried = release[1];
            }
        }
    };

    withSwitchesAsConstants (automaticReleaseOn, usePeak, run);

    putLane (0, pair.lane (0));
    putLane (1, pair.lane (1));
    lastGain[0] = gain[0];
    lastGain[1] = gain[1];
    automaticRelease.coefficient = carried;
}
