#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A text combo box in the look, for the panels that choose among names (the preset save panel's
    pack). Whatever name it is given, it is named "LT combobox"; the given name goes into a name
    label that is never shown.

    Message thread only.
*/
class TW_ComboBox : public juce::ComboBox
{
public:
    explicit TW_ComboBox (const juce::String& name);
    ~TW_ComboBox() override;

    /** Copies the colours set on the box to its children (its text label among them). JUCE's
        own version, which rebuilds the text label from the box's colours, is not called. */
    void colourChanged() override;

    /** Holds the name the box was made with; not a child, so never shown. */
    juce::Label nameLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TW_ComboBox)
};
