#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The common finish of the product's own views. Each draws into the context it is given, in
    that context's coordinates (callers pass their component's own context), and leaves the
    context's fill set to the last colour or gradient it used.

    The ones that take a component read the palette through that component's findColour, so a
    colour the component holds itself (the colour shift's copies) wins over the look's.
    Message thread only.
*/

/** A soft highlight in the top-left corner of c, fading out along its top and left edges. */
void drawPanelFrame (juce::Graphics& g, juce::Component& c);

/** The band drawPanelFrame fills with its sheen, for a view of w x h. */
juce::Path getPanelFrameBand (float w, float h);

/** Where a linear gradient is not fully transparent, inside area: a strip across the gradient from
    the stop before its first visible colour to the stop after its last one, with a few pixels to
    spare, long enough to cross area. Filling a shape within area through it as a clip paints the
    very pixels the fill paints alone, and skips blending the transparent rest of the shape. area
    (and a little more) for a radial gradient or one without direction; nothing when no colour is visible. */
juce::Path getVisiblePartOf (const juce::ColourGradient& gradient, juce::Rectangle<float> area);

/** c's whole bounds as a rounded panel, shaded from left to right, with a thin outline. */
void drawPanel (juce::Graphics& g, juce::Component& c);

/** box filled with colour inside a bevelled double ring. The ring's shading is measured from the
    context's origin, not from the box's corner. */
void drawFramedBox (juce::Graphics& g, const juce::Rectangle<float>& box, juce::Colour colour);

/** A one-pixel outline around c that lights up while the mouse is over c and while c has the
    keyboard focus. Nothing on a component narrower or lower than 8 pixels. */
void drawHoverBackground (juce::Graphics& g, juce::Component& c);

/** Whether the default look's scheme is a light one (brightness of its scheme colour 0.5 or more).
    False when the default look has no scheme. */
bool isLightScheme();

/** A label whose component name contains "password" (any case). */
bool isPasswordLabel (const juce::Component& c);

/** A label's component property (bool): its text is a placeholder of the form's own, not an
    entry of the user's. */
inline constexpr const char* labelShowsPlaceholderProperty = "showsPlaceholder";

/** The label's text as it is drawn: a password label shows its placeholder (see
    labelShowsPlaceholderProperty) in clear and anything else as one "*" per character, whatever
    the text says. */
juce::String labelTextAsShown (const juce::Label& label);
