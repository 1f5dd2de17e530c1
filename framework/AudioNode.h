#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include "core/DisplayReaders.h"
#include "parameters/MidiParam.h"
#include "parameters/ParameterWatch.h"

class MySharedData;

/**
    The channel strip that every processor carries: the input and output levels the meters show,
    and an output stage that applies the strip's volume, pan and mute.

    The base processor measures the input levels before it processes a block and the output
    levels at the end of it, and the top-level processor runs the output stage (updateGains, then
    applyGains) after its dry/wet stage.

    Levels: each side keeps a smoothed RMS and a smoothed peak figure per channel, 0..1. A level
    jumps up to a louder block at once and falls towards a quieter one by 5 % of the difference
    per block; below 0.00001 it snaps to 0. The audio thread writes the figures and any other
    thread may read them at any time through the LevelArray accessors (inputRms[0], ...): they
    are atomics in storage that never moves, so a meter keeps only its AudioNode* and asks again
    on every repaint instead of holding addresses into the strip.

    Output stage: volume (-80..6 dB) times a balance pan law (unity on both sides at the centre,
    the side panned away from taken down; see panGains), or 0 while muted, applied to channels 0
    and 1 through two linear 10 ms ramps, so no parameter change ever makes a step in the signal.
    After prepare or reset the gains start at their settings rather than ramping in. Solo is kept
    and saved with the strip but does not change the gains.

    Threads: the level updates and the output stage belong to the audio thread; they never
    allocate or lock and take blocks of any size and channel count. prepare may be called from
    any thread. The parameters are set from the message thread and the load/save thread and
    read here through their value objects.
*/
class AudioNode : public juce::Value::Listener
{
public:
    AudioNode();
    ~AudioNode() override;

    //==============================================================================
    /** Level figures of one side and kind (say, the input's RMS), one per channel, 0..1.

        Storage is fixed: up to maxChannels channels are measured, more are ignored. The array
        starts with two entries and grows (never shrinks) to the largest channel count a block
        has had, so size() tells a meter how many channels there are to show.
    */
    class LevelArray
    {
    public:
        static constexpr int maxChannels = 32;

        /** The level of a channel, 0 for a channel no block has had. Any thread. */
        float operator[] (int channel) const noexcept;

        /** How many channels have levels: 2 at first, then the largest count seen. Any thread. */
        int size() const noexcept                   { return numChannels.load (std::memory_order_relaxed); }

    private:
        friend class AudioNode;

        /** Makes room for numChannels channels (at most maxChannels); the new ones start at 0. */
        void growTo (int numChannels) noexcept;

        /** Moves a channel's level towards a new measurement, or takes the measurement as it
            is when the levels start afresh. */
        void update (int channel, float measured, bool afresh) noexcept;

        std::array<std::atomic<float>, maxChannels> levels {};
        std::atomic<int> numChannels { 2 };
    };

    //==============================================================================
    /** The sample rate the output stage works at (the ramps last 10 ms of it). Until the first
        call, and after a rate that is not a positive number, the output stage leaves blocks as
        they are. Any thread. */
    void prepare (double sampleRate);

    /** The next updateGains puts the gains where the settings aim them at once, without a ramp;
        prepare does the same. Any thread. */
    void reset() noexcept;

    struct PanGains
    {
        float left, right;
    };

    /** The pan law: the gains of the two sides for a pan position (0..1, 0.5 the centre). Both
        are 1 at the centre; at 0.75 the left side is at -6 dB; at the ends (clamped to
        0.01..0.99) the far side is silent. */
    static PanGains panGains (float normalisedPan) noexcept;

    /** A display of the meters or of the CPU load, registered for as long as it exists. The
        meters serve displays only: while none exists, the audio thread measures no more than the
        overload guard needs, and the first block measured after that starts the meters afresh
        from its own levels, so that a display opening never shows levels left from before. */
    class DisplayReader : public DisplayReaders::Reader
    {
    public:
        explicit DisplayReader (AudioNode& nodeToRead) noexcept : Reader (nodeToRead.displays) {}
    };

    /** True while a DisplayReader exists. Any thread. */
    bool isDisplayed() const noexcept   { return displays.any(); }

    /** Measures a block before processing into inputRms and inputPeak (while a display reads
        them). Returns, from the same pass, bit c set for each measured channel c (the first
        LevelArray::maxChannels) with a sample beyond overloadLimit or one that is not a number:
        what the overload guard needs, displayed or not. Audio thread. */
    juce::uint64 updateInputLevels (const juce::AudioBuffer<float>& block,
                                    float overloadLimit = std::numeric_limits<float>::infinity()) noexcept
    {
        // Unshown, only the peaks count, for the guard: no RMS pass, and the arrays stay as
        // they are.
        const auto displayed = isDisplayed();
        const auto overloaded = displayed ? updateLevels (block, inputRms, inputPeak, overloadLimit, inputLevelsSkipped)
                                          : findOverloads (block, overloadLimit);
        inputLevelsSkipped = ! displayed;
        return overloaded;
    }

