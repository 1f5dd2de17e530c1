#include "DynamicsCurveGraph.h"
#include "ChartHelpers.h"
#include <cmath>
#include "DraggingHandCursor.h"
#include "LevelSource.h"
#include "engine/CompressorProcessor.h"
#include "ui/MonitorAreas.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"
#include "ui/WindowRenderer.h"

namespace
{
    /** The box the processor builds its curve in: x 0..100 for -60..0.6 dB in, y 0..60 for
        0..-60 dB out. */
    const juce::Rectangle<float> curveBox (0.0f, 0.0f, 100.0f, 60.0f);

    bool isUpwardMode (int mode) noexcept
    {
        return mode == GainComputer::upwardCompression || mode == GainComputer::upwardExpansion;
    }
}

DynamicsCurveGraph::DynamicsCurveGraph (CompressorProcessor* processorToShow)
    : processor (processorToShow),
      trailImage (juce::Image::ARGB, 400, 400, true)
{
    trailGraphics = std::make_unique<juce::Graphics> (trailImage);
    trailGraphics->fillAll (findColour (StyleSheet::deepBackgroundColourId));
    fadedDots.fill (trailImage.getBounds());

    setOpaque (true);
    setMouseCursor (createDraggingHandCursor());
    startTimer (40);
}

DynamicsCurveGraph::~DynamicsCurveGraph()
{
    stopTimer();
}

MidiParam* DynamicsCurveGraph::getThreshold() const    { return processor->getParam (CompressorProcessor::thresholdIndex); }
MidiParam* DynamicsCurveGraph::getRatio() const        { return processor->getParam (CompressorProcessor::ratioIndex); }

void DynamicsCurveGraph::resized()
{
    if (getWidth() < 30 || getHeight() < 30)
        return;

    trailGraphics.reset();
    trailImage = trailImage.rescaled (getWidth(), getHeight());
    trailGraphics = std::make_unique<juce::Graphics> (trailImage);

    // Resampling spreads what was drawn: anything may now be anywhere.
    fadedDots.fill (trailImage.getBounds());
}

juce::Rectangle<int> DynamicsCurveGraph::getTrailArea() const
{
    juce::Rectangle<int> area;

    for (const auto& dot : fadedDots)
        area = area.getUnion (dot);   // an empty one on either side gives the other

    return area;
}

void DynamicsCurveGraph::noteTrailFade (juce::Rectangle<int> dot)
{
    // The oldest entry has been faded trailSettleTicks times since it was drawn: nothing of it
    // is left.
    fadedDots[nextFadedDot] = dot;
    nextFadedDot = (nextFadedDot + 1) % fadedDots.size();
}

juce::Point<float> DynamicsCurveGraph::getCurvePoint (float inputDb, float outputDb) const noexcept
{
    const juce::Point<float> inCurveUnits ((inputDb + 60.0f) / CompressorProcessor::curveDbPerStep, -outputDb);
    return inCurveUnits.transformedBy (getChartPanelTransform (curveBox, getWidth(), getHeight()));
}

float DynamicsCurveGraph::getEnvelopeRange() const
{
    auto* threshold = getThreshold();
    return threshold != nullptr ? -threshold->getCurrentRangeStart() : 48.0f;
}

//==============================================================================
void DynamicsCurveGraph::timerCallback()
{
    bool changed = false;

    if (processor->curveDirty.load())
    {
        processor->updateCurvePath();
        changed = true;
    }

    const auto point = getOperatingPoint();

    // A point that stays within half a pixel of the drawn one is drawn again where it was: the
    // trail then comes to rest (the dot at its full strength, the older dots faded away), and
    // once it has rested for the settling ticks nothing is faded or drawn until the point moves.
    if (point.has_value() && drawnPoint.has_value() && point->getDistanceFrom (*drawnPoint) < 0.5f)
        ticksAtDrawnPoint = juce::jmin (ticksAtDrawnPoint + 1, trailSettleTicks);
    else
        ticksAtDrawnPoint = 0;

    const auto resting = point.has_value() ? ticksAtDrawnPoint >= trailSettleTicks
                                           : ticksSinceLastPoint >= trailSettleTicks;

    if (! resting)
    {
        if (const auto area = getTrailArea(); ! area.isEmpty())
            trailImage.getClippedImage (area).multiplyAllAlphas (trailFade);

        ticksSinceLastPoint = juce::jmin (ticksSinceLastPoint + 1, trailSettleTicks);
        changed = true;
        juce::Rectangle<int> dot;

        if (point.has_value())
        {
            if (ticksAtDrawnPoint == 0)
                drawnPoint = point;

            dot = drawOperatingPoint (*drawnPoint);
            ticksSinceLastPoint = 0;
        }

        noteTrailFade (dot);
    }

    if (! point.has_value())
        drawnPoint.reset();

    const auto mode = (int) processor->compressorMode.load();
    const auto envelope = displayDecibels (processor->envDisplay[0].load());
    const auto range = getEnvelopeRange();

    // The bar moves when its end would move by half a pixel or more (or reaches the floor).
    const auto pixelsPerDb = range > 0.0f ? ((float) getHeight() - 10.0f) / range : 0.0f;
    const auto barMoved = std::abs (envelope - shownEnvelope) * pixelsPerDb >= 0.5f
                           || (envelope != shownEnvelope && (envelope <= -100.0f || shownEnvelope <= -100.0f));

    if (mode != shownMode || barMoved || range != shownRange)
    {
        shownMode = mode;
        shownEnvelope = envelope;
        shownRange = range;
        changed = true;
    }

    if (changed)
        repaint();
}

