#pragma once

#include <array>
#include <juce_audio_basics/juce_audio_basics.h>

/**
    The compressor's make-up gain on the main pair: PostGain set by hand, or an automatic gain
    that gives the output back the level of a reference.

    Manual: the gain set with setManualGain, reached along a linear ramp of rampSeconds whenever
    it changes.

    Automatic: the reference is the main pair as it was before PreGain, delayed with the audio, so
    that it describes the same moment as the output. Per channel, the mean squares of the
    reference and of the output (before make-up) are each averaged over averageSeconds (one pole,
    per sample), and the gain is the square root of their ratio, within minAutomaticGain and
    maxAutomaticGain (+24 dB).
    Averaging the energies rather than smoothing a gain makes a loud passage outweigh the quiet
    one before it. The gain falls with that ratio at once and rises by at most riseDbPerSecond,
    along one ramp towards a target that moves. While the output is silent the gain holds.

    Onsets: what a quiet passage needed (24 dB more after a downward expander, 20 dB less after
    an upward compressor) says nothing about the loud passage that follows, and the compressor's
    own gain is still on its way to the new level in the onset's first milliseconds. Both would
    stay in half-second averages for a long time: the onset would come out several dB above or
    below the level it settles at. So when the reference's recent level (onsetSeconds) rises
    onsetRatioDb above its average, the averages start again from the onset: each sample weighs
    in with 1 / (1 + n / onsetGrowth) after n samples, which keeps the last onsetGrowth-th of the
    passage in view (the compressor's first milliseconds are soon forgotten) and reaches the
    half-second average as the passage lasts. Until then the gain follows its target without the
    rise limit, upwards as quickly as downwards.

    Switching between manual and automatic crossfades from one gain to the other over
    rampSeconds. The averages are kept up to date in manual mode too (per block), so the
    automatic gain is right from the moment it is switched on.

    prepare() and reset() settle every ramp where it leads: the first block after them is at
    its gain, not fading towards it. Audio thread, apart from prepare.
*/
class MakeupGain
{
public:
    MakeupGain() = default;

    //==============================================================================
    /** Sets the ramp and averaging lengths for the sample rate, and resets. */
    void prepare (double sampleRate);

    /** Forgets the averages and settles the ramps: the manual gain and the switch at their
        targets, the automatic gain at 1. */
    void reset() noexcept;

    /** Forgets the averages only (after a block that held NaN or infinity). */
    void clearLevels() noexcept;

    //==============================================================================
    /** The PostGain as a linear gain; a change ramps over rampSeconds. */
    void setManualGain (float newGain) noexcept
    {
        // The engine sets both every block, nearly always to what they are: only a change
        // goes further (a gain that is no number never becomes a target).
        if (newGain != manualGain.getTargetValue())
            changeManualGain (newGain);
    }

    void setAutomatic (bool shouldBeAutomatic) noexcept
    {
        if ((shouldBeAutomatic ? 1.0f : 0.0f) != automaticShare.getTargetValue())
            changeAutomatic (shouldBeAutomatic);
    }

    //==============================================================================
    /** RMS levels of this block's channels 0 and 1 that the caller has measured already with
        BlockLevel::rms (the reference's, and the audio's before make-up): manual mode's
        averages take them instead of measuring the same samples again. */
    struct KnownLevels
    {
        std::array<float, 2> reference {}, output {};
        bool referenceKnown = false, outputKnown = false;
    };

    /** Applies the gain to channels 0 and 1 of audio (fewer when it has fewer), in place;
        reference holds at least two channels of the same length. True when the gain was
        exactly 1 all through, leaving the audio as it was. */
    bool process (juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& reference,
                  const KnownLevels* known = nullptr) noexcept;

    /** Whether the next process() reads the reference's samples: the automatic gain is on or
        being switched (manual mode's averages read them only when their levels are not known). */
    bool readsReference() const noexcept
    {
        return automaticShare.getCurrentValue() != 0.0f || automaticShare.getTargetValue() != 0.0f;
    }

    /** The automatic gain of a channel as it stands (1 until an output has been heard). */
    float getAutomaticGain (int channel) const noexcept    { return channels[(size_t) channel].automaticGain; }

    //==============================================================================
    static constexpr double rampSeconds = 0.5;
    static constexpr double averageSeconds = 0.5;
    static constexpr float riseDbPerSecond = 24.0f;

    /** See the class description. */
    static constexpr double onsetSeconds = 0.005;
    static constexpr float onsetRatioDb = 12.0f, onsetGrowth = 8.0f;

    /** +24 dB, as much as PostGain can add, and -100 dB, where the signal path counts as silent
        anyway (a gain that reached 0 could not rise again). Automatic make-up also takes level
        away: in the upward modes it restores the input level from above. */
    static constexpr float maxAutomaticGain = 15.848932f, minAutomaticGain = 1.0e-5f;

private:
    struct Channel
    {
        float referenceEnergy = 0.0f, outputEnergy = 0.0f;
        float automaticGain = 1.0f;

        /** The reference's recent mean square, and the averages' coefficient as it stands: 1
            at an onset, falling to averageCoefficient as the passage lasts. */
        float recentReference = 0.0f, coefficient = 0.0f;
    };

    void changeManualGain (float newGain) noexcept;
    void changeAutomatic (bool shouldBeAutomatic) noexcept;

    /** Each sample's automatic target (the square root of the averages' ratio, within the
        limits), or -1 where the gain holds (silence on either side, or no numbers). */
    static void automaticTargets (const float* referenceEnergies, const float* outputEnergies, float* targets,
                                  int numSamples) noexcept;

    /** The samples applyAutomatic works out in one go (its scratch lives on the stack). */
    static constexpr int targetSpan = 64;
    /** Manual mode's averages and automatic gain from the block's RMS levels of the first
        numChannels channels (1 or 2). */
    template <size_t numChannels>
    void followLevels (const std::array<float, 2>& referenceRms, const std::array<float, 2>& outputRms, int numSamples) noexcept;
    /** The manual gain's and the switch's ramps over one block. */
    struct Ramps
    {
        float manualStart, manualEnd, switchStart, switchEnd;
    };

    /** applyAutomatic for the channel count, built for AVX2 as well (VectorClones.h): with its
        three-operand forms and its blends, a stereo frame takes a fifth fewer instructions. */
    void applyAutomaticTo (float* const* samples, const float* const* reference, int numChannels, int numSamples,
                           Ramps ramps) noexcept;

    /** The automatic gain on the first numChannels channels (1 or 2) side by side: the
        averages are two recursions per channel, so two channels' run in parallel. */
    template <size_t numChannels>
    void applyAutomatic (float* const* samples, const float* const* reference, int numSamples, Ramps ramps) noexcept;

    std::array<Channel, 2> channels;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> manualGain { 1.0f }, automaticShare { 0.0f };

    /** Per sample: the averages' coefficient, the recent level's, the largest rise of the
        automatic gain, and the share of the recent level over the average that is an onset. */
    float averageCoefficient = 0.0f, recentCoefficient = 1.0f, risePerSample = 1.0f, onsetRatio = 1.0f;

    /** What the averages keep of themselves over a block of keptLength samples (manual mode). */
    float keptPerBlock = 1.0f;
    int keptLength = -1;
    double sampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MakeupGain)
};
