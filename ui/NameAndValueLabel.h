#pragma once

#include <memory>
#include <utility>
#include <vector>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ParamAttachment.h"
#include "PanelTimer.h"

class TW_Slider;
class MidiParam;

/**
    The caption of a knob: its name at rest; after each change of the knob's parameter, the value
    formatted with its units, and one second after the last change the name again. It paints its
    own text, upright or turned a quarter turn on a tall narrow label.

    Message thread only. The parameter's changes reach a knob's own caption through the knob,
    when the knob repaints for them; any other label follows them through a ParamAttachment.
*/
class NameAndValueLabel : public juce::Label,
                          public PanelTimer
{
public:
    NameAndValueLabel (TW_Slider* owner, juce::String componentName, juce::String text);
    ~NameAndValueLabel() override;

    /** The text shown at rest; what is shown now stays until the timer or the owner changes it. */
    void setName (const juce::String& newName) override;

    /** Follows the owner's parameter again, after the owner was bound to another one. */
    void followOwnersParameter();

    /** Shows the parameter's value (formatValue) and keeps it for a second. Leaves an open
        editor alone. */
    void valueText();

    /** Shows text in place of the name for a second. Leaves an open editor alone. */
    void valueText (const juce::String& text);

    void timerCallback() override;

    /** A knob's own caption is repainted with the knob, which shows its change of enablement at
        the controls' clock's tick; any other label repaints at once. */
    void enablementChanged() override;

    void paint (juce::Graphics&) override;

    /** The text valueText shows for a parameter: its value as hosts show it too
        (MidiParam::getText). While an automator runs, the base value it moves the parameter
        around (what a hand, a host or a restore set), or with asMoved, where it has moved it. */
    static juce::String formatValue (const MidiParam& param, bool asMoved = false);

    /** Whether paint uses the rotated layout. */
    bool isVerticalLayout() const;

private:
    TW_Slider* owner;
    juce::String nameText;
    std::unique_ptr<ParamAttachment> attachment;

    /** The upright text as last laid out, with what it was laid out from. While a host moves the
        parameter the caption repaints with its knob some thirty times a second; a text, font or
        size that has not changed since the last paint is drawn from here. */
    struct LaidOutText
    {
        juce::String text;
        juce::Font font;
        juce::Rectangle<int> area;
        juce::Justification justification { 0 };
        float minimumHorizontalScale = 0.0f;
        juce::GlyphArrangement glyphs;
    };

    LaidOutText laidOut;

    /** The turned text as last drawn: each glyph's outline, hinted for its size, with its place.
        The renderer has no glyph cache for turned text and would read every outline from the
        typeface and hint it again at every paint; filled from here, the pixels are the same. */
    struct TurnedText
    {
        juce::String text;
        float fontHeight = 0.0f;
        juce::Rectangle<float> area;
        std::vector<std::pair<juce::Path, juce::AffineTransform>> glyphs;
    };

    TurnedText turned;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameAndValueLabel)
};
