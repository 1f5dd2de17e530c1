#include "CompressorEngine.h"
#include <algorithm>
#include "BlockLevel.h"
#include "NoDenormals.h"
#include "BlockChunks.h"
#include "VectorClones.h"

// shapingActs() looks at each stage by name.
static_assert (OutputShaper::numStages == 3);

namespace
{
    bool allFinite (const juce::AudioBuffer<float>& buffer, int firstChannel) noexcept
    {
        for (int channel = firstChannel; channel < buffer.getNumChannels(); ++channel)
            if (! BlockLevel::allFinite (buffer.getReadPointer (channel), buffer.getNumSamples()))
                return false;

        return true;
    }

    /** samples[i] *= gains[i], the gain stage's one loop: built for AVX2 as well
        (VectorClones.h), and without the alignment checks JUCE's multiply makes at every call
        (twice a block). The same products bit for bit. */
    TW_VECTOR_CLONES
    void applyGains (float* __restrict samples, const float* __restrict gains, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            samples[i] *= gains[i];
    }

    /** The main pair as it comes in (a mono block's one channel twice): what automatic make-up
        compares the output with. */
    void copyMakeupReference (juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& block) noexcept
    {
        for (int k = 0; k < 2; ++k)
            reference.copyFrom (k, 0, block, std::min (k, block.getNumChannels() - 1), 0, block.getNumSamples());
    }
}

//==============================================================================
void CompressorEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    jassert (spec.sampleRate > 0.0);
    sampleRate = spec.sampleRate;

    // The work buffers hold two channels of the announced block; longer blocks are processed
    // in chunks of that length, so nothing is allocated on the audio thread.
    const auto capacity = std::max ((int) spec.maximumBlockSize, minimumWorkLength);

    for (auto* buffer : { &detectorBuffer, &midSideBuffer, &gainCurves, &rmsLevels, &makeupReference })
        buffer->setSize (2, capacity, false, true, true);

    detector.prepare ({ sampleRate, (juce::uint32) capacity, 2 });
    makeup.prepare (sampleRate);
    preGainGlide.reset (sampleRate, DynamicsDetector::curveGlideSeconds);

    // Channels 0 and 1 delay the audio, 2 and 3 the main pair as it was before PreGain, which
    // automatic make-up compares the output with: both in step, whatever the delay does.
    // At no lookahead the ring is left alone; a lookahead that comes later waits for its history.
    lookahead.setSkipsIdleBlocks (true);
    lookahead.prepare (4, std::max ((int) (0.5 * sampleRate), 1), std::max ((int) (lookaheadCrossfadeSeconds * sampleRate), 1));
    lookahead.setDelay (settings.lookaheadSamples);
    lookahead.reset();

    reset();
}

void CompressorEngine::reset() noexcept
{
    // A ramp or a glide only ever runs between two settings: after prepare or a reset the first
    // block is at its settings already, not fading in from silence.
    preGainGlide.setCurrentAndTargetValue (settings.preGain);
    detector.settleCurve();
    makeup.setAutomatic (settings.automaticMakeup);
    makeup.setManualGain (settings.postGain);
    makeup.reset();
}

//==============================================================================
void CompressorEngine::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    const auto& block = context.getOutputBlock();

    // An empty block has no channel pointers to take: it goes in as no channels.
    const auto numChannels = block.getNumSamples() > 0 ? std::min ((int) block.getNumChannels(), maxChannels) : 0;
    std::array<float*, maxChannels> channels {};

    for (int channel = 0; channel < numChannels; ++channel)
        channels[(size_t) channel] = block.getChannelPointer ((size_t) channel);

    // A view of the caller's memory: allocates nothing.
    juce::AudioBuffer<float> buffer (channels.data(), numChannels, (int) block.getNumSamples());
    process (buffer, context.isBypassed);
}

void CompressorEngine::process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    const auto numChannels = std::min (buffer.getNumChannels(), maxChannels);
    const auto numSamples = buffer.getNumSamples();

    outputPeak = {};
    outputPeakKnown = false;

    if (numChannels == 0 || numSamples == 0 || getWorkLength() == 0)
        return;

    outputPeakKnown = ! bypassed;

    const NoDenormalsIfNeeded noDenormals;

    // Switched off, the audio only goes through the lookahead: it stays in time with the delayed
    // dry signal the owner crossfades to, and the ring holds the present audio when the
    // compressor is switched on again, instead of what it held when it was switched off.
    const auto processPiece = [this, bypassed] (juce::AudioBuffer<float>& piece)
    {
        if (bypassed)
            delayOnly (piece);
        else
            processChunk (piece);
    };

    // Nearly every block fits the work buffers whole and goes through as it is, without a view
    // of it (one that the stages would meet cleared is viewed afresh, as a chunk is).
    if (numSamples <= getWorkLength() && numChannels == buffer.getNumChannels() && ! buffer.hasBeenCleared())
    {
        processPiece (buffer);
        return;
    }

    auto* const* channels = buffer.getArrayOfWritePointers();

    forEachChunk (numSamples, getWorkLength(), [&] (int start, int length)
    {
        // A view of part of the block: refers to the caller's memory, allocates nothing.
        juce::AudioBuffer<float> chunk (channels, numChannels, start, length);
        processPiece (chunk);
    });
}

