#include "TW_Button.h"
#include "PaintHelpers.h"
#include "StyleSheet.h"
#include "parameters/MidiParam.h"

TW_Button::TW_Button (MidiParam* p)
    : ParamLinkableComponent ("noname")
{
    hueOffset = 0.02f;
    saturationScale = 1.01f;
    brightnessScale = 0.95f;
    hueShift = 0.01f;

    if (p != nullptr)
        bindTo (p);

    setRepaintsOnMouseActivity (true);
}

TW_Button::~TW_Button()
{
    if (parameter != nullptr)
        parameter->removeChangeListener (this);

    setComponentEffect (nullptr);
}

void TW_Button::bindTo (MidiParam* p)
{
    parameter = p;

    if (parameter->getValueObject() != nullptr)
        setName (parameter->getName (10));

    const auto colour = parameter->getValueObject() != nullptr ? parameter->getValueObject()->getColour() : juce::Colours::white;
    setColour (juce::TextButton::buttonOnColourId, colour.withMultipliedAlpha (0.5f));
    setColour (juce::TextButton::buttonColourId, colour.withMultipliedAlpha (0.15f));

    // The change message comes for every value, from any thread: it is the button's one way of
    // hearing of them (a ParameterAttachment beside it would bring each value a second time).
    parameter->addChangeListener (this);
    changeListenerCallback (nullptr);
}

MidiParam* TW_Button::getMidiParam()
{
    if (parameter == nullptr)
    {
        ownedParameter = std::make_unique<MidiParam> ("button", juce::NormalisableRange<float> (0.0f, 1.0f));
        bindTo (ownedParameter.get());
    }

    return parameter;
}

void TW_Button::setSquare()
{
    if (! getProperties().contains ("square"))
    {
        getProperties().set ("square", true);
        repaint();
    }
}

void TW_Button::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (parameter == nullptr || parameter->getValueObject() == nullptr)
        return;

    // The glow also tints the button with its colour, so "no glow" is a transparent one.
    if (parameter->isLearning())
        glow.setGlow (3.0f, parameter->hasMappings() ? juce::Colours::orange : juce::Colours::green);
    else if (parameter->isAutomatorRunning())
        glow.setGlow (3.0f, findColour (StyleSheet::foregroundColourId, false).interpolatedWith (juce::Colours::blue, 0.5f));
    else
        glow.setGlow (0.0f, juce::Colours::transparentBlack);

    setComponentEffect (glow.isVisible() ? &glow : nullptr);

    const auto colour = parameter->getValueObject()->getColour();
    setColour (juce::TextButton::buttonColourId, colour);
    setColour (StyleSheet::buttonColourId, colour);

    if (paramOwner != nullptr)
        setName (parameter->getName (10));

    showChanges();
}

TW_Button::Shown TW_Button::whatIsShown() const
{
    Shown shown;

    if (parameter == nullptr)
        return shown;

    if (const auto* values = parameter->getValueObject())
    {
        shown.values = values;
        shown.on = values->getValue() > 0.0f;
        shown.colour = values->getColour();
    }

    shown.glowRadius = glow.getRadius();
    shown.glowColour = glow.getColour();
    shown.name = parameter->getName (10);
    return shown;
}

void TW_Button::showChanges()
{
    // The parameter announces every value a host sends, and most of them leave the switch as it is.
    if (auto now = whatIsShown(); ! (now == requested))
    {
        requested = std::move (now);
        repaints.request();
    }
}

void TW_Button::mouseDown (const juce::MouseEvent&)
{
    if (! isEnabled() || parameter == nullptr)
        return;

    if (showMidiLearnMenu (parameter, this))
        return;

    auto* values = parameter->getValueObject();

    if (values == nullptr || (parameter->buttonMode == MidiParam::ButtonMode::momentary && values->getValue() == 0.0f))
    {
        parameter->beginGesture();
        parameter->setValueInternal (1.0f, true, 0.0);   // reported, so the host records the press
        return;
    }

    const auto& full = values->getFullRange();
    const auto n = full.convertTo0to1 (full.snapToLegalValue (values->getValue()));
    parameter->beginGesture();
    parameter->setValueInternal (n == 0.0f ? 1.0f : 0.0f, true, 0.0);
    repaint();
}

void TW_Button::mouseUp (const juce::MouseEvent&)
{
    if (parameter == nullptr || showMidiLearnMenu (parameter, this))
        return;

    auto* values = parameter->getValueObject();

    if (parameter->buttonMode == MidiParam::ButtonMode::momentary && values != nullptr && values->getValue() != 0.0f)
        parameter->setValueInternal (0.0f, true, 0.0);

    parameter->endGesture();
    repaint();
}

void TW_Button::paint (juce::Graphics& g)
{
    if (parameter == nullptr || parameter->getValueObject() == nullptr)
        return;

    shiftColours();

    const auto& values = *parameter->getValueObject();
    const auto v = values.getValue();
    const auto on = v > 0.0f;

    auto icon = values.offIcon;

    if (on && ! values.onIcon.path.isEmpty())
        icon = values.onIcon;

    // Only a switch that is on shows its colour on its face: a coloured face reads as lit, and
    // the off face of the green "Feedback" looked like the on face of a grey switch. The face
    // follows the value as it is now, whether or not a change message has come for it yet.
    const auto own = values.getColour();
    setColour (juce::TextButton::buttonColourId, on ? own : own.withSaturation (0.0f));

    StyleSheet::drawButtonShape (g, *this, isMouseOverOrDragging (true), isMouseButtonDown (false), on);

    const auto iconLength = icon.path.getLength (juce::AffineTransform(), 0.6f);
    auto c = own.getAlpha() != 0 ? own
           : iconLength > 0.0f    ? icon.strokeFill.colour
                                  : findColour (StyleSheet::textColourId);

    c = isLightScheme() ? c.withBrightness (juce::jmin (c.getBrightness(), 0.25f))
                        : c.withBrightness (juce::jmax (c.getBrightness(), 0.75f));

    if (iconLength <= 0.0f && c.getSaturation() > 0.25f)
        c = c.withSaturation (0.25f);

    // A name is grey while off; an icon keeps a tint (its off and on drawings tell them apart).
    c = c.withSaturation (on ? juce::jmin (1.0f, c.getSaturation() * 2.0f)
                             : iconLength > 0.0f ? c.getSaturation() * 0.5f : 0.0f);

    if (parameter->altColour && ! on)
        c = c.withRotatedHue (0.1f).withBrightness (0.8f);

    const auto w = getWidth(), h = getHeight();
    const auto m = juce::jmin (w / 5, h / 5);

    if (iconLength > 0.0f)
    {
        juce::DrawablePath drawable;
        drawable.setPath (icon.path);
        drawable.setStrokeFill (c.interpolatedWith (icon.strokeFill.colour, 0.5f));
        drawable.setFill (c.interpolatedWith (icon.fill.colour, 0.5f).withAlpha (0.3f));
        drawable.setStrokeType (juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        drawable.drawWithin (g, juce::Rectangle<float> ((float) m, (float) m, (float) (w - 2 * m), (float) (h - 2 * m)),
                             juce::RectanglePlacement::centred, 1.0f);
        return;
    }

    if (w < 10 || h < 10)
        return;

    lastTextColour = juce::Colour (c.getHue(), c.getSaturation(), findColour (StyleSheet::textColourId).getBrightness(), c.getFloatAlpha());
    g.setColour (lastTextColour);
    g.setFont (juce::Font (10.0f));
    g.drawFittedText (parameter->getName (10), m / 2, m / 2, w - m, h - m, juce::Justification::centred, 1);
}
