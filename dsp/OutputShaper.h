#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <cmath>
#include "FastMath.h"

/**
    The three shaping stages at the end of the compressor, in this fixed order:
    - soft clip: 1.5 (x - x^3 / 3) within -1..1 and +-1 beyond: a cubic that reaches full scale
      with zero slope, so the curve is smooth where it meets the ceiling;
    - saturation: tanh (x) / tanh (1), which keeps 1 at 1 and rounds off everything below;
    - tanh saturation: tanh (2 x), a harder bend that also lifts quiet material by up to 6 dB.

    Each stage that runs blends the block with its shaped self, the mix being the wet share:
    channels 0 and 1 become (1 - mix) x + mix f(x); further channels only take the (1 - mix)
    scaling, since they carry no output of their own. Each stage works on the result of the one
    before it. A stage runs only while it is enabled and its mix is above 0; one that does not
    run costs nothing.

    getClipLoss() reports how much level the stages took away in the last block: the mean of the
    RMS of channels 0 and 1 before them minus the same after them (0 when no stage ran).
*/
class OutputShaper
{
public:
    enum Stage
    {
        softClipStage = 0,
        saturationStage,
        tanhSaturationStage,
        numStages
    };

    /** The drive of the saturation stage in dB (a = 2^(drive / 6), curve tanh (a x) / tanh (a)). */
    static constexpr float saturationDriveDb = 0.0f;

    /** The drive of the tanh saturation stage (curve tanh (drive x)). */
    static constexpr float tanhSaturationDrive = 2.0f;

    OutputShaper() noexcept;

    //==============================================================================
    /** Whether the stage's control is switched on; a disabled stage does nothing whatever its mix. */
    void setEnabled (Stage stage, bool shouldBeEnabled) noexcept;

    /** The stage's wet share, 0..1 (its percentage / 100). */
    void setMix (Stage stage, float wetProportion) noexcept;

    bool isRunning (Stage stage) const noexcept
    {
        return enabled[(size_t) stage] && mix[(size_t) stage] > 0.0f;
    }

    //==============================================================================
    /** Shapes the block in place and measures the clip loss. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** The level the stages removed in the last block (linear RMS, mean of channels 0 and 1). */
    float getClipLoss() const noexcept    { return clipLoss; }

    //==============================================================================
    /** The soft clip curve: 1.5 (x - x^3 / 3) for |x| <= 1, +-1 beyond. */
    static float softClipSample (float x) noexcept
    {
        const auto c = std::clamp (x, -1.0f, 1.0f);
        return (c - c * c * c / 3.0f) * 1.5f;
    }

    /** tanh (drive x) / tanhOfDrive, with tanhOfDrive = tanh (drive) worked out once. */
    static float saturateSample (float x, float drive, float tanhOfDrive) noexcept
    {
        return tanh (drive * x) / tanhOfDrive;
    }

    static float tanhSaturateSample (float x, float drive) noexcept
    {
        return tanh (drive * x);
    }

    /** tanh (x) as (1 - e) / (1 + e) with e = exp (-2 |x|) = 2^(-2 |x| log2 (e)), which never
        overflows. Within 3e-7 of std::tanh everywhere, through FastMath's exp2 and without a
        branch, so a stage's loop vectorises: the library's tanhf goes through expm1f, once the
        most expensive call of the whole signal path. */
    static float tanh (float x) noexcept
    {
        constexpr float twoLog2OfE = 2.8853900817779268f;
        const auto e = FastMath::exp2 (-twoLog2OfE * std::abs (x));
        const auto y = std::copysign ((1.0f - e) / (1.0f + e), x);
        return x != x ? x : y;   // NaN stays NaN, for the recovery after the stages to see
    }

    /** 0.5 x RMS (channel 1) + 0.5 x RMS (channel 0); a channel the block lacks counts as 0. */
    static float meanLevelOfFirstPair (const juce::dsp::AudioBlock<const float>& block) noexcept;

private:
    // Inlined into process(), so the stages' loops are built in its AVX2 clone as well.
    template <typename Curve>
    forcedinline static void blend (const juce::dsp::AudioBlock<float>& block, float wet, Curve&& curve) noexcept;

    std::array<bool, numStages> enabled {};
    std::array<float, numStages> mix {};
    float saturationDrive = 1.0f, tanhOfSaturationDrive = 1.0f;
    float clipLoss = 0.0f;
};
