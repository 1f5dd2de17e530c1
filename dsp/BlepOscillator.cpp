#include "BlepOscillator.h"
#include "core/StateValues.h"
#include <cmath>
#include <limits>
#include <optional>

namespace
{
    constexpr auto pi = juce::MathConstants<float>::pi;
    constexpr auto halfPi = juce::MathConstants<float>::halfPi;
    constexpr auto twoPi = juce::MathConstants<float>::twoPi;

    /** Into 0..2 pi. The phases move by less than a turn per sample, so the usual case is one
        comparison; anything else goes through fmod, and a non-finite angle becomes 0. */
    float wrapAngle (float x) noexcept
    {
        if (x >= 0.0f && x < twoPi)
            return x;

        if (x >= twoPi && x < 2.0f * twoPi)
            return x - twoPi;

        if (! std::isfinite (x))
            return 0.0f;

        auto r = std::fmod (x, twoPi);

        if (r < 0.0f)
            r += twoPi;

        return r < twoPi ? r : 0.0f;
    }

    float wrapAngle (double x) noexcept
    {
        constexpr auto turn = juce::MathConstants<double>::twoPi;

        // Within one turn past the range, the subtraction is exact and is what fmod gives.
        if (x >= 0.0 && x < 2.0 * turn)
            return wrapAngle ((float) (x < turn ? x : x - turn));

        if (! std::isfinite (x))
            return 0.0f;

        auto r = std::fmod (x, turn);

        if (r < 0.0)
            r += turn;

        return wrapAngle ((float) r);
    }

    float warp (float x, float skewAmount) noexcept
    {
        return wrapAngle (skewAmount != 0.0f ? x + skewAmount * std::cos (x) : x);
    }

    /** sineTableLookup for an angle already in 0..2 pi. */
    float lookupSine (const std::array<float, BlepTables::sineTableSize>& table, float x) noexcept
    {
        constexpr auto n = BlepTables::sineTableSize;
        const auto p = x * ((float) n / twoPi);
        const auto i = juce::jlimit (0, n - 1, (int) p);
        const auto fraction = p - (float) i;
        const auto a = table[(size_t) i];
        return a + fraction * (table[(size_t) ((i + 1) % n)] - a);
    }

    /** The gain of the pan law for one side: 3 - 3 / p dB, where p is the side's share (0.5 in
        the middle, giving -3 dB on each side). */
    float sideGain (float share) noexcept
    {
        const auto levelDb = 3.0f - 3.0f / share;
        return levelDb <= -100.0f ? 0.0f : std::pow (10.0f, levelDb / 20.0f);
    }

    /** The value as a float when it is finite in float and, when asked, above 0. */
    std::optional<float> usableFloat (double value, bool mustBePositive)
    {
        if (! (std::abs (value) <= (double) std::numeric_limits<float>::max()))
            return std::nullopt;

        const auto f = (float) value;

        if (mustBePositive && ! (f > 0.0f))
            return std::nullopt;

        return f;
    }

    /** A stored number that fits a float, else the fallback. */
    float readFloat (const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
    {
        return usableFloat (StateValues::readNumber (tree, key, (double) fallback), false).value_or (fallback);
    }

    // The slope corrections at the triangle's corners: the change of slope per sample is measured
    // as a second difference of the wave over +-0.0001 rad, and this factor turns it into the
    // height of the ramp residual at an overtone depth of 1.
    constexpr auto cornerProbe = 0.0001f;
    constexpr auto cornerScale = 5000.0f * 64.7f;

    constexpr juce::uint64 waveTypeMask = 0xffffffffu;

    namespace StateKeys
    {
        const juce::Identifier waveType { "waveType" };
        const juce::Identifier masterPitchOffset { "masterPitchOffset" };
        const juce::Identifier volume { "volume" };
        const juce::Identifier pan { "pan" };
        const juce::Identifier skew { "skew" };
        const juce::Identifier blepOvertoneDepth { "blepOvertoneDepth" };
        const juce::Identifier phaseAngleTarget { "phaseAngleTarget" };
        const juce::Identifier stereo { "stereo" };
        const juce::Identifier hardSync { "hardSync" };
        const juce::Identifier toneOffset { "toneOffset" };
    }
}

//==============================================================================
/** What one stretch of rendering works with, read once from the atomics. */
struct BlepOscillator::Settings
{
    int waveType;
    float masterIncrement, toneIncrement, skew, overtoneDepth;
    bool hardSync, bandLimited;
};

BlepOscillator::BlepOscillator()
    : tables (BlepTables::get())
{
    phaseOffset.reset ((double) sampleRate, phaseOffsetRampSeconds);
    displayFifo.reset (512);
}

void BlepOscillator::prepare (float newSampleRate)
{
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0f)
        sampleRate = newSampleRate;

