#include "FFTGraphView.h"
#include <cmath>
#include "ChartHelpers.h"
#include "engine/FFTProcessor.h"
#include "ui/StyleSheet.h"

namespace
{
    /** A block older than this leaves the view inactive, in milliseconds. */
    constexpr juce::uint32 activeWindowMs = 101;

    /** Audio arrived in the last 100 ms: the intensity climbs by 10 a tick, else falls by 5. */
    bool followAnalyser (const FFTProcessor& analyser, juce::uint32 now, float& level) noexcept
    {
        const auto active = now - analyser.lastBlockTime.load() < activeWindowMs;

        if (active && level < FFTGraphView::ceiling)
            level += 10.0f;
        else if (! active && level > 0.0f)
            level -= 5.0f;

        level = juce::jlimit (0.0f, FFTGraphView::ceiling, level);
        return active;
    }

    const juce::Colour purple (0xFF800080);
}

FFTGraphView::FFTGraphView (FFTProcessor* processorToShow)
    : image (juce::Image::ARGB, 500, 300, true),
      processor (processorToShow)
{
    imageContext = std::make_unique<juce::Graphics> (image);
    setInterceptsMouseClicks (false, false);
    setSize (300, 300);
    startTimer (50);
}

FFTGraphView::~FFTGraphView()
{
    stopTimer();
}

int FFTGraphView::getNumBands() const noexcept
{
    const auto w = getWidth();
    return w <= 300 ? 128 : w <= 640 ? 256 : 512;
}

juce::Point<int> FFTGraphView::getDrift() const noexcept
{
    return { juce::jmax (2, getWidth() / 200), -(juce::jmax (2, getHeight() / 100) + 1) };
}

void FFTGraphView::resized()
{
    const auto w = getWidth(), h = getHeight();

    // The picture has the size it is drawn at, inside a 2-pixel margin: a stretched copy would
    // be resampled on every paint.
    if (w > 20 && h > 20)
    {
        imageContext.reset();
        image = image.rescaled (w - 4, h - 4);
        imageContext = std::make_unique<juce::Graphics> (image);
    }

    const auto background = findColour (StyleSheet::deepBackgroundColourId);
    const auto base = purple.withSaturation (0.7f);
    const auto contrast = std::fmod (background.getBrightness() + 0.6f, 1.0f) * 0.8f + 0.2f;
    const auto colour = base.withBrightness (contrast);

    spectrumFill = juce::ColourGradient (colour.withAlpha (0.0f), 0.0f, 0.0f,
                                         colour.withRotatedHue (0.95f), (float) image.getWidth(), 0.0f, false);

    for (const auto stop : { 0.2f, 0.4f, 0.6f, 0.8f })
        spectrumFill.addColour (stop, colour.withRotatedHue (stop));

    imageContext->setGradientFill (spectrumFill);
}

void FFTGraphView::lookAndFeelChanged()
{
    resized();
}

