#include "MakeupGain.h"
#include <algorithm>
#include <cmath>
#include "BlockLevel.h"
#include "VectorClones.h"

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{
    /** Up to four channels' values side by side, lane k for channel k. */
    using Lanes = float __attribute__ ((vector_size (16)));

    /** The first numChannels lanes from the pointers, 0 in the others. */
    template <size_t numChannels>
    Lanes lanesFrom (const float* first, const float* second) noexcept
    {
        static_assert (numChannels == 1 || numChannels == 2);
       #if defined (__SSE__)
        if constexpr (numChannels == 2)
            return (Lanes) _mm_unpacklo_ps (_mm_load_ss (first), _mm_load_ss (second));
        else
            return (Lanes) _mm_load_ss (first);
       #else
        return Lanes { *first, numChannels == 2 ? *second : 0.0f, 0.0f, 0.0f };
       #endif
    }

    /** numChannels values one after the other into their lanes, 0 in the others. */
    template <size_t numChannels>
    Lanes lanesFrom (const float* values) noexcept
    {
       #if defined (__SSE__)
        if constexpr (numChannels == 2)
            return (Lanes) _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (values));
        else
            return (Lanes) _mm_load_ss (values);
       #else
        return lanesFrom<numChannels> (values, values + 1);
       #endif
    }

    /** The first numChannels lanes one after the other. */
    template <size_t numChannels>
    void store (float* values, Lanes lanes) noexcept
    {
       #if defined (__SSE__)
        if constexpr (numChannels == 2)
            _mm_storel_pi (reinterpret_cast<__m64*> (values), (__m128) lanes);
        else
            _mm_store_ss (values, (__m128) lanes);
       #else
        for (size_t k = 0; k < numChannels; ++k)
            values[k] = lanes[k];
       #endif
    }
}

void MakeupGain::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 0.0;

    const auto rampLength = (int) std::floor (rampSeconds * sampleRate);
    manualGain.reset (rampLength);
    automaticShare.reset (rampLength);

    averageCoefficient = sampleRate > 0.0 ? (float) (1.0 - std::exp (-1.0 / (averageSeconds * sampleRate))) : 1.0f;
    recentCoefficient = sampleRate > 0.0 ? (float) (1.0 - std::exp (-1.0 / (onsetSeconds * sampleRate))) : 1.0f;
    onsetRatio = juce::Decibels::decibelsToGain (2.0f * onsetRatioDb);   // of the mean squares
    keptLength = -1;
    risePerSample = sampleRate > 0.0 ? (float) std::pow (10.0, riseDbPerSecond / 20.0 / sampleRate) : 1.0f;

    reset();
}

void MakeupGain::reset() noexcept
{
    clearLevels();

    for (auto& channel : channels)
        channel.automaticGain = 1.0f;

    manualGain.setCurrentAndTargetValue (manualGain.getTargetValue());
    automaticShare.setCurrentAndTargetValue (automaticShare.getTargetValue());
}

void MakeupGain::clearLevels() noexcept
{
    for (auto& channel : channels)
    {
        channel.referenceEnergy = channel.outputEnergy = channel.recentReference = 0.0f;
        channel.coefficient = averageCoefficient;
    }
}

void MakeupGain::changeManualGain (float newGain) noexcept
{
    if (std::isfinite (newGain))
        manualGain.setTargetValue (newGain);
}

void MakeupGain::changeAutomatic (bool shouldBeAutomatic) noexcept
{
    automaticShare.setTargetValue (shouldBeAutomatic ? 1.0f : 0.0f);
}

//==============================================================================
TW_VECTOR_CLONES
void MakeupGain::automaticTargets (const float* referenceEnergies, const float* outputEnergies, float* targets, int numSamples) noexcept
{
    // The automatic target for a run of samples, with -1 for "hold": the same division, root and
    // limits, computed whether or not they are used, so that the loop has no branch.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto reference = referenceEnergies[i], output = outputEnergies[i];
        const auto ratio = std::sqrt (reference / output);
        const auto heard = reference > 0.0f && output > 0.0f && ratio >= 0.0f;
        targets[i] = heard ? juce::jlimit (minAutomaticGain, maxAutomaticGain, ratio) : -1.0f;
    }
}

