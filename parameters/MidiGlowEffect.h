#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The glow of a parameter's MIDI-learn state: a juce::GlowEffect (blurred copy of the component
    drawn in the glow colour, the component itself on top) that also tints the whole component
    with the glow colour, at most 20 % opaque, so a control still reads as highlighted where its
    own drawing has no edges to glow from.

    A fully transparent colour draws the component unchanged: no glow and no tint.
*/
class MidiGlowEffect : public juce::GlowEffect
{
public:
    explicit MidiGlowEffect (float radius = 2.0f, juce::Colour colour = juce::Colours::transparentBlack);

    /** The blur radius (negative counts as 0) and the glow colour. */
    void setGlow (float newRadius, juce::Colour newColour);

    /** False for the "no glow" setting (no radius, a transparent colour), which draws the
        component exactly as it is: its owner then takes the effect off, since an effect makes
        every paint of the component go through an image of its own. */
    bool isVisible() const noexcept             { return radius > 0.0f || colour.getAlpha() != 0; }

    float getRadius() const noexcept            { return radius; }
    juce::Colour getColour() const noexcept     { return colour; }

    void applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha) override;

    /** The tint's opacity: the colour's own, capped at 0.2. */
    static constexpr float maxTint = 0.2f;

private:
    float radius;
    juce::Colour colour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiGlowEffect)
};
