#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ColorShiftingComponent.h"

/**
    A picker whose choices are drawings (filter shapes, wave shapes): it shows the selected
    drawing and, on a press, pops up a menu of all of them. Choice i is menu item i + 1.

    A change of the selection is reported once, asynchronously, to the change listeners.
    Message thread only.
*/
class TW_IconComboBox : public ColorShiftingComponent,
                        public juce::ChangeBroadcaster
{
public:
    explicit TW_IconComboBox (const juce::String& name);
    ~TW_IconComboBox() override;

    /** Appends a copy of icon, outlined 2 pixels thick in the scheme's light colour, unfilled. */
    void addIcon (const juce::DrawablePath& icon);

    /** Stores and shows index; when it differs from the current one and someone listens, sends
        a change message. The index is not checked against the number of icons: one outside
        them shows no icon. */
    void setSelectedIndex (int index);

    /** The choice popup as a press opens it: one item per icon, the options, and what a result
        does (nothing once this picker has been deleted, nothing for 0: dismissed). */
    struct ChoicePopup
    {
        juce::PopupMenu menu;
        juce::PopupMenu::Options options;
        std::function<void (int)> onResult;
    };

    ChoicePopup createChoicePopup();

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void colourChanged() override;

    /** The icon copies, in the order they were added. */
    juce::OwnedArray<juce::DrawablePath> icons;

    /** The shown choice. Owners set it right after construction and read it directly. */
    int selectedIndex = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TW_IconComboBox)
};
