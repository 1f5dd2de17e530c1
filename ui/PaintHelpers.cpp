#include "PaintHelpers.h"
#include "StyleSheet.h"

namespace
{
    // Hue turns that grow with a width or a position: a 300 px wide view turns by 0.02.
    float hueDrift (float pixels)     { return pixels / 15000.0f; }
}

void drawPanelFrame (juce::Graphics& g, juce::Component& c)
{
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    const auto sheen = c.findColour (StyleSheet::textColourId).interpolatedWith (juce::Colours::white, 0.5f)
                                                              .withAlpha (0.1f);

    // A band 12 px wide, 6 px in from the top and left edges, rounding off inside.
    juce::Path band;
    band.startNewSubPath (6.0f, h - 6.0f);
    band.lineTo (6.0f, 12.0f);
    band.quadraticTo (4.0f, 4.0f, 12.0f, 6.0f);
    band.lineTo (w - 6.0f, 6.0f);
    band.lineTo (w - 6.0f, 18.0f);
    band.lineTo (w / 3.0f, 18.0f);
    band.quadraticTo (12.0f, 12.0f, 18.0f, h / 3.0f);
    band.lineTo (18.0f, h - 6.0f);
    band.closeSubPath();

    g.setGradientFill ({ sheen, 0.0f, 0.0f, sheen.withAlpha ((juce::uint8) 0), 6.0f, 24.0f, false });
    g.fillPath (band);
    g.setGradientFill ({ sheen, 0.0f, 0.0f, sheen.withAlpha ((juce::uint8) 0), 24.0f, 6.0f, false });
    g.fillPath (band);
}

void drawPanel (juce::Graphics& g, juce::Component& c)
{
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    const auto drift = hueDrift (w);

    const auto fillLeft = c.findColour (StyleSheet::panelColourId);
    juce::ColourGradient gradient (fillLeft, 0.0f, 0.0f,
                                   fillLeft.withMultipliedBrightness (0.75f).withRotatedHue (drift), w, 0.0f,
                                   false);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto outlineLeft = c.findColour (StyleSheet::foregroundColourId);
    gradient.clearColours();
    gradient.addColour (0.0, outlineLeft);
    gradient.addColour (1.0, outlineLeft.withRotatedHue (drift));
    g.setGradientFill (gradient);
    g.drawRoundedRectangle (0.0f, 0.0f, w, h, 4.0f, 1.0f);
}

void drawFramedBox (juce::Graphics& g, const juce::Rectangle<float>& box, juce::Colour colour)
{
    const auto x = box.getX(), w = box.getWidth(), h = box.getHeight();

    g.setColour (colour);
    g.fillRoundedRectangle (box.reduced (1.0f), 4.0f);

    const auto light = colour.withMultipliedBrightness (1.35f).withRotatedHue (hueDrift (x));
    const auto dark = colour.withMultipliedBrightness (0.75f).withRotatedHue (hueDrift (x + w));

    // The centre is a fraction of the box's size from the context's origin, wherever the box is.
    const juce::Point<float> centre (0.2f * w, 0.2f * h), edge (0.9f * w, 0.9f * h);

    g.setGradientFill ({ light, centre, dark, edge, true });
    g.drawRoundedRectangle (box.reduced (1.5f), 4.0f, 1.5f);

    g.setGradientFill ({ dark, centre, light, edge, true });
    g.drawRoundedRectangle (box.reduced (0.75f), 4.0f, 1.5f);
}

void drawHoverBackground (juce::Graphics& g, juce::Component& c)
{
    const auto w = c.getWidth(), h = c.getHeight();

    if (w < 8 || h < 8)
        return;

    const auto base = c.findColour (StyleSheet::buttonColourId);
    auto inner = base.withMultipliedBrightness (0.5f);
    auto outer = base.withRotatedHue (hueDrift ((float) w));

    if (c.isMouseOverOrDragging (true))
    {
        inner = inner.withMultipliedBrightness (1.2f);
        outer = outer.withMultipliedBrightness (1.25f);
    }

    if (c.hasKeyboardFocus (true))
    {
        outer = outer.withMultipliedBrightness (1.5f);
        inner = inner.withMultipliedBrightness (1.4f);
    }

    g.setGradientFill ({ inner, 0.0f, 0.0f, outer, (float) w, 2.0f * (float) h / 3.0f, true });
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f), 1.0f);
}

bool isLightScheme()
{
    const auto& look = juce::LookAndFeel::getDefaultLookAndFeel();

    return look.isColourSpecified (StyleSheet::schemeColourId)
        && look.findColour (StyleSheet::schemeColourId).getBrightness() >= 0.5f;
}

bool isPasswordLabel (const juce::Component& c)
{
    return c.getName().containsIgnoreCase ("password");
}

juce::String labelTextAsShown (const juce::Label& label)
{
    const auto text = label.getText();

    if (isPasswordLabel (label) && ! text.equalsIgnoreCase ("password"))
        return juce::String::repeatedString ("*", text.length());

    return text;
}
