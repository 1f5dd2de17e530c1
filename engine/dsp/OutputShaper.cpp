/*
 * Runs a block in place through up to three waveshaping stages, soft clip, saturation and tanh
 * saturation, each blended with its own input by its mix. process picks the version of the sample
 * loop built for the stages that run, and measures the mean level of the first two channels before
 * and after it. The difference stays in clipLoss until the next block.
 */
#include "OutputShaper.h"
#include "BlockLevel.h"
#include "VectorClones.h"

namespace
{
    float saturationDriveFromDb (float driveDb) noexcept
    {
        // The drive doubles with every 6 dB: 0 dB gives 1, 12 dB gives 4.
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
    const auto level = [&] (size_t channel)
    {
        // A missing channel counts as silence, so a mono block reports half its own level.
        return channel < block.getNumChannels() && numSamples > 0 ? rmsOf (block.getChannelPointer (channel), numSamples) : 0.0f;
    };

    return 0.5f * level (1) + 0.5f * level (0);
}

// The flags are compile-time constants, so a stage that is off leaves no test in the sample loop,
// and each combination becomes a loop of its own.
template <bool softClip, bool saturation, bool tanhSaturation>
forcedinline void OutputShaper::shapeBlock (const juce::dsp::AudioBlock<float>& block) const noexcept
{
    // All the running stages in one pass, each sample through them in order: the same
    // arithmetic as a pass per stage, with one load and store per sample instead of three.
    const auto wet0 = mix[softClipStage], wet1 = mix[saturationStage], wet2 = mix[tanhSaturationStage];
    // Dry and wet add up to 1: a mix of 0.25 keeps 0.75 of the stage's input and adds 0.25 of its
    // curve.
    const auto dry0 = 1.0f - wet0, dry1 = 1.0f - wet1, dry2 = 1.0f - wet2;
    // Local copies, because a write to a float sample could, as far as the compiler knows, change
    // a float member and force a reload each time.
    const auto drive = saturationDrive, tanhOfDrive = tanhOfSaturationDrive;
    const auto numSamples = block.getNumSamples();

    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
    {
        auto* samples = block.getChannelPointer (channel);

        if (channel < 2)
        {
            for (size_t i = 0; i < numSamples; ++i)
            {
                auto x = samples[i];

                if constexpr (softClip)
                    x = x * dry0 + wet0 * softClipSample (x);

                if constexpr (saturation)
                    x = x * dry1 + wet1 * saturateSample (x, drive, tanhOfDrive);

                if constexpr (tanhSaturation)
                    x = x * dry2 + wet2 * tanhSaturateSample (x, tanhSaturationDrive);

                samples[i] = x;
            }
        }
        else
        {
            // Channels past the pair only take each stage's dry share.
            for (auto [runs, dry] : { std::pair { softClip, dry0 }, std::pair { saturation, dry1 }, std::pair { tanhSaturation, dry2 } })
                if (runs)
                    juce::FloatVectorOperations::multiply (samples, dry, (int) numSamples);
        }
    }
}

// The stages' curves (FastMath's exp2 and a division per sample) eight lanes at a time where the
// machine has AVX2.
TW_VECTOR_CLONES
void OutputShaper::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    // Cleared ahead of the early return, so a bypassed or empty block reports no loss instead of
    // the previous block's.
    clipLoss = 0.0f;

    auto& block = context.getOutputBlock();

    if (context.isBypassed || block.getNumSamples() == 0
        || ! (isRunning (softClipStage) || isRunning (saturationStage) || isRunning (tanhSaturationStage)))
        return;

    // Has to be taken now, since shaping overwrites the samples.
    const auto levelBefore = meanLevelOfFirstPair (block);

    // One bit per stage: soft clip with tanh saturation is 1 + 4 = 5, the case that leaves out the
    // middle stage.
    const auto stages = (isRunning (softClipStage) ? 1 : 0) | (isRunning (saturationStage) ? 2 : 0)
                      | (isRunning (tanhSaturationStage) ? 4 : 0);

    // No running stage (0) has already returned above, so the default stands for 7, all three.
    switch (stages)
    {
        case 1:  shapeBlock<true, false, false> (block); break;
        case 2:  shapeBlock<false, true, false> (block); break;
        case 3:  shapeBlock<true, true, false> (block); break;
        case 4:  shapeBlock<false, false, true> (block); break;
        case 5:  shapeBlock<true, false, true> (block); break;
        case 6:  shapeBlock<false, true, true> (block); break;
        default: shapeBlock<true, true, true> (block); break;
    }

    // A difference of linear levels, not decibels: 0.5 before and 0.4 after give 0.1. It turns
    // negative when the stages raise the level.
    clipLoss = levelBefore - meanLevelOfFirstPair (block);
}
