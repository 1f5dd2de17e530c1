/*
 * Checks that the wave generator's processor builds its editor, its bare UI and its stand-alone
 * graph with the right types, and that both graphs edit the processor's own frequency and
 * amplitude parameters. The layout is checked at the editor's opening size, without painting.
 */
#include "DisplayTest.h"
#include "compressor_ui/LFOUI.h"
#include "engine/WaveGenProcessor.h"

namespace
{
    using namespace tw::test;
    using LFOUITest = DisplayTest;
}

TEST_F (LFOUITest, EditorAndGraphOfTheProcessor)
{
    WaveGenProcessor lfo;
    // Declared after the processor, so the editor is destroyed while its processor still exists.
    std::unique_ptr<juce::AudioProcessorEditor> editor (lfo.createEditor());
    auto* ui = dynamic_cast<LFOUI*> (editor.get());
    ASSERT_NE (ui, nullptr);

    EXPECT_EQ (ui->getWidth(), 300);
    EXPECT_EQ (ui->getHeight(), 200);
    EXPECT_EQ (ui->graph.getBounds(), juce::Rectangle<int> (0, 5, 300, 100));
    EXPECT_EQ (ui->graph.xParam, lfo.getParam (WaveGenProcessor::freqIndex));
    EXPECT_EQ (ui->graph.yParam, lfo.getParam (WaveGenProcessor::ampIndex));
    EXPECT_TRUE (ui->graph.waveCombo.isVisible());
    EXPECT_TRUE (ui->graph.fadeOnPress);

    ASSERT_EQ (ui->sliders.size(), WaveGenProcessor::numParameters);

    // Columns are 300 / 7 = 42.86 wide and their left edges are cut to whole pixels: slider 2
    // starts at 85.
    for (int i = 0; i < ui->sliders.size(); ++i)
        EXPECT_EQ (ui->sliders[i]->getBounds(), juce::Rectangle<int> ((int) (i * 300.0 / 7.0), 100, 42, 100)) << i;

    std::unique_ptr<juce::Component> ownUi (lfo.createUI());
    EXPECT_NE (dynamic_cast<LFOUI*> (ownUi.get()), nullptr);

    std::unique_ptr<juce::Component> graphAlone (lfo.createGraph());
    auto* graph = dynamic_cast<WaveGeneratorGraph*> (graphAlone.get());
    ASSERT_NE (graph, nullptr);
    // Compares addresses: the graph must refer to the processor's oscillator itself, not to a
    // copy.
    EXPECT_EQ (graph->oscillator, &lfo.oscillator);
    EXPECT_EQ (graph->xParam, lfo.getParam (WaveGenProcessor::freqIndex));
    EXPECT_EQ (graph->yParam, lfo.getParam (WaveGenProcessor::ampIndex));
}
