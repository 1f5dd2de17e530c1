/*
 * Edits whichever automator is selected in the list. The panel owns the range, frequency, skew and
 * phase parameters for good, and refresh points them at the value objects of the selected
 * automator, while the value knob is bound to the automated parameter itself. Both setProcessor
 * and a change message from the list end in refresh, which also hands the graph the automator's
 * oscillator.
 */
#include "AutomationControl.h"
#include "framework/InternalPlugin.h"
#include "parameters/ParameterAutomator.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

AutomationControl::AutomationControl()
{
    setName ("Automation");
    copyAllExplicitColoursTo (graph);
    graph.waveCombo.setVisible (true);

    addAndMakeVisible (rangeSlider);
    setCaption (rangeSlider, "%");
    range.setName ("Spectrum");
    range.setRange (0.0f, 100.0f);

    if (auto* values = range.getValueObject())
        values->setColour (juce::Colour (0xFF0000FF));

    addAndMakeVisible (freqSlider);
    setCaption (freqSlider, "Freq");
    freq.setName ("Freq");
    freq.setUnits ("Hz");
    freq.setRange (0.1f, 10.0f);
    freq.setModeRange (1, ParameterAutomator::measuresRange());
    freq.setQIndex (ParameterAutomator::beatQuantisation);

    addAndMakeVisible (valueSlider);
    setCaption (valueSlider, "Value");
    base.setName ("Base");

    // The range first, so that the default of 0 is the middle of it.
    addAndMakeVisible (skewSlider);
    skew.setRange (-100.0f, 100.0f);
    skew.setUnits ("%");
    skew.setName ("Skew");
    skewSlider.setDefaultValue (0.0);

    addAndMakeVisible (phaseSlider);
    phase.setName ("Phase");
    phase.setRange (-180.0f, 180.0f);
    phase.setUnits (juce::CharPointer_UTF8 ("\xc2\xb0"));
    phaseSlider.setDefaultValue (0.0);

    addAndMakeVisible (list);
    addAndMakeVisible (graph);
    // The graph's axes use the same two parameters as the sliders beside it. Their addresses stay
    // the same when the selection changes; only the value objects behind them are exchanged.
    graph.xParam = &freq;
    graph.yParam = &range;

    list.addChangeListener (this);
    graph.waveCombo.addChangeListener (this);

    setColourShift (-0.1f, 1.05f);
    setSize (620, 320);
}

AutomationControl::~AutomationControl()
{
    graph.waveCombo.removeChangeListener (this);
    list.removeChangeListener (this);
}

void AutomationControl::setCaption (TW_Slider& slider, const juce::String& caption)
{
    slider.setKnobName (caption);
}

juce::String AutomationControl::getTooltip()
{
    return "Automation Control\nAutomate this parameter";
}

//==============================================================================
void AutomationControl::setProcessor (InternalPlugin* processorToEdit)
{
    // The list comes first because refresh asks it for the selected automator.
    list.setProcessor (processorToEdit);
    processor = processorToEdit;
    refresh();
}

void AutomationControl::refresh()
{
    auto* automator = list.getSelectedAutomator();
    auto* automated = automator != nullptr ? automator->getTarget() : nullptr;

    // Covers both an empty selection and an automator that has no target.
    if (automated == nullptr)
    {
        // The value knob stays on the parameter it had; the others show nothing.
        target = &base;

        // Clearing these and the graph's oscillator keeps the panel from holding on to objects of
        // the automator shown before.
        for (auto* own : { &range, &freq, &skew, &phase })
            own->setValueObject (nullptr);

        graph.setOscillator (nullptr);
        return;
    }

    target = automated;

    if (target != valueSlider.getParameter())
    {
        // Rebinding moves the knob's listening over and, when the parameter has a value object,
        // announces it again and enables the knob; without one the knob's caption is "none".
        valueSlider.setParameter (target);
    }

    valueSlider.changeListenerCallback (target);
    // Follows the rebinding, which can leave "none" as the caption.
    setCaption (valueSlider, AutomationList::getListedName (*target));

    // These are borrowed pointers into the automator, so they must be set again or cleared
    // whenever the selection changes.
    range.setValueObject (automator->rangeValue.get());
    freq.setValueObject (automator->freqValue.get());
    skew.setValueObject (automator->skewValue.get());
    phase.setValueObject (automator->phaseValue.get());

    // The oscillator is set before the wave is selected, because the pad passes a choice on to the
    // oscillator it shows: in the other order the new wave could reach the previous automator.
    graph.setOscillator (&automator->oscillator);
    graph.waveCombo.setSelectedIndex (automator->oscillator.getWaveType());
    graph.xParam = &freq;
    graph.yParam = &range;

    resized();
}

void AutomationControl::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &graph.waveCombo)
    {
        // The pad has sent the choice to the oscillator it shows, which is this automator's.
        if (auto* automator = list.getSelectedAutomator(); automator != nullptr
                && automator->oscillator.getWaveType() != graph.waveCombo.selectedIndex)
            automator->oscillator.setWaveType (graph.waveCombo.selectedIndex);
    }
    else if (source == &list)
    {
        refresh();
    }
}

//==============================================================================
void AutomationControl::paint (juce::Graphics& g)
{
    // The shift comes before the copy so that the list receives the colours as they stand after
    // it.
    shiftColours();
    copyAllExplicitColoursTo (list);

    if (drawsBackground)
        drawFramedBox (g, getLocalBounds().toFloat(), findColour (StyleSheet::panelColourId));
}

void AutomationControl::resized()
{
    const auto w = getWidth(), h = getHeight();

    // Limits the height to 0.66 of the width. At 620 x 500 the limit is 409.2, so the height
    // becomes 409; the cast rounds down, so the nested call passes this test and the recursion
    // ends after one step.
    if ((double) h > w * 0.66)
    {
        setSize (w, (int) (w * 0.66));   // lays the panel out again
        return;
    }

    const auto m = juce::jmin (h - 8, w - 8);
    const auto d = w / 2 - 4;

    // Too small a panel leaves the children at their previous bounds instead of giving them tiny
    // or negative sizes.
    if (m < 30 || d < 30)
        return;

    // The 17 is a margin of 4 plus the 13 of the range slider on the left. At 620 x 320, d is 306
    // and the graph is 288 x 192, ending at 196 with the frequency strip below it down to 209.
    graph.setBounds (17, 4, d - 18, 2 * h / 3 - 21);
    freqSlider.setBounds (graph.getX(), graph.getBottom(), graph.getWidth(), 13);
    rangeSlider.setBounds (graph.getX() - 13, graph.getY(), 13, graph.getHeight());

    // The knob rows take a sixth of the shorter side less 8: at 620 x 320 that is 312 / 6 = 52, so
    // the value knob spans 213 to 265 and the skew and phase pair 265 to 317.
    const auto e = m / 6;
    valueSlider.setBounds (4, freqSlider.getBottom() + 4, d - 4, e);

    const auto f = (d - 4) / 2;
    skewSlider.setBounds (4, valueSlider.getBottom(), f, e);
    phaseSlider.setBounds (skewSlider.getRight(), valueSlider.getBottom(), f, e);

    // The list takes the width that remains: starting at 309 in a panel 620 wide, it is 303 wide
    // and ends 8 before the right edge.
    const auto listX = graph.getRight() + 4;
    list.setBounds (listX, 4, w - 8 - listX, h - 8);
}
