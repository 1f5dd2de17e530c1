#include "InternalPlugin.h"
#include <cmath>
#include <limits>
#include "dsp/BlockLevel.h"
#include "MidiActivity.h"
#include "PlugLoadSave.h"
#include "MySharedData.h"
#include "parameters/MessageThread.h"

namespace
{
    std::atomic<InternalPlugin::TickSource> tickSource { nullptr };

    juce::int64 readTicks() noexcept
    {
        auto* source = tickSource.load (std::memory_order_relaxed);
        return source != nullptr ? source() : juce::Time::getHighResolutionTicks();
    }

    // A block whose start was not timed.
    constexpr juce::int64 noTicks = std::numeric_limits<juce::int64>::min();

    // What a host that announces no block size gets cut into.
    constexpr int fallbackBlockSize = 512;

    // Rates beyond any real device only size buffers up to this.
    constexpr double largestSizingRate = 768000.0;

    // The processor whose prepareToPlay runs on this thread right now.
    thread_local const InternalPlugin* processorBeingPrepared = nullptr;

    // Copies events into a buffer that was given room in prepareToPlay, keeping that room.
    void copyEvents (const juce::MidiBuffer& source, juce::MidiBuffer& target) noexcept
    {
        target.clear();

        // Most blocks have no events: adding none still walks JUCE's search for the range.
        if (! source.isEmpty())
            target.addEvents (source, 0, -1, 0);
    }
}

//==============================================================================
void InternalPlugin::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const juce::ScopedLock sl (getCallbackLock());
    const juce::ScopedValueSetter<const InternalPlugin*> preparing (processorBeingPrepared, this);

    setRateAndBufferSizeDetails (sampleRate, samplesPerBlock);
    preparedSampleRate.store (std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 0.0, std::memory_order_relaxed);
    preparedBlockSize.store (juce::jmax (samplesPerBlock, 0), std::memory_order_relaxed);
    processorLayoutsChanged();

    maxChunkSamples = samplesPerBlock > 0 ? samplesPerBlock : fallbackBlockSize;
    maxDryChannels = getLargestChannelCount();

    dryBuffer.setSize (maxDryChannels, maxChunkSamples, false, true, false);

    for (auto* events : { &blockMidi, &chunkMidi, &processedMidi })
        events->ensureSize ((size_t) midiBytesPerBlock);

    // Every parameter's learner may send its whole room's worth in one block.
    learnersMidi.ensureSize ((size_t) (params.size() * MidiLearner::outgoingCapacity));

    if (isTopLevel())
    {
        // The host is known for sure only once it prepares the top-level processor.
        MidiParam::adaptGesturesToHost();
        sharedData->audioSetup.sampleRate = sampleRate;
        sharedData->audioSetup.bufferSize = samplesPerBlock;
    }

    audioNode.prepare (sampleRate);
    settleMixRamp();
    prepare (sampleRate, samplesPerBlock);

    // Sized after prepare(), which may have set the latency. Only the top-level instance mixes
    // dry and processed signal, so only it keeps a dry delay.
    if (isTopLevel())
    {
        const auto sizingRate = std::isfinite (sampleRate) ? juce::jlimit (0.0, largestSizingRate, sampleRate) : 0.0;
        const auto maxDelay = juce::jmax (getLatencySamples(), (int) std::ceil (maxLatencySeconds * sizingRate));

        // Room for the longest delay and a whole chunk, so a chunk goes through in one piece.
        // A new latency crossfades from the old delay to the new one, as the processed signal
        // does, so a dry share in the mix (or the bypass) moves with it instead of jumping.
        const auto crossfade = (int) (latencyCrossfadeSeconds * sizingRate);
        // No latency, no work: a latency that comes later waits for the delay's history, as the
        // compressor's own lookahead does.
        dryDelay.setSkipsIdleBlocks (true);
        dryDelay.prepare (maxDryChannels, maxDelay + maxChunkSamples, juce::jmax (1, crossfade));
        dryDelay.setDelay (latencyForAudioThread.load());
        dryDelay.reset();
    }
    else
    {
        dryDelay.prepare (0, 0, 1);
    }
}

void InternalPlugin::releaseResources() {}

void InternalPlugin::processorLayoutsChanged()
{
    layoutInputChannels.store (getTotalNumInputChannels(), std::memory_order_relaxed);
    layoutOutputChannels.store (getTotalNumOutputChannels(), std::memory_order_relaxed);
}

bool InternalPlugin::isPreparingOnThisThread() const noexcept
{
    return processorBeingPrepared == this;
}

