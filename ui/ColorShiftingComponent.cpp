#include "ColorShiftingComponent.h"
#include <algorithm>
#include <vector>
#include "MonitorAreas.h"
#include "StyleSheet.h"

namespace
{
    // The ids a shifting view takes its own copies of, in the order they are shifted.
    const int shiftedColourIds[ColorShiftingComponent::numShiftedColours] =
    {
        StyleSheet::textColourId,
        StyleSheet::panelColourId,
        StyleSheet::buttonColourId,
        StyleSheet::backgroundColourId,
        StyleSheet::foregroundColourId,
        StyleSheet::accentColourId,
        StyleSheet::softAccentColourId,
        StyleSheet::boldAccentColourId,
        juce::ComboBox::outlineColourId,
        juce::ComboBox::textColourId,
        juce::ListBox::backgroundColourId,
        juce::ListBox::outlineColourId,
        juce::ListBox::textColourId
    };

    /** The name under which juce::Component keeps its own colour of an id: "jcclr_" and the id
        in lower-case hex. Component's colour calls build it again through the string pool on
        every call, which was most of the cost of a shift, so the callers here keep theirs. */
    juce::Identifier colourPropertyName (int colourId)
    {
        return "jcclr_" + juce::String::toHexString (colourId);
    }

    /** The names of the shifted ids, made once. */
    const std::array<juce::Identifier, ColorShiftingComponent::numShiftedColours>& colourPropertyNames()
    {
        static const auto names = []
        {
            std::array<juce::Identifier, ColorShiftingComponent::numShiftedColours> made;

            for (size_t i = 0; i < made.size(); ++i)
                made[i] = colourPropertyName (shiftedColourIds[i]);

            return made;
        }();

        return names;
    }
}

juce::Colour findOwnOrLookColour (const juce::Component& c, int colourId)
{
    // A handful of ids, so a short list; one per thread, since views also paint on an OpenGL
    // renderer's thread and in tests' own threads.
    thread_local std::vector<std::pair<int, juce::Identifier>> names;

    auto found = std::find_if (names.begin(), names.end(), [colourId] (const auto& n) { return n.first == colourId; });

    if (found == names.end())
        found = names.insert (names.end(), { colourId, colourPropertyName (colourId) });

    if (const auto* own = c.getProperties().getVarPointer (found->second))
        return juce::Colour ((juce::uint32) static_cast<int> (*own));

    return c.getLookAndFeel().findColour (colourId);
}

ColorShiftingComponent::ColorShiftingComponent() = default;
ColorShiftingComponent::~ColorShiftingComponent() = default;

void ColorShiftingComponent::shiftColours()
{
    const auto cx = (float) (getScreenX() + getWidth() / 2);
    const auto cy = (float) (getScreenY() + getHeight() / 2);

    const auto area = MonitorAreas::getUserAreaFor (*this);
    const auto ux = (float) (area.getX() + area.getWidth() / 2);
    const auto uy = (float) (area.getY() + area.getHeight() / 2);

    const auto distance = std::hypot (cx - ux, cy - uy);

    hueShift = area.getWidth() > 0
                 ? (float) ((double) distance * 0.15 / (double) area.getWidth() + (double) hueOffset)
                 : hueOffset;

    if (hueShift != lastHueShift || saturationScale != lastSaturationScale || brightnessScale != lastBrightnessScale)
    {
        lastShifts = {};
        lastHueShift = hueShift;
        lastSaturationScale = saturationScale;
        lastBrightnessScale = brightnessScale;
    }

    // Each id from the parent alone (its own colour, else its look's), not from further up:
    // what isColourSpecified and findColour (id, false) answer, through the names made once.
    auto* parent = getParentComponent();
    const auto& names = colourPropertyNames();

    for (size_t i = 0; i < numShiftedColours; ++i)
    {
        const auto id = shiftedColourIds[i];
        juce::Colour source;

        if (const auto* own = parent != nullptr ? parent->getProperties().getVarPointer (names[i]) : nullptr)
            source = juce::Colour ((juce::uint32) static_cast<int> (*own));
        else if (auto& look = parent != nullptr ? parent->getLookAndFeel() : getLookAndFeel(); look.isColourSpecified (id))
            source = look.findColour (id);
        else
            continue;

        auto& last = lastShifts[i];

        if (! last.valid || last.from != source.getARGB())
            last = { source.getARGB(), shiftColour (source, 0.0f, 1.0f).getARGB(), true };

        // As setColour does it.
        if (getProperties().set (names[i], (int) last.to))
            colourChanged();
    }
}

juce::Colour ColorShiftingComponent::shiftColour (juce::Colour c, float extraHue, float amount) const
{
    const auto turned = c.withRotatedHue ((extraHue + hueShift) * amount);
    const auto saturated = turned.withSaturation (juce::jmin (1.0f, amount * saturationScale * turned.getSaturation()));
    return saturated.withMultipliedBrightness (brightnessScale);
}

void ColorShiftingComponent::setColourShift (float newHueOffset, float newSaturationScale)
{
    hueOffset = newHueOffset;
    saturationScale = newSaturationScale;
}

void ColorShiftingComponent::mouseEnter (const juce::MouseEvent&)   { repaint(); }
void ColorShiftingComponent::mouseExit (const juce::MouseEvent&)    { repaint(); }

void ColorShiftingComponent::childrenChanged() {}
