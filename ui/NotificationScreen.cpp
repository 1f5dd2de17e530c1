/*
 * Draws a veil with a progress box over its parent and polls the processor to decide when to
 * appear. Each timer tick sets the visibility and, while there is work, asks for a repaint and
 * moves the animation on; paint then reads the processor's state afresh and picks the word and the
 * bar from it. Both look up the weak reference first and leave when it is null, and the drawing
 * helpers rely on that check.
 */
#include "NotificationScreen.h"
#include "MonitorAreas.h"
#include "PaintHelpers.h"
#include "StyleSheet.h"
#include "web/API_Adaptor.h"

namespace
{
    // The progress bar, relative to the layout's centre: an outline and, inside it, a fill that
    // grows from a stub (so 0 % still shows) to its full width.
    constexpr int barOutlineX = -60, barOutlineY = 4, barOutlineWidth = 120, barOutlineHeight = 12;
    constexpr int barFillX = -58, barFillY = 6, barFillWidth = 116, barFillHeight = 8;
    constexpr float barFillRange = 98.0f;

    // While the length of a download is unknown, a short segment walks along the bar with the
    // dots; it never touches the bar's left end, so it cannot be read as a percentage.
    constexpr int unknownSegmentWidth = 24, unknownSegmentStart = 8, unknownSegmentStep = 28;

    constexpr int lineHeight = 15;
}

NotificationScreen::NotificationScreen (InternalPlugin* p)
    : processor (p)
{
    toFront (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (false, false);
    // With no parent yet, this size change runs resized, and fillParent takes the display's size
    // instead.
    setBounds (0, 0, 10, 10);
    setVisible (false);
    startTimer (tickMs);
}

NotificationScreen::~NotificationScreen()
{
    stopTimer();
}

//==============================================================================
void NotificationScreen::timerCallback()
{
    auto* p = processor.get();

    if (p == nullptr)
        return;

    if (! (p->isLoading() || p->apiAdaptor->isDownloading ({})))
    {
        setVisible (false);
        return;
    }

    setVisible (true);
    repaint();
    // repaint only marks the area, so the paint that follows already sees the new phase. Four
    // ticks make one cycle of 400 ms.
    phase = (phase + 1) % 4;
}

void NotificationScreen::resized()
{
    fillParent();
}

void NotificationScreen::fillParent()
{
    const auto area = getParentComponent() != nullptr ? getParentComponent()->getLocalBounds()
                                                      : MonitorAreas::getUserAreaFor (*this);
    // Called from resized, this sets the size once more; the recursion ends because an unchanged
    // size triggers no further resized.
    setBounds (getX(), getY(), area.getWidth(), area.getHeight());
}

//==============================================================================
void NotificationScreen::paint (juce::Graphics& g)
{
    auto* p = processor.get();

    if (p == nullptr)
        return;

    shiftColours();
    // Must come before the size is read, as everything below is laid out from it.
    fillParent();

    const auto w = getWidth(), h = getHeight();

    g.fillAll (findColour (StyleSheet::backgroundColourId).withAlpha ((juce::uint8) 128));

    // A 300 px wide layout gets a 150 px box; from 420 px on the width stays at 210.
    const auto boxWidth = juce::jmin (w / 2, maxBoxWidth);
    const auto boxHeight = juce::jmin (h / 2, maxBoxHeight);
    const auto boxX = w / 2 - boxWidth / 2;
    drawFramedBox (g, juce::Rectangle<int> (boxX, h / 2 - boxHeight / 2, boxWidth, boxHeight).toFloat(),
                   findColour (StyleSheet::panelColourId));

    auto& webClient = *p->apiAdaptor;

    if (webClient.isDownloading ({}))
    {
        drawLine (g, " Downloading ", h / 2 - lineHeight, boxX, boxWidth);
        drawProgressBar (g, w / 2, h / 2);
    }
    else if (webClient.busy.load())
    {
        drawLine (g, " Uploading ", h / 2 - lineHeight, boxX, boxWidth);
    }
    else if (p->isLoading())
    {
        // With no bar below it, the line itself is centred: at h = 300 it starts at 142.
        drawLine (g, " Loading ", (int) ((float) (h / 2) - (float) lineHeight / 2.0f), boxX, boxWidth);

        // The load may have ended between the tick and this paint.
        if (! p->isLoading())
            setVisible (false);
    }
}

void NotificationScreen::drawLine (juce::Graphics& g, const juce::String& word, int y, int boxX, int boxWidth)
{
    const auto dots = juce::String::repeatedString (".", phase + 1);

    g.setColour (findColour (StyleSheet::textColourId));
    g.drawText (dots + word + dots, boxX, y, boxWidth, lineHeight, juce::Justification::centred, true);
}

void NotificationScreen::drawProgressBar (juce::Graphics& g, int centreX, int centreY)
{
    // Read once, so that known and fraction come from the same value.
    const auto percent = processor->apiAdaptor->downloadProgress.load();
    const auto known = percent != API_Adaptor::unknownProgress;
    const auto fraction = known ? juce::jlimit (0.0f, 1.0f, (float) percent / 100.0f) : 0.5f;

    g.setColour (findColour (StyleSheet::textColourId).interpolatedWith (findColour (StyleSheet::accentColourId), fraction));
    g.drawRect (centreX + barOutlineX, centreY + barOutlineY, barOutlineWidth, barOutlineHeight, 1);

    const auto fillX = (float) (centreX + barFillX), fillY = (float) (centreY + barFillY);

    if (known)
    {
        // 0 % gives 116 - 98 = 18 px, 50 % gives 67 and 100 % the full 116.
        const auto fillWidth = (float) barFillWidth - juce::jmin ((float) barFillWidth, (1.0f - fraction) * barFillRange);
        g.fillRect (fillX, fillY, fillWidth, (float) barFillHeight);
    }
    else
    {
        // Starts at 8, 36, 64 or 92 px; the last ends at 92 + 24 = 116, the fill's right edge.
        g.fillRect (fillX + (float) (unknownSegmentStart + phase * unknownSegmentStep), fillY,
                    (float) unknownSegmentWidth, (float) barFillHeight);
    }
}
