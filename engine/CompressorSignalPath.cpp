// The compressor's block path: PreGain, the detector signal, the lookahead, the gain stage,
// make-up gain, the shaping stages and the recovery from broken input.
#include "CompressorProcessor.h"
#include <algorithm>
#include "engine/BlockLevel.h"

namespace
{
    /** 10^(dB / 20), with anything at or below -100 dB as silence. */
    float decibelsToGain (float db) noexcept
    {
        return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
    }

    float rmsOf (const float* samples, int numSamples) noexcept
    {
        return BlockLevel::rms (samples, numSamples);
    }

    bool allFinite (const juce::AudioBuffer<float>& buffer) noexcept
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            if (! BlockLevel::allFinite (buffer.getReadPointer (channel), buffer.getNumSamples()))
                return false;

        return true;
    }

    bool allFinite (const std::array<float, 2>& values) noexcept
    {
        return std::isfinite (values[0]) && std::isfinite (values[1]);
    }
}

//==============================================================================
int CompressorProcessor::lookaheadSamples (float lookaheadMilliseconds, double sampleRate) noexcept
{
    const auto samples = (double) lookaheadMilliseconds * sampleRate / 1000.0;
    return samples > 0.0 ? (int) std::min (samples, (double) std::numeric_limits<int>::max()) : 0;
}

void CompressorProcessor::prepareSignalPath (double sampleRate, int samplesPerBlock)
{
    // The work buffers hold two channels of the announced block; longer blocks are processed
    // in chunks of that length, so nothing is allocated on the audio thread.
    const auto capacity = std::max (samplesPerBlock, minimumWorkLength);

    for (auto* buffer : { &detectorBuffer, &midSideBuffer, &gainCurves, &rmsLevels, &makeupReference })
        buffer->setSize (2, capacity, false, true, true);

    detector.prepare ({ sampleRate, (juce::uint32) capacity, 2 });
    makeup.prepare (sampleRate);

    // Channels 0 and 1 delay the audio, 2 and 3 the main pair as it was before PreGain, which
    // automatic make-up compares the output with: both in step, whatever the delay does.
    lookahead.prepare (4, std::max ((int) (0.5 * sampleRate), 1), std::max ((int) (lookaheadCrossfadeSeconds * sampleRate), 1));
    lookahead.setDelay (lookaheadSamples (lookaheadMs.load(), sampleRate));
    lookahead.reset();

    const auto* side = getBus (true, 1);
    sidechainChannel = side != nullptr && side->isEnabled() && side->getNumberOfChannels() >= 2
                         ? side->getChannelIndexInProcessBlockBuffer (0) : -1;
}

void CompressorProcessor::settleRamps()
{
    // A ramp only ever runs between two settings: after prepare or a reset the first block is
    // at its gains already, not fading in from silence.
    lastPreGain = decibelsToGain (getStoredValue (preGainIndex));
    makeup.setAutomatic (getNormalisedValue (autoMakeupIndex) > 0.0f);
    makeup.setManualGain (decibelsToGain (getStoredValue (postGainIndex)));
    makeup.reset();
}

//==============================================================================
void CompressorProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    const auto chunkLength = detectorBuffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0 || chunkLength == 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    // Switched off, the audio only goes through the lookahead: it stays in time with the delayed
    // dry signal the base crossfades to, and the ring holds the present audio when the compressor
    // is switched on again, instead of what it held when it was switched off.
    const auto switchedOff = enableParam.getUnnormalisedValue() == 0.0f;

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        // A view of part of the block: refers to the host's memory, allocates nothing.
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), numChannels, start,
                                        std::min (chunkLength, numSamples - start));

        if (switchedOff)
            delayOnly (chunk);
        else
            processChunk (chunk, start == 0 ? midi : emptyMidi);   // the block's MIDI counts from its start
    }
}

