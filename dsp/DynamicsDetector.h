#pragma once

#include <juce_dsp/juce_dsp.h>
#include "DetectorEnvelope.h"
#include "GainComputer.h"
#include "LevelDetector.h"

/**
    The compressor's detector: turns a detector signal into one linear gain per sample for each
    of its first two channels.

    Per channel and sample, in this order:
    1. the rectified sample (in feedback mode scaled by the gain of the previous sample) goes
       into a PeakHold and a SlidingRms;
    2. with automatic release on, the AutomaticRelease works a release coefficient out of the
       two readings;
    3. the peak (with "use peak") or the RMS is the measured level, which the DetectorEnvelope
       smooths: with the attack where the gain falls (a rising level in modes 0 and 1, a falling
       one in modes 2 and 3), with the release where it recovers;
    4. the GainComputer turns the envelope into a gain.

    In feedback mode the detector hears what the gain made of the input, as a compressor placed
    after its own gain stage would: the reduction settles at R (L - T) / (1 + R) instead of
    R (L - T), a gentler slope for the same settings.

    A sample that is not a finite number (NaN or infinity) resets the channel: peak, window,
    envelope and feedback gain start again as after reset(), and the sample itself gets a gain of
    1. From the next finite sample on the channel behaves exactly as a freshly reset one.

    Settings are stored and take effect at the start of the next block, so a block always runs
    with one window length and one set of coefficients. The gain computer's inputs (threshold,
    ratio and knee) are the exception: a change glides there over curveGlideSeconds, the
    computer taking a new curve every sample while it does, since a curve that jumped would
    step the gain (and click). The first block after prepare() or reset() starts at the
    settings, as does any non-finite value. Settings and processing belong to the audio thread; the curve display keeps its own GainComputer. Nothing allocates: the windows
    are fixed arrays for the longest window.
*/
class DynamicsDetector
{
public:
    static constexpr int maxChannels = 2;

    /** The range of the window length in samples (it sets the RMS window and the peak's decay). */
    static constexpr float minWindowLength = 1.0f;
    static constexpr float maxWindowLength = (float) SlidingRms::maxLength;

    /** Rectified samples are limited to this (+300 dB), so the sums of squares stay finite. */
    static constexpr float maxLevel = 1.0e15f;

    /** How long the threshold, the ratio and the knee take to glide to a new setting. */
    static constexpr double curveGlideSeconds = 0.01;

    DynamicsDetector() noexcept;

    //==============================================================================
    /** The GainComputer's mode (0..3; any other value: gain 1 and no smoothing). */
    void setMode (int newMode) noexcept;
    void setThreshold (float newThresholdDb) noexcept;
    void setRatio (float newRatio) noexcept;
    void setKnee (float newKnee) noexcept;

    void setAttackTime (float newAttackMs) noexcept;
    void setReleaseTime (float newReleaseMs) noexcept;

    /** Samples, clamped to minWindowLength..maxWindowLength; the RMS uses its whole part. */
    void setWindowLength (float newWindowLength) noexcept;

    void setUsePeak (bool shouldUsePeak) noexcept;
    void setAutomaticRelease (bool shouldReleaseAutomatically) noexcept;
    void setFeedback (bool shouldFeedBack) noexcept;

    /** Every setting above at once, as a signal path hands them over at the top of each block. */
    struct Settings
    {
        float thresholdDb = 0.0f, ratio = 0.0f, knee = 0.0f;
        float attackMs = 1.0f, releaseMs = 100.0f, windowLength = 16.0f;
        int mode = GainComputer::downwardCompression;
        bool usePeak = false, automaticRelease = false, feedback = false;

        /** Always false: it only makes every byte of the value one of its members, so that two
            values compare as their bytes. */
        bool unused = false;
    };

    /** The setters above with the values given; settings handed over as they were last time
        cost one comparison. */
    void setSettings (const Settings& newSettings) noexcept;

