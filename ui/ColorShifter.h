#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "ColorShiftingComponent.h"

/**
    The small popup in which the user changes the editor's colour scheme live: colour, saturation
    and brightness sliders under a hue rainbow. Every move derives the whole palette afresh
    (StyleSheet::setColourScheme on the editor's look) and tells the whole window, so every view
    shows the new scheme at once.

    The main menu makes one with new, adds it to the editor's layout and gives it the keyboard
    focus; nobody keeps a pointer to it. It stays open until a mouse button is pressed anywhere
    outside it in the plug-in's windows, then closes and deletes itself; it also goes within a
    tick once it has been taken out of the editor (the editor closed), and JUCE deletes it at
    shutdown if it is still open. Where the keyboard focus is plays no part: a plug-in window that
    a host never gives the focus, or that loses it while a slider is pressed, keeps it open.
    Opening it changes nothing: the sliders start from the seed and the look without telling
    anyone.

    Message thread only.
*/
class ColorShifter : public ColorShiftingComponent,
                     public juce::Button::Listener,
                     public juce::Slider::Listener,
                     public juce::Timer,
                     public juce::DeletedAtShutdown
{
public:
    /** Builds the editor from seed (normally the look's scheme colour) and the current look,
        and starts its clock. */
    explicit ColorShifter (juce::Colour seed);
    ~ColorShifter() override;

    /** Derives the scheme from the sliders: a fully saturated seed of the slider's hue and
        brightness, with the saturation and contrast sliders as the scheme's own. */
    void applyScheme();

    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;
    void sliderValueChanged (juce::Slider*) override;

    /** Closes the editor once it has no parent any more. */
    void timerCallback() override;

    static constexpr int tickMs = 100;

    /** The brightness slider's range, and the value that sits in the middle of its track. */
    static constexpr double minBrightness = 0.05, maxBrightness = 0.65, midBrightness = 0.25;
    static constexpr double maxSaturation = 0.33, maxContrast = 0.25;

    /** Built and listened to, but not placed: the scheme has no light or dark switch yet. */
    juce::TextButton schemeButton { "Light" };

    juce::Slider hueSlider, contrastSlider, saturationSlider, brightnessSlider;

private:
    /** Hears every press in the process's windows: one outside the editor closes it. */
    struct OutsidePresses : public juce::MouseListener
    {
        explicit OutsidePresses (ColorShifter& e) : editor (e) {}
        void mouseDown (const juce::MouseEvent&) override;
        ColorShifter& editor;
    };

    OutsidePresses outsidePresses { *this };

    void close();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShifter)
};