void InternalPlugin::reset()
{
    const juce::ScopedLock sl (getCallbackLock());
    audioNode.reset();
    settleMixRamp();
}

void InternalPlugin::settleMixRamp() noexcept
{
    // Only a change of setting crossfades: after prepare or a reset the first block is at its
    // mix, and at the host's bypass as that block finds it.
    mixRamp.setCurrentAndTargetValue (getMixTarget (mixRamp.getTargetValue()));
    blockMixAtRest = false;

    const auto fadeSamples = bypassFadeSeconds * getSampleRate();
    bypassFadeStep = fadeSamples >= 1.0 ? (float) (1.0 / fadeSamples) : 1.0f;
    bypassFadeKnown = false;
}

int InternalPlugin::getLargestChannelCount() const
{
    // Every bus counted at least stereo, so a sidechain (or a mono main bus made stereo) that the
    // host switches on later still finds room.
    return juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels(),
                       2 * getBusCount (true), 2 * getBusCount (false));
}

//==============================================================================
void InternalPlugin::processBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    processBlockWithBypass (block, midi, false);
}

void InternalPlugin::processBlockBypassed (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    // The crossfade into the bypass needs the processed signal until it is over.
    if (isTopLevel() && getSampleRate() > 0.0 && maxChunkSamples > 0 && block.getNumSamples() > 0)
    {
        if (! bypassFadeKnown)
        {
            bypassFade = 1.0f;
            bypassFadeKnown = true;
        }

        if (bypassFade < 1.0f)
        {
            processBlockWithBypass (block, midi, true);
            return;
        }
    }

    passBypassedBlock (block, midi);
}

// Once a block, from processBlockWithBypass alone: inline there.
inline const juce::MidiBuffer& InternalPlugin::processChunks (juce::AudioBuffer<float>& block, bool topLevelInstance)
{
    const auto numSamples = block.getNumSamples();

    if (topLevelInstance)
    {
        const auto mixMoved = mixWatch.moved() != 0;

        // Nearly every block: nothing moved the mix since a block that found the ramp and the
        // bypass crossfade at their targets, and the host's bypass is where it was. Neither has
        // moved since, so this block's mix is that block's.
        if (mixMoved || ! blockMixAtRest || bypassTarget != blockMix.bypassTarget)
            advanceMixRamp (numSamples, mixMoved);
    }

    if (numSamples > maxChunkSamples)
        return processLongBlock (block, topLevelInstance);

    processChunk (block, blockMidi, 0, numSamples, topLevelInstance);
    return blockMidi;
}

void InternalPlugin::processBlockWithBypass (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi, bool hostBypassed)
{
    const juce::ScopedNoDenormals noDenormals;

    // The host's automation of the next block runs the parameters' listeners on this thread,
    // and each asks whether it is the message thread.
    MessageThread::markAudioThread();

    // The block reads dozens of parameter values: one count for them all.
    const MidiParam::ReadSection parameterReads;

    // maxChunkSamples is 0 until prepareToPlay has sized the buffers.
    if (! (getSampleRate() > 0.0) || maxChunkSamples <= 0)
        return;

    // The CPU load is for the CPU meter alone: unshown, the clock is not read.
    const auto startTicks = audioNode.isDisplayed() ? readTicks() : noTicks;
    const auto numSamples = block.getNumSamples();

    if (numSamples <= 0)
        return;

    // The input meter's pass also finds the channels the overload guard silences.
    const auto overloadedInput = audioNode.updateInputLevels (block, overloadLimit);

    auto* host = getPlayHead();

    if (host == nullptr)
    {
        block.clear();
        return;
    }

    // Once for the block: the flag is an atomic, read anew at every look.
    const auto topLevelInstance = isTopLevel();

    if (topLevelInstance)
    {
        requestDefaultPresetOnce();
        followHostTransport (*host, numSamples);

        bypassTarget = hostBypassed ? 1.0f : 0.0f;

        if (! bypassFadeKnown)
        {
            bypassFade = bypassTarget;
            bypassFadeKnown = true;
        }
    }

    if (hasNoEvents (midi))
    {
        // Most blocks: no events to copy in or to hand back (the pass adds none to an empty
        // buffer: what the learners send goes elsewhere). JUCE's clear is out of line.
        if (! hasNoEvents (blockMidi))
            blockMidi.clear();
        processMidiAndAutomation (numSamples, blockMidi);
    }
    else
    {
        copyEvents (midi, blockMidi);
        processMidiAndAutomation (numSamples, blockMidi);

        // The hook gets the host's events afresh; the host gets back what the hook leaves.
        copyEvents (midi, blockMidi);
        midi.clear();
    }

    // Live, the audio thread never waits: the block is silent instead.
    if (isApplyingState() && ! (isNonRealtime() && waitForStateOffline()))
    {
        // Silent, but the delays go on hearing the input as they do while bypassed: after the
        // pass they hold the present audio, not a lookahead's worth of what came before it.
        passBypassedBlock (block, midi);
        block.clear();
        return;
    }

    if (topLevelInstance)
        silenceChannels (block, overloadedInput);

    const auto& hookMidi = processChunks (block, topLevelInstance);

    if (! hasNoEvents (hookMidi))
        midi.addEvents (hookMidi, 0, numSamples, 0);

    // Without events a meter at rest stays there: nothing to store.
    if (! hasNoEvents (midi) || midiOutActivity.load (std::memory_order_relaxed) != 0.0f)
        midiOutActivity.store (MidiActivity::update (midiOutActivity.load(), midi));

    audioNode.updateOutputLevels (block);
    measureCpuLoad (startTicks, numSamples);
}