    //==============================================================================
    /** Sets the sample rate, applies the settings and resets the state. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Resets peaks, windows, envelopes and the feedback gains, and settles the gain
        computer's inputs (see settleCurve). */
    void reset() noexcept;

    /** The next block starts with the threshold, ratio and knee at their settings instead of
        gliding there. */
    void settleCurve() noexcept;

    /** Whether the threshold, ratio or knee is still on its way to its setting. */
    bool isCurveGliding() const noexcept;

    /** Empties the RMS windows only (after the signal path has thrown away a broken block). */
    void clearRmsWindows() noexcept;

    //==============================================================================
    /** Runs channels 0 and 1 of the detector signal (fewer if it has fewer) and writes each
        sample's linear gain into the same channel of gainCurves. When measuredLevels has a
        channel, it receives that channel's RMS reading at each sample (the history display
        shows it). Both output blocks must be at least as long as the input. */
    void process (const juce::dsp::AudioBlock<const float>& detectorSignal,
                  const juce::dsp::AudioBlock<float>& gainCurves,
                  const juce::dsp::AudioBlock<float>& measuredLevels = {}) noexcept;

    //==============================================================================
    float getEnvelope (int channel) const noexcept     { return envelope.getEnvelope (channel); }
    float getRmsLevel (int channel) const noexcept     { return rms[(size_t) channel].getRms(); }
    float getPeakLevel (int channel) const noexcept    { return peakHold[(size_t) channel].getPeak(); }

    /** The gain of the last sample processed on the channel. */
    float getGain (int channel) const noexcept         { return lastGain[(size_t) channel]; }

    /** The computer's mode, and its curve wherever the curve does not glide (a gliding curve
        is worked out for each sample apart). */
    const GainComputer& getGainComputer() const noexcept   { return gainComputer; }

private:
    //==============================================================================
    void update() noexcept;

    /** The part of update() that threshold, ratio and knee change: their glides and the curve. */
    void updateCurve() noexcept;

    void resetChannel (int channel) noexcept;

    /** The gain computer's curve at the glides' present values. */
    void applyCurve() noexcept;

    /** applyCurve once the glides have arrived; nothing while they go on. */
    void applyCurveWhereTheGlideArrived() noexcept;

    /** Steps the glides on by up to a run of samples from done on (fewer where the block or
        the glide ends) and prepares the run's curves in glidingCurves; returns its length. */
    int takeGlidingRun (int done, int numSamples) noexcept;

    /** True when two channels' envelopes can be followed side by side, independently of the
        curve (followPair): no feedback, the release as set, finite input, levels to write. */
    bool canFollowPair (size_t numChannels, bool inputsFinite, float* const* levels) const noexcept;

    /** Channels 0..numChannels-1 of the pointers, numSamples long, through the path that fits
        them; the gain computer stays as it is. knownFinite says that every input channel is
        finite over the span already, so the inputs are not looked at again. */
    void processSpan (const float* const* inputs, float* const* gains, float* const* levels,
                      size_t numChannels, int numSamples, bool knownFinite = false) noexcept;

    /** One channel's detector state copied out of its pieces for the length of a block, so that
        the compiler keeps it in registers (members would go through memory, which the output
        stores might alias) and two channels' recursions can run side by side. */
    struct Lane
    {
        float peak, peakDecay;
        double sum, inverseLength;
        int index, length;
        float* window;
        float env;

        /** One finite rectified sample into the peak hold and the RMS window, with the same
            arithmetic as PeakHold and SlidingRms (processChainedSample when chained, as in
            feedback mode, else processSample); returns the RMS reading. */
        template <bool chained = false>
        float measure (float heard) noexcept
        {
            peak = std::max (heard, peak * peakDecay);

            const auto square = heard * heard;
            auto meanSquare = 0.0f;

            if constexpr (chained)
            {
                const auto withoutLeaving = sum - (double) window[index];
                meanSquare = (float) (withoutLeaving * inverseLength) + square * (float) inverseLength;
                sum = withoutLeaving + (double) square;
            }
            else
            {
                sum += (double) square - (double) window[index];
            }

            window[index] = square;

            if (++index == length)
            {
                index = 0;
                sum = SlidingRms::sumOf (window, length);
            }

            if (sum < 0.0)
                sum = 0.0;

            if constexpr (chained)
                return std::sqrt (std::max (meanSquare, 0.0f));
            else
                return std::sqrt ((float) (sum * inverseLength));
        }