std::optional<juce::Point<float>> DynamicsCurveGraph::getOperatingPoint() const
{
    const auto w = getWidth(), h = getHeight();
    const auto inputDb = displayDecibels (processor->detInLevel.load());

    if (w <= 0 || h <= 0 || inputDb <= -100.0f)
        return {};   // silence: no point

    const auto outputDb = displayDecibels (processor->postGainReductionLevel.load());
    const auto onChart = getCurvePoint (inputDb, outputDb);
    const auto p = juce::Point<float> (onChart.x * (float) trailImage.getWidth() / (float) w,
                                       onChart.y * (float) trailImage.getHeight() / (float) h);

    if (! juce::Rectangle<float> (p.x - 3.5f, p.y - 3.5f, 7.0f, 7.0f).intersects (trailImage.getBounds().toFloat()))
        return {};

    return p;
}

juce::Rectangle<int> DynamicsCurveGraph::drawOperatingPoint (juce::Point<float> p)
{
    const auto dot = juce::Rectangle<float> (p.x - 3.5f, p.y - 3.5f, 7.0f, 7.0f);
    const auto q = p.y / 300.0f + p.x / 300.0f;
    const auto accent = findColour (StyleSheet::accentColourId).withRotatedHue (q);
    trailGraphics->setColour (accent.withAlpha (0.5f));
    trailGraphics->fillEllipse (dot);
    trailGraphics->setColour (accent);
    trailGraphics->drawEllipse (dot, 1.0f);

    // The outline's half width, and a pixel for the edges' antialiasing.
    return dot.expanded (1.5f).getSmallestIntegerContainer().getIntersection (trailImage.getBounds());
}

//==============================================================================
void DynamicsCurveGraph::paint (juce::Graphics& g)
{
    // A curve marked since the last tick (a new graph, a restore, a preset) is drawn as it now
    // is, not as it was. The tick then finds nothing marked: when this paint covers only a part
    // of the graph (another view's repaint reaching into it), the whole graph follows in the
    // next frame.
    if (processor->curveDirty.load())
    {
        processor->updateCurvePath();

        if (! g.getClipBounds().contains (getLocalBounds()))
            repaint();
    }

    shiftColours();

    const auto w = getWidth(), h = getHeight();

    // The glow moves only with the curve, the mode and its colour: it is kept with the panel.
    const auto glowKey = ((juce::uint64) (juce::uint32) shownMode << 32) | findColour (StyleSheet::buttonColourId).getARGB();
    panelPicture.draw (g, *this, processor->curvePath, [this] (juce::Graphics& pg) { drawGlow (pg); }, glowKey);

    if (const auto area = getTrailArea(); ! area.isEmpty() && ! trailImage.isNull())
    {
        // The whole picture drawn as before, through the part that is not transparent (with
        // room for the resampling of a picture that is not at the chart's size).
        juce::Graphics::ScopedSaveState state (g);
        const auto sx = (float) w / (float) trailImage.getWidth(), sy = (float) h / (float) trailImage.getHeight();
        g.reduceClipRegion (area.toFloat().transformedBy (juce::AffineTransform::scale (sx, sy))
                                .expanded (2.0f + juce::jmax (sx, sy)).getSmallestIntegerContainer());

        // At the chart's own size that is a plain copy, which the window's renderer blends
        // straight into the frame; JUCE walks an edge table of the picture for it.
        if (trailImage.getWidth() != w || trailImage.getHeight() != h || ! WindowRenderer::drawImageAt (g, trailImage, 0, 0))
            g.drawImage (trailImage, juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h));
    }

    drawEnvelopeBar (g);

    // The captions and the frame lie over the trail and the bar; they move with the size, their
    // colours and the frame's light, which falls from the chart's place on its monitor.
    const auto screenBounds = getScreenBounds();
    const ChartOverlayPicture::Key overKey { findColour (StyleSheet::textColourId).getARGB(),
                                             findColour (StyleSheet::buttonColourId).getARGB(),
                                             (juce::uint32) screenBounds.getX(), (juce::uint32) screenBounds.getY(),
                                             (juce::uint32) MonitorAreas::getUserAreaFor (screenBounds).getCentreX() };
    captionsAndFrame.draw (g, *this, overKey, [this, w, h] (juce::Graphics& og)
    {
        og.setFont (9.0f);
        og.setColour (findColour (StyleSheet::textColourId).withAlpha (0.5f));
        og.drawText ("0", 5, 5, 10, 10, juce::Justification::left, false);
        og.drawText ("-60 dB", 5, h - 15, 30, 10, juce::Justification::left, false);
        og.drawText ("0", w - 12, h - 15, 10, 10, juce::Justification::left, false);

        drawChartFrame (og, *this, juce::Colours::transparentBlack);
    });
}

