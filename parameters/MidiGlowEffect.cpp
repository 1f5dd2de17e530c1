#include "MidiGlowEffect.h"

MidiGlowEffect::MidiGlowEffect (float initialRadius, juce::Colour initialColour)
{
    setGlow (initialRadius, initialColour);
}

void MidiGlowEffect::setGlow (float newRadius, juce::Colour newColour)
{
    radius = juce::jmax (0.0f, newRadius);
    colour = newColour;
}

void MidiGlowEffect::applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha)
{
    // The glow itself, as juce::GlowEffect draws it (without an offset): the component blurred
    // into a cleared copy, the blur's weights scaled up by the radius so the halo stays visible,
    // drawn in the glow colour under the unblurred component.
    juce::Image blurred (image.getFormat(), image.getWidth(), image.getHeight(), true);

    juce::ImageConvolutionKernel kernel (juce::roundToInt (radius * scaleFactor * 2.0f));
    kernel.createGaussianBlur (radius);
    kernel.rescaleAllValues (radius);
    kernel.applyToImage (blurred, image, image.getBounds());

    g.setColour (colour.withMultipliedAlpha (alpha));
    g.drawImageAt (blurred, 0, 0, true);

    g.setOpacity (alpha);
    g.drawImageAt (image, 0, 0, false);

    // Then the tint over the whole area being drawn.
    const auto tint = juce::jmin (maxTint, colour.getFloatAlpha());

    if (tint > 0.0f)
    {
        g.setColour (colour.withAlpha ((juce::uint8) juce::roundToInt (tint * 255.0f)));
        g.fillAll();
    }
}
