// The compressor's block hook: the engine's settings from the parameters, the engine, the
// display values; and the detector equaliser in the engine's detector hook.
#include "CompressorProcessor.h"
#include "framework/MySharedData.h"
#include <bit>

// The dry signal's delay follows a new latency as the lookahead does, or a dry share in the
// mix would move apart from the processed signal while they crossfade.
static_assert (CompressorEngine::lookaheadCrossfadeSeconds == InternalPlugin::latencyCrossfadeSeconds);

namespace
{
    /** 10^(dB / 20), with anything at or below -100 dB as silence. */
    float decibelsToGain (float db) noexcept
    {
        return juce::Decibels::decibelsToGain (db, -100.0f);
    }

    /** decibelsToGain, through what was kept for the last level: compared as bits, so the gain
        is always the power of exactly this level (-0 and 0 apart). */
    template <typename Kept>
    float keptGain (Kept& kept, float db) noexcept
    {
        if (std::bit_cast<juce::uint32> (db) != std::bit_cast<juce::uint32> (kept.db))
            kept = { db, decibelsToGain (db) };

        return kept.gain;
    }
}

//==============================================================================
int CompressorProcessor::lookaheadSamples (float lookaheadMilliseconds, double sampleRate) noexcept
{
    const auto samples = (double) lookaheadMilliseconds * sampleRate / 1000.0;
    return samples > 0.0 ? (int) std::min (samples, (double) std::numeric_limits<int>::max()) : 0;
}

void CompressorProcessor::readParameterSettings (ParameterSettings& p, ParameterWatch::Mask moved) noexcept
{
    // Only the parameters that moved: a host automating the threshold sends a change with every
    // block, and the others stay as the last block read them.
    const auto read = [moved] (int index) { return (moved & ParameterWatch::bit (settingsBit (index))) != 0; };
    const auto stored = [this] (int index) { return handles[index]->getUnnormalisedValue(); };
    const auto normalised = [this] (int index) { return handles[index]->getNormalisedValue(); };

    if (read (preGainIndex))        p.preGain = keptGain (preGainKept, stored (preGainIndex));
    if (read (postGainIndex))       p.postGain = keptGain (postGainKept, stored (postGainIndex));
    if (read (stereoLinkIndex))     p.stereoLink = normalised (stereoLinkIndex);
    if (read (sidechainIndex))      p.sidechain = stored (sidechainIndex) != 0.0f;

    for (auto [stage, index] : { std::pair { OutputShaper::softClipStage, (int) softClipIndex },
                                 std::pair { OutputShaper::saturationStage, (int) saturationIndex },
                                 std::pair { OutputShaper::tanhSaturationStage, (int) tanhSaturationIndex } })
        if (read (index))
            p.shaping[(size_t) stage] = handles[index]->isEnabled() ? normalised (index) : 0.0f;

    if (read (usePeakIndex))        p.usePeak = stored (usePeakIndex) != 0.0f;
    if (read (autoReleaseIndex))    p.automaticRelease = stored (autoReleaseIndex) != 0.0f;
    if (read (autoMakeupIndex))     p.automaticMakeup = normalised (autoMakeupIndex) > 0.0f;
    if (read (filterEnableIndex))   p.filterOn = stored (filterEnableIndex) != 0.0f;
    if (moved & ParameterWatch::bit (enableBit)) p.enabled = enableParam.getUnnormalisedValue() != 0.0f;
}

void CompressorProcessor::fillEngineSettings (CompressorEngine::Settings& s, const ParameterSettings& p) noexcept
{
    s.preGain = p.preGain;
    s.thresholdDb = thresholdDb.load();
    s.ratio = ratio.load();
    s.knee = knee.load();
    s.attackMs = attackMs.load();
    s.releaseMs = releaseMs.load();
    s.windowLength = windowLength.load();
    s.lookaheadSamples = lookaheadSamples (lookaheadMs.load(), getPreparedSampleRate());
    s.postGain = p.postGain;
    s.stereoLink = p.stereoLink;
    s.mode = compressorMode.load();
    s.midCompBy = midCompBy.load();
    s.sideCompBy = sideCompBy.load();
    s.sidechainChannel = p.sidechain ? sidechainChannel.load (std::memory_order_relaxed) : CompressorEngine::mainPair;
    s.shaping = p.shaping;
    s.usePeak = p.usePeak;
    s.automaticRelease = p.automaticRelease;
    s.feedback = feedbackMode.load() == feedbackLoop;
    s.automaticMakeup = p.automaticMakeup;
    s.midSide = useMidSideMode.load();
    s.audition = audition.load();
}

//==============================================================================
void CompressorProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    if (const auto moved = parameterWatch.moved(); moved != 0)
        readParameterSettings (blockParameters, moved);

    // In place: the settings are a hundred bytes, and a short block has no copy to spare.
    fillEngineSettings (engine.getSettingsToFill(), blockParameters);

    historyPlaying = sharedData->playHead.isPlaying();
    historyStep = keptHistoryInterval.get (getSampleRate(), displayRate.load (std::memory_order_relaxed));
    filterOn = blockParameters.filterOn;
    blockMidi = &midi;

    // Switched off, the audio only goes through the lookahead (see CompressorEngine::process).
    const auto switchedOff = ! blockParameters.enabled;
    engine.process (buffer, switchedOff);

    blockMidi = nullptr;

    if (switchedOff)
    {
        for (auto& gain : appliedGain)
            gain.store (1.0f, std::memory_order_relaxed);

        return;
    }

    if (std::array<float, 2> peaks; buffer.getNumChannels() >= 2 && engine.getOutputPeaks (peaks))
        knowOutputPeaks (peaks[0], peaks[1]);

    // Figures the displays read each on its own: no ordering between them to pay for.
    constexpr auto relaxed = std::memory_order_relaxed;
    detInLevel.store (0.5f * engine.getInputLevel (1) + 0.5f * engine.getInputLevel (0), relaxed);
    postGainReductionLevel.store (engine.getPostGainReductionLevel(), relaxed);
    clipLoss.store (engine.getClipLoss(), relaxed);

    for (int channel = 0; channel < 2; ++channel)
        envDisplay[(size_t) channel].store (engine.getEnvelope (channel), relaxed);
}

void CompressorProcessor::processDetectorSignal (const juce::dsp::AudioBlock<float>& detectorSignal)
{
    if (! filterOn)
    {
        filterWasOn = false;
        return;
    }

    // Switched on, the filter starts from silence rather than from what it held when it was
    // switched off, maybe long ago.
    if (! filterWasOn)
        detectorFilter.reset();

    filterWasOn = true;

    const std::array<float*, 2> channels { detectorSignal.getChannelPointer (0), detectorSignal.getChannelPointer (1) };

    // The block's MIDI counts from its start: the chunks of a long block after the first get none.
    detectorFilter.processDetectorSignal (channels.data(), 2, (int) detectorSignal.getNumSamples(),
                                          blockMidi != nullptr ? *blockMidi : emptyMidi);
    blockMidi = nullptr;
}

void CompressorProcessor::passBypassedBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The host's bypass skips the hook, but the lookahead must go on hearing the audio, or it
    // would replay what it held before the bypass when the host switches the plug-in back on.
    // What the base's overload guard would silence must not reach the ring either.
    if (getSampleRate() > 0.0)
        engine.hearBypassedBlock (juce::dsp::AudioBlock<const float> (buffer), overloadLimit);

    InternalPlugin::passBypassedBlock (buffer, midi);
}