void CompressorProcessor::processChunk (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();

    const auto pair = chooseDetectorPair (block);

    measureInputLevels (block, pair);
    const auto mainPairFinite = keepMakeupReference (block);
    applyPreGain (block);

    auto detectorSignal = makeDetectorSignal (block, pair);

    if (getStoredValue (filterEnableIndex) != 0.0f)
        detectorFilter.processBlock (detectorSignal, midi);

    runDetector (detectorSignal);

    delay (block);
    applyGainCurves (block);

    const auto level0 = rmsOf (block.getReadPointer (0), numSamples);
    const auto level1 = numChannels > 1 ? rmsOf (block.getReadPointer (1), numSamples) : 0.0f;
    postGainReductionLevel = 0.5f * level1 + 0.5f * level0;

    applyMakeup (block);
    applyShaping (block);

    if (audition.load())
        for (int channel = 0; channel < std::min (numChannels, 2); ++channel)
            block.copyFrom (channel, 0, detectorSignal, channel, 0, numSamples);

    if (! (mainPairFinite && allFinite (inputLevel) && allFinite (block)))
        recoverFromBrokenInput (block);
}

void CompressorProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The host's bypass skips the hook, but the lookahead must go on hearing the audio, or it
    // would replay what it held before the bypass when the host switches the plug-in back on.
    // A copy goes through it (the base delays the bypassed block itself), in chunks that fit the
    // work buffer.
    const auto numChannels = std::min (buffer.getNumChannels(), 2);
    const auto chunkLength = detectorBuffer.getNumSamples();

    if (numChannels > 0 && chunkLength > 0 && getSampleRate() > 0.0)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += chunkLength)
        {
            const auto length = std::min (chunkLength, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> copy (detectorBuffer.getArrayOfWritePointers(), numChannels, 0, length);

            for (int channel = 0; channel < numChannels; ++channel)
            {
                // What the base's overload guard would silence must not reach the ring either.
                const auto* source = buffer.getReadPointer (channel, start);

                const auto overloaded = std::any_of (source, source + length, [] (float x) { return ! (std::abs (x) <= overloadLimit); });

                if (overloaded)
                    copy.clear (channel, 0, length);
                else
                    copy.copyFrom (channel, 0, source, length);
            }

            delayOnly (copy);
        }
    }

    InternalPlugin::processBlockBypassed (buffer, midi);
}

void CompressorProcessor::delayOnly (juce::AudioBuffer<float>& block)
{
    // Unprocessed audio is its own make-up reference.
    keepMakeupReference (block);
    delay (block);
}

bool CompressorProcessor::keepMakeupReference (const juce::AudioBuffer<float>& block)
{
    const auto numSamples = block.getNumSamples();

    for (int k = 0; k < 2; ++k)
        makeupReference.copyFrom (k, 0, block, std::min (k, block.getNumChannels() - 1), 0, numSamples);

    // Whether the main pair is whole: once delayed, a NaN would only show a lookahead later.
    return BlockLevel::allFinite (makeupReference.getReadPointer (0), numSamples)
        && BlockLevel::allFinite (makeupReference.getReadPointer (1), numSamples);
}

void CompressorProcessor::delay (juce::AudioBuffer<float>& block)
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

    lookahead.setDelay (lookaheadSamples (lookaheadMs.load(), getSampleRate()));
    lookahead.process (juce::dsp::AudioBlock<float> (channels.data(), (size_t) numChannels, (size_t) numSamples));
}

//==============================================================================
CompressorProcessor::DetectorPair CompressorProcessor::chooseDetectorPair (const juce::AudioBuffer<float>& block)
{
    // The sidechain's channels are wherever the host's layout puts its bus; a block without
    // them (the bus switched off) keys the detector from the main pair.
    if (getStoredValue (sidechainIndex) != 0.0f)
    {
        const auto first = sidechainChannel.load (std::memory_order_relaxed);

        if (first >= 0 && first + 1 < block.getNumChannels())
            return { first, first + 1 };
    }

    return { 0, std::min (1, block.getNumChannels() - 1) };
}

