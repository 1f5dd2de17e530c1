#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "WaveGeneratorGraph.h"
#include "ui/TW_Slider.h"

class WaveGenProcessor;

/**
    The LFO's editor: its waveform pad on the top half (rate across, depth up, the wave picker
    shown) and a slider per parameter across the bottom half. 300 x 200. Message thread.
*/
class LFOUI : public juce::AudioProcessorEditor
{
public:
    explicit LFOUI (WaveGenProcessor* processorToShow);
    ~LFOUI() override;

    void resized() override;

    WaveGenProcessor* const processor;
    juce::OwnedArray<TW_Slider> sliders;
    WaveGeneratorGraph graph;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LFOUI)
};

//==============================================================================
/**
    A second editor of the LFO, which none of the product's panels creates: the waveform pad on
    the top half over the sliders. It follows the processor's change messages with its picker.
    Message thread.
*/
class WaveGeneratorUI : public ColorShiftingComponent,
                        public juce::ChangeListener
{
public:
    explicit WaveGeneratorUI (WaveGenProcessor* processorToShow);
    ~WaveGeneratorUI() override;

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    WaveGenProcessor* const processor;
    WaveGeneratorGraph graph;
    juce::OwnedArray<TW_Slider> sliders;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorUI)
};