void CompressorEngine::hearBypassedBlock (const juce::dsp::AudioBlock<const float>& block, float overloadLimit) noexcept
{
    const auto numChannels = std::min ((int) block.getNumChannels(), 2);

    if (numChannels == 0 || getWorkLength() == 0)
        return;

    forEachChunk ((int) block.getNumSamples(), getWorkLength(), [&] (int start, int length)
    {
        juce::AudioBuffer<float> copy (detectorBuffer.getArrayOfWritePointers(), numChannels, 0, length);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* source = block.getChannelPointer ((size_t) channel) + start;
            const auto overloaded = std::any_of (source, source + length, [overloadLimit] (float x) { return ! (std::abs (x) <= overloadLimit); });

            if (overloaded)
                copy.clear (channel, 0, length);
            else
                copy.copyFrom (channel, 0, source, length);
        }

        delayOnly (copy);
    });
}

void CompressorEngine::processChunk (juce::AudioBuffer<float>& block) noexcept
{
    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();

    const auto pair = chooseDetectorPair (block);

    if (pair.isSilent())
    {
        inputLevel = { 0.0f, 0.0f };
    }
    else
    {
        const auto input = BlockLevel::rms (block.getReadPointer (pair.first), block.getReadPointer (pair.second), numSamples);
        inputLevel = { input.first, input.second };
    }

    // When the detector hears the main pair, its levels tell whether the pair is whole: summed
    // in double, finite squares cannot overflow, so only NaN or infinity makes a level that is
    // not finite. That saves a pass over each channel.
    const auto detectorHearsMainPair = pair.first == 0 && pair.second == std::min (1, numChannels - 1);
    auto mainPairFinite = true;

    makeup.setAutomatic (settings.automaticMakeup);
    makeup.setManualGain (settings.postGain);
    lookahead.setDelay (settings.lookaheadSamples);

    // The reference goes through the lookahead's ring with the audio and is read by automatic
    // make-up; manual make-up takes the input levels for its averages while the lookahead skips
    // its work, so then nothing reads it.
    if (! detectorHearsMainPair)
        mainPairFinite = keepMakeupReference (block);
    else if (! lookahead.isIdle() || makeup.readsReference())
        copyMakeupReference (makeupReference, block);

    if (preGainActs())
        applyPreGain (block);

    const auto detectorSignal = makeDetectorSignal (block, pair);

    if (hook != nullptr)
        hook->processDetectorSignal (detectorSignal);

    runDetector (detectorSignal);

    const auto undelayed = delay (block);
    applyGainCurves (block);

    // The output pair's peaks come with its levels from the same pass, for the owner's guard.
    const auto measured = numChannels > 1 ? BlockLevel::rmsAndPeak (block.getReadPointer (0), block.getReadPointer (1), numSamples)
                                          : BlockLevel::PairLevels { { BlockLevel::rms (block.getReadPointer (0), numSamples), 0.0f }, {} };
    const auto levels = measured.rms;
    postGainReductionLevel = 0.5f * levels.second + 0.5f * levels.first;

    // Make-up's averages take the levels measured here: the audio's just now, and the
    // reference's as the input levels when the reference is the main pair and the lookahead
    // left it as it came in.
    MakeupGain::KnownLevels known;
    known.output = { levels.first, levels.second };
    known.outputKnown = true;
    known.reference = inputLevel;
    known.referenceKnown = detectorHearsMainPair && undelayed;

    auto pairUnchanged = makeup.process (block, makeupReference, &known);

    // The stages hold nothing from block to block, so all of them off is no work at all.
    if (shapingActs())
    {
        applyShaping (block);
        pairUnchanged = false;
    }
    else
    {
        clipLoss = 0.0f;
    }

    if (settings.audition)
    {
        pairUnchanged = false;

        for (int channel = 0; channel < std::min (numChannels, 2); ++channel)
            block.copyFrom (channel, 0, detectorSignal.getChannelPointer ((size_t) channel), numSamples);
    }

    // While make-up, shaping and audition left the pair as the levels above measured it, those
    // levels tell whether it is whole, as the input levels do: one pass over the block fewer.
    const auto outputFinite = pairUnchanged ? std::isfinite (levels.first) && std::isfinite (levels.second) && allFinite (block, 2)
                                            : allFinite (block, 0);

    if (! (mainPairFinite && std::isfinite (inputLevel[0]) && std::isfinite (inputLevel[1]) && outputFinite))
    {
        recoverFromBrokenInput (block);   // a silent chunk adds nothing to the peaks
    }
    else if (pairUnchanged && numChannels > 1)
    {
        outputPeak = { std::max (outputPeak[0], measured.peak.first), std::max (outputPeak[1], measured.peak.second) };
    }
    else
    {
        outputPeakKnown = false;
    }

    if (chunkListener != nullptr)
        chunkListener->chunkProcessed (*this, numSamples);
}