void InternalPlugin::passBypassedBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer&)
{
    if (! (getSampleRate() > 0.0) || ! isTopLevel())
        return;

    // The same delay as the dry signal, fed on from where the processed blocks left it, so
    // switching bypass on or off is seamless. A channel the guard silences cannot leave a
    // non-finite sample in the delay to reach the mix later.
    silenceOverloadedChannels (block);
    delayDry (block);
}

void InternalPlugin::delayDry (juce::AudioBuffer<float>& block) noexcept
{
    dryDelay.setDelay (latencyForAudioThread.load());
    dryDelay.process (juce::dsp::AudioBlock<float> (block));
}

//==============================================================================
void InternalPlugin::requestDefaultPresetOnce()
{
    // A host state that arrived first has set the flag, and the flag is read before the preset
    // name, which only a state or preset load gives.
    if (stateRequested.load() || isBusy() || presetNamed.load())
        return;

    if (! stateRequested.exchange (true))
        defaultPresetRequest.post();
}

void InternalPlugin::followHostTransport (juce::AudioPlayHead& host, int numSamples)
{
    if (juce::JUCEApplicationBase::isStandaloneApp())
        sharedData->playHead.advance (numSamples, (float) getSampleRate());
    else
        sharedData->playHead.syncFrom (&host);
}

const juce::MidiBuffer& InternalPlugin::processLongBlock (juce::AudioBuffer<float>& block, bool topLevelInstance)
{
    // A block longer than announced: the hook's buffers are sized for the announced length, so
    // it gets the block in chunks, each with the events that fall in it.
    const auto numSamples = block.getNumSamples();
    processedMidi.clear();

    for (int start = 0; start < numSamples; start += maxChunkSamples)
    {
        const auto length = juce::jmin (maxChunkSamples, numSamples - start);
        juce::AudioBuffer<float> chunk (block.getArrayOfWritePointers(), block.getNumChannels(), start, length);

        chunkMidi.clear();
        chunkMidi.addEvents (blockMidi, start, length, -start);
        processChunk (chunk, chunkMidi, start, numSamples, topLevelInstance);
        processedMidi.addEvents (chunkMidi, 0, length, start);
    }

    return processedMidi;
}

// Short, and called once a chunk: inline in processChunk.
inline void InternalPlugin::applyMix (juce::AudioBuffer<float>& chunk, int offset, int blockLength) noexcept
{
    // The channel strip's volume, pan and mute ride on the same pass as the mix.
    audioNode.updateGains();

    // Nearly every block: fully processed, the strip at rest at unity. Nothing would change
    // (the guard has already made every sample finite and bounded), and the ramps have nowhere
    // to move.
    if (blockMix.isFullyWet() && audioNode.restsAtUnity())
        return;

    mixChunk (chunk, offset, blockLength);
}