    displayFifo.reset ((int) juce::jlimit (512.0, (double) (1 << 20), (double) sampleRate * 0.25));

    phaseOffset.reset ((double) sampleRate, phaseOffsetRampSeconds);
    phaseOffset.setCurrentAndTargetValue (getPhaseOffsetTarget());

    highPass.reset();
    highPassCutoff = 0.0f;
}

//==============================================================================
void BlepOscillator::setWaveType (int newType) noexcept
{
    // A new drop request travels with the type, so the audio thread can never pair the new type
    // with the old wave's corrections.
    auto current = waveRequest.load (std::memory_order_relaxed);

    for (;;)
    {
        const auto requests = (current >> 32) + 1;
        const auto next = (requests << 32) | ((juce::uint64) (juce::uint32) newType);

        if (waveRequest.compare_exchange_weak (current, next, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

void BlepOscillator::clearBlepEvents() noexcept
{
    auto current = waveRequest.load (std::memory_order_relaxed);

    for (;;)
    {
        const auto next = ((((current >> 32) + 1)) << 32) | (current & waveTypeMask);

        if (waveRequest.compare_exchange_weak (current, next, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

float BlepOscillator::setFrequency (float increment) noexcept
{
    if (! std::isfinite (increment) || increment < 0.0f)
        increment = 0.0f;

    const auto finiteOrZero = [] (float x) { return std::isfinite (x) ? x : 0.0f; };
    const auto master = finiteOrZero (increment * getMasterPitchOffset());

    masterIncrement.store (master, std::memory_order_relaxed);
    toneIncrement.store (finiteOrZero (increment * getToneRatio()), std::memory_order_relaxed);
    return master;
}

float BlepOscillator::setToneOffset (float semitones) noexcept
{
    const auto ratio = std::exp2 ((12.0 * std::log2 ((double) getMasterPitchOffset()) + (double) semitones) / 12.0);

    if (const auto usable = usableFloat (ratio, true))
        toneRatio.store (*usable, std::memory_order_relaxed);

    return getToneRatio();
}

float BlepOscillator::getToneOffset() const noexcept
{
    return 12.0f * std::log2 (getToneRatio()) - 12.0f * std::log2 (getMasterPitchOffset());
}

void BlepOscillator::setMasterPitchOffset (float ratio) noexcept
{
    const auto master = usableFloat (ratio, true);
    const auto tone = usableFloat ((double) getToneRatio() * (double) ratio / (double) getMasterPitchOffset(), true);

    if (master && tone)
    {
        masterPitchOffset.store (*master, std::memory_order_relaxed);
        toneRatio.store (*tone, std::memory_order_relaxed);
    }
}

void BlepOscillator::setOvertoneDepth (float depth) noexcept
{
    // NaN would pass a clamp; it gets the shortest corrections, like any depth above the range.
    overtoneDepth.store (std::isnan (depth) ? 1.0f : juce::jlimit (0.001f, 1.0f, depth), std::memory_order_relaxed);
}

void BlepOscillator::setBlepOvertoneDepth (float scale) noexcept
{
    if (std::isfinite (scale))
        blepOvertoneDepth.store (scale, std::memory_order_relaxed);
}

float BlepOscillator::getOutputFrequency() const noexcept
{
    return sampleRate * getToneIncrement() / twoPi;
}

void BlepOscillator::setSkew (float amount) noexcept
{
    // Beyond +-1 the warp folds back on itself and one turn of the phase no longer makes one
    // period of the wave.
    if (std::isfinite (amount))
        skew.store (juce::jlimit (-1.0f, 1.0f, amount), std::memory_order_relaxed);
}

void BlepOscillator::setVolume (float gain) noexcept
{
    if (std::isfinite (gain))
        volume.store (juce::jlimit (0.0f, 1.0f, gain), std::memory_order_relaxed);
}

void BlepOscillator::setPan (float position) noexcept
{
    if (std::isfinite (position))
        pan.store (position, std::memory_order_relaxed);
}

void BlepOscillator::setPhaseOffsetTarget (float radians) noexcept
{
    // Whole turns change nothing but the length of the glide, which for a huge value would spin
    // the phase through many turns per sample.
    if (std::isfinite (radians))
        phaseOffsetTarget.store (std::fmod (radians, twoPi), std::memory_order_relaxed);
}

//==============================================================================
float BlepOscillator::warpPhase (float x) const noexcept
{
    return warp (x, getSkew());
}

float BlepOscillator::waveShape (float x) noexcept
{
    return shapeOf (getWaveType(), wrapAngle (x), getToneIncrement());
}

float BlepOscillator::shapeOf (int type, float x, float increment) noexcept
{
    switch (type)
    {
        case sineWaveType:        return lookupSine (tables.sine, x);
        case fallingSawWaveType:  return 1.0f - wrapAngle (x + pi) / pi;
        case risingSawWaveType:   return wrapAngle (x + pi) / pi - 1.0f;
        case triangleWaveType:    return triangleWave (0.0f, x);
        case squareWaveType:      return x < pi ? 1.0f : -1.0f;

        case randomWalkWaveType:
        {
            const auto limit = 10.0f * increment;
            const auto step = juce::jlimit (-limit, limit, (random.nextFloat() - 0.5f) * 2.0f);
            lastValue = juce::jlimit (-1.0f, 1.0f, lastValue + step);
            return lastValue;
        }

        default:                  return 0.0f;
    }
}

//==============================================================================
BlepOscillator::Settings BlepOscillator::readSettings() const noexcept
{
    return { currentWaveType,
             getCurrentFrequency(),
             getToneIncrement(),
             getSkew(),
             getOvertoneDepth(),
             isHardSync(),
             getRenderMode() == bandLimitedMode };
}

void BlepOscillator::applyPendingChanges() noexcept
{
    const auto request = waveRequest.load (std::memory_order_acquire);
    const auto dropRequests = (juce::uint32) (request >> 32);

    if (dropRequests != handledDropRequests)
    {
        events.clear();
        handledDropRequests = dropRequests;
    }

    currentWaveType = (int) (juce::uint32) (request & waveTypeMask);

    const auto target = getPhaseOffsetTarget();

    if (target != phaseOffset.getTargetValue())
        phaseOffset.setTargetValue (target);
}

void BlepOscillator::addBlepEvent (BlepEvent event) noexcept
{
    event.rate = getOvertoneDepth() * (float) BlepTables::oversampling;
    events.add (event);
}

void BlepOscillator::mixBlepEvents (float* samples, int numSamples) noexcept
{
    applyPendingChanges();
    events.mix (samples, numSamples);
}

//==============================================================================
void BlepOscillator::renderWaveform (float* destination, int numSamples) noexcept
{
    if (destination == nullptr || numSamples <= 0)
        return;

    applyPendingChanges();
    const auto s = readSettings();

    if (s.toneIncrement == 0.0f)
    {
        juce::FloatVectorOperations::clear (destination, numSamples);
        return;
    }

    const auto sync = s.hardSync && s.masterIncrement != s.toneIncrement;
    auto tonePhase = getPhase();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto offsetBefore = phaseOffset.getCurrentValue();
        const auto offsetChange = phaseOffset.getNextValue() - offsetBefore;
        auto synced = false;

        if (sync)
        {
            masterPhase = wrapAngle (s.masterIncrement + masterPhase + offsetChange);

            if (s.masterIncrement > masterPhase)
            {
                // The master wrapped inside this sample; q is the part of the sample after the
                // wrap, and the tone restarts from 0 at that instant.
                const auto q = masterPhase / s.masterIncrement;

                // The random walk has no shape to restart, hence no jump to correct.
                if (s.bandLimited && s.waveType != randomWalkWaveType)
                {
                    const auto atWrap = wrapAngle (s.toneIncrement * (1.0f - q) + tonePhase);
                    const auto before = shapeOf (s.waveType, warp (atWrap, s.skew), s.toneIncrement);
                    const auto after = shapeOf (s.waveType, warp (0.0f, s.skew), s.toneIncrement);
                    addBlepEvent ({ q - (float) i, 0.0f, before - after, 0.0f });
                }

                tonePhase = twoPi - s.toneIncrement * (1.0f - q);
                synced = true;
            }
        }

        tonePhase = wrapAngle (s.toneIncrement + tonePhase + offsetChange);
        warpedPhase = warp (tonePhase, s.skew);

        if (s.bandLimited && ! synced && s.waveType != sineWaveType)
            queueCorrections (s, i, offsetChange);

        destination[i] = shapeOf (s.waveType, warpedPhase, s.toneIncrement);
        previousWarpedPhase = warpedPhase;
        lastValue = destination[i];
    }

    phase.store (tonePhase, std::memory_order_relaxed);
}

void BlepOscillator::queueCorrections (const Settings& s, int sampleIndex, float phaseOffsetChange) noexcept
{
    const auto w = warpedPhase;
    auto advanced = w - previousWarpedPhase; // the warped advance of this sample

    if (advanced < 0.0f)
        advanced += twoPi;

    const auto sinceHalfTurn = w >= pi ? w - pi : w; // how far past 0 or pi the wave is

    switch (s.waveType)
    {
        case squareWaveType:
            // The rising edge at 0 when the phase wrapped, else the falling edge at pi.
            if (advanced > sinceHalfTurn)
                addBlepEvent ({ sinceHalfTurn / advanced - (float) sampleIndex, 0.0f, advanced > w ? -2.0f : 2.0f, 0.0f });
            break;

        case fallingSawWaveType:
        case risingSawWaveType:
            // Only the jump at pi: at the wrap through 0 the saws are continuous.
            if (advanced < w && advanced > sinceHalfTurn)
                addBlepEvent ({ sinceHalfTurn / advanced - (float) sampleIndex, 0.0f,
                                s.waveType == fallingSawWaveType ? -2.0f : 2.0f, 0.0f });
            break;

        case triangleWaveType:
        {
            // A gliding phase offset bends the slope itself, so corners are left alone then.
            if (phaseOffsetChange != 0.0f)
                break;

            const auto sinceTrough = wrapAngle (w + halfPi);         // past the corner at 3 pi / 2
            const auto sincePeak = wrapAngle (w + 3.0f * halfPi);    // past the corner at pi / 2

            if (! (advanced > sinceTrough || advanced > sincePeak))
                break;

            const auto peakCrossed = advanced > sincePeak;
            const auto past = peakCrossed ? sincePeak : sinceTrough;
            const auto corner = peakCrossed ? halfPi : 3.0f * halfPi;

            const auto before = shapeOf (s.waveType, warp (corner - cornerProbe, s.skew), s.toneIncrement);
            const auto at = shapeOf (s.waveType, warp (corner, s.skew), s.toneIncrement);
            const auto after = shapeOf (s.waveType, warp (corner + cornerProbe, s.skew), s.toneIncrement);
            const auto rampAmount = (1.0f / s.overtoneDepth) * ((after - at) - (at - before)) * cornerScale * s.toneIncrement;

            // The slope correction starts at the corner, like the step corrections at their
            // jumps: started a sample late it leaves more aliasing than no correction at all.
            addBlepEvent ({ past / advanced - (float) sampleIndex, 0.0f, 0.0f, rampAmount });
            break;
        }

        default:
            break;
    }
}

//==============================================================================
void BlepOscillator::updateHighPass (float masterIncrementNow) noexcept
{
    // Below a 20 Hz master the block is left unfiltered; above, a high-pass at half the master
    // frequency takes out the offset that the delay of the corrections adds.
    const auto masterHz = masterIncrementNow / twoPi * sampleRate;

    if (! (masterHz >= 20.0f))
    {
        highPassCutoff = 0.0f;
        return;
    }

    const auto cutoff = juce::jmin (masterHz * 0.5f, sampleRate * 0.49f);

    if (cutoff != highPassCutoff)
    {
        highPass.setCoefficients (juce::IIRCoefficients::makeHighPass ((double) sampleRate, (double) cutoff));
        highPassCutoff = cutoff;
    }
}

void BlepOscillator::pushDisplayValues (const float* samples, int numSamples) noexcept
{
    std::array<float, chunkSize / displayDecimation + 1> values;
    size_t count = 0;

    for (auto p = displayCountdown; p < numSamples && count < values.size(); p += displayDecimation)
        if (std::abs (samples[p]) < 10.0f)
            values[count++] = samples[p];

    displayFifo.write (values.data(), (int) count);
    displayCountdown = ((displayCountdown - numSamples) % displayDecimation + displayDecimation) % displayDecimation;
}

void BlepOscillator::pushAdvancedDisplayValues (int numSamples, float increment) noexcept
{
    const auto start = getPhase();
    std::array<float, 32> values;
    auto p = (juce::int64) displayCountdown;

    while (p < numSamples && displayFifo.getNumReady() < displayFifo.getCapacity() - 1)
    {
        size_t count = 0;

        for (; p < numSamples && count < values.size(); p += displayDecimation)
        {
            // Sample p of the skipped stretch, as renderWaveform would have made it.
            const auto value = shapeOf (currentWaveType, warpPhase (wrapAngle ((double) start + (double) (p + 1) * increment)), increment);

            if (std::abs (value) < 10.0f)
                values[count++] = value;
        }

        displayFifo.write (values.data(), (int) count);
    }

    displayCountdown = (int) ((((juce::int64) displayCountdown - numSamples) % displayDecimation + displayDecimation) % displayDecimation);
}

//==============================================================================
void BlepOscillator::advance (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    applyPendingChanges();
    const auto increment = getToneIncrement();

    if (increment == 0.0f)
        return;

    // The random walk takes its steps in the display's values too, and they lead on to the
    // LFO's own: that wave feeds the display whether shown or not, so that it moves alike.
    if (displays.any() || currentWaveType == randomWalkWaveType)
        pushAdvancedDisplayValues (numSamples, increment);

    // A phase offset at rest stands at its target and moves the phase by nothing: an LFO whose
    // depth is 0 takes this step every block, and it is the same sum without the offset's.
    if (! phaseOffset.isSmoothing())
    {
        phase.store (wrapAngle ((double) numSamples * increment + getPhase()), std::memory_order_relaxed);
        return;
    }

    const auto offsetBefore = phaseOffset.getCurrentValue();
    const auto offsetChange = phaseOffset.skip (numSamples) - offsetBefore;
    phase.store (wrapAngle ((double) numSamples * increment + getPhase() + offsetChange), std::memory_order_relaxed);
}

void BlepOscillator::renderBlock (juce::AudioBuffer<float>& out, int numSamples) noexcept
{
    numSamples = juce::jmin (numSamples, out.getNumSamples());

    if (numSamples <= 0)
        return;

    applyPendingChanges();

    const auto increment = getToneIncrement();
    const auto gain = getVolume();

    if (! (increment > 0.0f) || increment > pi || (gain == 0.0f && lastGain[0] == 0.0f && lastGain[1] == 0.0f))
        return;

    const auto bandLimited = getRenderMode() == bandLimitedMode;

    if (bandLimited)
    {
        // depth = 2 f / sampleRate x scale, with f the tone frequency: increment / pi x scale.
        setOvertoneDepth (increment / pi * getBlepOvertoneDepth());
        updateHighPass (getCurrentFrequency());
    }

    const auto panPosition = juce::jlimit (0.01f, 0.99f, getPan());
    const float targets[2] = { sideGain (1.0f - panPosition) * gain, sideGain (panPosition) * gain };
    const float signs[2] = { 1.0f, isStereo() ? -1.0f : 1.0f };

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto length = juce::jmin (chunkSize, numSamples - start);
        auto* samples = chunk.data();

        renderWaveform (samples, length);

        if (bandLimited)
        {
            mixBlepEvents (samples, length);

            if (highPassCutoff > 0.0f)
                highPass.processSamples (samples, length);
        }

        pushDisplayValues (samples, length);

        // One linear ramp from the last gain to the target over the whole block, cut into the
        // chunks' shares.
        for (int channel = 1; channel >= 0; --channel)
        {
            if (channel >= out.getNumChannels())
                continue;

            const auto from = lastGain[channel], to = targets[channel];
            const auto startGain = from + (to - from) * (float) start / (float) numSamples;
            const auto endGain = from + (to - from) * (float) (start + length) / (float) numSamples;
            out.addFromWithRamp (channel, start, samples, length, signs[channel] * startGain, signs[channel] * endGain);
        }
    }

    lastGain[0] = targets[0];
    lastGain[1] = targets[1];
}

//==============================================================================
void BlepOscillator::saveState (juce::ValueTree& tree) const
{
    tree.setProperty (StateKeys::waveType, getWaveType(), nullptr);
    tree.setProperty (StateKeys::masterPitchOffset, (double) getMasterPitchOffset(), nullptr);
    tree.setProperty (StateKeys::volume, (double) getVolume(), nullptr);
    tree.setProperty (StateKeys::pan, (double) getPan(), nullptr);
    tree.setProperty (StateKeys::skew, (double) getSkew(), nullptr);
    tree.setProperty (StateKeys::blepOvertoneDepth, (double) getBlepOvertoneDepth(), nullptr);
    tree.setProperty (StateKeys::phaseAngleTarget, (double) getPhaseOffsetTarget(), nullptr);
    tree.setProperty (StateKeys::stereo, isStereo(), nullptr);
    tree.setProperty (StateKeys::hardSync, isHardSync(), nullptr);
    tree.setProperty (StateKeys::toneOffset, (double) getToneOffset(), nullptr);
}

void BlepOscillator::loadState (const juce::ValueTree& tree)
{
    using namespace StateValues;

    setWaveType (readInt (tree, StateKeys::waveType, sineWaveType));

    // The tone offset is stored relative to the master, so the master comes first.
    const auto master = usableFloat (readNumber (tree, StateKeys::masterPitchOffset, 1.0), true);
    masterPitchOffset.store (master.value_or (1.0f), std::memory_order_relaxed);

    setVolume (readFloat (tree, StateKeys::volume, getVolume()));
    setPan (readFloat (tree, StateKeys::pan, getPan()));
    setSkew (readFloat (tree, StateKeys::skew, getSkew()));
    setBlepOvertoneDepth (readFloat (tree, StateKeys::blepOvertoneDepth, 64.0f));
    setPhaseOffsetTarget (readFloat (tree, StateKeys::phaseAngleTarget, getPhaseOffsetTarget()));
    setStereo (readFlag (tree, StateKeys::stereo, false));
    setHardSync (readFlag (tree, StateKeys::hardSync, true));

    // An offset too large for a float ratio leaves the tone on the master.
    toneRatio.store (getMasterPitchOffset(), std::memory_order_relaxed);
    setToneOffset (readFloat (tree, StateKeys::toneOffset, 0.0f));
}
