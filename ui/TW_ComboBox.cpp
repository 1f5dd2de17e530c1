/*
 * Builds a combo box with a separate, hidden name label, and hands the box's explicit colours on
 * to its children whenever they change.
 */
#include "TW_ComboBox.h"
#include "StyleSheet.h"

TW_ComboBox::TW_ComboBox (const juce::String& name)
    : juce::ComboBox (name),
      nameLabel ("SliderName-nameLabel", name)
{
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (juce::Font (11.0f, juce::Font::italic));
    nameLabel.setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId));
    nameLabel.setSize (getWidth(), 10);
    nameLabel.setVisible (false);
    nameLabel.setWantsKeyboardFocus (false);
    nameLabel.setName ("namelabel");

    setName ("LT combobox");
}

TW_ComboBox::~TW_ComboBox() = default;

void TW_ComboBox::colourChanged()
{
    // nameLabel is not a child, so the text colour it took in the constructor is not refreshed
    // here.
    for (auto* child : getChildren())
        copyAllExplicitColoursTo (*child);
}