void InternalPlugin::processChunk (juce::AudioBuffer<float>& chunk, juce::MidiBuffer& events, int offset, int blockLength,
                                   bool topLevelInstance)
{
    const auto length = chunk.getNumSamples();
    const auto numDryChannels = juce::jmin (chunk.getNumChannels(), maxDryChannels);

    // Only the top-level instance mixes, and a chunk that is fully processed all through
    // (applyMix) does not hear its dry copy: then the delay only takes the input in, so that
    // it holds the right audio when the mix moves.
    if (topLevelInstance && blockMix.isFullyWet())
    {
        // setDelay keeps a delay it is given again as it is (the delay it holds is always one
        // it would keep): only a new latency needs the call.
        if (const auto latency = latencyForAudioThread.load(); latency != dryDelay.getDelay())
            dryDelay.setDelay (latency);

        if (! dryDelay.skipsIdleBlock())
            dryDelay.hear (juce::dsp::AudioBlock<const float> (chunk.getArrayOfReadPointers(), (size_t) numDryChannels, (size_t) length));
    }
    else if (topLevelInstance)
    {
        // Reuses the room made in prepareToPlay: never more channels or samples than that.
        dryBuffer.setSize (numDryChannels, length, false, false, true);

        for (int channel = 0; channel < numDryChannels; ++channel)
            dryBuffer.copyFrom (channel, 0, chunk, channel, 0, length);

        delayDry (dryBuffer);
    }

    knownOutputPeaks.known = false;
    process (chunk, events);

    if (! topLevelInstance)
        return;

    guardHookOutput (chunk);
    applyMix (chunk, offset, blockLength);
}

void InternalPlugin::silenceHookOverloads (juce::AudioBuffer<float>& chunk) noexcept
{
    if (! knownOutputPeaks.known || chunk.getNumChannels() < 2 || chunk.hasBeenCleared())
    {
        silenceOverloadedChannels (chunk);
        return;
    }

    // The hook measured channels 0 and 1 on its way out: only the rest are measured here. A
    // peak that is not a number fails the comparison, as infinity does.
    const auto numSamples = chunk.getNumSamples();

    if (! (knownOutputPeaks.first <= overloadLimit))
        chunk.clear (0, 0, numSamples);

    if (! (knownOutputPeaks.second <= overloadLimit))
        chunk.clear (1, 0, numSamples);

    for (int channel = 2; channel < chunk.getNumChannels(); ++channel)
        if (! isWithinOverloadLimit (chunk.getReadPointer (channel), numSamples))
            chunk.clear (channel, 0, numSamples);
}

//==============================================================================
void InternalPlugin::advanceMixRamp (int numSamples, bool mixMoved) noexcept
{
    if (mixMoved)
        blockMixTarget = getMixTarget (mixRamp.getTargetValue());

    const auto start = mixRamp.getCurrentValue();
    auto& ramp = blockMix;
    ramp.start = ramp.end = start;
    ramp.bypassStart = bypassFade;
    ramp.bypassTarget = bypassTarget;
    ramp.bypassStep = bypassTarget > bypassFade ? bypassFadeStep : -bypassFadeStep;

    // A ramp that is not moving stands at its target, and a bypass fade at its target stays
    // there (its step is never 0).
    blockMixAtRest = ! mixRamp.isSmoothing() && mixRamp.getTargetValue() == blockMixTarget && bypassFade == bypassTarget;

    if (! blockMixAtRest)
    {
        mixRamp.setTargetValue (blockMixTarget);
        ramp.end = mixRamp.skip (numSamples);
        bypassFade = ramp.bypassAt (numSamples - 1);
    }

    ramp.fullyWet = ramp.start == 1.0f && ramp.end == 1.0f && ramp.bypassStart == 0.0f && ramp.bypassTarget == 0.0f;
}

float InternalPlugin::getMixTarget (float fallback) noexcept
{
    // A processor switched off passes the dry signal, crossfading to it like any change of mix.
    const auto target = enableParam.getUnnormalisedValue() == 0.0f ? 0.0f : mixParam.getNormalisedValue();
    return std::isfinite (target) ? juce::jlimit (0.0f, 1.0f, target) : fallback;
}

void InternalPlugin::mixChunk (juce::AudioBuffer<float>& chunk, int offset, int blockLength) noexcept
{
    const auto length = chunk.getNumSamples();
    std::array<AudioNode::GainStep, 2> gains;
    const auto hasGains = audioNode.advanceGains (length, gains) && length > 0;

    // The same within the tolerance of a constant mix, or with the ramps just arriving at 1.
    if (blockMix.isConstantAtUnity() && (! hasGains || (isUnityGain (gains[0]) && isUnityGain (gains[1]))))
        return;

    mixAndApplyGains (chunk, blockMix, offset, blockLength, hasGains ? &gains : nullptr);
}

