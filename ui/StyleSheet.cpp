#include "StyleSheet.h"

StyleSheet::StyleSheet()
{
    // The default scheme: a very dark sky blue at full (limited) saturation and no extra contrast.
    setBaseColours (juce::Colours::skyblue.withBrightness (0.1f), 1.0f, 0.0f);

    // Fixed colours: they mean the same thing in every scheme.
    setColour (yellowColourId, juce::Colour (0xffffff00));
    setColour (lightBlueColourId, juce::Colour (0xffadd8e6));
    createIcons();
}

void StyleSheet::createIcons()
{
    juce::Path path;

    path.addTriangle (0.0f, 0.0f, 0.0f, 40.0f, 35.0f, 20.0f);
    playIcon.setPath (path);
    playIcon.setFill (juce::Colour (0xff008000));
    playIcon.setStrokeFill (juce::Colour (0xff006400));
    playIcon.setStrokeThickness (3.0f);

    path.clear();
    path.addCentredArc (10.0f, 11.0f, 8.0f, 8.0f, 0.0f,
                        juce::MathConstants<float>::pi * 0.2f,
                        juce::MathConstants<float>::twoPi - juce::MathConstants<float>::pi * 0.2f, true);
    path.startNewSubPath (10.0f, 0.0f);
    path.lineTo (10.0f, 10.0f);
    powerIcon.setPath (path);
    powerIcon.setFill (juce::Colours::transparentBlack);
    powerIcon.setStrokeFill (juce::Colour (0xffffd700));
    powerIcon.setStrokeThickness (2.0f);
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
