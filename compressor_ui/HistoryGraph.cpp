/*
 * Keeps a scrolling picture of input level, output level and gain, and turns a vertical drag into
 * a threshold change. A 40 ms timer moves new values from the processor's FIFOs into three rings
 * that share one write position, then scrolls historyImage left and draws just the new columns at
 * its right edge. Painting draws that picture directly, or, when it is translucent inside a shell,
 * blends it with cached pictures of what lies beneath. makeBackdrop prepares that cache, so a new
 * strip costs one multiply and one add per byte. Code that changes historyImage or the cache has
 * to clear compositeValid, or a stale blend would be shown.
 */
#include "HistoryGraph.h"
#include "DraggingHandCursor.h"
#include "engine/CompressorProcessor.h"
#include "ui/StyleSheet.h"
#include "ui/WindowRenderer.h"

namespace
{
    // Two open strokes crossing at (5, 5), meant to be stroked, since they enclose no area to
    // fill. The caller scales them to its own box, so only their proportions matter.
    juce::Path makeFallbackPlus()
    {
        juce::Path plus;
        plus.startNewSubPath (5.0f, 2.0f);
        plus.lineTo (5.0f, 8.0f);
        plus.startNewSubPath (2.0f, 5.0f);
        plus.lineTo (8.0f, 5.0f);
        return plus;
    }

    // Tells drawNewColumns to centre the gain scale on zero and to fill under the output more
    // faintly.
    bool isUpwardMode (GainComputer::Mode mode) noexcept
    {
        return mode == GainComputer::upwardCompression || mode == GainComputer::upwardExpansion;
    }

    /** Sets stop index of the gradient, when it has that many. */
    void setStop (juce::ColourGradient& gradient, int index, juce::Colour colour)
    {
        // ColourGradient::addColour replaces the first stop when given position 0. A threshold
        // band clamped to the top edge would therefore leave four stops instead of five, with
        // nothing at index 4 to set.
        if (index < gradient.getNumColours())
            gradient.setColour (index, colour);
    }

    /** The area under a trace down to the bottom of a picture of the given height. */
    juce::Path areaUnder (juce::Path trace, float height)
    {
        // The bounds are taken before the corners are added and include the anchor moves, so the
        // area reaches the anchors' right edge. Closing affects just the last sub-path, the trace
        // itself. The path is passed by value, which leaves the caller's trace open for stroking.
        const auto bounds = trace.getBounds();
        trace.lineTo (bounds.getRight(), height);
        trace.lineTo (bounds.getX(), height);
        trace.closeSubPath();
        return trace;
    }
}

//==============================================================================
HistoryGraph::HistoryGraph (CompressorProcessor* processorToShow)
    : processor (processorToShow),
      historyImage (juce::Image::RGB, 400, 400, true),
      zoomButton (processorToShow)
{
    imageGraphics = std::make_unique<juce::Graphics> (historyImage);
    imageGraphics->fillAll (findColour (StyleSheet::backgroundColourId));

    // The rings start full of zeros, so hovering and the first tick have valid indices even before
    // the first resize.
    inputHistory.insertMultiple (0, 0.0f, historyLength);
    outputHistory.insertMultiple (0, 0.0f, historyLength);
    gainHistory.insertMultiple (0, 0.0f, historyLength);

    setOpaque (true);
    setMouseCursor (createDraggingHandCursor());
    addAndMakeVisible (zoomButton);
    startTimer (40);
}

HistoryGraph::~HistoryGraph()
{
    // The timer stops first, so no tick can reach a partly destroyed view; then the shell is told
    // to drop its pointer to it.
    stopTimer();

    if (shell != nullptr)
        shell->removeComposedView (this);
}

void HistoryGraph::setOpacity (float newOpacity)
{
    newOpacity = juce::jlimit (0.0f, 1.0f, newOpacity);

    if (newOpacity == opacity)
        return;

    opacity = newOpacity;
    // The opacity is baked into base and weights but is not among the things composeOverTheShell
    // compares. An empty base fails its size check, and that forces the rebuild.
    base = {};   // made anew for the new opacity
    updateOpaqueness();
    repaint();
}

