// The automation panel: its own parameters, linking them to the selected automator, the wave
// picker, the layout numbers, and painting and operating it with nothing linked.
#include "AutomationTest.h"

namespace
{
    using namespace tw::test;

    class AutomationControlTest : public AutomationTest
    {
    protected:
        /** The panel on the grouped processor with "Attack" and "Cutoff" automated, "Attack"
            selected. */
        AutomationControl& openWithTwoRows()
        {
            processor = createGroupedProcessor();
            auto& p = openPanel (*processor);
            p.list.handleAddMenuResult (4);
            p.list.handleAddMenuResult (2);
            settle();
            return p;
        }

        /** A press, a drag of the given length and a release on c, through the window. */
        static void dragOn (juce::Component& c, juce::Point<int> from, juce::Point<int> by)
        {
            sendMouse (c, from, true);
            sendMouse (c, from + by / 2, true);
            sendMouse (c, from + by, true);
            sendMouse (c, from + by, false);
        }
    };
}

TEST_F (AutomationControlTest, TheOwnParametersAndTheirKnobs)
{
    AutomationControl panel;
    EXPECT_EQ (panel.getLocalBounds(), juce::Rectangle<int> (620, 320));
    EXPECT_EQ (panel.getName(), "Automation");
    EXPECT_EQ (panel.getTooltip(), "Automation Control\nAutomate this parameter");
    EXPECT_TRUE (panel.drawsBackground);
    EXPECT_EQ (panel.target, &panel.base);

    const struct { TW_Slider& knob; MidiParam& param; const char* caption; const char* name; float start, end; const char* units; } rows[] =
    {
        { panel.valueSlider, panel.base,  "Value", "Base",     0.0f,    1.0f,  "" },
        { panel.rangeSlider, panel.range, "%",     "Spectrum", 0.0f,    100.0f, "" },
        { panel.freqSlider,  panel.freq,  "Freq",  "Freq",     0.1f,    10.0f, "meas" },
        { panel.skewSlider,  panel.skew,  "Skew",  "Skew",     -100.0f, 100.0f, "%" },
        { panel.phaseSlider, panel.phase, "Phase", "Phase",    -180.0f, 180.0f, "\xc2\xb0" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        EXPECT_EQ (r.knob.getParameter(), &r.param);
        EXPECT_EQ (r.knob.getName(), r.caption);
        EXPECT_TRUE (r.knob.isVisible());
        EXPECT_EQ (r.param.getName(), r.name);
        EXPECT_EQ (r.param.getValueObject()->unquantisedRange.fullRange.start, r.start);
        EXPECT_EQ (r.param.getValueObject()->unquantisedRange.fullRange.end, r.end);
        EXPECT_EQ (r.param.getUnits(), juce::String (juce::CharPointer_UTF8 (r.units)));
    }

    // The rate is a cycle length in measures, half a measure at the knob's middle.
    const auto& beat = panel.freq.getValueObject()->beatRange;
    EXPECT_TRUE (beat.enabled);
    EXPECT_EQ (panel.freq.getValueObject()->QIndex, ParameterAutomator::beatQuantisation);
    EXPECT_FLOAT_EQ (beat.fullRange.start, 1.0f / 64.0f);
    EXPECT_FLOAT_EQ (beat.fullRange.end, 4.0f);
    EXPECT_NEAR (beat.fullRange.convertFrom0to1 (0.5f), 0.5f, 1e-4);

    EXPECT_EQ (panel.range.getValueObject()->getColour(), juce::Colour (0xFF0000FF));
    EXPECT_EQ (panel.graph.xParam, &panel.freq);
    EXPECT_EQ (panel.graph.yParam, &panel.range);
    EXPECT_TRUE (panel.graph.waveCombo.isVisible());

    // Skew and phase go back to their middle on a double click.
    for (auto* p : { &panel.skew, &panel.phase })
        EXPECT_NEAR (p->getValueObject()->unquantisedRange.defaultValue, 0.5f, 1e-6);
}

TEST_F (AutomationControlTest, ASelectedAutomatorIsEditedThroughTheKnobsAndThePad)
{
    auto& panel = openWithTwoRows();
    auto* attack = processor->getParam (1);
    auto* automator = attack->getAutomator();
    ASSERT_EQ (panel.list.getSelectedAutomator(), automator);

    EXPECT_EQ (panel.target, attack);
    EXPECT_EQ (panel.valueSlider.getParameter(), attack);
    EXPECT_EQ (panel.valueSlider.getName(), "Attack");
    EXPECT_EQ (panel.range.getValueObject(), automator->rangeValue.get());
    EXPECT_EQ (panel.freq.getValueObject(), automator->freqValue.get());
    EXPECT_EQ (panel.skew.getValueObject(), automator->skewValue.get());
    EXPECT_EQ (panel.phase.getValueObject(), automator->phaseValue.get());
    EXPECT_EQ (panel.graph.oscillator, &automator->oscillator);
    EXPECT_EQ (panel.graph.xParam, &panel.freq);
    EXPECT_EQ (panel.graph.yParam, &panel.range);

    // The depth knob (a vertical bar) moves the automator's depth.
    const auto depthBefore = automator->rangeValue->getValue();
    dragOn (panel.rangeSlider, { 6, panel.rangeSlider.getHeight() - 20 }, { 0, -60 });
    EXPECT_NE (automator->rangeValue->getValue(), depthBefore);

    // The pad: across the rate, up the depth.
    const auto rateBefore = automator->freqValue->getValue();
    const auto g = panel.graph.getLocalBounds();
    sendMouse (panel.graph, { g.getWidth() / 5, g.getHeight() / 5 }, true);
    sendMouse (panel.graph, { g.getWidth() / 5, g.getHeight() / 5 }, false);
    EXPECT_NE (automator->freqValue->getValue(), rateBefore);
    EXPECT_NEAR (panel.range.getNormalisedValue(), 0.8f, 0.05f);

    // The wave picker sets the automator's wave.
    panel.graph.waveCombo.setSelectedIndex (BlepOscillator::squareWaveType);
    panel.graph.waveCombo.sendSynchronousChangeMessage();
    EXPECT_EQ (automator->oscillator.getWaveType(), BlepOscillator::squareWaveType);

    // Choosing the other row links the knobs to its automator; the picker follows its wave.
    panel.list.selectRow (0);
    settle();
    auto* cutoff = processor->getParam (3)->getAutomator();
    EXPECT_EQ (panel.freq.getValueObject(), cutoff->freqValue.get());
    EXPECT_EQ (panel.graph.oscillator, &cutoff->oscillator);
    EXPECT_EQ (panel.graph.waveCombo.selectedIndex, cutoff->oscillator.getWaveType());
    EXPECT_EQ (panel.valueSlider.getName(), "Cutoff");
}

TEST_F (AutomationControlTest, NothingLinkedPaintsAndOperatesSafely)
{
    // With nothing selected the four knobs have no value object; with a selected automator whose
    // parameter has none, the value knob has none either. Painting, dragging every knob and
    // pressing the pad must not reach for one.
    processor = createGroupedProcessor();
    auto& panel = openPanel (*processor);

    for (auto* p : { &panel.range, &panel.freq, &panel.skew, &panel.phase })
        EXPECT_EQ (p->getValueObject(), nullptr);

    EXPECT_EQ (panel.graph.oscillator, nullptr);
    EXPECT_EQ (panel.graph.xParam, nullptr);

    const auto operateEverything = [&panel]
    {
        renderComponent (panel);

        for (auto* knob : { &panel.valueSlider, &panel.rangeSlider, &panel.freqSlider, &panel.skewSlider, &panel.phaseSlider })
            dragOn (*knob, knob->getLocalBounds().getCentre(), { 5, -10 });

        sendMouse (panel.graph, { 30, 30 }, true);
        sendMouse (panel.graph, { 30, 30 }, false);
        renderComponent (panel);
    };

    operateEverything();

    auto* unlinked = processor->getParam (5);
    unlinked->setValueObject (nullptr);
    panel.list.handleAddMenuResult (6);
    settle();
    ASSERT_EQ (panel.list.getSelectedAutomator(), unlinked->getAutomator());
    EXPECT_EQ (panel.valueSlider.getParameter(), unlinked);
    EXPECT_EQ (panel.valueSlider.getName(), "Width");

    operateEverything();
    EXPECT_EQ (unlinked->getValueObject(), nullptr);
}

TEST_F (AutomationControlTest, LayoutNumbers)
{
    AutomationControl panel;

    EXPECT_EQ (panel.graph.getBounds(), juce::Rectangle<int> (17, 4, 288, 192));
    EXPECT_EQ (panel.freqSlider.getBounds(), juce::Rectangle<int> (17, 196, 288, 14));   // a knob is 14 high at least
    EXPECT_EQ (panel.rangeSlider.getBounds(), juce::Rectangle<int> (4, 4, 13, 192));
    EXPECT_EQ (panel.valueSlider.getBounds(), juce::Rectangle<int> (4, 214, 302, 52));
    EXPECT_EQ (panel.skewSlider.getBounds(), juce::Rectangle<int> (4, 266, 151, 52));
    EXPECT_EQ (panel.phaseSlider.getBounds(), juce::Rectangle<int> (155, 266, 151, 52));
    EXPECT_EQ (panel.list.getBounds(), juce::Rectangle<int> (309, 4, 303, 312));

    // Never higher than 0.66 of the width.
    panel.setSize (620, 500);
    EXPECT_EQ (panel.getHeight(), 409);

    // Below 68 x 38 nothing moves.
    const auto laidOut = panel.list.getBounds();

    for (auto [w, h] : { std::pair { 67, 38 }, std::pair { 200, 37 } })
    {
        panel.setSize (w, h);
        EXPECT_EQ (panel.list.getBounds(), laidOut) << w << " x " << h;
    }

    panel.setSize (68, 38);
    EXPECT_NE (panel.list.getBounds(), laidOut);
}

TEST_F (AutomationControlTest, ThePanelsPicture)
{
    auto& panel = openWithTwoRows();

    // On its own background, then on the window's.
    auto image = renderComponent (panel);
    EXPECT_GT (meanBrightness (image, { 10, 300, 600, 10 }), 0.0f);

    panel.drawsBackground = false;
    image = renderComponent (panel);
    EXPECT_TRUE (image.getPixelAt (2, 318).isTransparent());

    // The selected row is drawn on its darkened fill, the other plainly.
    const auto rows = panel.list.getBounds();
    const auto rowHeight = panel.list.getRowHeight();
    const auto fill = panel.list.findColour (StyleSheet::textColourId)
                          .interpolatedWith (panel.list.findColour (StyleSheet::accentColourId), 0.5f)
                          .withBrightness (0.2f);
    const auto selectedRow = panel.list.getSelectedRowIndex();
    ASSERT_GE (selectedRow, 0);

    const auto rowArea = [&] (int row) { return juce::Rectangle<int> (rows.getX() + 60, rows.getY() + 2 + row * rowHeight, 100, rowHeight - 4); };
    EXPECT_GT (countInk (image, rowArea (selectedRow), fill, 12), 50);
    EXPECT_EQ (countInk (image, rowArea (1 - selectedRow), fill, 12), 0);
}
