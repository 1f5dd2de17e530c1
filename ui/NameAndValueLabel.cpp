#include "NameAndValueLabel.h"
#include "ColorShiftingComponent.h"
#include "PaintHelpers.h"
#include "TW_Slider.h"
#include "parameters/MidiParam.h"

NameAndValueLabel::NameAndValueLabel (TW_Slider* ownerToUse, juce::String nameOfComponent, juce::String text)
    : juce::Label (nameOfComponent, text), owner (ownerToUse)
{
    nameText = text;
    setJustificationType (juce::Justification::centred);
    setInterceptsMouseClicks (false, false);   // clicks go to the knob underneath
    setColour (juce::Label::outlineColourId, juce::Colour());
    setColour (juce::Label::backgroundColourId, juce::Colour());
    setFont (juce::Font (juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont (juce::Font (12.0f))));
    setColour (juce::TextEditor::textColourId, findColour (juce::TextEditor::textColourId));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour());
    setWantsKeyboardFocus (false);
    setName (nameOfComponent);
    setSize (50, 10);

    // juce::Label listens to its own text value, so every setText posts a message (on Linux a
    // write to the message queue's socket) that only tells the label what it has just been told.
    // The caption's text is set only through setText, and while a host automates its knob that
    // happens thirty times a second. (A C-style cast: Label's listener base is private.)
    getTextValue().removeListener ((juce::Value::Listener*) this);

    followOwnersParameter();
}

void NameAndValueLabel::followOwnersParameter()
{
    attachment.reset();

    if (auto* param = owner != nullptr ? owner->getParameter() : nullptr)
    {
        // The knob's own caption gets the values from the knob, at the times the knob repaints
        // for them (it lies inside the knob, so a change of its text repaints the knob too), and
        // needs no attachment of its own: with a host moving every parameter, each one is looked
        // at a hundred times a second.
        if (owner->getNameLabel() != this)
            attachment = std::make_unique<ParamAttachment> (*param, [this] (float v)
            {
                if (! std::isnan (v) && owner->getNameLabel() != this)
                    valueText();
            });

        if (! std::isnan (param->getValue()))
            valueText();
    }
}

NameAndValueLabel::~NameAndValueLabel()
{
    attachment.reset();
    stopTimer();
}

void NameAndValueLabel::setName (const juce::String& newName)
{
    nameText = newName;
    juce::Component::setName (newName);
}

void NameAndValueLabel::valueText()
{
    if (auto* param = owner != nullptr ? owner->getParameter() : nullptr)
        valueText (formatValue (*param));
}

void NameAndValueLabel::valueText (const juce::String& text)
{
    // setText would close an open editor and throw away what the user is typing.
    if (isBeingEdited())
        return;

    setText (text, juce::dontSendNotification);
    startTimer (1000);
}

void NameAndValueLabel::timerCallback()
{
    if (isBeingEdited())
        return;

    setText (nameText, juce::sendNotification);
    stopTimer();
}

void NameAndValueLabel::enablementChanged()
{
    if (owner == nullptr || owner->getNameLabel() != this)
        juce::Label::enablementChanged();
}

//==============================================================================
juce::String NameAndValueLabel::formatValue (const MidiParam& param, bool asMoved)
{
    const auto* values = param.getValueObject();

    if (values == nullptr)
        return {};

    // While an automator runs, what a hand, a host or a restore sets is its base value; the
    // value object holds where the automator has moved the parameter to.
    if (param.isAutomatorRunning() && ! asMoved)
        return param.getText (param.getValue(), 0);

    return param.getTextFormat().format (values->getValue());
}

//==============================================================================
bool NameAndValueLabel::isVerticalLayout() const
{
    return (float) getHeight() >= 1.5f * (float) getWidth() && ! (owner != nullptr && owner->keepRotary);
}

