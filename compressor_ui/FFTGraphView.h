#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <juce_gui_basics/juce_gui_basics.h>
#include "framework/AudioNode.h"
#include "ui/PanelTimer.h"

class FFTProcessor;

/**
    The analyser's spectrum as a filled and outlined mel-band curve that leaves a fading trail
    drifting up and to the right, and turns grey once no audio has reached the analyser for
    100 ms.

    The trail lives in an off-screen picture. Each 50 ms tick, while the view is on a visible
    window, reads
    the analyser's newest bands, fades the picture, draws the new curve into it at the current
    intensity (rising by 10 per tick while audio arrives, falling by 5 once it stops), greys it
    while no audio arrives and moves it; paint only draws the picture. The trail therefore fades
    and drifts at the rate of the ticks, however often the view or its owner repaints. Once the
    trail has faded away and no audio arrives, the ticks do nothing and repaint nothing.

    The view takes no mouse clicks (they go to whatever lies under it: the response pad).
    Message thread. It reads the analyser through its lock-free queue and atomics.
*/
class FFTGraphView : public juce::Component,
                     public PanelTimer
{
public:
    explicit FFTGraphView (FFTProcessor* processorToShow);
    ~FFTGraphView() override;

    /** Ticks while the view is on a visible window. */
    void timerCallback() override;

    /** One step of the trail: the intensity, the new curve, the fade, the grey and the drift. */
    void tick();

    void paint (juce::Graphics&) override;
    void resized() override;
    void lookAndFeelChanged() override;

    /** Rebuilds the curve from the analyser's newest bands (in picture coordinates). */
    void updateSpectrumPath();

    /** The number of mel bands shown at the view's width: 128 up to 300 pixels, 256 up to 640,
        else 512. */
    int getNumBands() const noexcept;

    /** How far a tick moves the picture: right, and up (negative). */
    juce::Point<int> getDrift() const noexcept;

    //==============================================================================
    /** The trail: 500 x 300 at first, then the view's size less a 2-pixel margin, where paint
        draws it. */
    juce::Image image;
    std::unique_ptr<juce::Graphics> imageContext;
    juce::Path spectrumPath;

    /** The curve of spectrumPath as points, and its outline as the tick strokes it. */
    std::vector<juce::Point<float>> spectrumPoints;
    juce::Path spectrumOutline;
    FFTProcessor* const processor;

    // The analyser hears the audio while this shows it.
    std::optional<AudioNode::DisplayReader> reader;

    /** Audio reached the analyser in the last 100 ms. */
    bool active = false;

    /** The intensity of new curves, 0..ceiling. */
    float level = 0.0f;
    static constexpr float ceiling = 100.0f;

    juce::ColourGradient spectrumFill;

    /** What a tick leaves of the picture's opacity. */
    static constexpr float fade = 0.85f;

    /** After this many ticks without a new curve the picture is empty (0.85^40 of full opacity
        is below one level): ticks then do nothing and repaint nothing until audio returns. */
    static constexpr int settleTicks = 40;

    /** The millisecond counter the view compares the analyser's last block time with; tests
        give their own. */
    std::function<juce::uint32()> clock { [] { return juce::Time::getMillisecondCounter(); } };

private:
    /** A new view has nothing to fade. */
    int ticksSinceDrawn = settleTicks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTGraphView)
};

//==============================================================================
/**
    A scrolling spectrogram of the analyser's plain magnitude spectrum: one row per tick at the
    bottom, older rows moving up, -20..60 dB as brightness, the hue turning from left to right.
    Part of the product's views but shown by none of its panels.

    Message thread, like FFTGraphView, whose intensity it keeps alike.
*/
class FFTHistogram : public juce::Component,
                     public PanelTimer
{
public:
    explicit FFTHistogram (FFTProcessor* processorToShow);
    ~FFTHistogram() override;

    /** Ticks while the view is on a visible window. */
    void timerCallback() override;

    /** Moves the picture up one row and draws the newest spectrum into its bottom row. */
    void tick();

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Image image;
    FFTProcessor* const processor;
    std::optional<AudioNode::DisplayReader> reader;   // the analyser hears the audio while this shows it
    bool active = false;
    float level = 0.0f;
    std::function<juce::uint32()> clock { [] { return juce::Time::getMillisecondCounter(); } };

private:
    void drawRow();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTHistogram)
};
