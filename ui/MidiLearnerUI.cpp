/*
 * Two buttons drive one parameter's MIDI learning, and the area beside them draws its name and
 * state. Nothing about the state is cached here: a click or a change message ends in a repaint,
 * and paint asks the parameter afresh. The weak reference turns null when the parameter is
 * deleted, so the methods that use it test it first.
 */
#include "MidiLearnerUI.h"
#include "StyleSheet.h"
#include "parameters/MidiParam.h"

MidiLearnerUI::MidiLearnerUI (MidiParam* parameterToShow)
    : parameter (parameterToShow)
{
    for (auto* button : { &learnButton, &clearButton })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }

    if (parameter != nullptr)
        parameter->addChangeListener (this);
}

MidiLearnerUI::~MidiLearnerUI()
{
    // A parameter that outlives the panel would otherwise keep a dangling listener; the buttons
    // are members and go with the panel.
    if (parameter != nullptr)
        parameter->removeChangeListener (this);
}

void MidiLearnerUI::resized()
{
    const auto half = getHeight() / 2;
    learnButton.setBounds (0, 0, 40, half);
    clearButton.setBounds (0, half, 40, half);
}

juce::String MidiLearnerUI::getStateText() const
{
    if (parameter == nullptr)
        return {};

    // Learning is tested first, so it hides an existing mapping for as long as it lasts.
    if (parameter->isLearning())
        return "Learning";

    const auto mappings = parameter->getMappings();
    return mappings.isEmpty() ? juce::String ("not mapped") : mappings.getReference (0).message.getDescription();
}

void MidiLearnerUI::paint (juce::Graphics& g)
{
    if (parameter == nullptr)
        return;

    shiftColours();

    // The text column starts 4 pixels right of the buttons and ends 4 short of the panel's edge:
    // at width 200, c is 44 and d is 152.
    const auto c = learnButton.getRight() + 4;
    const auto d = getWidth() - c - 4;
    const auto e = getHeight() / 2;
    const auto frame = findColour (StyleSheet::buttonColourId);
    const auto text = findColour (StyleSheet::textColourId);

    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::italic));

    g.setColour (frame.withRotatedHue (0.15f));
    g.fillRect (c, 0, d, e);
    g.setColour (text.withRotatedHue (0.15f));
    g.drawText (parameter->getName(), c, 0, d, e, juce::Justification::centredLeft, true);

    g.setColour (parameter->isLearning() ? findColour (StyleSheet::panelColourId) : frame);
    g.fillRect (c, e + 2, d, e);
    g.setColour (text);
    g.drawText (getStateText(), c, e + 2, d, e, juce::Justification::centredLeft, true);
}

void MidiLearnerUI::buttonClicked (juce::Button* button)
{
    if (parameter != nullptr)
    {
        if (button == &learnButton)
            parameter->startLearning();
        else if (button == &clearButton)
            parameter->clearMappings();
    }

    repaint();
}

void MidiLearnerUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaint();
}