void DynamicsCurveGraph::drawGlow (juce::Graphics& g)
{
    auto region = processor->curvePath;

    if (region.isEmpty() || g.getClipBounds().isEmpty())
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    region.applyTransform (region.getTransformToScaleToFit (0.0f, 0.0f, w, h, false));

    const auto halfW = (float) (getWidth() / 2), halfH = (float) (getHeight() / 2);
    const auto a = juce::jmin (halfW, halfH) * 0.25f, b = juce::jmax (halfW, halfH) * 0.25f;
    const auto c = findColour (StyleSheet::buttonColourId);

    juce::ColourGradient gradient (c.withAlpha (0.0f), halfW - a, halfH - b, c.withAlpha (0.0f), halfW + a, halfH + b, false);
    gradient.addColour (0.5, c.withAlpha (0.25f));

    if (isUpwardMode (shownMode))
    {
        // Below the curve.
        region.lineTo (w, 0.0f);
        region.lineTo (w, h);
        region.lineTo (0.0f, h);
        gradient.addColour (0.505, c.withAlpha (0.0f));
    }
    else
    {
        // Above and left of the curve.
        region.lineTo (w, 0.0f);
        region.lineTo (0.0f, 0.0f);
        region.lineTo (0.0f, h);
        gradient.addColour (0.495, c.withAlpha (0.0f));
    }

    region.closeSubPath();

    // The gradient shows only in a strip across the diagonal: the rest of the region, half the
    // chart at every new curve, would only blend transparent pixels.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (getVisiblePartOf (gradient, region.getBounds()));
    g.setGradientFill (gradient);
    g.fillPath (region);
}

void DynamicsCurveGraph::drawEnvelopeBar (juce::Graphics& g)
{
    const auto range = shownRange;

    if (range <= 0.0f)
        return;

    const auto h = (float) getHeight();
    const auto e = (shownEnvelope + range) / range;
    const auto c5 = findColour (StyleSheet::accentColourId).withRotatedHue (e * 0.15f);

    g.setGradientFill (juce::ColourGradient (c5.withMultipliedAlpha (0.1f), 0.0f, 0.0f, c5, 0.0f, h, false));
    fillVerticalLine (g, 12.0f, 5.0f, (h - 10.0f) * (1.0f - e) + 5.0f, 10.0f);
}

//==============================================================================
void DynamicsCurveGraph::setPad (juce::Point<int> position)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    if (w <= 0.0f || h <= 0.0f)
        return;

    if (auto* threshold = getThreshold())
        threshold->setValueInternal (juce::jlimit (0.0f, 1.0f, 1.0f - (float) position.y / h), true, 0.0);

    if (auto* ratio = getRatio())
        ratio->setValueInternal (juce::jlimit (0.0f, 1.0f, (float) position.x / w), true, 0.0);
}

void DynamicsCurveGraph::mouseDown (const juce::MouseEvent& e)
{
    if (auto* threshold = getThreshold())
        threshold->beginGesture();

    if (auto* ratio = getRatio())
        ratio->beginGesture();

    setPad (e.getPosition());
}

void DynamicsCurveGraph::mouseDrag (const juce::MouseEvent& e)
{
    setPad (e.getPosition());
}

void DynamicsCurveGraph::mouseUp (const juce::MouseEvent&)
{
    if (auto* threshold = getThreshold())
        threshold->endGesture();

    if (auto* ratio = getRatio())
        ratio->endGesture();
}