        /** The envelope's step towards the level, as DetectorEnvelope takes it. */
        float smooth (float level, DetectorEnvelope::AttackWhen attackWhen, float attack, float release) noexcept
        {
            return DetectorEnvelope::step (env, level, attackWhen, attack, release);
        }
    };

    Lane takeLane (int channel) noexcept;
    void putLane (int channel, const Lane& lane) noexcept;

    void followPair (const float* const* inputs, float* const* envelopes, float* const* levels, int numSamples) noexcept;
    void followChannel (int channel, const float* input, float* envelopes, float* levels, int numSamples) noexcept;
    void processChannel (int channel, const float* input, float* gains, float* levels, int numSamples) noexcept;
    void processFeedbackChannel (int channel, const float* input, float* gains, float* levels, int numSamples) noexcept;
    void processFeedbackPair (const float* const* inputs, float* const* gains, float* const* levels, int numSamples) noexcept;

    /** processFeedbackPair of one sample for each of the samples, each through its own curve of
        glidingCurves (prepared for at least numSamples): a pair of finite channels while the
        curve glides. */
    void processGlidingFeedbackPair (const float* const* inputs, float* const* gains, float* const* levels, int numSamples) noexcept;

    /** Two channels' values side by side, lane k for channel k, in lanes 0 and 1 of the gain
        computer's four (the others carry nothing of meaning). */
    using FloatPair = GainComputer::Lanes;

    /** Two channels' Lanes in the lanes of vectors (see the .cpp): a feedback pair's state, and
        followPair's. */
    struct FeedbackPair;

    /** One sample of a feedback pair up to its envelopes: each channel measured through its gain
        of the sample before, the automatic release following each reading above 0, both
        envelopes stepped. Gives the readings and the envelope levels the gains are taken of. */
    struct PairStep
    {
        FloatPair rms, level;
    };

    /** What a feedback pair's step reads besides its state, each value in every lane, worked
        out once a block (see pairSettings). */
    struct PairSettings;

    /** The settings and the steps' constants, out of line, so that the loops read them from
        memory instead of building them in registers again every sample. */
    PairSettings pairSettings() const noexcept;

    PairStep stepFeedbackPair (FeedbackPair& pair, const PairSettings& settings, FloatPair in, FloatPair gain,
                               FloatPair& release, bool withAutomaticRelease, bool withPeak,
                               DetectorEnvelope::AttackWhen attackWhen) noexcept;

    /** One sample of one channel up to the envelope: returns the envelope and leaves the RMS
        reading in rmsLevel. A sample that is not finite resets the channel and sets wasReset. */
    float followLevel (int channel, float sample, float& rmsLevel, bool& wasReset) noexcept
    {
        if (! std::isfinite (sample))
        {
            resetChannel (channel);
            rmsLevel = 0.0f;
            wasReset = true;
            return 0.0f;
        }

        const auto rectified = std::min (std::abs (sample), maxLevel);
        const auto heard = feedback ? rectified * lastGain[(size_t) channel] : rectified;

        const auto peak = peakHold[(size_t) channel].processSample (heard);
        rmsLevel = feedback ? rms[(size_t) channel].processChainedSample (heard)
                            : rms[(size_t) channel].processSample (heard);

        const auto releaseCoefficient = automaticReleaseOn ? automaticRelease.processSample (peak, rmsLevel)
                                                           : envelope.getReleaseCoefficient();

        return envelope.processSample (channel, usePeak ? peak : rmsLevel, releaseCoefficient);
    }

