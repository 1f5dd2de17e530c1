#pragma once

#include "BrickWallChart.h"
#include "WaveGeneratorGraph.h"
#include "ui/TW_Slider.h"

class AutoFilterProcessor;

/**
    The detector equaliser's own editor: the response pad with "Res" and "Freq" as sliders along
    its axes and its type picker shown, the LFO's waveform pad beside it with its depth and rate
    along its axes and its warp and phase below, and the mix under both.

    The type follows the processor; only a choice of the user's changes it. Message thread.
*/
class AutoFilterUI : public ColorShiftingComponent,
                     public juce::ChangeListener
{
public:
    explicit AutoFilterUI (AutoFilterProcessor* processorToShow);
    ~AutoFilterUI() override;

    void resized() override;
    void paint (juce::Graphics&) override {}

    /** The processor's change refreshes the editor; the own picker's choice sets the type. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Slider names, the wave picker and the type picker from the processor. */
    void updateFromProcessor();

    AutoFilterProcessor* const processor;
    BrickWallChart chart;
    WaveGeneratorGraph lfoGraph;

    /** The arrangement for a small editor; nothing in the product asks for it. */
    bool compact = false;

    /** One per equaliser parameter, in index order. */
    juce::OwnedArray<TW_Slider> sliders;

    /** A type picker of the editor's own, kept hidden: the chart's is the one shown. */
    TW_IconComboBox typeCombo { {} };

private:
    void layoutCompact();
    void place (int sliderIndex, juce::Rectangle<int> bounds);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoFilterUI)
};
