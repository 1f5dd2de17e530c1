#pragma once

#include <array>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    The base of the product's own views.

    A view that calls shiftColours at the start of its paint derives its own copies of the main
    palette colours from its parent's: turned a little on the colour wheel, a little more
    saturated and a little darker. The turn grows with the distance between the view and the
    centre of its display, so nested panels and views in different parts of the screen get
    slightly different tints of the one scheme, and the tint follows the window when it moves.
    The copies are the component's own colours, which win over the look's in findColour; since a
    parent paints before its children, the shift compounds down the tree.

    The component also repaints itself when the mouse enters or leaves it.

    Message thread only.
*/
class ColorShiftingComponent : public juce::Component
{
public:
    ColorShiftingComponent();
    ~ColorShiftingComponent() override;

    /** Recomputes the hue shift from where the component is on its display, then sets the
        component's own colours for the shifted ids from its parent's (from the look's when it has
        no parent). Call it in paint before reading any colour. */
    void shiftColours();

    /** c turned by (extraHue + the hue shift) x amount, its saturation scaled by amount and the
        saturation scale (at most 1), its brightness scaled by the brightness scale. */
    juce::Colour shiftColour (juce::Colour c, float extraHue, float amount) const;

    /** Changes the constant part of the hue shift and the saturation scale. */
    void setColourShift (float newHueOffset, float newSaturationScale);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void childrenChanged() override;

    /** How many colour ids shiftColours derives. */
    static constexpr size_t numShiftedColours = 13;

protected:
    float hueShift = 0.01f;           ///< in turns; recomputed by every shiftColours
    float saturationScale = 1.01f;
    float brightnessScale = 0.95f;
    float hueOffset = 0.02f;          ///< the part of the hue shift that does not depend on the place

private:
    /** The last shift of one id: what it was made from and what it gave. A control that a host
        moves repaints some thirty times a second, each time with the same colours from its
        parent at the same place: the shift is worked out again only when one of them changes. */
    struct ShiftedColour
    {
        juce::uint32 from = 0, to = 0;
        bool valid = false;
    };

    std::array<ShiftedColour, numShiftedColours> lastShifts {};
    float lastHueShift = 0.0f, lastSaturationScale = 0.0f, lastBrightnessScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShiftingComponent)
};

/** What c.findColour (colourId) gives (the component's own colour, else its look's), through
    names kept per thread: Component::findColour makes the colour's property name anew through
    JUCE's string pool on every call, and views read several colours in every paint. */
juce::Colour findOwnOrLookColour (const juce::Component& c, int colourId);
