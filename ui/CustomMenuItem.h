#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A popup-menu item that shows a drawing, with a text after it or, without text, the drawing
    alone across the item. The icon pickers, the main menu and the knobs' menus use it.

    Message thread only.
*/
class CustomMenuItem : public juce::PopupMenu::CustomComponent
{
public:
    /** Copies the drawing's path and colours; its outline is drawn 1 pixel thick. */
    CustomMenuItem (const juce::DrawablePath& drawing, const juce::String& text, bool ticked);
    ~CustomMenuItem() override;

    /** 100 x 25, always. */
    void getIdealSize (int& idealWidth, int& idealHeight) override;

    void paint (juce::Graphics&) override;

    const juce::String& getText() const noexcept     { return text; }
    bool isTicked() const noexcept                   { return ticked; }

private:
    bool isUnderPointer() const;

    juce::DrawablePath icon;
    juce::String text;
    bool ticked;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomMenuItem)
};
