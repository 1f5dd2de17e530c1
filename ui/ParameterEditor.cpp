/*
 * Edits one parameter's range and MIDI map. Moving the slider's thumbs leads to applyRange, which
 * turns them into proportions, limits those and converts them back through editedRange, the range
 * read at construction. The learn button adds the message picked in the monitor to the parameter's
 * map, which mapView reads afresh from the parameter at each paint and click. Each use of the
 * parameter follows a null test, so the panel can also stand without one.
 */
#include "ParameterEditor.h"
#include "StyleSheet.h"
#include "parameters/MidiParam.h"

ParameterEditor::ParameterEditor (MidiParam* parameterToEdit)
    : mapView (parameterToEdit),
      parameter (parameterToEdit)
{
    // The callbacks are set first, so the values set below come through them as code does and
    // change nothing. A drag reports its values asynchronously: the last one may arrive after the
    // button is up, so the drag's end applies the final thumbs itself.
    rangeSlider.onDragStart = [this] { rangeDragged = true; };
    rangeSlider.onValueChange = [this] { applyRange(); };
    rangeSlider.onDragEnd = [this] { applyRange(); rangeDragged = false; };

    if (auto* values = parameterToEdit != nullptr ? parameterToEdit->getValueObject() : nullptr)
    {
        const auto& set = values->getActiveRange();
        const auto current = set.currentRange.get();

        rangeSlider.setRange (set.fullRange.start, set.fullRange.end, 0.0);
        // Nudging lets the lower thumb push the upper one along; without it a start above the
        // upper thumb's present place would be cut down to it.
        rangeSlider.setMinValue (current.start, juce::dontSendNotification, true);
        rangeSlider.setMaxValue (current.end, juce::sendNotificationSync);
        editedRange = parameterToEdit->getNormalisableRange();
    }

    learnButton.onClick = [this] { learnFromMonitor(); };

    addAndMakeVisible (rangeSlider);
    addAndMakeVisible (learnButton);
    addAndMakeVisible (monitor);
    addAndMakeVisible (mapView);
    setSize (420, 400);
}

ParameterEditor::~ParameterEditor() = default;

MidiParam* ParameterEditor::getParameter() const noexcept
{
    return parameter.get();
}

void ParameterEditor::resized()
{
    const auto w = getWidth();

    rangeSlider.setBounds (10, 10, 100, 20);
    learnButton.setBounds (10, 100, 60, 20);
    monitor.setBounds (4, 120, w / 2 - 8, 200);
    mapView.setBounds (w / 2, 120, w / 2 - 8, 200);
}

//==============================================================================
ParameterEditor::RangeProportions ParameterEditor::limitRangeProportions (double lo, double hi) noexcept
{
    lo = lo < 0.0 ? 0.0 : juce::jmin (lo, 0.99);
    hi = hi < 0.1 ? 0.1 : juce::jmin (hi, 1.0);

    // Thumbs that meet or cross: lo 0.3 with hi 0.05 first gives hi 0.1, then 0.31 here. As lo
    // stops at 0.99, hi cannot pass 1.
    if (lo >= hi)
        hi = lo + 0.01;

    return { lo, hi };
}

void ParameterEditor::applyRange()
{
    auto* p = getParameter();

    // A value report that arrives after the drag's end finds the flag cleared and stops here.
    if (p == nullptr || ! rangeDragged)
        return;

    // Where slider and editedRange both run linearly from 20 to 220, thumbs at 70 and 120 give
    // 0.25 and 0.5 and come back as 70 and 120.
    const auto limited = limitRangeProportions (rangeSlider.valueToProportionOfLength (rangeSlider.getMinValue()),
                                                rangeSlider.valueToProportionOfLength (rangeSlider.getMaxValue()));

    // Through the range the thumbs were laid out on: narrowing a bare 0..1 parameter also makes
    // the narrowed range its full range, and the next drag must not be measured on that.
    const auto a = editedRange.convertFrom0to1 ((float) juce::jlimit (0.0, 1.0, limited.lo));
    const auto b = editedRange.convertFrom0to1 ((float) juce::jlimit (0.0, 1.0, limited.hi));

    // Ends that convert to equal values leave the range as it was.
    if (a < b)
        p->setRange (a, b);

    repaint();
}

void ParameterEditor::learnFromMonitor()
{
    auto* p = getParameter();
    const auto& selected = monitor.selectedMessage;

    if (p == nullptr || selected.getRawDataSize() < 2)
        return;

    // Masks off the channel: 0xb3, a controller on channel 4, becomes 0xb0.
    const auto status = selected.getRawData()[0] & 0xf0;

    if (status != 0xb0 && status != 0x90 && status != 0x80)
        return;

    p->addMapping (MidiMapEntry (selected));
    mapView.repaint();
}

//==============================================================================
ParameterEditor::MidiMapUI::MidiMapUI (MidiParam* parameterToShow)
    : parameter (parameterToShow)
{
}

void ParameterEditor::MidiMapUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::deepBackgroundColourId));

    if (parameter == nullptr)
        return;

    // Read once, so the loop's bound and its entries belong to the same list.
    const auto mappings = parameter->getMappings();

    for (int i = 0; i < mappings.size(); ++i)
    {
        const auto& mapping = mappings.getReference (i);
        g.setColour (juce::Colour (mapping.fine ? fineColour : coarseColour));
        g.drawText (mapping.message.getDescription(), 4, firstRowY + rowPitch * i, getWidth() - 8, rowHeight,
                    juce::Justification::centredLeft, true);
    }
}

void ParameterEditor::MidiMapUI::mouseDown (const juce::MouseEvent& e)
{
    if (parameter == nullptr)
        return;

    const auto row = e.getPosition().y / rowPitch;
    const auto mappings = parameter->getMappings();

    // A click at y = 50 is row 2, drawn from 46 to 66; one below the last entry ends here.
    if (! juce::isPositiveAndBelow (row, mappings.size()))
        return;

    const auto& mapping = mappings.getReference (row);
    // Names the entry by its message, as the row number means nothing outside this list.
    parameter->setFine (mapping.message, ! mapping.fine);
    repaint();
}