void CompressorEngine::delayOnly (juce::AudioBuffer<float>& block) noexcept
{
    // Unprocessed audio is its own make-up reference, kept only for a lookahead that runs.
    lookahead.setDelay (settings.lookaheadSamples);

    if (lookahead.skipsIdleBlock())
        return;

    keepMakeupReference (block);
    delay (block);
}

bool CompressorEngine::keepMakeupReference (const juce::AudioBuffer<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();
    copyMakeupReference (makeupReference, block);

    // Whether the main pair is whole: once delayed, a NaN would only show a lookahead later.
    return BlockLevel::allFinite (makeupReference.getReadPointer (0), numSamples)
        && BlockLevel::allFinite (makeupReference.getReadPointer (1), numSamples);
}

bool CompressorEngine::delayThroughRing (juce::AudioBuffer<float>& block) noexcept
{
    // The audio (channels 0 and 1) and its make-up reference go through the same ring.
    const auto numSamples = block.getNumSamples();
    const auto numAudioChannels = std::min (block.getNumChannels(), 2);

    std::array<float*, 4> channels {};
    int numChannels = 0;

    for (int channel = 0; channel < numAudioChannels; ++channel)
        channels[(size_t) numChannels++] = block.getWritePointer (channel);

    for (int channel = numAudioChannels; channel < 2; ++channel)
        channels[(size_t) numChannels++] = midSideBuffer.getWritePointer (channel);   // a mono block's spare

    for (int k = 0; k < 2; ++k)
        channels[(size_t) numChannels++] = makeupReference.getWritePointer (k);

    const auto passesThrough = lookahead.passesThrough();
    lookahead.process (juce::dsp::AudioBlock<float> (channels.data(), (size_t) numChannels, (size_t) numSamples));
    return passesThrough;
}

//==============================================================================
CompressorEngine::DetectorPair CompressorEngine::chooseDetectorPair (const juce::AudioBuffer<float>& block) const noexcept
{
    const auto first = settings.sidechainChannel;

    if (first == mainPair)
        return { 0, std::min (1, block.getNumChannels() - 1) };

    // The sidechain's channels are wherever the host's layout puts its bus.
    if (first >= 0 && first + 1 < block.getNumChannels())
        return { first, first + 1 };

    return { silentPair, silentPair };
}

void CompressorEngine::applyPreGain (juce::AudioBuffer<float>& block) noexcept
{
    const auto target = settings.preGain;

    // A new gain glides there sample by sample, whatever the block length; one that is not a
    // number cannot be glided to.
    if (std::isfinite (target) && std::isfinite (preGainGlide.getCurrentValue()))
        preGainGlide.setTargetValue (target);
    else
        preGainGlide.setCurrentAndTargetValue (target);

    if (preGainGlide.isSmoothing())
    {
        preGainGlide.applyGain (block, block.getNumSamples());
        return;
    }

    // A gain of exactly 1 is skipped.
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        block.applyGain (channel, 0, block.getNumSamples(), target);
}

