#include "CompressorUI.h"
#include "ui/StyleSheet.h"

CompressorUI::CompressorUI (CompressorProcessor* processorToShow)
    : processor (processorToShow)
{
}

CompressorUI::~CompressorUI() = default;

//==============================================================================
CompressorUI::RMSLabel::RMSLabel (juce::String caption, LevelSource leftSource, LevelSource rightSource)
    : left (leftSource), right (rightSource)
{
    setName (caption);
    shown = { left.read(), right.read() };
    startTimer (50);
}

CompressorUI::RMSLabel::~RMSLabel()
{
    stopTimer();
}

juce::String CompressorUI::RMSLabel::formatLevel (float level)
{
    return juce::String (displayDecibels (level), 1);
}

void CompressorUI::RMSLabel::timerCallback()
{
    const std::array<float, 2> now { left.read(), right.read() };

    // What is drawn is the text: a level that changes below the shown decimal needs no repaint.
    if (formatLevel (now[0]) != formatLevel (shown[0]) || formatLevel (now[1]) != formatLevel (shown[1]))
        repaint();

    shown = now;
}

void CompressorUI::RMSLabel::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto q = (float) (w / 4);
    const auto box = [h] (float x, float width) { return juce::Rectangle<float> (x, 0.0f, width, (float) h).toNearestInt(); };

    g.fillAll (findColour (StyleSheet::panelColourId));
    g.setColour (findColour (StyleSheet::backgroundColourId));
    g.fillRect (juce::Rectangle<float> (q - 4.0f, 0.0f, 2.0f * q + 8.0f, (float) h));

    g.setFont (8.0f);
    g.setColour (findColour (StyleSheet::buttonColourId));
    g.drawText (getName(), juce::Rectangle<float> (4.0f, 0.0f, q, (float) h).toNearestInt(),
                juce::Justification::centredLeft, true);

    if (h - 4 > 4)
        g.fillRect (w / 2, 4, 1, h - 8);

    g.drawText ("dB", box (3.0f * q, q - 4.0f), juce::Justification::centredRight, true);

    g.setColour (findColour (StyleSheet::textColourId));
    g.drawText (formatLevel (shown[0]), box (q, q), juce::Justification::centredLeft, true);
    g.drawText (formatLevel (shown[1]), box (2.0f * q, q), juce::Justification::centredRight, true);
}

//==============================================================================
CompressorUI::ShaperLED::ShaperLED (LevelSource source)
    : value (source)
{
    startTimer (50);
}

CompressorUI::ShaperLED::~ShaperLED()
{
    stopTimer();
}

void CompressorUI::ShaperLED::timerCallback()
{
    auto now = value.read();

    if (! std::isfinite (now))
        now = 0.0f;

    if (now != shown)
    {
        shown = now;
        repaint();
    }
}

void CompressorUI::ShaperLED::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto lit = findColour (StyleSheet::accentColourId).interpolatedWith (juce::Colour (0xFF90EE90), 0.33f);

    g.setColour (lit.withBrightness (juce::jlimit (0.0f, 1.0f, shown)));
    g.fillEllipse (0.0f, 0.0f, w, h);

    g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.5f));
    g.drawEllipse (1.0f, 1.0f, w - 2.0f, h - 2.0f, 1.2f);
}
