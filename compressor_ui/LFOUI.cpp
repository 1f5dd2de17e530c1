/*
 * Builds two editors for one wave generator processor, each pairing a waveform pad with one slider
 * per parameter. Both pads draw from the processor's oscillator and get its frequency parameter as
 * x and its amplitude parameter as y. The shared helpers create the sliders and lay them out; only
 * the second editor registers for the processor's change messages, to refresh its wave picker.
 */
#include "LFOUI.h"
#include "engine/WaveGenProcessor.h"

namespace
{
    /** A slider per parameter of the processor, in index order, added to owner. */
    void addSliders (juce::Component& owner, WaveGenProcessor& processor, juce::OwnedArray<TW_Slider>& sliders)
    {
        for (int i = 0; i < processor.getNumParams(); ++i)
            owner.addAndMakeVisible (sliders.add (new TW_Slider (processor.getParam (i))));
    }

    /** The sliders side by side in equal cells across area. */
    void spreadSliders (juce::OwnedArray<TW_Slider>& sliders, juce::Rectangle<int> area)
    {
        if (sliders.isEmpty())
            return;

        // The fractional width keeps rounding from adding up: 7 sliders across 300 pixels give
        // 42.86, so cells start at 0, 42, 85 and so on, each 42 wide, with gaps of at most a
        // pixel.
        const auto cell = (float) area.getWidth() / (float) sliders.size();

        for (int i = 0; i < sliders.size(); ++i)
            sliders[i]->setBounds (area.getX() + (int) ((float) i * cell), area.getY(), (int) cell, area.getHeight());
    }
}

LFOUI::LFOUI (WaveGenProcessor* processorToShow)
    : juce::AudioProcessorEditor (processorToShow),
      processor (processorToShow),
      graph (&processorToShow->oscillator)
{
    addSliders (*this, *processor, sliders);
    addAndMakeVisible (graph);
    graph.xParam = processor->getParam (WaveGenProcessor::freqIndex);
    graph.yParam = processor->getParam (WaveGenProcessor::ampIndex);

    // Colours set on the editor itself go to the pad too.
    for (int i = 0; i < getProperties().size(); ++i)
        if (const auto name = getProperties().getName (i); name.toString().startsWith ("jcclr_"))
            graph.getProperties().set (name, getProperties().getValueAt (i));

    graph.updateWaveCombo();
    graph.waveCombo.setVisible (true);
    graph.fadeOnPress = true;
    // Comes last because it calls resized() at once, which places the sliders and the pad.
    setSize (300, 200);
}

LFOUI::~LFOUI() = default;

void LFOUI::resized()
{
    const auto w = getWidth(), h = getHeight();
    graph.setBounds (0, 5, w, h / 2);
    spreadSliders (sliders, { 0, h / 2, w, h / 2 });
}

//==============================================================================
WaveGeneratorUI::WaveGeneratorUI (WaveGenProcessor* processorToShow)
    : processor (processorToShow),
      graph (&processorToShow->oscillator)
{
    addAndMakeVisible (graph);
    addSliders (*this, *processor, sliders);
    processor->addChangeListener (this);
}

WaveGeneratorUI::~WaveGeneratorUI()
{
    // The broadcaster holds a plain pointer to this listener, so the processor must outlive this
    // component.
    processor->removeChangeListener (this);
}

void WaveGeneratorUI::resized()
{
    const auto w = getWidth(), h = getHeight();
    graph.setBounds (0, 0, w, h / 2);
    // The pad has no parameters from this class until the first layout; later ones set the same
    // pair again.
    graph.xParam = processor->getParam (WaveGenProcessor::freqIndex);
    graph.yParam = processor->getParam (WaveGenProcessor::ampIndex);
    spreadSliders (sliders, { 0, h / 2, w, h / 2 });
}

void WaveGeneratorUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A restored state may have brought another wave.
    graph.updateWaveCombo();
}
