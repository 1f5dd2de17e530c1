/*
 * Draws an oscillator's display values as a scrolling trace and lets the pointer set two
 * parameters on top of it. The timer drives the picture: a tick moves waiting values from the FIFO
 * into the ring, shifts the image, draws the new strip and asks for a repaint. The ring's write
 * index and the last y carry the trace from one strip to the next. A press opens gestures, which
 * the release, or the next press, closes. The reader is tied to the oscillator on show and has to
 * be exchanged together with it.
 */
#include "WaveGeneratorGraph.h"
#include <utility>
#include "ChartHelpers.h"
#include "DraggingHandCursor.h"
#include "PadHelpers.h"
#include "dsp/BlepOscillator.h"
#include "framework/MySharedData.h"
#include "parameters/MidiParam.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

WaveGeneratorGraph::WaveGeneratorGraph (BlepOscillator* oscillatorToShow)
    : oscillator (oscillatorToShow),
      image (juce::Image::RGB, 400, 20, true),
      sharedData (MySharedData::getInstance())
{
    if (oscillator != nullptr)
        reader.emplace (oscillator->displays);

    // The ring gets its full 512 slots up front, because advanceTrace wraps its indices at
    // ringLength and not at the array's current size.
    ring.insertMultiple (0, 0.0f, ringLength);
    image.clear (image.getBounds(), findColour (StyleSheet::deepBackgroundColourId));

    addChildComponent (waveCombo);
    waveCombo.addChangeListener (this);
    updateWaveCombo();

    setOpaque (true);
    setMouseCursor (createDraggingHandCursor());
    startTimer (50);
}

WaveGeneratorGraph::~WaveGeneratorGraph()
{
    // The ticks stop first, as a tick uses members that are about to go.
    stopTimer();
    waveCombo.removeChangeListener (this);
}

void WaveGeneratorGraph::setOscillator (BlepOscillator* newOscillator)
{
    // Resetting the reader lowers a count inside the old oscillator, so that oscillator must still
    // exist when this is called, even if it is being replaced by null.
    reader.reset();
    oscillator = newOscillator;

    if (oscillator != nullptr)
        reader.emplace (oscillator->displays);

    updateWaveCombo();
    xParam = nullptr;
    yParam = nullptr;
}

void WaveGeneratorGraph::updateWaveCombo()
{
    if (oscillator != nullptr)
        waveCombo.setSelectedIndex (oscillator->getWaveType());
}

void WaveGeneratorGraph::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A new wave drops the oscillator's pending corrections: only a different one is sent.
    if (source == &waveCombo && oscillator != nullptr && oscillator->getWaveType() != waveCombo.selectedIndex)
        oscillator->setWaveType (waveCombo.selectedIndex);
}

//==============================================================================
void WaveGeneratorGraph::resized()
{
    const auto w = getWidth(), h = getHeight();

    // Below 11 pixels either way the previous picture stays, so the image is never rescaled to an
    // empty size.
    if (w < 11 || h < 11)
        return;

    // The scaled content is wiped on the next line: only the new size matters, and the trace
    // starts again on an empty picture.
    image = image.rescaled (w, h);
    image.clear (image.getBounds(), findColour (StyleSheet::deepBackgroundColourId));
    waveCombo.setBounds (w - 42, 2, 40, 20);
}

void WaveGeneratorGraph::timerCallback()
{
    if (! isOnAVisibleWindow (*this))
        return;

    auto changed = advanceTrace() > 0;

    // A missing parameter counts as -1, so gaining or losing one also differs from shownMarker and
    // causes a repaint.
    const juce::Point<float> marker (xParam != nullptr ? xParam->getNormalisedValue() : -1.0f,
                                     yParam != nullptr ? yParam->getNormalisedValue() : -1.0f);

    if (marker != shownMarker)
    {
        shownMarker = marker;
        changed = true;
    }

    if (changed)
        repaint();
}

