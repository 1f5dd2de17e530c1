#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "AutomationList.h"
#include "WaveGeneratorGraph.h"
#include "parameters/MidiParam.h"
#include "ui/TW_Slider.h"

class InternalPlugin;

/**
    The automation window's panel, 620 x 320: the list of a processor's automated parameters on
    the right; on the left the selected automator's waveform pad (its wave picker, and an XY pad
    over rate and depth), and knobs for the automated parameter's value, the depth, rate, skew
    and phase.

    The knobs other than the value knob work on the panel's own parameters, which refresh links
    to the selected automator's value objects, so they edit the automator directly; with nothing
    selected those four have no value object and the knobs show nothing. The value knob is bound
    to the automated parameter itself.

    The panel keeps weak references to the processor and the automator only. It lives in a
    settings window, which closes with the processor. Message thread only.
*/
class AutomationControl : public ColorShiftingComponent,
                          public juce::ChangeListener,
                          public juce::TooltipClient
{
public:
    AutomationControl();
    ~AutomationControl() override;

    /** Lists processorToEdit's parameters (null: none), keeps a weak reference, refreshes. */
    void setProcessor (InternalPlugin* processorToEdit);

    /** Shows the list's selected automator: the value knob on its parameter, the other knobs
        and the pad on its settings. Without one, the knobs other than the value knob and the pad
        are unlinked. */
    void refresh();

    /** A wave choice goes to the selected automator's oscillator; a new selection in the list
        refreshes the panel. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void paint (juce::Graphics&) override;

    /** Keeps the height within 0.66 of the width; lays nothing out below 68 x 38. */
    void resized() override;

    juce::String getTooltip() override;

    //==============================================================================
    WaveGeneratorGraph graph { nullptr };

    /** The processor whose automators the panel edits; reads as null once it is gone. */
    juce::WeakReference<InternalPlugin> processor;

    /** The panel's own parameters: Base stands in for the value knob's parameter while nothing
        is selected; the others are linked to the selected automator's settings. */
    MidiParam base  { "Base",  juce::NormalisableRange<float> (0.0f, 1.0f) },
              freq  { "Freq",  juce::NormalisableRange<float> (0.0f, 1.0f) },
              skew  { "Skew",  juce::NormalisableRange<float> (0.0f, 1.0f) },
              phase { "Phase", juce::NormalisableRange<float> (0.0f, 1.0f) },
              range { "Range", juce::NormalisableRange<float> (0.0f, 1.0f) };

    /** The parameter the value knob shows: the automator's target, or base. */
    MidiParam* target = &base;

    TW_Slider valueSlider { &base }, rangeSlider { &range }, freqSlider { &freq },
              skewSlider { &skew }, phaseSlider { &phase };

    AutomationList list;

    /** While true the panel draws its own background; a window that has one switches it off. */
    bool drawsBackground = true;

private:
    /** Sets a knob's caption (its component name, shown by its name label). */
    static void setCaption (TW_Slider& slider, const juce::String& caption);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutomationControl)
};