    //==============================================================================
    std::array<PeakHold, maxChannels> peakHold;
    std::array<SlidingRms, maxChannels> rms;
    AutomaticRelease automaticRelease;
    DetectorEnvelope envelope;
    GainComputer gainComputer;

    std::array<float, maxChannels> lastGain;

    /** Channel 1's window as a block started, in case it has to run again (see
        processFeedbackPair). */
    std::array<float, SlidingRms::maxLength> windowAtBlockStart {};

    /** A linear glide as juce::SmoothedValue's, with each value worked out from where the glide
        started instead of added up step by step: a run's values are independent of one another,
        so they are filled a vector at a time, and the same step gives the same value however the
        blocks fall. */
    class CurveGlide
    {
    public:
        void reset (double sampleRate, double seconds) noexcept
        {
            stepsToTarget = (int) std::floor (seconds * sampleRate);
            setCurrentAndTargetValue (target);
        }

        void setCurrentAndTargetValue (float newValue) noexcept
        {
            from = target = newValue;
            step = 0.0f;
            taken = total = 0;
        }

        /** Glides from where it stands; the target it glides to already leaves it as it is. */
        void setTargetValue (float newValue) noexcept
        {
            if (newValue == target)
                return;

            if (stepsToTarget <= 0)
            {
                setCurrentAndTargetValue (newValue);
                return;
            }

            from = getCurrentValue();
            target = newValue;
            taken = 0;
            total = stepsToTarget;
            step = (target - from) / (float) total;
        }

        float getCurrentValue() const noexcept    { return valueAfter (taken); }
        float getTargetValue() const noexcept     { return target; }
        bool isSmoothing() const noexcept         { return taken < total; }
        int getRemainingSteps() const noexcept    { return total - taken; }

        /** What the next steps' values are worked out from: step j after the glide's start
            (counted from 1) is origin + increment x j before end, and last from end on. */
        struct Steps
        {
            int start, end;
            float origin, increment, last;
        };

        /** The next n steps: what their values are worked out from, the glide moved past them. */
        Steps take (int n) noexcept
        {
            const Steps steps { taken, total, from, step, target };
            taken = std::min (taken + n, total);
            return steps;
        }

        float getNextValue() noexcept
        {
            const auto next = take (1);
            return valueAfter (next.start + 1);
        }

    private:
        float valueAfter (int steps) const noexcept    { return steps < total ? from + step * (float) steps : target; }

        float from = 0.0f, target = 0.0f, step = 0.0f;
        int taken = 0, total = 0, stepsToTarget = 0;
    };

    /** The values of a run's steps of the threshold's, the ratio's and the knee's glides. */
    static void fillGlides (float* thresholds, float* ratios, float* knees, int n,
                            CurveGlide::Steps threshold, CurveGlide::Steps ratio, CurveGlide::Steps knee) noexcept;

    /** Threshold, ratio and knee on their way to the settings; while one moves, the block goes
        through a sample at a time. */
    std::array<CurveGlide, 3> curveGlide;
    bool curveSettles = true;

    /** The gliding curves of a run of samples (a member: too large for the audio thread's stack). */
    GainComputer::GlidingCurves glidingCurves;
    std::array<float, GainComputer::GlidingCurves::maxSamples> glidingEnvelopes {};

    double sampleRate = 44100.0;
    int mode = GainComputer::downwardCompression;
    float thresholdDb = 0.0f, ratio = 0.0f, knee = 0.0f;
    float attackMs = 1.0f, releaseMs = 100.0f, windowLength = 16.0f;
    bool usePeak = false, automaticReleaseOn = false, feedback = false;
    bool needsUpdate = true, curveNeedsUpdate = false;

    /** What setSettings applied last, while no single setter has been called since. */
    Settings lastSettings;
    bool lastSettingsApplied = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsDetector)
};