void HistoryGraph::parentHierarchyChanged()
{
    // The old shell is left before the new one is looked up, so moving between windows never
    // leaves the view registered twice. Outside a shell the lookup gives null and the view draws
    // itself plainly.
    if (shell != nullptr)
        shell->removeComposedView (this);

    shell = findParentComponentOfClass<AP_Layout>();

    if (shell != nullptr)
        shell->addComposedView (this);

    updateOpaqueness();
}

void HistoryGraph::updateOpaqueness()
{
    // Inside a shell even a translucent graph is opaque to JUCE, because the composed picture
    // already contains the background and nothing needs painting beneath it.
    setOpaque (opacity >= 1.0f || shell != nullptr);
}

// May return null; the callers check before using it.
MidiParam* HistoryGraph::getThreshold() const
{
    return processor->getParam (CompressorProcessor::thresholdIndex);
}

void HistoryGraph::resized()
{
    const auto w = getWidth(), h = getHeight();

    // At tiny sizes the old picture and rings stay as they are, so their size can differ from the
    // view's. Code that indexes them must use their own size.
    if (w < 30 || h < 30)
        return;

    // The context draws into the old picture's pixels, so it is released before the picture is
    // replaced and made again for the new one. Rescaling stretches the history already drawn
    // instead of losing it.
    imageGraphics.reset();
    historyImage = historyImage.rescaled (w, h);
    imageGraphics = std::make_unique<juce::Graphics> (historyImage);
    compositeValid = false;

    historyLength = w;
    // Growing appends zeros and shrinking drops the highest indices, whatever their age. The
    // picture is not redrawn from the rings, so this affects just the hover readout and later
    // columns.
    inputHistory.resize (w);
    outputHistory.resize (w);
    gainHistory.resize (w);

    // A shrink can leave the write index past the end of the rings, where the FIFOs would take
    // nothing ever again: wrap it in.
    writePos %= historyLength;

    zoomButton.setBounds (w - 25, 3, 22, 22);
}

int HistoryGraph::getHoverIndex (int x) const noexcept
{
    const auto size = inputHistory.size();

    if (size <= 0)
        return 0;

    // writePos is the oldest entry and the one before it the newest. With size and width 400 and
    // writePos 10, x = 399 gives 9, the newest, and x = 0 gives -390, which wraps to 10, the
    // oldest. The second modulo is needed because % keeps the sign of a negative number.
    return ((x + writePos - getWidth()) % size + size) % size;
}

//==============================================================================
void HistoryGraph::timerCallback()
{
    if (const auto numNew = takeNewValues(); numNew > 0)
    {
        drawNewColumns (numNew);
        repaint();
    }
}

int HistoryGraph::takeNewValues()
{
    // Waiting for a minimum batch avoids scrolling and repainting for a handful of values. The
    // zero returned makes timerCallback leave the picture alone.
    if (processor->inputLevelFifos[0].getNumReady() < minValuesPerTick)
        return 0;

    const auto size = inputHistory.size();
    // The three reads start at the same writePos, which moves only afterwards, so one index serves
    // all three rings.
    const auto numInput = processor->inputLevelFifos[0].readInto (inputHistory, writePos);
    const auto numOutput = processor->outputLevelFifos[0].readInto (outputHistory, writePos);
    const auto numGain = processor->gainFifos[0].readInto (gainHistory, writePos);

    // The audio thread may have pushed between the three reads: the traces move together.
    const auto n = juce::jmin (numInput, numOutput, numGain);
    writePos = (writePos + n) % size;
    return n;
}

