#pragma once

#include <memory>
#include <optional>
#include "framework/AudioNode.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/TW_Slider.h"
#include "ui/PanelTimer.h"

class MySharedData;

/**
    A two-channel vertical level meter on one side (input or output) of a channel strip, with a
    parameter slider laid over it.

    Each channel is a bar half the meter wide, coloured by height from dark green at the bottom
    through green, yellow and orange to red at the top, with a 2-pixel hold mark that jumps up
    with the level and falls back a tenth of the way per tick.

    The 40 ms timer reads the strip's levels (atomics the audio thread writes) and moves the hold
    marks; paint only draws what the last tick read, so the marks fall at the same speed however
    often the meter is repainted. A tick repaints only when a bar or a mark moves by a quarter of
    a pixel (or empties), and then only the rows between the old and the new place: a steady
    level, or silence once the marks have landed, repaints nothing. A disabled meter (or one in a
    disabled parent) shows empty bars and leaves its hold marks where they are. Message thread.
*/
class AudioLevelIndicator : public ColorShiftingComponent,
                            private PanelTimer
{
public:
    /** Shows node's output levels when isOutput, else its input levels, over -80..6 dB (the
        range of the strip's "Volume", which the slider edits). node is not owned. */
    AudioLevelIndicator (AudioNode* node, juce::String name, bool isOutput);
    ~AudioLevelIndicator() override;

    /** A new slider on p (the old one goes), named after the meter, drawn as a vertical bar, with
        p's default at the position of 0 in its range. With followRange the bars take p's full
        range as their dB range. */
    void setParameter (MidiParam* p, bool followRange);

    /** Shows another node's input or output with a slider on that node's "Volume"; the hold
        marks start again from the bottom. */
    void setMeterSource (AudioNode* node, bool isOutput);

    /** Allows the slider again and lays the meter out. */
    void showSlider();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Reads the levels and moves the hold marks; repaints when anything it draws changed. */
    void timerCallback() override;

    TW_Slider* getSlider() const noexcept       { return slider.get(); }

    /** The bar positions (0..1 of the height) the last tick read, and the hold marks'. */
    float getLevelPosition (int channel) const noexcept     { return barLevel[(size_t) (channel & 1)]; }
    float getHoldPosition (int channel) const noexcept      { return shownLevel[(size_t) (channel & 1)]; }

    /** The colours of the bars, by height, made for the meter's height; the hold marks take theirs
        from it too. */
    const juce::ColourGradient& getLevelGradient() const noexcept  { return levelGradient; }

    float minDb = -80.0f, maxDb = 0.0f;

    /** The hold mark's fall per tick: it keeps this share of its height and takes the rest
        from the level. */
    static constexpr float holdDecay = 0.9f;

    /** Meters smaller than this hide the slider. */
    static constexpr int minSliderWidth = 11, minSliderHeight = 31;

    /** The hold mark's height in pixels. */
    static constexpr float holdHeight = 2.0f;

private:
    void bindTo (AudioNode* node, bool isOutput);
    float positionOf (float level) const noexcept;
    juce::ColourGradient makeLevelGradient() const;
    float getBarX (int channel) const noexcept;
    float getBarThickness() const noexcept;

    /** Draws the channel's bar from top down from barPicture, where g renders a window's frame
        at 1x; false (and nothing drawn) elsewhere. */
    bool copyBar (juce::Graphics& g, int channel, float top) const;

    AudioNode* node = nullptr;
    const AudioNode::LevelArray* levels = nullptr;
    std::optional<AudioNode::DisplayReader> reader;   // the node measures while this meter shows it
    std::shared_ptr<MySharedData> sharedData;

    juce::ColourGradient levelGradient;
    juce::Image barPicture;
    std::unique_ptr<TW_Slider> slider;
    bool showSliderFlag = true;

    /** What the ticks follow, and what paint draws: the state of the last tick that moved
        something by a visible step. */
    std::array<float, 2> level { 0.0f, 0.0f }, hold { 0.0f, 0.0f };
    std::array<float, 2> barLevel { 0.0f, 0.0f }, shownLevel { 0.0f, 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioLevelIndicator)
};

/** A single level as a column of round segments (from 4 to 12, by the column's proportions),
    lit from the bottom in yellow. A style of its own that no meter uses yet. */
void drawSegmentedLevel (juce::Graphics& g, int width, int height, float level);
