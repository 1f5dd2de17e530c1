#include "MetronomeWidget.h"
#include <cmath>
#include <limits>
#include "core/StateValues.h"
#include "framework/MySharedData.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

namespace
{
    /** The tempo as the field shows it: cut to whole beats per minute. A host's tempo beyond any
        sense (or no number at all) is shown as it is rather than cast. */
    juce::String tempoText (double bpm)
    {
        const auto whole = std::trunc (bpm);

        if (std::abs (whole) < 1.0e15)
            return juce::String ((juce::int64) whole);

        return juce::String (bpm);
    }
}

//==============================================================================
MetronomeDisplay::MetronomeDisplay()
    : sharedData (MySharedData::getInstance())
{
    startTimer (50);
}

MetronomeDisplay::~MetronomeDisplay()
{
    stopTimer();
}

int MetronomeDisplay::beatOf (double ppq, int numerator, double bpm) noexcept
{
    // The host's numerator reaches us unchecked, and a position may lie far beyond int: the
    // remainder is taken in double precision, never by an integer division.
    if (bpm == 0.0 || numerator <= 0 || ! std::isfinite (ppq) || ppq < 0.0)
        return 0;

    return (int) std::fmod (std::trunc (ppq), (double) numerator) + 1;
}

void MetronomeDisplay::timerCallback()
{
    const auto position = sharedData->playHead.getPosition();

    if (! position.hasValue())
        return;

    const auto signature = position->getTimeSignature();
    const auto numerator = signature.hasValue() ? signature->numerator : 4;
    const auto bpm = position->getBpm();
    const auto newBeat = beatOf (position->getPpqPosition().orFallback (0.0), numerator,
                                 bpm.hasValue() ? *bpm : std::numeric_limits<double>::quiet_NaN());

    if (newBeat != beat || numerator != beatsPerBar)
    {
        beat = newBeat;
        beatsPerBar = numerator;
        repaint();
    }
}

void MetronomeDisplay::paint (juce::Graphics& g)
{
    if (beat <= 0 || beatsPerBar <= 0)
        return;

    // Each cell is a pixel narrower than its pitch, so a pitch of a pixel or less shows nothing;
    // this also bounds the loop when a host sends a huge numerator.
    const auto pitch = (float) getWidth() / (float) beatsPerBar;

    if (pitch <= 1.0f)
        return;

    const auto outlined = isLightScheme();
    auto colour = findColour (StyleSheet::accentColourId);

    for (int i = 0; i < beat; ++i)
    {
        colour = colour.withRotatedHue (0.02f).withMultipliedBrightness (0.95f);
        const juce::Rectangle<float> cell ((float) i * pitch, 0.0f, pitch - 1.0f, (float) getHeight());

        g.setColour (colour);
        g.fillRect (cell);

        if (outlined)
        {
            g.setColour (colour.withMultipliedBrightness (0.5f));
            g.drawRect (cell, 1.0f);
        }
    }
}

//==============================================================================
MetronomeWidget::MetronomeWidget()
    : sharedData (MySharedData::getInstance())
{
    tempoField.setText ("120", juce::dontSendNotification);
    tempoField.setEditable (true, false, false);
    tempoField.addListener (this);

    tapButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    tapButton.setColour (juce::TextButton::buttonColourId, findColour (StyleSheet::backgroundColourId));
    tapButton.setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::textColourId));
    tapButton.addListener (this);

    addAndMakeVisible (tapButton);
    addAndMakeVisible (beatDisplay);
    addAndMakeVisible (tempoField);

    startTimer (50);
}

MetronomeWidget::~MetronomeWidget()
{
    stopTimer();
    tapButton.removeListener (this);
    tempoField.removeListener (this);
}

void MetronomeWidget::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundColourId));

    g.setColour (findColour (StyleSheet::panelColourId));
    g.drawRect (getLocalBounds(), 1);

    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 11.0f, juce::Font::italic));
    g.setColour (findColour (StyleSheet::textColourId));
    g.drawText ("BPM", juce::Rectangle<int> (3, 0, 25, getHeight()), juce::Justification::left, true);
}

void MetronomeWidget::resized()
{
    const auto h = getHeight();

    tapButton.setBounds (25, 2, 30, h - 4);
    tempoField.setBounds (tapButton.getRight(), 3, 40, h - 6);
    beatDisplay.setBounds (tempoField.getRight(), 4, getWidth() - tempoField.getRight() - 3, h - 8);
}

void MetronomeWidget::buttonClicked (juce::Button*)
{
    const auto now = clock();

    if (tapTime == 0.0)
    {
        tapTime = now;
        tapButton.setColour (juce::TextButton::buttonColourId, juce::Colour (waitingButtonColour));
        tapButton.setColour (juce::TextButton::textColourOffId, juce::Colour (waitingTextColour));
        return;
    }

    // Two taps within the same millisecond give infinity, which the limit makes 300.
    setTempo (60000.0 / (now - tapTime));
    endTap();
}

void MetronomeWidget::labelTextChanged (juce::Label* label)
{
    const auto typed = StateValues::toNumber (label->getText());

    if (! typed.has_value())
    {
        // A typo keeps the tempo; the field shows it again at once.
        showTempo (sharedData->playHead.getBpm());
        return;
    }

    setTempo (*typed);

    // The next refresh rewrites the field even when the tempo did not change (500 typed while
    // the tempo is already at 300), so the field never keeps a number that is not the tempo.
    lastShownTempo = std::numeric_limits<double>::quiet_NaN();
}

void MetronomeWidget::timerCallback()
{
    const auto bpm = sharedData->playHead.getBpm();

    if (bpm != lastShownTempo)
        showTempo (bpm);

    if (tapTime != 0.0 && clock() - tapTime > tapTimeoutMs)
        endTap();
}

void MetronomeWidget::setTempo (double bpm)
{
    // Limited before it becomes a float, which a number beyond float's range would not survive.
    sharedData->playHead.setBpm ((float) juce::jlimit ((double) minBpm, (double) maxBpm, bpm));
}

void MetronomeWidget::showTempo (double bpm)
{
    lastShownTempo = bpm;
    tempoField.setText (tempoText (bpm), juce::dontSendNotification);
}

void MetronomeWidget::endTap()
{
    tapTime = 0.0;
    tapButton.setColour (juce::TextButton::buttonColourId, findColour (StyleSheet::panelColourId));
    tapButton.setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::textColourId));
}
