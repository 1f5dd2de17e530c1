/*
 * Builds one slider per parameter of the processor and lays them around a filter chart and an LFO
 * graph. The sliders are stored in parameter order, which lets both layouts fetch them by the
 * processor's index constants. Changes travel two ways through the change callback: a choice in
 * the editor's own picker goes to the processor, and a message from the processor makes the editor
 * read its names, wave and type again.
 */
#include "AutoFilterUI.h"
#include "engine/AutoFilterProcessor.h"

// The processor is dereferenced here without a check, so it must not be null. The editor keeps the
// raw pointer and uses it again in the destructor, so the processor has to outlive the editor.
AutoFilterUI::AutoFilterUI (AutoFilterProcessor* processorToShow)
    : processor (processorToShow),
      chart (processorToShow),
      lfoGraph (&processorToShow->lfo.oscillator)
{
    setName ("tt filter control");

    for (int i = 0; i < processor->getNumParams(); ++i)
        addAndMakeVisible (sliders.add (new TW_Slider (processor->getParam (i))));

    addAndMakeVisible (chart);
    chart.typeCombo.setVisible (true);
    chart.typeCombo.toFront (false);
    chart.fadeOnPress = true;
    chart.typeCombo.setSelectedIndex (BrickWallChart::typeToIndex (processor->getFilterType()));

    BrickWallChart::addFilterIcons (typeCombo);
    typeCombo.addChangeListener (this);
    addChildComponent (typeCombo);

    auto& lfo = processor->lfo;
    addAndMakeVisible (lfoGraph);
    lfoGraph.xParam = lfo.getParam (WaveGenProcessor::freqIndex);
    lfoGraph.yParam = lfo.getParam (WaveGenProcessor::ampIndex);
    lfoGraph.updateWaveCombo();
    lfoGraph.waveCombo.setVisible (true);
    lfoGraph.fadeOnPress = true;

    processor->addChangeListener (this);
    // setSize runs resized synchronously, so the sliders must exist by now: place skips an index
    // that has no slider yet.
    setSize (500, 250);
    updateFromProcessor();
}

AutoFilterUI::~AutoFilterUI()
{
    typeCombo.removeChangeListener (this);
    processor->removeChangeListener (this);
}

void AutoFilterUI::updateFromProcessor()
{
    for (int i = 0; i < sliders.size(); ++i)
    {
        if (auto* p = processor->getParam (i))
        {
            // Only the first ten characters are kept, so a 14-character name loses its last four;
            // a shorter name stays whole.
            sliders[i]->setName (p->getName().substring (0, 10));
            sliders[i]->updateNameLabel();
        }
    }

    // A negative wave type has no entry to select, so the picker then keeps its present one.
    if (const auto wave = processor->lfo.oscillator.getWaveType(); wave >= 0)
        lfoGraph.waveCombo.setSelectedIndex (wave);

    typeCombo.setSelectedIndex (BrickWallChart::typeToIndex (processor->getFilterType()));
}

void AutoFilterUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &typeCombo)
    {
        // As on the chart: the picker's report of the processor's own type is no choice.
        if (const auto type = BrickWallChart::indexToType (typeCombo.selectedIndex); type != 0 && type != processor->getFilterType())
            processor->setFilterType (type);

        updateFromProcessor();
        updateFromProcessor();
        chart.repaint();
    }
    else if (source == processor)
    {
        updateFromProcessor();
    }
}

void AutoFilterUI::place (int sliderIndex, juce::Rectangle<int> bounds)
{
    // OwnedArray returns null for an index out of range, so a parameter without a slider is passed
    // over.
    if (auto* slider = sliders[sliderIndex])
        slider->setBounds (bounds);
}

void AutoFilterUI::resized()
{
    // The flag is read only here, so changing it takes effect at the next layout.
    if (compact)
    {
        layoutCompact();
        return;
    }

    // At 500 x 250 the chart gets x 15, width 333 - 20 = 313 and height 235, leaving one bar free
    // on its left and one below for its two sliders.
    const auto w = getWidth(), h = getHeight();
    constexpr int bar = 15;

    chart.setBounds (bar, 0, 2 * w / 3 - 20, h - bar);
    const auto c = chart.getBounds();

    typeCombo.setBounds (c.getCentreX() - 50, c.getY() - bar, 100, bar);
    typeCombo.toFront (false);

    place (AutoFilterProcessor::resIndex, { c.getX() - bar, c.getY(), bar, c.getHeight() });
    place (AutoFilterProcessor::freqIndex, { c.getX(), c.getBottom(), c.getWidth(), bar });

    // Leaves a gap of 4 and one bar for the depth slider: with the chart ending at 328, the graph
    // starts at 347 and is 153 wide.
    const auto left = c.getRight() + 4 + bar;
    lfoGraph.setBounds (left, 0, w - left, h / 3);
    const auto g = lfoGraph.getBounds();

    place (AutoFilterProcessor::lfoAmpIndex, { left - bar, g.getY(), bar, g.getHeight() });
    place (AutoFilterProcessor::lfoFreqIndex, { g.getX(), g.getBottom(), g.getWidth(), bar });

    const auto half = g.getWidth() / 2;
    place (AutoFilterProcessor::lfoWarpIndex, { g.getX(), g.getBottom() + bar, half, bar });
    place (AutoFilterProcessor::lfoPhaseIndex, { g.getX() + half, g.getBottom() + bar, half, bar });

    place (AutoFilterProcessor::mixIndex, { g.getX() - bar, c.getBottom(), g.getWidth() + bar, bar });

    // The enable slider gets no room: the compressor's panel has the switch.
}

void AutoFilterUI::layoutCompact()
{
    const auto w = getWidth(), h = getHeight();
    constexpr int bar = 13;
    const auto c = w - bar;

    // The 14 is the rate strip's 13 plus a gap of 1, so the lower graph starts at three quarters
    // of the height. At 200 x 200 the chart is 136 high, the strip ends at 149 and the graph runs
    // from 150 to 187, with the last 13 left for its own strip.
    chart.setBounds (bar, 0, c, (int) (0.75 * h) - 14);
    const auto r = chart.getBounds();
    typeCombo.setBounds (r.getRight(), 0, w / 4, 25);

    place (AutoFilterProcessor::freqIndex, { r.getX(), r.getBottom(), r.getWidth(), bar });
    place (AutoFilterProcessor::resIndex, { r.getX() - bar, r.getY(), bar, r.getHeight() });

    const auto top = r.getBottom() + bar + 1;
    lfoGraph.setBounds (bar, top, c, h - top - bar);
    const auto g = lfoGraph.getBounds();

    place (AutoFilterProcessor::lfoAmpIndex, { g.getX() - bar, g.getY(), bar, g.getHeight() });
    place (AutoFilterProcessor::lfoFreqIndex, { g.getX(), g.getBottom(), g.getWidth() / 2, bar });
    place (AutoFilterProcessor::lfoWarpIndex, { g.getX() + g.getWidth() / 2, g.getBottom(), g.getWidth() / 2, bar });

    if (auto* s = sliders[AutoFilterProcessor::lfoFreqIndex])
        s->setName ("Freq");

    if (auto* s = sliders[AutoFilterProcessor::lfoAmpIndex])
        s->setName ("%");
}