bool MakeupGain::process (juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& reference,
                          const KnownLevels* known) noexcept
{
    const auto numSamples = audio.getNumSamples();
    const auto numChannels = std::min (audio.getNumChannels(), 2);

    if (numSamples <= 0)
        return true;

    const auto manualStart = manualGain.getCurrentValue();
    const auto manualEnd = manualGain.skip (numSamples);
    const auto switchStart = automaticShare.getCurrentValue();
    const auto switchEnd = automaticShare.skip (numSamples);

    if (numChannels == 0)
        return true;

    if (! (switchStart == 0.0f && switchEnd == 0.0f))
    {
        const Ramps ramps { manualStart, manualEnd, switchStart, switchEnd };
        std::array<const float*, 2> referenceSamples { reference.getReadPointer (0), reference.getReadPointer (1) };

        applyAutomaticTo (audio.getArrayOfWritePointers(), referenceSamples.data(), numChannels, numSamples, ramps);

        return false;
    }

    const auto unity = manualStart == 1.0f && manualEnd == 1.0f;
    // Levels the caller knows are taken whole (the engine knows both every block); only the
    // others are measured.
    const auto referenceKnown = known != nullptr && known->referenceKnown;
    const auto outputKnown = known != nullptr && known->outputKnown;
    auto referenceRms = referenceKnown ? known->reference : std::array<float, 2> {};
    auto outputRms = outputKnown ? known->output : std::array<float, 2> {};

    if (! (referenceKnown && outputKnown))
    {
        for (int k = 0; k < numChannels; ++k)
        {
            if (! referenceKnown)
                referenceRms[(size_t) k] = BlockLevel::rms (reference.getReadPointer (k), numSamples);

            if (! outputKnown)
                outputRms[(size_t) k] = BlockLevel::rms (audio.getReadPointer (k), numSamples);
        }
    }

    if (numChannels == 2)
        followLevels<2> (referenceRms, outputRms, numSamples);
    else
        followLevels<1> (referenceRms, outputRms, numSamples);

    if (! unity)
        for (int k = 0; k < numChannels; ++k)
            audio.applyGainRamp (k, 0, numSamples, manualStart, manualEnd);

    return unity;
}

template <size_t numChannels>
void MakeupGain::followLevels (const std::array<float, 2>& referenceRms, const std::array<float, 2>& outputRms,
                               int numSamples) noexcept
{
    // The per-sample averages over a whole block at once: exact for a steady level, and close
    // enough for a gain that only has to be right when it is switched on.
    // The same block length as last time (the usual case) reuses its decay.
    if (numSamples != keptLength)
    {
        keptLength = numSamples;
        keptPerBlock = (float) std::pow (1.0 - (double) averageCoefficient, numSamples);
    }

    // Each channel in scalars, with the arithmetic of applyAutomatic's lanes (its automatic
    // target: silence on either side, or levels that are no numbers, hold the gain). Once a
    // block, gathering the channels' values into the lanes of a vector and spreading them back
    // took more steps than the arithmetic itself.
    const auto keep = keptPerBlock, fresh = 1.0f - keptPerBlock;

    for (size_t k = 0; k < numChannels; ++k)
    {
        auto& channel = channels[k];
        const auto referenceSquare = referenceRms[k] * referenceRms[k];
        const auto referenceEnergy = channel.referenceEnergy * keep + fresh * referenceSquare;
        const auto outputEnergy = channel.outputEnergy * keep + fresh * (outputRms[k] * outputRms[k]);
        const auto ratio = std::sqrt (referenceEnergy / outputEnergy);
        const auto heard = referenceEnergy > 0.0f && outputEnergy > 0.0f && ratio >= 0.0f;
        const auto limited = ratio < minAutomaticGain ? minAutomaticGain
                                                      : (maxAutomaticGain < ratio ? maxAutomaticGain : ratio);   // jlimit

        channel.referenceEnergy = referenceEnergy;
        channel.outputEnergy = outputEnergy;
        channel.recentReference = referenceSquare;
        channel.coefficient = averageCoefficient;
        channel.automaticGain = heard ? limited : channel.automaticGain;
    }
}