void NameAndValueLabel::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto enabled = isEnabled() && (owner == nullptr || owner->isEnabled());

    if (isVerticalLayout())
    {
        const auto fh = juce::jmin (15.0f, (float) w);
        auto colour = findOwnOrLookColour (*this, juce::Label::textColourId);

        if (! enabled)
            colour = colour.withSaturation (juce::jmin (1.0f, colour.getSaturation() * 0.5f)).withAlpha (0.4f);

        const auto text = labelTextAsShown (*this);
        const juce::Rectangle<float> area ((float) (int) ((float) w * 0.5f - fh * 0.5f), (float) (int) ((float) h - fh),
                                           (float) h - 3.0f, (float) (int) fh);

        // What Graphics::drawText does for a turned context (one line, centred, no ellipsis),
        // with the outlines kept.
        if (text != turned.text || fh != turned.fontHeight || area != turned.area)
        {
            turned.text = text;
            turned.fontHeight = fh;
            turned.area = area;
            turned.glyphs.clear();

            // The arrangement holds the line's glyphs in the order the font gives their numbers.
            const juce::Font turnedFont (fh);
            juce::Array<int> numbers;
            juce::Array<float> offsets;
            turnedFont.getGlyphPositions (text, numbers, offsets);

            juce::GlyphArrangement arrangement;
            arrangement.addCurtailedLineOfText (turnedFont, text, 0.0f, 0.0f, area.getWidth(), false);
            arrangement.justifyGlyphs (0, arrangement.getNumGlyphs(), area.getX(), area.getY(),
                                       area.getWidth(), area.getHeight(), juce::Justification::centred);

            const auto typeface = turnedFont.getTypefacePtr();
            const auto isCustom = dynamic_cast<juce::CustomTypeface*> (typeface.get()) != nullptr;
            const auto glyphScale = juce::AffineTransform::scale (fh * turnedFont.getHorizontalScale(), fh);

            for (int i = 0; typeface != nullptr && i < arrangement.getNumGlyphs() && i < numbers.size(); ++i)
            {
                const auto& glyph = arrangement.getGlyph (i);
                juce::Path outline;

                if (glyph.isWhitespace() || ! typeface->getOutlineForGlyph (numbers[i], outline) || outline.isEmpty())
                    continue;

                // As the typeface makes a glyph's edge table: a typeface made from outlines (our
                // embedded fonts) draws them as they are, a system one hints them for the size.
                if (! isCustom)
                    typeface->applyVerticalHintingTransform (fh, outline);

                turned.glyphs.emplace_back (std::move (outline), glyphScale.translated (glyph.getLeft(), glyph.getBaselineY()));
            }
        }

        if (turned.glyphs.empty() || ! g.clipRegionIntersects (getLocalBounds()))
            return;

        g.setColour (colour);
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi,
                                                         (float) (w / 2), (float) h - fh * 0.5f));

        for (const auto& [outline, placed] : turned.glyphs)
            g.fillPath (outline, placed);

        return;
    }

    if (w < 10 || isBeingEdited())
        return;

    auto colour = findOwnOrLookColour (*this, juce::Label::textColourId);

    if (! isEnabled())
        colour = colour.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (colour.getAlpha() * 0.25f)));

    // What Graphics::drawFittedText does, with the arrangement kept here rather than looked up in
    // JUCE's shared cache by comparing every argument on every paint.
    const auto text = labelTextAsShown (*this);
    const juce::Rectangle<int> area (3, 3, w - 6, h - 6);

    if (text.isEmpty() || area.isEmpty() || ! g.clipRegionIntersects (area))
        return;

    const auto& currentFont = getFont();
    const auto currentJustification = getJustificationType();
    const auto minimumScale = getMinimumHorizontalScale();

    if (text != laidOut.text || currentFont != laidOut.font || area != laidOut.area
         || currentJustification != laidOut.justification || minimumScale != laidOut.minimumHorizontalScale)
    {
        laidOut.text = text;
        laidOut.font = currentFont;
        laidOut.area = area;
        laidOut.justification = currentJustification;
        laidOut.minimumHorizontalScale = minimumScale;
        laidOut.glyphs.clear();
        laidOut.glyphs.addFittedText (currentFont, text, (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                                      (float) area.getHeight(), currentJustification, juce::jmax (1, h - 6), minimumScale);
    }

    g.setColour (colour);
    g.setFont (currentFont);
    laidOut.glyphs.draw (g);
}