void InternalPlugin::mixAndApplyGains (juce::AudioBuffer<float>& chunk, const MixRamp& blockRamp, int offset, int blockLength,
                                       const std::array<AudioNode::GainStep, 2>* gains) noexcept
{
    // A copy: the pass writes floats, which could be the ramp's own as far as the compiler
    // knows, and it would read the ramp again for every sample.
    const auto mix = blockRamp;
    const auto length = chunk.getNumSamples();
    const auto numDryChannels = mix.isFullyWet() ? 0 : juce::jmin (dryBuffer.getNumChannels(), chunk.getNumChannels());
    const auto mixConstant = juce::approximatelyEqual (mix.start, mix.end);
    const auto step = mixConstant ? 0.0f : (mix.end - mix.start) / (float) blockLength;

    // The host bypass's crossfade scales the processed share down (and the dry one up) on the
    // way. Without one the arithmetic is the mix's alone (x (1 - 0) changes nothing).
    const auto constant = mixConstant && ! mix.isBypassFading();
    const auto constantWet = mix.start * (1.0f - mix.bypassStart);
    const auto atUnity = mix.isConstantAtUnity();

    // processed x mix + dry x (1 - mix), the mix moving linearly across the whole block; a chunk
    // picks the ramp up at its offset. Channels without a dry copy keep only their processed part.
    // Then channels 0 and 1 take the strip's gain ramp over the chunk, a result that is not
    // finite becoming 0.
    for (int channel = 0; channel < chunk.getNumChannels(); ++channel)
    {
        auto* out = chunk.getWritePointer (channel);
        const auto* dry = channel < numDryChannels ? dryBuffer.getReadPointer (channel) : nullptr;
        const auto stripGain = gains != nullptr && channel < (int) gains->size();
        const auto gain = stripGain ? (*gains)[(size_t) channel] : AudioNode::GainStep {};
        const auto gainConstant = juce::approximatelyEqual (gain.end, gain.start);

        if (atUnity && isUnityGain (gain))
            continue;

        const auto gainDelta = gain.end - gain.start;

        for (int k = 0; k < length; ++k)
        {
            const auto wet = constant ? constantWet
                                      : (mixConstant ? mix.start : mix.start + (float) (offset + k) * step)
                                          * (1.0f - mix.bypassAt (offset + k));
            const auto mixed = out[k] * wet + (dry != nullptr ? dry[k] * (1.0f - wet) : 0.0f);

            if (! stripGain)
            {
                out[k] = mixed;
            }
            else
            {
                const auto g = gainConstant ? gain.start : gain.start + (float) k * gainDelta / (float) length;
                const auto y = mixed * g;
                out[k] = std::isfinite (y) ? y : 0.0f;
            }
        }
    }
}

void InternalPlugin::silenceChannels (juce::AudioBuffer<float>& block, juce::uint64 channels) noexcept
{
    // The measured channels the mask names, and any beyond the measured ones that are overloaded.
    if ((channels == 0 && block.getNumChannels() <= AudioNode::LevelArray::maxChannels) || block.hasBeenCleared())
        return;

    const auto numSamples = block.getNumSamples();

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto silence = channel < AudioNode::LevelArray::maxChannels
                               ? (channels >> channel & 1u) != 0
                               : ! isWithinOverloadLimit (block.getReadPointer (channel), numSamples);

        if (silence)
            block.clear (channel, 0, numSamples);
    }
}

bool InternalPlugin::isWithinOverloadLimit (const float* samples, int numSamples) noexcept
{
    // NaN and infinity read as an infinite peak, beyond any limit: one pass that vectorises,
    // rather than a test and a branch per sample.
    if (numSamples <= 0)
        return true;

    const auto peak = BlockLevel::peakOrInfinity (samples, numSamples);
    return peak < std::numeric_limits<float>::infinity() && peak <= overloadLimit;
}

void InternalPlugin::silenceOverloadedChannels (juce::AudioBuffer<float>& block) noexcept
{
    if (block.hasBeenCleared())
        return;

    const auto numSamples = block.getNumSamples();

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        if (! isWithinOverloadLimit (block.getReadPointer (channel), numSamples))
            block.clear (channel, 0, numSamples);
}

void InternalPlugin::measureCpuLoad (juce::int64 startTicks, int numSamples) noexcept
{
    // Short blocks take too little time for the clock to measure them meaningfully.
    if (numSamples <= 64 || startTicks == noTicks)
        return;

    const auto elapsedSeconds = juce::Time::highResolutionTicksToSeconds (readTicks() - startTicks);
    const auto blockSeconds = numSamples / getSampleRate();

    cpuLoad.exchange ((float) (elapsedSeconds / blockSeconds));
}

void InternalPlugin::setTickSourceForTesting (TickSource source) noexcept
{
    tickSource.store (source);
}

//==============================================================================
bool InternalPlugin::isApplyingState()
{
    // Reading the settings file changes no sound worth silencing: every start of the plug-in
    // would drop audio.
    return applyingState.load()
        || (loadSaveThread != nullptr && loadSaveThread->isPassRunning()
            && loadSaveThread->getMode() == PlugLoadSave::applyStateMode);
}
