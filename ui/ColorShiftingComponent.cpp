#include "ColorShiftingComponent.h"
#include "MonitorAreas.h"
#include "StyleSheet.h"

namespace
{
    // The ids a shifting view takes its own copies of, in the order they are shifted.
    const int shiftedColourIds[] =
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

    // Each id from the parent alone (its own colour, else its look's), not from further up.
    auto* parent = getParentComponent();

    for (auto id : shiftedColourIds)
    {
        if (parent != nullptr)
        {
            if (parent->isColourSpecified (id) || parent->getLookAndFeel().isColourSpecified (id))
                setColour (id, shiftColour (parent->findColour (id), 0.0f, 1.0f));
        }
        else
        {
            auto& look = getLookAndFeel();

            if (look.isColourSpecified (id))
                setColour (id, shiftColour (look.findColour (id), 0.0f, 1.0f));
        }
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
