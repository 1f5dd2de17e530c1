/*
 * Replaces a block's samples with a dry/wet mix of themselves and up to three waveshaping curves,
 * run one after another on the same memory. The setters only store switches and shares, which
 * process() reads on its next call. It measures the first two channels before the first curve and
 * after the last, and keeps the difference for getClipLoss() until the next call.
 */
#include "OutputShaper.h"
#include "BlockLevel.h"
#include "VectorClones.h"

namespace
{
    // 0 dB gives a drive of 1, 6 dB gives 2 and -6 dB gives 0.5.
    float saturationDriveFromDb (float driveDb) noexcept
    {
        return std::exp2 (driveDb / 6.0f);
    }

    float rmsOf (const float* samples, size_t numSamples) noexcept
    {
        return BlockLevel::rms (samples, (int) numSamples);
    }
}

//==============================================================================
OutputShaper::OutputShaper() noexcept
    : saturationDrive (saturationDriveFromDb (saturationDriveDb)),
      tanhOfSaturationDrive (tanh (saturationDrive))
{
}

void OutputShaper::setEnabled (Stage stage, bool shouldBeEnabled) noexcept
{
    enabled[(size_t) stage] = shouldBeEnabled;
}

void OutputShaper::setMix (Stage stage, float wetProportion) noexcept
{
    // Also maps NaN to 0, a stage that does not run.
    mix[(size_t) stage] = wetProportion > 0.0f ? std::min (wetProportion, 1.0f) : 0.0f;
}

float OutputShaper::meanLevelOfFirstPair (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();

    // Both channels in one pass where there are two.
    if (block.getNumChannels() >= 2 && numSamples > 0)
    {
        const auto levels = BlockLevel::rms (block.getChannelPointer (0), block.getChannelPointer (1), (int) numSamples);
        return 0.5f * levels.second + 0.5f * levels.first;
    }

    // Reached by mono and empty blocks: a lone channel with an RMS of 0.4 gives 0.2, as the absent
    // one still takes half the weight.
    const auto level = [&] (size_t channel)
    {
        return channel < block.getNumChannels() && numSamples > 0 ? rmsOf (block.getChannelPointer (channel), numSamples) : 0.0f;
    };

    return 0.5f * level (1) + 0.5f * level (0);
}

template <typename Curve>
forcedinline void OutputShaper::blend (const juce::dsp::AudioBlock<float>& block, float wet, Curve&& curve) noexcept
{
    const auto dry = 1.0f - wet;
    const auto numSamples = block.getNumSamples();

    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
    {
        auto* samples = block.getChannelPointer (channel);

        if (channel < 2)
        {
            for (size_t i = 0; i < numSamples; ++i)
            {
                // Read before the write, since dry and wet parts both need the unshaped sample:
                // 0.5 through the soft clip at wet 0.5 becomes 0.25 + 0.5 * 0.6875 = 0.59375.
                const auto x = samples[i];
                samples[i] = x * dry + wet * curve (x);
            }
        }
        else
        {
            // At a wet share of 1 this silences the channel.
            juce::FloatVectorOperations::multiply (samples, dry, (int) numSamples);
        }
    }
}

// The stages' curves (FastMath's exp2 and a division per sample) eight lanes at a time where the
// machine has AVX2.
TW_VECTOR_CLONES
void OutputShaper::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    // Cleared ahead of the early return, so a bypassed or empty block doesn't report the previous
    // block's loss.
    clipLoss = 0.0f;

    auto& block = context.getOutputBlock();

    if (context.isBypassed || block.getNumSamples() == 0
        || ! (isRunning (softClipStage) || isRunning (saturationStage) || isRunning (tanhSaturationStage)))
        return;

    // Has to be taken here, because the stages overwrite the block.
    const auto levelBefore = meanLevelOfFirstPair (block);

    if (isRunning (softClipStage))
        blend (block, mix[softClipStage], [] (float x) { return softClipSample (x); });

    if (isRunning (saturationStage))
        blend (block, mix[saturationStage], [this] (float x) { return saturateSample (x, saturationDrive, tanhOfSaturationDrive); });

    if (isRunning (tanhSaturationStage))
        blend (block, mix[tanhSaturationStage], [] (float x) { return tanhSaturateSample (x, tanhSaturationDrive); });

    // Negative when the stages add level: a steady 0.1 on both channels, fully soft clipped,
    // becomes 0.1495, a loss of -0.0495.
    clipLoss = levelBefore - meanLevelOfFirstPair (block);
}