// Inlined into each of applyAutomaticTo's builds.
template <size_t numChannels>
[[gnu::always_inline]] inline void MakeupGain::applyAutomatic (float* const* samples, const float* const* reference, int numSamples, Ramps ramps) noexcept
{
    const auto a = averageCoefficient;
    const auto recent = recentCoefficient;
    const auto onset = onsetRatio;
    const auto rise = risePerSample;
    constexpr auto unlimitedRise = 2.0f * maxAutomaticGain / minAutomaticGain;   // any target from any gain
    const auto fullyAutomatic = ramps.switchStart == 1.0f && ramps.switchEnd == 1.0f;
    const auto manualStep = (ramps.manualEnd - ramps.manualStart) / (float) numSamples;
    const auto switchStep = (ramps.switchEnd - ramps.switchStart) / (float) numSamples;

    // The channels side by side in the lanes of one vector, lane k for channel k: each lane does
    // the arithmetic one channel alone would, in its order, so the results are the same bit for
    // bit with one instruction where there were two. In locals, the state stays in registers
    // (in the members, every store to the samples, which could alias them as far as the compiler
    // knows, would put a load back on each recursion).
    const auto lanesOf = [] (float value) noexcept { return Lanes { value, value, value, value }; };
    const auto load = [] (const float* const* from, int i) noexcept
    {
        return lanesFrom<numChannels> (from[0] + i, from[numChannels - 1] + i);
    };

    Lanes recentReference {}, referenceEnergy {}, outputEnergy {}, coefficient {}, automaticGain {};
    std::array<float*, numChannels> out;

    for (size_t k = 0; k < numChannels; ++k)
    {
        recentReference[k] = channels[k].recentReference;
        referenceEnergy[k] = channels[k].referenceEnergy;
        outputEnergy[k] = channels[k].outputEnergy;
        coefficient[k] = channels[k].coefficient;
        automaticGain[k] = channels[k].automaticGain;
        out[k] = samples[k];
    }

    const auto aLanes = lanesOf (a), recentLanes = lanesOf (recent), onsetLanes = lanesOf (onset);
    const auto riseLanes = lanesOf (rise), unlimitedLanes = lanesOf (unlimitedRise);
    const auto oneLanes = lanesOf (1.0f), growthLanes = lanesOf (1.0f / onsetGrowth), zeroLanes = lanesOf (0.0f);

    // Three passes over each span: the averages (short recursions per channel), the
    // targets (a division and a square root per sample, which need nothing of the sample
    // before, so they go a whole vector at a time), then the gain's own recursion. In one
    // loop the division and the root sat between one sample's recursions and the next. The
    // averages and the gain are recursions of their own that wait on nothing of each other, so
    // the next span's averages run in the same loop as this span's gain: the processor works on
    // both chains at once instead of one after the other. The spans hold the channels
    // interleaved, entry numChannels i + k for channel k's sample i.
    using Span = std::array<float, targetSpan * numChannels>;
    std::array<Span, 2> referenceEnergies, outputEnergies, targets, rises;

    const auto keep = [] (Span& span, int i, Lanes v) noexcept    { store<numChannels> (span.data() + (size_t) i * numChannels, v); };
    const auto fetch = [] (const Span& span, int i) noexcept       { return lanesFrom<numChannels> (span.data() + (size_t) i * numChannels); };

    const auto average = [&] (size_t slot, int start, int i) noexcept
    {
        const auto x = load (reference, start + i), y = load (out.data(), start + i);
        const auto xx = x * x;

        // A passage far louder than the averages know starts them again (see the class
        // description); the weight then falls as 1 / (1 + n / onsetGrowth), to a.
        recentReference += recentLanes * (xx - recentReference);
        const auto c = recentReference > onsetLanes * referenceEnergy ? oneLanes : coefficient;
        referenceEnergy += c * (xx - referenceEnergy);
        outputEnergy += c * (y * y - outputEnergy);
        const auto falling = c - c * c * growthLanes;
        coefficient = aLanes < falling ? falling : aLanes;   // std::max (a, falling)

        keep (referenceEnergies[slot], i, referenceEnergy);
        keep (outputEnergies[slot], i, outputEnergy);
        keep (rises[slot], i, c > aLanes ? unlimitedLanes : riseLanes);
    };

    const auto applyGain = [&] (size_t slot, int start, int i) noexcept
    {
        const auto target = fetch (targets[slot], i);

        // Down at once, up along a ramp of limited slope (but freely after an onset); a
        // hold keeps the gain.
        const auto wanted = target < zeroLanes ? automaticGain : target;
        const auto limit = automaticGain * fetch (rises[slot], i);
        automaticGain = limit < wanted ? limit : wanted;   // std::min (wanted, limit)

        auto sample = load (out.data(), start + i);

        if (fullyAutomatic)
        {
            sample = sample * automaticGain;
        }
        else
        {
            const auto share = lanesOf (ramps.switchStart + switchStep * (float) (start + i));
            const auto manual = lanesOf (ramps.manualStart + manualStep * (float) (start + i));
            sample = sample * (manual + share * (automaticGain - manual));
        }

        for (size_t k = 0; k < numChannels; ++k)
            out[k][start + i] = sample[k];
    };

    const auto findTargets = [&] (size_t slot, int n) noexcept
    {
        automaticTargets (referenceEnergies[slot].data(), outputEnergies[slot].data(), targets[slot].data(), n * (int) numChannels);
    };

    // The first span's averages and targets on their own, then each span's gain beside the
    // next one's averages.
    const auto firstLength = std::min (targetSpan, numSamples);

    for (int i = 0; i < firstLength; ++i)
        average (0, 0, i);

    findTargets (0, firstLength);

    for (int start = 0, slot = 0; start < numSamples; start += targetSpan, slot ^= 1)
    {
        const auto n = std::min (targetSpan, numSamples - start);
        const auto nextStart = start + targetSpan;
        const auto nextLength = std::clamp (numSamples - nextStart, 0, targetSpan);
        const auto next = (size_t) (slot ^ 1);
        const auto both = std::min (n, nextLength);
        int i = 0;

        for (; i < both; ++i)
        {
            applyGain ((size_t) slot, start, i);
            average (next, nextStart, i);
        }

        for (int j = i; j < n; ++j)
            applyGain ((size_t) slot, start, j);

        for (int j = i; j < nextLength; ++j)
            average (next, nextStart, j);

        if (nextLength > 0)
            findTargets (next, nextLength);
    }

    for (size_t k = 0; k < numChannels; ++k)
    {
        channels[k].recentReference = recentReference[k];
        channels[k].referenceEnergy = referenceEnergy[k];
        channels[k].outputEnergy = outputEnergy[k];
        channels[k].coefficient = coefficient[k];
        channels[k].automaticGain = automaticGain[k];
    }
}

TW_VECTOR_CLONES
void MakeupGain::applyAutomaticTo (float* const* samples, const float* const* reference, int numChannels, int numSamples,
                                   Ramps ramps) noexcept
{
    if (numChannels == 2)
        applyAutomatic<2> (samples, reference, numSamples, ramps);
    else
        applyAutomatic<1> (samples, reference, numSamples, ramps);
}