//==============================================================================
void FFTGraphView::updateSpectrumPath()
{
    const auto imageWidth = (float) image.getWidth(), h = (float) image.getHeight();

    if (imageWidth < 20.0f || h < 20.0f || processor == nullptr)
        return;

    const auto bands = getNumBands();
    const auto* values = processor->getMelSpectrum (bands);

    spectrumPath.clear();
    spectrumPath.startNewSubPath (0.0f, 0.0f);
    spectrumPath.startNewSubPath (0.0f, h);

    if (! processor->signalPresent.load())
        return;

    auto anyAboveZero = false;

    for (int i = 0; i < bands; ++i)
    {
        spectrumPath.lineTo ((float) i, (1.0f - values[i] * 0.25f) * h);
        anyAboveZero = anyAboveZero || values[i] > 0.0f;
    }

    spectrumPath.lineTo ((float) bands, h);

    const auto bounds = spectrumPath.getBounds();

    if (! anyAboveZero || bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return;

    // Values above 4 raise the top of the box and squeeze the picture.
    spectrumPath.applyTransform (juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                                     .scaled (imageWidth / bounds.getWidth(), h / bounds.getHeight()));
}

void FFTGraphView::timerCallback()
{
    if (isOnAVisibleWindow (*this))
        tick();
}

void FFTGraphView::tick()
{
    if (getWidth() < 50 || getHeight() < 50 || processor == nullptr)
        return;

    active = followAnalyser (*processor, clock(), level);

    // Nothing drawn for this long: the trail has faded to nothing, and fading, greying and
    // moving an empty picture changes nothing to show.
    if (level <= 0.0f && ticksSinceDrawn >= settleTicks)
        return;

    ticksSinceDrawn = juce::jmin (ticksSinceDrawn + 1, settleTicks);
    updateSpectrumPath();
    image.multiplyAllAlphas (fade);

    if (const auto a = level / ceiling; a > 0.0f)
    {
        ticksSinceDrawn = 0;
        auto& g = *imageContext;
        g.setGradientFill (spectrumFill);
        g.setOpacity (a * 0.125f);
        g.fillPath (spectrumPath);
        g.setGradientFill (spectrumFill);
        g.setOpacity (a);
        g.strokePath (spectrumPath, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    if (! active)
        image.desaturate();

    // Right and up; the strip left behind keeps what it had.
    const auto drift = getDrift();
    image.moveImageSection (drift.x, 0, 0, -drift.y, image.getWidth() - drift.x, image.getHeight() + drift.y);

    repaint();
}

void FFTGraphView::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    if (w < 50 || h < 50)
        return;

    g.drawImage (image, juce::Rectangle<float> (2.0f, 2.0f, (float) w - 4.0f, (float) h - 4.0f));
}

//==============================================================================
FFTHistogram::FFTHistogram (FFTProcessor* processorToShow)
    : image (juce::Image::ARGB, 500, 300, true),
      processor (processorToShow)
{
    setInterceptsMouseClicks (false, false);
    setSize (300, 300);
    startTimer (50);
}

FFTHistogram::~FFTHistogram()
{
    stopTimer();
}

void FFTHistogram::resized()
{
    if (getWidth() > 20 && getHeight() > 20)
        image = image.rescaled (getWidth(), getHeight());
}

void FFTHistogram::timerCallback()
{
    if (isOnAVisibleWindow (*this))
        tick();
}

void FFTHistogram::tick()
{
    if (processor == nullptr)
        return;

    active = followAnalyser (*processor, clock(), level);

    image.moveImageSection (0, 0, 0, 1, image.getWidth(), image.getHeight() - 1);
    drawRow();
    repaint();
}

void FFTHistogram::drawRow()
{
    const auto w = image.getWidth(), bottom = image.getHeight() - 1;
    image.clear ({ 0, bottom, w, 1 });

    const auto* magnitudes = processor->getMagnitudeSpectrum();
    const auto bins = processor->getDisplayBins();
    const auto numValues = processor->getFFTSize();
    auto previous = 0;

    for (int x = 0; x < w; ++x)
    {
        const auto u = (float) x / (float) w;
        const auto index = juce::jlimit (0, numValues - 1, (int) (u * bins));

        if (x == 0 || index == previous)
        {
            previous = index;
            continue;
        }

        // Where a column spans several bins, the loudest of them.
        auto value = magnitudes[index];

        if (index != previous + 1)
            for (int i = previous; i < index; ++i)
                value = juce::jmax (value, magnitudes[i]);

        previous = index;

        const auto db = value > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (value)) : -100.0f;
        const auto brightness = (juce::jmax (-20.0f, db) + 20.0f) / 80.0f;

        if (std::isnan (brightness))
            break;

        image.setPixelAt ((int) (u * (float) w), bottom, purple.withRotatedHue (u).withBrightness (juce::jlimit (0.0f, 1.0f, brightness)));
    }
}

void FFTHistogram::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    g.drawImage (image, getLocalBounds().toFloat());
}