    /** Measures a block at the end of processing into outputRms and outputPeak, while a display
        reads them. Audio thread. */
    void updateOutputLevels (const juce::AudioBuffer<float>& block) noexcept
    {
        // Nothing but the meters needs the output's levels.
        if (! isDisplayed())
        {
            outputLevelsSkipped = true;
            return;
        }

        updateLevels (block, outputRms, outputPeak, std::numeric_limits<float>::infinity(), outputLevelsSkipped);
        outputLevelsSkipped = false;
    }

    /** Aims the two gain ramps at the gains that volume, pan and mute ask for. Audio thread. */
    void updateGains() noexcept
    {
        const auto moved = gainWatch.moved();

        // Nothing moved, nothing to settle, the same rate: the ramps stay aimed where the last
        // block aimed them (aiming them there again would change nothing). Nearly every block.
        if (moved == 0 && ! rampsToSettle.load (std::memory_order_relaxed) && sampleRate.load (std::memory_order_relaxed) == rampRate)
            return;

        aimGains (moved);
    }

    /** Multiplies channels 0 and 1 of the block by the gain ramps (the ramps advance by the
        block's length); other channels are left alone. Samples that are not finite come out as
        0. Audio thread. */
    void applyGains (juce::AudioBuffer<float>& block) noexcept;

    /** The gain ramps of channels 0 and 1 over the next numSamples samples, advancing them, for
        a caller that applies them in a pass of its own (sample k gets start + k (end - start) /
        numSamples, and non-finite results become 0). Unprepared, there are no gains to apply and
        the result is false. Audio thread. */
    struct GainStep
    {
        float start = 1.0f, end = 1.0f;
    };

    bool advanceGains (int numSamples, std::array<GainStep, 2>& steps) noexcept;

    /** Both gains stand at exactly 1 and are not ramping: advancing them would change nothing,
        and they would change no sample. Audio thread, after updateGains. */
    bool restsAtUnity() const noexcept     { return gainsRestAtUnity; }

    /** The full state of volume, pan, mute and solo, in this order, as children of state
        ("Volume", "Pan", "Mute", "Solo"). */
    void writeState (juce::ValueTree state);

    /** Restores the four parameters from the children that writeState wrote; a missing child
        resets its parameter to the default. Load/save thread or message thread. */
    void readState (juce::ValueTree state);

    /** The strip's parameters in the order their state is saved and restored: volume, pan,
        mute, solo. The state writer and reader go through this list. */
    std::array<MidiParam*, 4> getParametersInStateOrder() const noexcept;

    /** Does nothing; the strip is a juce::Value::Listener so its owner can attach it. */
    void valueChanged (juce::Value&) override {}

    //==============================================================================
    LevelArray inputRms, inputPeak, outputRms, outputPeak;

    /** Output volume in dB (-80..6). */
    const std::unique_ptr<MidiParam> volumeParam;

    /** Pan in % (-100..100). */
    const std::unique_ptr<MidiParam> panParam;

    /** Mute toggle: 0 or 1. */
    const std::unique_ptr<MidiParam> muteParam;

    /** Solo toggle: 0 or 1. Saved with the strip; the gains do not read it. */
    const std::unique_ptr<MidiParam> soloParam;

private:
    /** Measures into the two arrays; returns the channels beyond overloadLimit or not finite,
        as findOverloads does. */
    static juce::uint64 updateLevels (const juce::AudioBuffer<float>& block, LevelArray& rms, LevelArray& peak,
                                      float overloadLimit, bool afresh) noexcept;

    /** Only as far as the overload guard needs, when nothing displays the levels: the peaks. */
    static juce::uint64 findOverloads (const juce::AudioBuffer<float>& block, float overloadLimit) noexcept;

    /** updateGains for a block where a parameter moved, a reset or a new rate asks for it. */
    void aimGains (ParameterWatch::Mask moved) noexcept;
    void updateRampLength() noexcept;
    void setUpParameters();
    void takeLookFromStyleSheet();

    std::shared_ptr<MySharedData> sharedData;

    /** The output gain of channel 0 and of channel 1. Audio thread only. */
    std::array<juce::SmoothedValue<float>, 2> gainRamps;

    /** restsAtUnity's answer, worked out whenever the ramps change (followRamps) rather than
        asked of them in every block. Audio thread only. */
    bool gainsRestAtUnity = false;
    void followRamps() noexcept;

    /** Length of the gain ramps in samples, as last set from sampleRate, and that rate. Audio
        thread only. */
    int rampLength = 0;
    double rampRate = 0.0;

    std::atomic<double> sampleRate { 0.0 };

    /** The gains volume, pan and mute last asked for, and the watch that says when to read them
        again. Audio thread only. */
    PanGains aimedGains { 0.0f, 0.0f };
    ParameterWatch gainWatch { { muteParam.get(), volumeParam.get(), panParam.get() } };

    /** Set by prepare and reset, taken by the next updateGains. */
    std::atomic<bool> rampsToSettle { true };

    DisplayReaders displays;

    /** A block went unmeasured on that side since the meters last moved. Audio thread only. */
    bool inputLevelsSkipped = false, outputLevelsSkipped = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioNode)
};