// Relies on takeNewValues having already advanced writePos: the n new values end just before it.
// Earlier columns are scrolled, never redrawn, so they keep the colours and scale they were drawn
// with.
void HistoryGraph::drawNewColumns (int n)
{
    auto& g = *imageGraphics;
    const auto imageWidth = (float) historyImage.getWidth(), imageHeight = (float) historyImage.getHeight();
    const auto w = getWidth();
    const auto h = (float) getHeight();
    const auto size = inputHistory.size();
    const auto mode = processor->compressorMode.load();
    const auto upward = isUpwardMode (mode);

    compositeValid = false;

    // 4. Scroll.
    if (n < historyImage.getWidth())
        historyImage.moveImageSection (0, 0, n, 0, historyImage.getWidth() - n, historyImage.getHeight());

    // 5. The new stretch of each trace, pinned by anchor moves to its value range.
    juce::Path input, output, gain;
    // A move without a line draws nothing but still extends the path's bounds, and the fit below
    // works from those bounds. Without the anchors each strip would be stretched to its own
    // loudest and quietest value. Decibels are negated because y grows downwards, so 0..100 stands
    // for 0 down to -100 dB.
    input.startNewSubPath (imageWidth, 0.0f);
    input.startNewSubPath (imageWidth, 100.0f);
    output.startNewSubPath (imageWidth, 0.0f);
    output.startNewSubPath (imageWidth, 100.0f);
    gain.startNewSubPath (imageWidth, 0.0f);

    if (upward)
    {
        // Upward modes can raise the gain, so zero sits in the middle of -40..40; the other modes
        // use 0 down to -60 dB.
        gain.startNewSubPath (imageWidth, 40.0f);
        gain.startNewSubPath (imageWidth, -40.0f);
    }
    else
    {
        gain.startNewSubPath (imageWidth, 60.0f);
    }

    // The strip starts one pixel early, at the last value of the previous tick, so the traces
    // join. With a width of 400 and n = 5, startX is 394 and the new points lie at 395 to 399.
    const auto startX = imageWidth - (float) n - 1.0f;
    input.startNewSubPath (startX, lastInput);
    output.startNewSubPath (startX, lastOutput);
    gain.startNewSubPath (startX, lastGain);

    for (int i = 0; i < n; ++i)
    {
        // Adding size keeps the index positive across the wrap: writePos 3, n 5 and size 400 give
        // 398 for the first value.
        const auto index = (writePos - n + i + size) % size;
        const auto x = (float) (int) (imageWidth - (float) n + (float) i);
        lastInput = -inputHistory.getUnchecked (index);
        lastOutput = -outputHistory.getUnchecked (index);
        lastGain = -gainHistory.getUnchecked (index);
        input.lineTo (x, lastInput);
        output.lineTo (x, lastOutput);
        gain.lineTo (x, lastGain);
    }

    // 6. Levels in the lower half below a third of the height, the gain in the upper half.
    const auto levelFit = input.getTransformToScaleToFit (startX, imageHeight / 3.0f, (float) n + 1.0f, imageHeight / 2.0f,
                                                          false, juce::Justification::centred);
    // Both levels use the transform fitted to the input, so they stay comparable. The bounds are n
    // + 1 wide and so is the target, which leaves x unchanged.
    input.applyTransform (levelFit);
    output.applyTransform (levelFit);
    gain.applyTransform (gain.getTransformToScaleToFit (startX, 4.0f, (float) n + 1.0f, imageHeight / 2.0f - 4.0f,
                                                        false, juce::Justification::centred));

    // 7. The background's gradient with the threshold band.
    const auto c1 = findColour (StyleSheet::deepBackgroundColourId).interpolatedWith (juce::Colours::black, 0.5f);
    const auto c2 = findColour (StyleSheet::buttonColourId);

    auto* threshold = getThreshold();
    const auto thresholdDb = threshold != nullptr && threshold->getValueObject() != nullptr ? threshold->getUnnormalisedValue() : 0.0f;
    const auto inputBounds = input.getBounds();
    // The threshold's height as a fraction of the view, with -100 dB at the bottom of the input's
    // box and 20 dB at its top. That box runs from 1/3 to 5/6 of the height, so -40 dB gives 0.833
    // - 0.5 * 0.5 = 0.583.
    const auto k = (inputBounds.getBottom() - (thresholdDb + 100.0f) / 120.0f * inputBounds.getHeight()) / h;

    juce::ColourGradient gradient (c1, 0.0f, 0.0f, c2, 0.0f, h, false);
    gradient.addColour (juce::jlimit (0.0, 1.0, (double) k - 0.05), c1.interpolatedWith (c2, k - 0.2f));
    gradient.addColour (juce::jlimit (0.0, 1.0, (double) k), juce::Colour (0xFF0000FF));
    gradient.addColour (juce::jlimit (0.0, 1.0, (double) k + 0.05), c1.interpolatedWith (c2, k + 0.2f));
    // With five stops, index 2 is the threshold itself, so the blue given above is replaced before
    // anything is drawn.
    setStop (gradient, 2, c2.withMultipliedBrightness (0.2f).withRotatedHue (-0.1f));

    // 8. The new strip.
    const auto m = juce::jmin (w, n);
    g.setGradientFill (gradient);
    g.fillRect (w - m, 0, m, (int) h);

    const auto underInput = c2.withRotatedHue (-0.07f);
    // Recolouring the stops keeps their positions, so the threshold band lines up through the
    // background and both fills.
    setStop (gradient, 0, underInput.withMultipliedBrightness (0.6f));
    setStop (gradient, 1, underInput.withMultipliedBrightness (0.6f));
    setStop (gradient, 2, underInput.withMultipliedBrightness (0.66f));
    setStop (gradient, 3, underInput.withMultipliedBrightness (0.5f));
    setStop (gradient, 4, underInput.withMultipliedBrightness (0.5f));
    g.setGradientFill (gradient);
    g.fillPath (areaUnder (input, imageHeight));

    const auto c3 = findColour (StyleSheet::textColourId).withRotatedHue (0.066f);
    const juce::PathStrokeType traceStroke (0.7f, juce::PathStrokeType::curved);
    g.setColour (c3.withBrightness (0.4f).withRotatedHue (-0.07f));
    g.strokePath (input, traceStroke);

    const auto towardsWhite = c3.interpolatedWith (juce::Colours::white, 0.75f);

    if (upward)
    {
        // The output's fill lies over the input's, so it is translucent to let the input show
        // through.
        setStop (gradient, 0, towardsWhite.withAlpha (0.6f));
        setStop (gradient, 1, c3.withMultipliedBrightness (1.1f).withAlpha (0.5f));
        setStop (gradient, 2, c3.withMultipliedBrightness (0.9f).withAlpha (0.3f));
        setStop (gradient, 3, c2.withAlpha (0.4f));
        setStop (gradient, 4, c2.withAlpha (0.4f));
    }
    else
    {
        setStop (gradient, 0, towardsWhite);
        setStop (gradient, 1, c3.withMultipliedBrightness (1.1f).withAlpha (0.7f));
        setStop (gradient, 2, c3.withMultipliedBrightness (0.9f).withAlpha (0.5f));
        setStop (gradient, 3, c2.withAlpha (0.7f));
        setStop (gradient, 4, c2.withAlpha (0.7f));
    }

    g.setGradientFill (gradient);
    g.fillPath (areaUnder (output, imageHeight));

    g.setColour (c3.withBrightness (0.8f));
    g.strokePath (output, traceStroke);

    // The gain is drawn last so that neither fill covers it.
    g.setColour (findColour (StyleSheet::accentColourId));
    g.strokePath (gain, traceStroke);
}