int WaveGeneratorGraph::advanceTrace()
{
    if (oscillator == nullptr)
        return 0;

    auto& fifo = oscillator->getDisplayFifo();

    if (fifo.getNumReady() <= minValuesPerTick)
        return 0;

    const auto n = fifo.readInto (ring, writeIndex);

    if (n <= 0)
        return 0;

    const auto W = image.getWidth(), H = image.getHeight();
    // The strip's width is the new values' share of the ring: 64 values on a picture 400 wide give
    // 64 * 400 / 512 = 50 pixels, so a whole ring of values spans the picture.
    const auto s = (int) ((float) n * (float) W / (float) ringLength);
    const auto h = (float) H;
    const auto background = findColour (StyleSheet::deepBackgroundColourId);

    // Scroll, and clear the strip the new values go into.
    if (s < W)
        image.moveImageSection (0, 0, s, 0, W - s, H);

    image.clear ({ W - s, 0, s, H }, background);

    // Shifts the brightness by half and wraps it at 1, which keeps the line distinct from a dark
    // or a light background: 0.2 gives 0.7, and 0.8 gives 0.3.
    const auto trace = background.withBrightness (std::fmod (background.getBrightness() + 0.5f, 1.0f));
    // One pixel left of the strip, at the previous y, so that the new line joins the scrolled
    // trace: W = 400 and s = 50 give 349.
    const auto x0 = (float) (int) ((float) W - (float) s - 1.0f);
    const auto depth = yParam != nullptr ? yParam->getNormalisedValue() : 1.0f;

    juce::Path line, fill;
    line.startNewSubPath (x0, lastY);
    fill.startNewSubPath (x0, h * 0.5f);
    fill.lineTo (x0, lastY);

    auto x = x0, y = lastY;

    for (int k = 0; k < n; ++k)
    {
        // writeIndex has not moved yet, so k = 0 is the first value taken in this tick.
        const auto v = ring[(k + writeIndex) % ringLength] * 0.5f * depth;
        x = (float) (int ((float) k / (float) n * (float) s + x0));
        // Zero lies on the centre line and positive values go up: a value of 1 at full depth gives
        // v = 0.5 and y = 0.25 * h, and -1 gives 0.75 * h.
        y = (1.0f - (v + 1.0f) * 0.5f) * h;
        line.lineTo (x, y);
        fill.lineTo (x, y);
    }

    // The fill returns to the centre line one pixel past the last point, so it covers the area
    // between the trace and the centre.
    fill.lineTo (x + 1.0f, y);
    fill.lineTo (x + 1.0f, h * 0.5f);
    lastY = y;

    juce::Graphics g (image);

    const auto bright = background.withBrightness (juce::jmin (1.0f, background.getBrightness() + 0.2f));
    // The fill blends into the background around the centre line and brightens towards the top and
    // bottom.
    juce::ColourGradient gradient (bright, 0.0f, 0.1f * h, bright, 0.0f, 0.9f * h, false);
    gradient.addColour (0.45, background);
    gradient.addColour (0.55, background);
    g.setGradientFill (gradient);
    g.fillPath (fill);

    g.setColour (trace);
    g.strokePath (line, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::square));

    // Advances only after drawing, because the loop above reads from the old index; 500 + 20 wraps
    // to 8.
    writeIndex = (writeIndex + n) % ringLength;
    return n;
}

void WaveGeneratorGraph::paint (juce::Graphics& g)
{
    shiftColours();

    if (oscillator == nullptr)
        g.fillAll (findColour (StyleSheet::deepBackgroundColourId));
    else
        g.drawImage (image, getLocalBounds().toFloat());

    if (xParam != nullptr)
        drawXYPadMarker (g, *this, xParam->getNormalisedValue(), yParam != nullptr ? yParam->getNormalisedValue() : 0.0f);

    drawPanelFrame (g, *this);
    drawChartFrame (g, *this, juce::Colours::transparentBlack);
}

//==============================================================================
void WaveGeneratorGraph::mouseEnter (const juce::MouseEvent& e)
{
    ColorShiftingComponent::mouseEnter (e);
    fadeInPadPicker (animator, waveCombo, 250);
}

void WaveGeneratorGraph::mouseExit (const juce::MouseEvent& e)
{
    ColorShiftingComponent::mouseExit (e);
    fadeOutPadPickerUnlessHovered (animator, *this, waveCombo, 1000);
}

void WaveGeneratorGraph::mouseDown (const juce::MouseEvent& e)
{
    // Without an x parameter the pad sets nothing; a press is one gesture per parameter.
    if (xParam != nullptr)
    {
        // Closes a gesture whose release never arrived, so that gestures do not nest.
        endGestures();
        gesturesOpen = true;
        beginPadGestures (xParam, yParam);
        setPadValues (xParam, yParam, e.position, *this);
    }

    if (fadeOnPress)
        animator.fadeOut (&waveCombo, 500);
}

void WaveGeneratorGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (xParam != nullptr)
        setPadValues (xParam, yParam, e.position, *this);
}

void WaveGeneratorGraph::mouseUp (const juce::MouseEvent&)
{
    if (fadeOnPress)
        animator.fadeIn (&waveCombo, 500);

    endGestures();
}

void WaveGeneratorGraph::endGestures()
{
    // The flag is cleared as it is read, so a second call, or a release after a press that opened
    // nothing, sends no end to the parameters.
    if (std::exchange (gesturesOpen, false))
        endPadGestures (xParam, yParam);
}