juce::dsp::AudioBlock<float> CompressorEngine::makeDetectorSignal (const juce::AudioBuffer<float>& block, DetectorPair pair) noexcept
{
    const auto numSamples = block.getNumSamples();
    const juce::dsp::AudioBlock<float> detectorSignal (detectorBuffer.getArrayOfWritePointers(), 2, (size_t) numSamples);
    auto* first = detectorSignal.getChannelPointer (0);
    auto* second = detectorSignal.getChannelPointer (1);

    if (pair.isSilent())
    {
        juce::FloatVectorOperations::clear (first, numSamples);
        juce::FloatVectorOperations::clear (second, numSamples);
        return detectorSignal;
    }

    const auto* left = block.getReadPointer (pair.first);
    const auto* right = block.getReadPointer (pair.second);

    const auto unlinked = 1.0f - settings.stereoLink;

    if (settings.midSide)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            first[i] = (right[i] + left[i]) * 0.5f;
            second[i] = (right[i] - left[i]) * 0.5f;
        }
    }
    else if (unlinked == 1.0f)
    {
        // Unlinked, the detector hears the pair as it is.
        std::copy (left, left + numSamples, first);
        std::copy (right, right + numSamples, second);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto mid = (right[i] + left[i]) * 0.5f;
            const auto side = (right[i] - left[i]) * 0.5f * unlinked;
            first[i] = mid - side;
            second[i] = mid + side;
        }
    }

    return detectorSignal;
}

void CompressorEngine::configureDetector() noexcept
{
    // Unchanged values cost one comparison: the detector recomputes its coefficients only on a change.
    DynamicsDetector::Settings detectorSettings;
    detectorSettings.thresholdDb = settings.thresholdDb;
    detectorSettings.ratio = settings.ratio;
    detectorSettings.knee = settings.knee;
    detectorSettings.attackMs = settings.attackMs;
    detectorSettings.releaseMs = settings.releaseMs;
    detectorSettings.windowLength = settings.windowLength;
    detectorSettings.mode = settings.mode;
    detectorSettings.usePeak = settings.usePeak;
    detectorSettings.automaticRelease = settings.automaticRelease;
    detectorSettings.feedback = settings.feedback;
    detector.setSettings (detectorSettings);
}

void CompressorEngine::runDetector (const juce::dsp::AudioBlock<float>& detectorSignal) noexcept
{
    const auto numSamples = std::min (detectorSignal.getNumSamples(), (size_t) gainCurves.getNumSamples());

    configureDetector();

    const auto gains = juce::dsp::AudioBlock<float> (gainCurves).getSubBlock (0, numSamples);
    const auto levels = juce::dsp::AudioBlock<float> (rmsLevels).getSubBlock (0, numSamples);

    detector.process (juce::dsp::AudioBlock<const float> (detectorSignal).getSubBlock (0, numSamples), gains, levels);
}

void CompressorEngine::applyGainCurves (juce::AudioBuffer<float>& block) noexcept
{
    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();

    if (! settings.midSide || numChannels < 2)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            applyGains (block.getWritePointer (channel), gainCurves.getReadPointer (channel % 2), numSamples);

        return;
    }

    auto* left = block.getWritePointer (0);
    auto* right = block.getWritePointer (1);
    auto* mid = midSideBuffer.getWritePointer (0);
    auto* side = midSideBuffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        mid[i] = (right[i] + left[i]) * 0.5f;
        side[i] = (right[i] - left[i]) * 0.5f;
    }

    // Each component follows the gain of the detector channel chosen for it, or none.
    const auto scaleBy = [&] (float* component, int detectorChannel)
    {
        if (detectorChannel == 0 || detectorChannel == 1)
            applyGains (component, gainCurves.getReadPointer (detectorChannel), numSamples);
    };

    scaleBy (mid, settings.midCompBy);
    scaleBy (side, settings.sideCompBy);

    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = mid[i] - side[i];
        right[i] = mid[i] + side[i];
    }
}

void CompressorEngine::applyShaping (juce::AudioBuffer<float>& block) noexcept
{
    for (int stage = 0; stage < OutputShaper::numStages; ++stage)
    {
        const auto mix = settings.shaping[(size_t) stage];
        shaper.setEnabled ((OutputShaper::Stage) stage, mix > 0.0f);
        shaper.setMix ((OutputShaper::Stage) stage, mix);
    }

    juce::dsp::AudioBlock<float> audio (block);
    shaper.process (juce::dsp::ProcessContextReplacing<float> (audio));
    clipLoss = shaper.getClipLoss();
}

void CompressorEngine::recoverFromBrokenInput (juce::AudioBuffer<float>& block) noexcept
{
    // A block with NaN or infinity in it comes out silent and leaves nothing broken behind: the
    // ring would otherwise replay it a lookahead later and the windows would hold it. The
    // detector has already started afresh on the channel that carried it.
    block.clear();
    lookahead.reset();
    detector.clearRmsWindows();
    makeup.clearLevels();

    inputLevel = { 0.0f, 0.0f };
    postGainReductionLevel = 0.0f;
    clipLoss = 0.0f;
}