//==============================================================================
juce::RectangleList<int> HistoryGraph::getAreaWithTheLight() const
{
    juce::RectangleList<int> area;

    // paint clears drewLight and composeOverTheShell sets it again, so this reports what the
    // latest drawing put into the picture, not merely what is cached.
    if (drewLight)
        for (const auto& r : lightArea)
            area.addWithoutMerging (r);

    return area;
}

// Precomputes the part of the blend that doesn't depend on the traces. base holds what lies under
// the graph, dimmed by the opacity, with the light added; weights holds how much of the graph
// shows through. The weight is repeated in three channels so one byte loop can run over pictures
// of the same layout.
void HistoryGraph::makeBackdrop (const AP_Layout::Background& background, juce::Rectangle<int> area)
{
    const auto w = historyImage.getWidth(), h = historyImage.getHeight();

    // The parts of the shell's pictures under the graph, at the graph's own size: plain copies at
    // 1x; both are smooth gradients, so at other scales the resampling changes nothing visible.
    const auto crop = [&] (const juce::Image& picture, juce::Image::PixelFormat format, const juce::RectangleList<int>* clip)
    {
        juce::Image part (format, w, h, true);
        juce::Graphics g (part);

        if (clip != nullptr)
            g.reduceClipRegion (*clip);

        // Undoes the picture's scale, then shifts to the graph's corner: at scale 2 with the graph
        // at x = 100, picture pixel 300 lands at 150 - 100 = 50.
        g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / background.scale)
                                             .translated ((float) -area.getX(), (float) -area.getY()));
        return part;
    };

    juce::RectangleList<int> lit;

    for (const auto& r : lightArea)
        lit.addWithoutMerging (r);

    const auto under = crop (background.picture, juce::Image::RGB, nullptr);
    const auto light = lit.isEmpty() ? juce::Image() : crop (background.overlay, juce::Image::ARGB, &lit);

    base = juce::Image (juce::Image::RGB, w, h, false);
    weights = juce::Image (juce::Image::RGB, w, h, false);
    composite = juce::Image (juce::Image::RGB, w, h, false);

    // JUCE's blends (within a level or two): the graph at the opacity over what lies under it,
    // then the light's premultiplied colour over that.
    const auto a = juce::roundToInt (opacity * 256.0f);
    const juce::Image::BitmapData u (under, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (base, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData m (weights, juce::Image::BitmapData::writeOnly);

    const auto lightData = light.isValid() ? std::make_unique<juce::Image::BitmapData> (light, juce::Image::BitmapData::readOnly)
                                     : nullptr;

    for (int y = 0; y < h; ++y)
    {
        const auto* below = reinterpret_cast<const juce::PixelRGB*> (u.getLinePointer (y));
        const auto* over = lightData != nullptr ? reinterpret_cast<const juce::PixelARGB*> (lightData->getLinePointer (y)) : nullptr;
        auto* baseLine = reinterpret_cast<juce::PixelRGB*> (b.getLinePointer (y));
        auto* weightLine = reinterpret_cast<juce::PixelRGB*> (m.getLinePointer (y));

        for (int x = 0; x < w; ++x)
        {
            const auto lightPixel = over != nullptr ? over[x] : juce::PixelARGB (0, 0, 0, 0);
            // A transparent light pixel gives 256 and lets everything through; an opaque one gives
            // 1.
            const auto through = 256 - (int) lightPixel.getAlpha();
            const auto mix = [&] (int lightPart, int belowPart)
            {
                // The light's colour is premultiplied, so it is added as it is. With a = 128, no
                // light and 200 below, the result is 200 * 128 / 256 = 100.
                return (juce::uint8) juce::jmin (255, lightPart + ((((belowPart * (256 - a)) >> 8) * through) >> 8));
            };

            baseLine[x].setARGB (255, mix (lightPixel.getRed(), below[x].getRed()), mix (lightPixel.getGreen(), below[x].getGreen()),
                                 mix (lightPixel.getBlue(), below[x].getBlue()));

            // An opacity just under 1 can round to 256, which would wrap to 0 in a byte without
            // the cap.
            const auto weight = (juce::uint8) juce::jmin (255, (a * through) >> 8);
            weightLine[x].setARGB (255, weight, weight, weight);
        }
    }

    compositeValid = false;
}

bool HistoryGraph::composeOverTheShell (float scale, bool withLight)
{
    // False tells paint to draw historyImage itself at the opacity.
    if (shell == nullptr || opacity >= 1.0f)
        return false;

    const auto w = historyImage.getWidth(), h = historyImage.getHeight();
    const auto background = shell->getBackground (scale);
    const auto area = shell->getLocalArea (this, getLocalBounds());

    // The light goes into the picture only where nothing is painted over the graph: elsewhere
    // the shell draws it over whatever lies in front. Only at 1x: scaled, the picture's pixels
    // would smear the edge between the lit and the unlit parts.
    std::vector<juce::Rectangle<int>> lit;

    if (withLight && ! background.veiled && background.scale == 1.0f)
        for (const auto& r : shell->getUncoveredArea (*this))
            lit.push_back (r);

    // These comparisons are the cache's key: a changed background, a moved or resized graph, or a
    // different lit area rebuilds it. lightArea is stored first because makeBackdrop reads it.
    if (background.version != backdropVersion || area != backdropArea || lit != lightArea
         || base.getWidth() != w || base.getHeight() != h)
    {
        backdropVersion = background.version;
        backdropArea = area;
        lightArea = std::move (lit);
        makeBackdrop (background, area);
    }

    drewLight = ! lightArea.empty();
    return true;
}

namespace
{
    /** The composed bytes: front x weight + under, per byte. Over whole rows of the opaque RGB
        pictures the compiler turns it into vector code, twice as wide where the processor has
        AVX2 (chosen when the library loads). */
    TW_WIDE_ROWS void composeBytes (juce::uint8* out, const juce::uint8* front, const juce::uint8* under, const juce::uint8* weight, int bytes) noexcept
    {
        // Works on bytes, not pixels. A front of 200 at weight 128 over an under of 100 gives 100
        // + 100 = 200; the cap stops rounding from wrapping a bright byte.
        for (int i = 0; i < bytes; ++i)
            out[i] = (juce::uint8) juce::jmin (255, under[i] + ((front[i] * weight[i]) >> 8));
    }
}

void HistoryGraph::updateComposite()
{
    // Repaints between ticks reuse the composed picture.
    if (compositeValid)
        return;

    const auto w = historyImage.getWidth(), h = historyImage.getHeight();
    const juce::Image::BitmapData front (historyImage, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData under (base, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData weight (weights, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (composite, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
        composeBytes (out.getLinePointer (y), front.getLinePointer (y), under.getLinePointer (y), weight.getLinePointer (y),
                      w * front.pixelStride);

    compositeValid = true;
}

void HistoryGraph::drawComposite (juce::Graphics& g)
{
    // The opacity is already in the weights; applying it again would fade the graph twice.
    g.setOpacity (1.0f);

    // In a window's frame the graph is composed straight into the frame's pixels, only where the
    // frame is repainted: no picture of the whole graph is written and then copied. Elsewhere
    // (a kept picture, a scaled frame) the composed picture is drawn.
    if (historyImage.getFormat() == juce::Image::RGB && base.getFormat() == juce::Image::RGB
         && weights.getFormat() == juce::Image::RGB)
    {
        const juce::Image::BitmapData front (historyImage, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData under (base, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData weight (weights, juce::Image::BitmapData::readOnly);
        const auto area = getLocalBounds().getIntersection (historyImage.getBounds());

        if (WindowRenderer::writeRows (g, area, [&] (juce::PixelARGB* dest, int x, int y, int n)
            {
                // The scratch row only grows and is kept between paints, three bytes for each
                // pixel.
                if (composedRow.size() < (size_t) n * 3)
                    composedRow.resize ((size_t) n * 3);

                composeBytes (composedRow.data(), front.getPixelPointer (x, y), under.getPixelPointer (x, y),
                              weight.getPixelPointer (x, y), n * 3);
                WindowRenderer::copyRow (dest, reinterpret_cast<const juce::PixelRGB*> (composedRow.data()), n);
            }))
            return;
    }

    // Reached when writeRows declines. The direct route leaves compositeValid alone, so a stale
    // picture is still rebuilt here.
    updateComposite();
    g.drawImageAt (composite, 0, 0);
}

void HistoryGraph::paint (juce::Graphics& g)
{
    if (! g.getClipBounds().isEmpty())
    {
        drewLight = false;

        // The hover readout lies under the shell's light: while it shows, the light is the shell's.
        if (composeOverTheShell (g.getInternalContext().getPhysicalPixelScaleFactor(), ! isMouseOver (false)))
        {
            drawComposite (g);
        }
        else
        {
            g.setOpacity (opacity);
            g.drawImageAt (historyImage, 0, 0);
        }
    }

    if (! isMouseOver (false))
        return;

    const auto mx = getMouseXYRelative().x;
    // The rings are indexed by column, so one index gives all three values under the mouse.
    const auto index = getHoverIndex (mx);
    const auto h = (float) getHeight();

    const auto readout = [&] (float value, float y, juce::Colour colour)
    {
        g.setColour (colour.withMultipliedAlpha (opacity));
        g.fillEllipse ((float) mx - 2.0f, y - 2.0f, 4.0f, 4.0f);
        g.drawText (juce::String (value, 1), juce::Rectangle<float> ((float) mx + 3.0f, y, 40.0f, 20.0f),
                    juce::Justification::centredLeft, true);
    };

    // Repeats the fit of drawNewColumns for values in range: 0 dB at a third of the height, -100
    // dB at 0.8333 of it.
    const auto levelY = [h] (float v) { return (float) (int) ((0.8333f - juce::jlimit (0.0f, 1.0f, (v + 100.0f) / 100.0f) * 0.5f) * h); };
    // 0 dB lies 4 pixels from the top; at a height of 300, -30 dB gives 0.25 * 300 + 4 = 79.
    const auto gainY = [h] (float v) { return (float) (int) ((0.5f - juce::jlimit (0.0f, 1.0f, (v + 60.0f) / 60.0f) * 0.5f) * h + 4.0f); };

    const auto text = findColour (StyleSheet::textColourId);
    readout (inputHistory[index], levelY (inputHistory[index]), text);
    readout (outputHistory[index], levelY (outputHistory[index]), text);
    readout (gainHistory[index], gainY (gainHistory[index]), findColour (StyleSheet::accentColourId));
}

void HistoryGraph::mouseMove (const juce::MouseEvent&)
{
    repaint();   // the hover readout follows the mouse
}

void HistoryGraph::mouseDown (const juce::MouseEvent&)
{
    // One gesture for the whole drag, so hosts in touch or latch automation record it whole.
    if (auto* threshold = getThreshold())
        threshold->beginGesture();
}

void HistoryGraph::mouseDrag (const juce::MouseEvent& e)
{
    // The value follows the mouse's absolute height, not the distance dragged: y = 75 in a height
    // of 300 sets 0.75, and the top edge sets 1.
    if (auto* threshold = getThreshold(); threshold != nullptr && getHeight() > 0)
        threshold->setValueInternal (1.0f - (float) e.getPosition().y / (float) getHeight(), true, 0.0);

    repaint();
}

void HistoryGraph::mouseUp (const juce::MouseEvent&)
{
    // Closes the gesture opened in mouseDown.
    if (auto* threshold = getThreshold())
        threshold->endGesture();
}

//==============================================================================
HistoryGraph::ZoomButton::ZoomButton (CompressorProcessor* processorToZoom)
    : processor (processorToZoom)
{
}

void HistoryGraph::ZoomButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto r = (processor->displayRate.load() - 100.0f) / 2000.0f;
    // The icon grows with the rate: half its side is 0.25 of the width at a rate of 100 and 0.48
    // at 2100, just inside the button.
    const auto d = r * 0.23f * w + w * 0.25f;
    const auto area = juce::Rectangle<float> (w * 0.5f - d, w * 0.5f - d, 2.0f * d, 2.0f * d);

    // The button is a separate child, so it has to fetch the graph's opacity to fade with it.
    auto* graph = findParentComponentOfClass<HistoryGraph>();
    const auto opacity = graph != nullptr ? graph->getOpacity() : 1.0f;

    if (auto* look = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
    {
        look->plusIcon.drawWithin (g, area, juce::RectanglePlacement::stretchToFit, opacity);
        return;
    }

    // Without the product's look (a bare host of the framework) the same two strokes.
    auto plus = makeFallbackPlus();
    plus.applyTransform (plus.getTransformToScaleToFit (area, false));
    g.setColour (findColour (StyleSheet::accentColourId).withMultipliedAlpha (opacity));
    g.strokePath (plus, juce::PathStrokeType (1.0f));
}

void HistoryGraph::ZoomButton::mouseDown (const juce::MouseEvent&)
{
    // The drag is measured from this fixed rate, so repeated mouseDrag calls don't accumulate.
    dragStartRate = processor->displayRate.load();
}

void HistoryGraph::ZoomButton::mouseDrag (const juce::MouseEvent& e)
{
    const auto dx = (float) juce::roundToInt (e.getDistanceFromDragStartX());
    const auto dy = (float) juce::roundToInt (e.getDistanceFromDragStartY());
    // Right and up both raise the rate, by 10 a pixel: from 500, 12 right and 3 up give (50 + 12 +
    // 3) * 10 = 650 before the limits.
    processor->displayRate = juce::jlimit (minRate, maxRate, (dragStartRate / 10.0f + dx - dy) * 10.0f);
    repaint();
}