void CompressorProcessor::measureInputLevels (const juce::AudioBuffer<float>& block, DetectorPair pair)
{
    // What the detector hears, for its input meter.
    const auto numSamples = block.getNumSamples();
    inputLevel = { rmsOf (block.getReadPointer (pair.first), numSamples),
                   rmsOf (block.getReadPointer (pair.second), numSamples) };
}

void CompressorProcessor::applyPreGain (juce::AudioBuffer<float>& block)
{
    const auto target = decibelsToGain (getStoredValue (preGainIndex));

    // applyGainRamp with equal ends is a plain gain, and a gain of exactly 1 is skipped.
    if (target != 1.0f || lastPreGain != 1.0f)
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            block.applyGainRamp (channel, 0, block.getNumSamples(), lastPreGain, target);

    lastPreGain = target;
}

juce::AudioBuffer<float> CompressorProcessor::makeDetectorSignal (const juce::AudioBuffer<float>& block, DetectorPair pair)
{
    const auto numSamples = block.getNumSamples();
    juce::AudioBuffer<float> detectorSignal (detectorBuffer.getArrayOfWritePointers(), 2, 0, numSamples);

    const auto* left = block.getReadPointer (pair.first);
    const auto* right = block.getReadPointer (pair.second);
    auto* first = detectorSignal.getWritePointer (0);
    auto* second = detectorSignal.getWritePointer (1);

    const auto unlinked = 1.0f - getNormalisedValue (stereoLinkIndex);

    if (useMidSideMode.load())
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

void CompressorProcessor::applyGainCurves (juce::AudioBuffer<float>& block)
{
    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();

    if (! useMidSideMode.load() || numChannels < 2)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            juce::FloatVectorOperations::multiply (block.getWritePointer (channel), gainCurves.getReadPointer (channel % 2), numSamples);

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
            juce::FloatVectorOperations::multiply (component, gainCurves.getReadPointer (detectorChannel), numSamples);
    };

    scaleBy (mid, midCompBy.load());
    scaleBy (side, sideCompBy.load());

    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = mid[i] - side[i];
        right[i] = mid[i] + side[i];
    }
}

void CompressorProcessor::applyMakeup (juce::AudioBuffer<float>& block)
{
    makeup.setAutomatic (getNormalisedValue (autoMakeupIndex) > 0.0f);
    makeup.setManualGain (decibelsToGain (getStoredValue (postGainIndex)));
    makeup.process (block, makeupReference);
}

void CompressorProcessor::applyShaping (juce::AudioBuffer<float>& block)
{
    static constexpr std::array<std::pair<OutputShaper::Stage, int>, 3> stages {
        std::pair { OutputShaper::softClipStage, (int) softClipIndex },
        std::pair { OutputShaper::saturationStage, (int) saturationIndex },
        std::pair { OutputShaper::tanhSaturationStage, (int) tanhSaturationIndex }
    };

    for (const auto& [stage, index] : stages)
    {
        auto* parameter = getParam (index);
        shaper.setEnabled (stage, parameter != nullptr && parameter->isEnabled());
        shaper.setMix (stage, parameter != nullptr ? parameter->getNormalisedValue() : 0.0f);
    }

    juce::dsp::AudioBlock<float> audio (block);
    shaper.process (juce::dsp::ProcessContextReplacing<float> (audio));
    clipLoss = shaper.getClipLoss();
}

void CompressorProcessor::recoverFromBrokenInput (juce::AudioBuffer<float>& block)
{
    // A block with NaN or infinity in it comes out silent and leaves nothing broken behind: the
    // ring would otherwise replay it a lookahead later and the windows would hold it. The
    // detector has already started afresh on the channel that carried it.
    block.clear();
    lookahead.reset();
    detector.clearRmsWindows();
    makeup.clearLevels();

    inputLevel = { 0.0f, 0.0f };
    detInLevel = 0.0f;
    postGainReductionLevel = 0.0f;
    clipLoss = 0.0f;
}
