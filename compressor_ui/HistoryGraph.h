#pragma once

#include <memory>
#include <vector>
#include "ui/AP_Layout.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/PanelTimer.h"

class CompressorProcessor;
class MidiParam;

/**
    The scrolling picture at the top of the compressor panel: the detector's input level, the
    output level and the applied gain over time, with a band in the background that marks the
    threshold.

    Values arrive through channel 0 of the processor's history FIFOs (inputLevelFifos,
    outputLevelFifos, gainFifos: levels in dB, floored at -100), which the audio thread fills
    while the transport plays. Each timer tick takes what is waiting (at least 10 values), scrolls
    the off-screen picture left by that many columns and draws only the new ones into it; paint
    only blits the picture and the hover readout, so the picture moves at the rate of the values,
    however often it is repainted. A vertical drag sets the threshold (one host gesture from press
    to release); hovering shows the three values under the mouse; the zoom control in the top
    right corner sets how many values per second the engine sends.

    Message thread. The graph reads the engine only through the FIFOs and its atomic fields.
*/
class HistoryGraph : public ColorShiftingComponent,
                     public PanelTimer,
                     public AP_Layout::ComposedView
{
public:
    explicit HistoryGraph (CompressorProcessor* processorToShow);
    ~HistoryGraph() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;

    /** Takes the waiting values and draws them into the picture; repaints when it scrolled. */
    void timerCallback() override;

    /** Draws the picture, the hover readout and the zoom control at this opacity (0..1) over what
        lies under the graph. The compressor panel lays it half transparent behind its knobs.

        Inside the editor shell (an AP_Layout above it) the graph lies directly on the shell's
        background picture: it keeps its picture composed over that picture's part under it and
        under the shell's light over everything, made anew only when new columns arrive or the
        shell's pictures change, and draws it opaquely. A repaint is then a plain copy: the
        shell's background under the graph is not drawn at all, and its light only over what lies
        in front of the graph (the knobs). While the hover readout shows or the panel is veiled,
        the light is left to the shell. Elsewhere the graph is not opaque below 1 and draws its
        picture at the opacity. Either way this is much cheaper than the component's own alpha,
        which would paint it through a layer of its own every time. */
    void setOpacity (float newOpacity);
    float getOpacity() const noexcept                   { return opacity; }

    /** The ring entry drawn in column x: the newest value at x = width - 1. Always inside the
        rings. */
    int getHoverIndex (int x) const noexcept;

    //==============================================================================
    /**
        The zoom control: dragging right or up raises the history's values per second (10 per
        pixel, within 100..2000), left or down lowers it; the plus sign grows with the rate.
    */
    class ZoomButton : public juce::Component
    {
    public:
        explicit ZoomButton (CompressorProcessor* processorToZoom);

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;

        CompressorProcessor* const processor;
        float dragStartRate = 0.0f;

        static constexpr float minRate = 100.0f, maxRate = 2000.0f;
    };

    //==============================================================================
    CompressorProcessor* const processor;

    /** The graph at full opacity (opaque RGB), scrolled and drawn into column by column. */
    juce::Image historyImage;
    std::unique_ptr<juce::Graphics> imageGraphics;

    /** The last values in dB, as rings of historyLength entries; writePos is the next one to be
        written and always lies inside them. */
    juce::Array<float> inputHistory, outputHistory, gainHistory;
    int historyLength = 500;
    int writePos = 0;

    /** The newest drawn value of each trace, negated (100 stands for -100 dB). */
    float lastInput = 100.0f, lastOutput = 100.0f, lastGain = 100.0f;

    ZoomButton zoomButton;

    /** Fewer waiting values than this wait for the next tick. */
    static constexpr int minValuesPerTick = 10;

private:
    float opacity = 1.0f;

    /** The shell whose background lies under the graph, when there is one. */
    juce::Component::SafePointer<AP_Layout> shell;

    /** The composed picture is front x weights + base, per byte: base holds what lies under the
        graph (the shell's background at the graph's own size, times 1 - opacity) and, inside
        lightArea, the shell's light over it; weights the share of the graph's own picture left
        through both. They are made from the shell's pictures of this version for this area. */
    juce::Image base, weights, composite;
    juce::uint32 backdropVersion = 0;
    juce::Rectangle<int> backdropArea;
    std::vector<juce::Rectangle<int>> lightArea;
    bool compositeValid = false, drewLight = false;

    /** One composed row on its way into a window's frame; kept so that its storage is reused. */
    std::vector<juce::uint8> composedRow;

    juce::RectangleList<int> getAreaWithTheLight() const override;
    void makeBackdrop (const AP_Layout::Background&, juce::Rectangle<int> area);
    void updateOpaqueness();
    bool composeOverTheShell (float scale, bool withLight);
    void updateComposite();
    void drawComposite (juce::Graphics&);
    int takeNewValues();
    void drawNewColumns (int numNew);
    MidiParam* getThreshold() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistoryGraph)
};
