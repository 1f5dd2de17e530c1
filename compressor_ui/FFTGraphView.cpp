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

    /** image.multiplyAllAlphas (amount) with the same arithmetic, over whole rows of packed
        pixels, which the compiler turns into vector code: JUCE's visits every pixel through a
        stride and converts the amount for each. */
    void fadeAllPixels (juce::Image& image, float amount)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

        if (data.pixelFormat != juce::Image::ARGB || data.pixelStride != (int) sizeof (juce::uint32))
        {
            image.multiplyAllAlphas (amount);
            return;
        }

        // As PixelARGB::multiplyAlpha: one more than the 8-bit amount, so that 255 keeps all.
        const auto m = (juce::uint32) ((int) (amount * 255.0f) + 1);

        for (int y = 0; y < data.height; ++y)
        {
            auto* row = reinterpret_cast<juce::uint32*> (data.getLinePointer (y));

            for (int x = 0; x < data.width; ++x)
            {
                const auto p = row[x];
                row[x] = ((m * ((p >> 8) & 0x00ff00ffu)) & 0xff00ff00u) | (((m * (p & 0x00ff00ffu)) >> 8) & 0x00ff00ffu);
            }
        }
    }

    /** The curve's outline width. */
    constexpr float strokeThickness = 1.2f;

    /** How far a chord of a round joint may stray inside its arc, in pixels: below what the
        edge table's coverage shows (at most 3 levels of 255 against a fine arc). */
    constexpr float arcTolerance = 0.01f;

    /** Fills outline with the outline of points stroked at thickness with round joints and butt
        ends, as PathStrokeType (thickness, curved, butt) would, but with each joint's arc in as
        few chords as arcTolerance allows. JUCE's stroker steps every joint's arc by 0.1 radians
        whatever the width: for a thin line through a jagged spectrum that is dozens of points per
        joint, and turning them and scanning them into an edge table cost more than the fill and
        the stroke together otherwise do. Storage is reused between calls. */
    void createCurveOutline (const std::vector<juce::Point<float>>& points, float thickness, juce::Path& outline)
    {
        using Point = juce::Point<float>;

        outline.clear();
        outline.setUsingNonZeroWinding (true);

        const auto r = 0.5f * thickness;
        const auto maxStep = 2.0f * std::acos (1.0f - juce::jmin (r, arcTolerance) / r);

        // Along one side, forward or back: each segment moved out by its normal (or the opposite
        // one), meeting the next at the crossing of the two where they cross (the inner side of
        // a turn), else around the shared point on an arc (the outer side).
        const auto side = [&] (bool forward)
        {
            const auto n = points.size();
            const auto at = [&] (size_t k) { return forward ? points[k] : points[n - 1 - k]; };

            // The offset of the segment from at (k) to at (k + 1); zero for a point repeated.
            const auto offsetOf = [&] (size_t k)
            {
                const auto d = at (k + 1) - at (k);
                const auto length = std::sqrt (d.x * d.x + d.y * d.y);
                return length > 0.0f ? Point (d.y, -d.x) * (r / length) : Point();
            };

            auto offset = offsetOf (0);

            if (forward)
                outline.startNewSubPath (at (0) + offset);
            else
                outline.lineTo (at (0) + offset);

            for (size_t k = 1; k + 1 < n; ++k)
            {
                const auto next = offsetOf (k);
                const auto a = at (k - 1) + offset, b = at (k) + offset;
                const auto c = at (k) + next, d = at (k + 1) + next;
                const auto e1 = b - a, e2 = d - c;
                const auto divisor = e1.x * e2.y - e1.y * e2.x;

                if (divisor != 0.0f)
                {
                    const auto along1 = ((c.x - a.x) * e2.y - (c.y - a.y) * e2.x) / divisor;
                    const auto along2 = ((c.x - a.x) * e1.y - (c.y - a.y) * e1.x) / divisor;

                    if (along1 >= 0.0f && along1 <= 1.0f && along2 >= 0.0f && along2 <= 1.0f)
                    {
                        outline.lineTo (a + e1 * along1);
                        offset = next;
                        continue;
                    }
                }

                outline.lineTo (b);

                // The shorter way round, in equal steps, turning the offset by a fixed rotation.
                const auto angle = std::atan2 (offset.x * next.y - offset.y * next.x, offset.x * next.x + offset.y * next.y);
                const auto steps = (int) std::ceil (std::abs (angle) / maxStep);

                if (steps > 1)
                {
                    const auto step = angle / (float) steps;
                    const auto cosine = std::cos (step), sine = std::sin (step);
                    auto v = offset;

                    for (int i = 1; i < steps; ++i)
                    {
                        v = { v.x * cosine - v.y * sine, v.x * sine + v.y * cosine };
                        outline.lineTo (at (k) + v);
                    }
                }

                outline.lineTo (c);
                offset = next;
            }

            outline.lineTo (at (n - 1) + offset);
        };

        if (points.size() < 2)
            return;

        side (true);
        side (false);
        outline.closeSubPath();
    }
}

FFTGraphView::FFTGraphView (FFTProcessor* processorToShow)
    : image (juce::Image::ARGB, 500, 300, true),
      processor (processorToShow)
{
    if (processor != nullptr)
        reader.emplace (processor->audioNode);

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
    spectrumOutline.clear();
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

    // Values above 4 raise the top of the box and squeeze the picture.
    if (anyAboveZero && bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f)
        spectrumPath.applyTransform (juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                                         .scaled (imageWidth / bounds.getWidth(), h / bounds.getHeight()));

    // The outline follows the curve, not the lone point before it that only sets the scale.
    spectrumPoints.clear();

    for (juce::Path::Iterator it (spectrumPath); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            spectrumPoints.clear();

        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            spectrumPoints.push_back ({ it.x1, it.y1 });
    }

    createCurveOutline (spectrumPoints, strokeThickness, spectrumOutline);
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
    fadeAllPixels (image, fade);

    if (const auto a = level / ceiling; a > 0.0f)
    {
        ticksSinceDrawn = 0;
        auto& g = *imageContext;
        g.setGradientFill (spectrumFill);
        g.setOpacity (a * 0.125f);
        g.fillPath (spectrumPath);
        g.setGradientFill (spectrumFill);
        g.setOpacity (a);
        g.fillPath (spectrumOutline);
    }

    if (! active)
        image.desaturate();

    // Right and up; the strip left behind keeps what it had.
    const auto drift = getDrift();
    image.moveImageSection (drift.x, 0, 0, -drift.y, image.getWidth() - drift.x, image.getHeight() + drift.y);

    // Only the picture changed: the margin around it shows what lies under the view.
    repaint (getLocalBounds().reduced (2));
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
    if (processor != nullptr)
        reader.emplace (processor->audioNode);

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
