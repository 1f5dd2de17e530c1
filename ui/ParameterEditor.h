#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "MidiMonitor.h"

class MidiParam;

/**
    The MIDI learn panel of one parameter, opened from its knob's menu in the "Parameter" window:
    a two-thumb slider that narrows the parameter's range, the monitor of the last MIDI messages
    with a "learn" button that maps the one clicked, and the list of the parameter's mappings,
    where a click switches an entry between coarse and fine.

    The panel does not listen to the parameter: the map view shows a mapping captured on the audio
    thread at its next repaint. The parameter is held weakly: a panel that outlives it (its
    window closes with the processor, but nothing else ties the two) shows and changes nothing.

    Message thread only.
*/
class ParameterEditor : public juce::Component
{
public:
    explicit ParameterEditor (MidiParam* parameterToEdit);
    ~ParameterEditor() override;

    void resized() override;

    //==============================================================================
    /** The parameter's MIDI map, one entry a row: white, or green for a fine entry. */
    class MidiMapUI : public juce::Component
    {
    public:
        explicit MidiMapUI (MidiParam* parameterToShow);

        void paint (juce::Graphics&) override;

        /** A click on an entry's row switches that entry (and the others of its controller or
            note number) between coarse and fine. */
        void mouseDown (const juce::MouseEvent&) override;

        /** Rows are drawn rowPitch apart from y = firstRowY, each in a box rowHeight high. */
        static constexpr int firstRowY = 2;
        static constexpr int rowPitch = 22;
        static constexpr int rowHeight = 20;

        static constexpr juce::uint32 coarseColour = 0xFFFFFFFF;
        static constexpr juce::uint32 fineColour = 0xFF008000;

    private:
        juce::WeakReference<MidiParam> parameter;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMapUI)
    };

    //==============================================================================
    /** The range slider's thumbs as proportions lo and hi of the parameter's range, after the
        panel's limits: lo within 0..0.99, hi within 0.1..1, and hi at least 0.01 above lo. */
    struct RangeProportions
    {
        double lo = 0.0, hi = 1.0;
    };

    static RangeProportions limitRangeProportions (double lo, double hi) noexcept;

    /** The range slider's onValueChange and onDragEnd: while the user drags the slider, its
        thumbs narrow the parameter's range; a change made by code does nothing. */
    void applyRange();

    /** The learn button's onClick: maps the monitor's selected message when it is a note on,
        note off or controller message; any other selection does nothing. */
    void learnFromMonitor();

    MidiParam* getParameter() const noexcept;

    juce::Slider rangeSlider { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    juce::TextButton learnButton { "learn" };
    MidiMonitor monitor;
    MidiMapUI mapView;

private:
    juce::WeakReference<MidiParam> parameter;

    /** Between the range slider's drag start and drag end. */
    bool rangeDragged = false;

    /** The parameter's range as the panel opened: the one the slider's thumbs stand on. */
    juce::NormalisableRange<float> editedRange;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterEditor)
};
