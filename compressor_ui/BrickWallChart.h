#pragma once

#include <array>
#include <memory>
#include <optional>
#include "ChartHelpers.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/TW_IconComboBox.h"
#include "ui/PanelTimer.h"

class AutoFilterProcessor;
class FFTGraphView;
class MidiParam;

/**
    The detector equaliser's response pad: the filter's magnitude response over its analyser's
    spectrum, a unity-gain reference line and a marker at the two pad parameters. Across, the pad
    sets the cutoff ("Freq"); up, "Res". A small filter-type picker fades in at the top-right
    corner while the pointer is over the pad.

    The response is asked of the equaliser's target design (the type, cutoff and "Res" the audio
    thread publishes as atomics, the LFO's swept cutoff included), never of the filter the audio
    thread runs. The horizontal axis is the "Freq" parameter's own mapping, so the marker and the
    curve's cutoff line up.

    Only the user's choice in the picker changes the filter type: the picker follows the
    processor's type, shows no icon for the two types it has none for (band pass with constant
    skirt gain, all pass), and a change message that carries the processor's own type changes
    nothing.

    The analyser view ticks only while the equaliser is switched on. The pad's 50 ms timer
    repaints it only when the response (the design or the LFO's sweep) or the marker moved, on
    or off (a preset or the host sets them either way); the response is worked out again only
    then, not on every paint. A paint that finds them moved before the tick did, and covers only
    a part of the pad, repaints the whole pad. Message thread.
*/
class BrickWallChart : public ColorShiftingComponent,
                       public PanelTimer,
                       public juce::ChangeListener
{
public:
    explicit BrickWallChart (AutoFilterProcessor* processorToShow);
    ~BrickWallChart() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void focusLost (FocusChangeType) override;

    /** The picker's choice sets the type; the processor's change moves the picker. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Keeps the analyser view ticking only while the equaliser is on, and repaints when the
        response or the marker moved. */
    void timerCallback() override;

    /** Rebuilds the response path (in pixels) from the equaliser's target design. */
    void updateResponsePath();

    /** The fit of the path's bounds into the chart less a 4-pixel inset, y upwards; stored in
        responseTransform. */
    juce::AffineTransform getResponseTransform();

    /** The picker index of a filter type: -1 (no icon) for the types without one. */
    static int typeToIndex (int type) noexcept;

    /** The filter type of a picker index, 0 for an index outside the seven icons. */
    static int indexToType (int index) noexcept;

    /** Adds the look's seven filter icons to a type picker, in the order of the types. */
    static void addFilterIcons (TW_IconComboBox& picker);

    //==============================================================================
    /** The pad's parameters: the equaliser's "Freq" and "Res" by default. An owner that shows
        the equaliser inside another processor gives that processor's copies instead, so the
        host sees the values and gestures on its own parameters. */
    MidiParam* xParam = nullptr;
    MidiParam* yParam = nullptr;

    juce::Path responsePath;
    juce::AffineTransform responseTransform;

    /** What the analyser's createUI gave: normally an FFTGraphView. */
    std::unique_ptr<juce::Component> analyserView;

    AutoFilterProcessor* const processor;

    /** The picker stays shown and hides only while the pad is pressed. */
    bool fadeOnPress = false;

    TW_IconComboBox typeCombo { "type" };
    juce::ComponentAnimator animator;

private:
    ChartPanelPicture panelPicture;

    /** What the marks over the panel (the unity line, the marker and the frame, whose light
        follows the chart's place on its monitor) are drawn from. They are drawn into the
        panel's picture with it: the spectrum view in front repaints twenty times a second, and
        each of its repaints paints the pad under it, which is then one copy. */
    struct Marks
    {
        juce::Point<float> marker;
        int unityRow = 0;
        std::array<juce::uint32, 3> colours {};
        juce::Rectangle<int> screenBounds;
        int monitorCentreX = 0;

        bool operator== (const Marks& other) const
        {
            return marker == other.marker && unityRow == other.unityRow && colours == other.colours
                    && screenBounds == other.screenBounds && monitorCentreX == other.monitorCentreX;
        }
    };

    Marks makeMarks();
    void drawMarks (juce::Graphics&, const Marks&);
    Marks drawnMarks;
    juce::uint64 marksVersion = 0;

    /** Rebuilds the response path when the target design or the size changed since it was
        built; true when it did. */
    bool refreshResponsePath();
    std::optional<std::array<double, 8>> responseKey;
    juce::Point<float> shownMarker { -1.0f, -1.0f };

    void endGestures();
    bool isEqualiserOn() const;

    FFTGraphView* spectrumView = nullptr;
    bool gesturesOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrickWallChart)
};
