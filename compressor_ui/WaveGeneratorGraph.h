#pragma once

#include <memory>
#include <optional>
#include "WaveformComboBox.h"
#include "core/DisplayReaders.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/PanelTimer.h"

class BlepOscillator;
class MidiParam;
class MySharedData;

/**
    The waveform pad of an oscillator: its output scrolling from right to left, an optional XY
    pad over two parameters (the LFO's rate across, its depth up), and the wave-shape picker
    that fades in at the top-right corner while the pointer is over the pad.

    The oscillator (any, or none: the automation window builds one without) hands its display
    values over through its lock-free FIFO, one value per 20 samples. While the pad is showing,
    each 50 ms tick takes the values waiting (more than 10), scrolls the off-screen picture left
    by their share of its width and draws only the new strip; paint only stretches the picture
    over the pad and adds the marker and the frames, so the trace moves at the rate of the
    values however often the pad is repainted. The y parameter scales the trace as it scales
    the LFO's output.

    Message thread. The wave choice reaches the oscillator through its atomic wave request.
*/
class WaveGeneratorGraph : public ColorShiftingComponent,
                           public PanelTimer,
                           public juce::ChangeListener
{
public:
    /** oscillatorToShow may be null. */
    explicit WaveGeneratorGraph (BlepOscillator* oscillatorToShow);
    ~WaveGeneratorGraph() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** A choice of the picker sets the oscillator's wave type. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** While the pad is showing: advanceTrace, and a repaint when anything shown changed. */
    void timerCallback() override;

    /** The tick's work: with more than 10 values waiting, takes them into the ring, scrolls the
        picture and draws their strip. Returns the number of values drawn (0 for none). */
    int advanceTrace();

    /** Shows another oscillator (or none): the picker follows its wave type and both pad
        parameters are cleared. */
    void setOscillator (BlepOscillator* newOscillator);

    /** Sets the picker to the oscillator's wave type (nothing without an oscillator). */
    void updateWaveCombo();

    //==============================================================================
    BlepOscillator* oscillator = nullptr;
    std::optional<DisplayReaders::Reader> reader;   // the oscillator feeds its display queue while this shows it

    /** The trace, at the pad's size (RGB). */
    juce::Image image;

    /** The y of the trace's newest point in the picture. */
    float lastY = 0.0f;

    /** The pad's parameters (not owned; none by default): x across, y up. Without an x
        parameter a press sets nothing and no marker is drawn. */
    MidiParam* xParam = nullptr;
    MidiParam* yParam = nullptr;

    WaveformComboBox waveCombo { "wave" };

    /** The picker hides while the pad is pressed and comes back on release. */
    bool fadeOnPress = true;

    juce::ComponentAnimator animator;

    /** The ring of the newest display values and where the next one goes. */
    static constexpr int ringLength = 512;
    juce::Array<float> ring;
    int writeIndex = 0;

    /** Fewer waiting values than this, and one more, wait for the next tick. */
    static constexpr int minValuesPerTick = 10;

private:
    void endGestures();

    std::shared_ptr<MySharedData> sharedData;
    bool gesturesOpen = false;
    juce::Point<float> shownMarker { -1.0f, -1.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorGraph)
};
