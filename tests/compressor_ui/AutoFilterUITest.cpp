/*
 * Checks the filter editor that the compressor's detector filter creates: where its parts sit,
 * which type picker is shown and what the LFO graph is bound to, then how a filter type without an
 * icon fares when the editor refreshes. The editor works on a live processor, which is declared
 * first so that it is destroyed after the editor. Type changes pass between picker, filter and
 * chart through messages, so the second test pumps the loop before reading them.
 */
#include "DisplayTest.h"
#include "compressor_ui/AutoFilterUI.h"
#include "engine/CompressorProcessor.h"
#include "support/MessagePump.h"

namespace
{
    using namespace tw::test;
    using AutoFilterUITest = DisplayTest;
}

TEST_F (AutoFilterUITest, ProcessorsEditorHasTheFullLayout)
{
    CompressorProcessor processor;
    auto& filter = processor.detectorFilter;
    std::unique_ptr<juce::Component> created (filter.createUI());
    auto* ui = dynamic_cast<AutoFilterUI*> (created.get());
    ASSERT_NE (ui, nullptr);

    EXPECT_EQ (ui->getName(), "tt filter control");
    EXPECT_EQ (ui->getWidth(), 500);
    EXPECT_EQ (ui->getHeight(), 312);
    EXPECT_EQ (ui->chart.getBounds(), juce::Rectangle<int> (15, 0, 313, 297));
    EXPECT_EQ (ui->lfoGraph.getBounds(), juce::Rectangle<int> (347, 0, 153, 104));
    EXPECT_TRUE (ui->chart.fadeOnPress);
    EXPECT_TRUE (ui->chart.typeCombo.isVisible());
    EXPECT_FALSE (ui->typeCombo.isVisible());
    EXPECT_TRUE (ui->lfoGraph.waveCombo.isVisible());
    EXPECT_EQ (ui->lfoGraph.xParam, filter.lfo.getParam (WaveGenProcessor::freqIndex));
    EXPECT_EQ (ui->lfoGraph.yParam, filter.lfo.getParam (WaveGenProcessor::ampIndex));

    struct Case { int slider; juce::Rectangle<int> bounds; };
    // Strips are 15 thick. Warp and phase share the graph's width of 153 as 76 each, since 153 / 2
    // rounds down, so phase starts at 347 + 76 = 423.
    const Case cases[] = {
        { AutoFilterProcessor::mixIndex,      { 332, 297, 168, 15 } },
        { AutoFilterProcessor::freqIndex,     { 15, 297, 313, 15 } },
        { AutoFilterProcessor::resIndex,      { 0, 0, 15, 297 } },
        { AutoFilterProcessor::lfoFreqIndex,  { 347, 104, 153, 15 } },
        { AutoFilterProcessor::lfoAmpIndex,   { 332, 0, 15, 104 } },
        { AutoFilterProcessor::lfoWarpIndex,  { 347, 119, 76, 15 } },
        { AutoFilterProcessor::lfoPhaseIndex, { 423, 119, 76, 15 } } };

    // Sliders are indexed by parameter, so the count must hold before the lookups below.
    ASSERT_EQ (ui->sliders.size(), AutoFilterProcessor::numParameters);

    for (const auto& c : cases)
        EXPECT_EQ (ui->sliders[c.slider]->getBounds(), c.bounds) << c.slider;

    EXPECT_TRUE (ui->sliders[AutoFilterProcessor::enableIndex]->getBounds().isEmpty()) << "the switch gets no room";

    EXPECT_EQ (ui->sliders[AutoFilterProcessor::lfoAmpIndex]->getName(), "LFO %");
}

TEST_F (AutoFilterUITest, TypeWithoutIconStaysThroughTheEditorsRefreshes)
{
    CompressorProcessor processor;
    auto& filter = processor.detectorFilter;
    filter.setFilterType (AutoFilterProcessor::bandPass1);
    AutoFilterUI ui (&filter);
    pumpFor (50);

    // A refresh must not write the picker's missing selection back to the filter.
    filter.sendChangeMessage();
    pumpFor (100);
    EXPECT_EQ (filter.getFilterType(), (int) AutoFilterProcessor::bandPass1);
    EXPECT_EQ (ui.chart.typeCombo.selectedIndex, -1);

    // This picker, not the chart's, is changed; the chart's must follow through the filter.
    ui.typeCombo.setSelectedIndex (4);
    EXPECT_TRUE (pumpUntil ([&] { return filter.getFilterType() == AutoFilterProcessor::lowShelf; }));
    EXPECT_TRUE (pumpUntil ([&] { return ui.chart.typeCombo.selectedIndex == 4; }));
}
