#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "ColorShiftingComponent.h"

/**
    A small hint beside a control: a component's tooltip, or a slider's name and value that
    appears just below the slider and fades out.

    The popup puts itself on the desktop when it has no parent; a caller may add it to a view of
    its own instead, and it then places itself in that view's coordinates. Message thread only.
*/
class HintPopup : public ColorShiftingComponent
{
public:
    HintPopup();
    ~HintPopup() override;

    /** Takes over the component's tooltip (when it has a non-empty one and this process is in
        the foreground) and repaints. Anything else keeps the text shown. */
    void showTipFor (juce::Component* component);

    /** Only while showsValues: shows "name: value" (two decimals, the words of nameWordsRemoved
        taken out) just below the slider, sized to the text, and fades it out over fadeMs as a
        snapshot that shrinks to half its size around its centre. */
    void showValueOf (juce::Slider* slider);

    /** Fills with the page background and draws the text last shown (the tip, or the value
        after showValueOf) from x 10, first baseline at y 20, lines up to the width - 20. */
    void paint (juce::Graphics&) override;

    /** Whether the fade of the last value shown is under way. */
    bool isFading() const;

    /** The text that showTipFor takes over. */
    juce::String tipText;

    /** showValueOf does nothing while this is false. */
    bool showsValues = false;

    /** The text of the last value shown. */
    juce::String valueText;

    /** Words that controls carry in their names and a value hint can do without; taken out in
        this order, case-sensitively, wherever they occur. */
    static const juce::StringArray nameWordsRemoved;

    /** The length of a value's fade, and the gap between the slider and the popup. */
    static constexpr int fadeMs = 2000, gapBelowSlider = 4;

protected:
    /** Whether this process's window is the active one; a tip seen from another application
        is not taken. */
    virtual bool isInForeground() const;

private:
    void placeAtScreenPosition (juce::Point<int> screenPosition);

    /** Which of the two texts the paint draws: the one shown last. */
    bool paintsValue = false;

    juce::ComponentAnimator animator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HintPopup)
};
