#include "StyleSheet.h"

StyleSheet::StyleSheet()
{
    // The default scheme: a very dark sky blue at full (limited) saturation and no extra contrast.
    setBaseColours (juce::Colours::skyblue.withBrightness (0.1f), 1.0f, 0.0f);

    // Fixed colours: they mean the same thing in every scheme.
    setColour (yellowColourId, juce::Colour (0xffffff00));
    setColour (lightBlueColourId, juce::Colour (0xffadd8e6));
}

void StyleSheet::setBaseColours (juce::Colour seed, float saturation, float contrast)
{
    const auto brightness = seed.getBrightness();
    const auto h = juce::jlimit (0.1f, 0.7f, brightness);
    const auto limitedSaturation = juce::jlimit (0.05f, 0.25f, saturation);
    const auto baseSaturation = (float) juce::jmin (0.25 - 0.2 * (double) h, (double) limitedSaturation);

    const auto background = seed.withSaturation (baseSaturation);
    const auto button = seed.withBrightness (h + 0.3f).withSaturation (baseSaturation);

    // The accent sits opposite the button colour on the wheel, at half brightness, pulled half
    // way to gold; the contrast only changes how saturated it is before that mix.
    const auto accentSaturation = juce::jlimit (0.0f, 1.0f, baseSaturation + contrast);
    const auto accent = button.withRotatedHue (0.5f)
                              .withSaturation (accentSaturation)
                              .withBrightness (0.5f)
                              .interpolatedWith (juce::Colours::gold, 0.5f);

    setColour (backgroundColourId, background);
    setColour (accentColourId, accent);
}

void StyleSheet::installAsDefault()
{
    if (dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()) == nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel (new StyleSheet());
}
