/*
 * Draws a slider as a fader, a bar or a rotary knob, depending on its style and size. A paint
 * first works out three shared colours, then lays out the geometry for the current value, and
 * hands both to the painter for the resulting shape. Parts that stay still are kept as pictures
 * under a key holding what they are painted from, and are redrawn only when that key changes.
 * Parts that move with the value go straight into the window's frame where that is possible, and
 * are filled as paths elsewhere. The order counts: colours come before the keys built from them,
 * masks before the fills that use them, and layers run from back to front.
 */
#include <bit>
#include "TW_Slider.h"
#include "MonitorAreas.h"
#include "NameAndValueLabel.h"
#include "PaintHelpers.h"
#include "SectorFill.h"
#include "StyleSheet.h"
#include "WindowRenderer.h"
#include "parameters/MidiParam.h"

// Picks the shape and its rectangles from the size alone, apart from style and keepRotary. A
// return before shape is set leaves it at its default, so the caller must cope with a geometry
// that holds no shape. p places the bars and the knob's angle, n the fader's handle.
KnobGeometry KnobGeometry::compute (int wi, int hi, int labelHeight, int style, bool keepRotary,
                                    float p, float n, bool inverted)
{
    KnobGeometry g;
    const auto w = (float) wi, h = (float) hi;

    if (wi < 5 || hi < 5)
        return g;

    // Styles other than 7 become faders; a square one takes the vertical branch.
    if (style != 7)
    {
        // The horizontal handle runs left to right with n, so inverting mirrors it: n = 0.25 is
        // drawn at 0.75.
        const auto v = inverted ? 1.0f - n : n;

        if (wi > hi)
        {
            g.track = { 2.0f, (float) (hi / 2 - 5), w - 4.0f, 10.0f };
            // The centre is held 6 pixels from either end and then moved back by half the 12-pixel
            // width, which keeps the handle inside. With w = 100, v = 0 gives x = 0 and v = 0.5
            // gives x = 44, a handle from 44 to 56.
            const auto x = juce::jlimit (6.0f, w - 6.0f, w * v) - 6.0f;
            g.handle = { x, 1.0f, 12.0f, h - 2.0f };
        }
        else
        {
            const auto x0 = (float) (wi / 2 - 3), t = h - 4.0f;

            if (t < 6.0f)
                return g;

            g.track = { x0, 2.0f, 6.0f, t };
            const auto hh = (float) juce::jmax (10, hi / 20), half = hh * 0.5f;
            // y grows downwards, so the plain case uses 1 - n and the inverted one n. With h = 200
            // the handle is 10 high and its centre stays within 6 to 194; n = 0.25 puts it at 150,
            // or at 50 when inverted.
            const auto y = juce::jlimit (half + 1.0f, h - half - 1.0f, inverted ? h * n : h * (1.0f - n));
            g.handle = { 1.0f, y - half, w - 2.0f, hh };
        }

        g.shape = Shape::linear;
        return g;
    }

    // Keeps at least a hundredth of the bar visible at the lowest value.
    const auto u = juce::jlimit (0.01f, 1.0f, p);

    // Inclusive, unlike the vertical test below: 90 by 60 is already a bar, while 60 by 90 is
    // still a knob.
    if (w >= 1.5f * h && ! keepRotary)
    {
        g.shape = Shape::horizontalBar;
        g.valueBar = { 3.0f, 3.0f, (w - 6.0f) * u, h - 6.0f };
        return g;
    }

    // Strictly taller than 3:2: a knob of exactly 2:3 drags as a bar but draws as a knob.
    if (h > 1.5f * w && ! keepRotary)
    {
        g.shape = Shape::verticalBar;
        // The bar grows from the bottom: its top moves while its lower edge stays 3 pixels above
        // the component's. With h = 106 and p = 0.25 it starts at 78 and is 25 high, ending at
        // 103.
        g.valueBar = { 3.0f, (h - 6.0f) * (1.0f - u) + 3.0f, w - 6.0f, (h - 6.0f) * u };
        return g;
    }

    // Reached by sizes between the two bar ratios, and by any ratio when keepRotary is set, so it
    // still has to reject flat or narrow components.
    if (hi < 20 || wi < 12)
        return g;

    g.cx = w * 0.5f;
    // The label's height is taken from the room for the circle, and the centre moves down by half
    // of it. A 60 by 80 knob with a label of 15 gets r = min (32.5, 30) - 2 = 28 and cy = 7 + 40 +
    // 1 = 48, so the circle spans 20 to 76 vertically.
    g.r = juce::jmin ((h - (float) labelHeight) * 0.5f, g.cx) - 2.0f;
    g.cy = (float) (labelHeight / 2) + h * 0.5f + 1.0f;
    g.circle = { g.cx - g.r, g.cy - g.r, 2.0f * g.r, 2.0f * g.r };

    // A value that is not a number has no angle. The circle is filled in by now, but the shape
    // stays unset, so no knob is painted from it.
    if (std::isnan (p))
        return g;

    g.angle = angleOf (p);
    // Below a radius of 12 the arcs are dropped. Without a label, a 28-pixel square just reaches
    // 12 and draws the full knob, while 27 pixels give 11.5 and the reduced one.
    g.shape = g.r >= 12.0f ? Shape::fullKnob : Shape::reducedKnob;
    return g;
}

// Finds whole pixels certain to lie under a circle filling the box: the square inscribed in the
// circle, made one pixel smaller on each side to stay clear of the softened edge. A box of 40
// gives a side of 28.28 - 2 = 26.28, from 6.86 to 33.14, and so the pixels from 7 to 33. Small
// boxes give an empty rectangle.
juce::Rectangle<int> KnobGeometry::coveredBy (juce::Rectangle<float> box)
{
    const auto side = juce::jmin (box.getWidth(), box.getHeight()) / juce::MathConstants<float>::sqrt2 - 2.0f;

    if (side <= 2.0f)
        return {};

    const auto square = juce::Rectangle<float> (side, side).withCentre (box.getCentre());
    // Rounded inwards on all four sides. Rounding outwards would claim pixels the circle covers
    // only in part, and callers leave the claimed pixels unpainted.
    const auto inside = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (square.getX()), (int) std::ceil (square.getY()),
                                                                  (int) std::floor (square.getRight()), (int) std::floor (square.getBottom()));
    return inside.getWidth() > 0 && inside.getHeight() > 0 ? inside : juce::Rectangle<int>();
}

//==============================================================================
namespace
{
    // A ring sector between two angles in radians, clockwise from the top. inner is the hole's
    // size as a proportion of the box, so 0.8 leaves a thin band and 0.1 nearly a full pie.
    juce::Path segment (juce::Rectangle<float> box, float from, float to, float inner)
    {
        juce::Path path;
        path.addPieSegment (box, from, to, inner);
        return path;
    }

    /** The segment between two angles, whichever is larger. */
    juce::Path segmentBetween (juce::Rectangle<float> box, float a, float b, float inner)
    {
        return segment (box, juce::jmin (a, b), juce::jmax (a, b), inner);
    }

    juce::ColourGradient radial (juce::Colour c1, float x1, float y1, juce::Colour c2, float x2, float y2)
    {
        // A gradient without extent has no direction; keep it a pixel long.
        if (std::abs (x2 - x1) < 0.01f && std::abs (y2 - y1) < 0.01f)
            x2 = x1 + 1.0f;

        return juce::ColourGradient (c1, x1, y1, c2, x2, y2, true);
    }

    // Takes the same precaution as radial. It matters for the knob's body, whose gradient ends at
    // n * w and so has no length at the lowest value.
    juce::ColourGradient linear (juce::Colour c1, float x1, float y1, juce::Colour c2, float x2, float y2)
    {
        if (std::abs (x2 - x1) < 0.01f && std::abs (y2 - y1) < 0.01f)
            x2 = x1 + 1.0f;

        return juce::ColourGradient (c1, x1, y1, c2, x2, y2, false);
    }

    constexpr float fullTurn = juce::MathConstants<float>::twoPi;

    // Floats enter the layer keys as their bit patterns, so keys compare exactly. A NaN matches
    // itself this way, where a float comparison would fail and repaint the layer each time.
    juce::uint32 bitsOf (float f) noexcept      { return std::bit_cast<juce::uint32> (f); }
}

//==============================================================================
juce::Point<float> TW_Slider::pixelPhase (float scale) const
{
    const auto* top = getTopLevelComponent();
    const auto origin = top->getLocalPoint (this, juce::Point<float>());
    // The length of one knob unit measured in the top-level component. A transform that collapses
    // the knob gives zero, which must not reach the division below.
    const auto unit = top->getLocalPoint (this, juce::Point<float> (1.0f, 0.0f)).getDistanceFrom (origin);

    if (unit <= 0.0f)
        return {};

    // scale is device pixels per unit of the knob; the top-level component's units are larger
    // or smaller by the transforms in between.
    const auto device = origin * (scale / unit);
    // floor, not a cast: for an origin left of or above the window's corner a cast would round
    // towards zero and give a negative fraction.
    return { device.x - std::floor (device.x), device.y - std::floor (device.y) };
}

// Makes sure the layer holds a picture for this key, scale and phase, calling paintLayer only if
// it does not. Whatever paintLayer reads must therefore be in the key, or a change to it leaves
// the old picture on screen. Returns false when there is nothing to draw.
bool TW_Slider::prepareLayer (CachedLayer& layer, const LayerKey& key, juce::Rectangle<float> area,
                              const std::function<void (juce::Graphics&)>& paintLayer, float scale, juce::Point<float> phase) const
{
    auto fullKey = key;
    // Slots 13 to 15 are overwritten here, so a caller may put its own data only in slots 0 to 12.
    fullKey[13] = bitsOf (scale);
    fullKey[14] = bitsOf (phase.x);
    fullKey[15] = bitsOf (phase.y);

    if (fullKey != layer.key || layer.image.isNull())
    {
        layer.key = fullKey;
        // Rounded outwards so that partly covered edge pixels are kept. An area from 2 to 10 at
        // scale 1.5 and phase 0.5 becomes 3.5 to 15.5, and so the pixels from 3 to 16.
        layer.pixels = (area * scale + phase).getSmallestIntegerContainer();
        // Dropped before the empty test, so an empty area leaves a null image; that null makes the
        // next call try again although the key matches.
        layer.image = {};

        if (layer.pixels.isEmpty())
            return false;

        // Painted on the same pixel grid as the knob's direct paint: pixel (i, j) of the image is
        // device pixel (i, j) + pixels' corner from the pixel the knob's origin falls in.
        layer.image = juce::Image (juce::Image::ARGB, layer.pixels.getWidth(), layer.pixels.getHeight(), true);
        juce::Graphics lg (layer.image);
        lg.addTransform (juce::AffineTransform::scale (scale)
                             .translated (phase.x - (float) layer.pixels.getX(), phase.y - (float) layer.pixels.getY()));
        paintLayer (lg);
    }

    return layer.image.isValid();
}

void TW_Slider::drawLayerImage (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> pixels,
                                float scale, juce::Point<float> phase)
{
    // A whole-pixel offset on the device: the renderer copies the pixels without resampling.
    juce::Graphics::ScopedSaveState state (g);
    // Images are drawn with the context's current opacity. The layer already holds its own
    // transparency, so a leftover value would fade it a second time.
    g.setOpacity (1.0f);

    if (scale == 1.0f && phase.isOrigin() && WindowRenderer::drawImageAt (g, image, pixels.getX(), pixels.getY()))
        return;

    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // Undoes the phase and the scale that the context will apply again. With a phase of 0.5, scale
    // 1.5 and the picture's corner at pixel 3, the offset is 2.5 / 1.5 units; an origin at 16.5
    // then puts the picture at 16.5 + 2.5 = 19, a whole pixel.
    g.drawImageTransformed (image, juce::AffineTransform::translation ((float) pixels.getX() - phase.x,
                                                                       (float) pixels.getY() - phase.y)
                                       .scaled (1.0f / scale));
}

// Draws an unchanging part through its picture, repainting the picture first if its key, scale or
// phase has changed.
void TW_Slider::drawCachedLayer (juce::Graphics& g, CachedLayer& layer, const LayerKey& key, juce::Rectangle<float> area,
                                 const std::function<void (juce::Graphics&)>& paintLayer) const
{
    // The learner's glow paints the knob into an image of its own, scaled to whole pixels on
    // each axis apart: no grid to match, and it lasts only while the knob learns.
    if (getComponentEffect() != nullptr)
    {
        juce::Graphics::ScopedSaveState state (g);
        paintLayer (g);
        return;
    }

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (scale <= 0.0f)
        return;

    const auto phase = pixelPhase (scale);

    if (prepareLayer (layer, key, area, paintLayer, scale, phase))
        drawLayerImage (g, layer.image, layer.pixels, scale, phase);
}

// Draws a part whose look follows a proportion by mixing two kept pictures, one painted at 0 and
// one at 1. This is right only if the colours paintAt uses change in a straight line with the
// proportion; the key must leave the proportion out, or both pictures would be repainted at each
// change.
void TW_Slider::drawBlendedLayers (juce::Graphics& g, BlendedLayers& layers, const LayerKey& key, juce::Rectangle<float> area,
                                   const std::function<void (juce::Graphics&, float)>& paintAt, float proportion)
{
    if (getComponentEffect() != nullptr)
    {
        juce::Graphics::ScopedSaveState state (g);
        paintAt (g, proportion);
        return;
    }

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (scale <= 0.0f)
        return;

    const auto phase = pixelPhase (scale);

    // Both pictures get the same key, area, scale and phase, so they cover the same pixels, and
    // from.pixels can stand for both from here on.
    if (! prepareLayer (layers.from, key, area, [&] (juce::Graphics& lg) { paintAt (lg, 0.0f); }, scale, phase)
         || ! prepareLayer (layers.to, key, area, [&] (juce::Graphics& lg) { paintAt (lg, 1.0f); }, scale, phase))
        return;

    auto& blend = layers.blend;

    // The weight is in 256ths: 0.25 becomes 64. The ends are exact, since 0 gives the first
    // picture unchanged and 256 the second.
    const auto w = (juce::uint32) juce::jlimit (0, 256, juce::roundToInt (proportion * 256.0f));

    // A host that moves the knob changes the weight at every frame: the mix goes straight into
    // the frame, over the pixels the drawings cover, without a picture in between.
    if (scale == 1.0f && phase.isOrigin() && mixIntoFrame (g, layers, w))
    {
        // No weight reaches this value, so the next paint that needs the blended picture mixes it
        // afresh.
        layers.mixedWeight = ~0u;
        return;
    }

    // A repaint at the same weight from the same two pictures reuses the last mix.
    if (w == layers.mixedWeight && layers.from.image == layers.mixedFrom && layers.to.image == layers.mixedTo)
    {
        drawLayerImage (g, blend, layers.from.pixels, scale, phase);
        return;
    }

    layers.mixedWeight = w;
    // Images compare by the pixel data they share. Holding both references keeps the old data
    // alive, so a newly painted picture cannot turn up at the same address and pass for the old
    // one.
    layers.mixedFrom = layers.from.image;
    layers.mixedTo = layers.to.image;

    // The new image is not cleared, because the loop below writes each of its bytes.
    if (blend.getBounds() != layers.from.image.getBounds())
        blend = juce::Image (juce::Image::ARGB, layers.from.image.getWidth(), layers.from.image.getHeight(), false);

    // Premultiplied bytes, each moved the same way: the compiler makes vector code of it.
    const juce::Image::BitmapData a (layers.from.image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (layers.to.image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (blend, juce::Image::BitmapData::writeOnly);
    // Four bytes per ARGB pixel. The distance between rows may be larger than this, so each row's
    // start is asked for separately.
    const auto rowBytes = (size_t) blend.getWidth() * 4;

    for (int y = 0; y < blend.getHeight(); ++y)
    {
        const auto* pa = a.getLinePointer (y);
        const auto* pb = b.getLinePointer (y);
        auto* po = out.getLinePointer (y);

        // With w = 64, bytes 200 and 100 give (200 * 192 + 100 * 64) >> 8 = 175. Colour and alpha
        // are mixed alike, so no colour byte can end up above its alpha, as premultiplied pixels
        // require.
        for (size_t i = 0; i < rowBytes; ++i)
            po[i] = (juce::uint8) ((pa[i] * (256u - w) + pb[i] * w) >> 8);
    }

    drawLayerImage (g, blend, layers.from.pixels, scale, phase);
}

// Mixes the two pictures directly into the window's frame, without the intermediate image. Returns
// false if the frame cannot be reached or the pictures do not match in format and size; the caller
// then blends them itself. The caller must already have checked for scale 1 and a phase of zero,
// as one picture pixel is taken for one frame pixel.
bool TW_Slider::mixIntoFrame (juce::Graphics& g, BlendedLayers& layers, juce::uint32 weight)
{
    const auto& from = layers.from.image;
    const auto& to = layers.to.image;

    if (from.getFormat() != juce::Image::ARGB || to.getFormat() != juce::Image::ARGB || from.getBounds() != to.getBounds()
         || ! WindowRenderer::frameOrigin (g).has_value())
        return false;

    // The spans are worked out once per pair of pictures. Both are painted under one key, so a new
    // first picture stands for a new pair.
    if (layers.rowsOf != from)
    {
        const juce::Image::BitmapData a (from, juce::Image::BitmapData::readOnly), b (to, juce::Image::BitmapData::readOnly);
        layers.rows.resize ((size_t) from.getHeight());

        for (int y = 0; y < from.getHeight(); ++y)
        {
            const auto* pa = reinterpret_cast<const juce::PixelARGB*> (a.getLinePointer (y));
            const auto* pb = reinterpret_cast<const juce::PixelARGB*> (b.getLinePointer (y));
            const auto row = CoverageMask::findRow (0, from.getWidth(), [pa, pb] (int i)
            {
                // A pixel counts as covered if either picture has something there, so the spans
                // hold for any weight.
                return pa[i].getNativeARGB() != 0 || pb[i].getNativeARGB() != 0;
            });
            layers.rows[(size_t) y] = { row.covered, row.hole };
        }

        layers.rowsOf = from;
    }

    // Writes one horizontal run of the frame. It refers to the layers without owning them and
    // keeps both pictures open for reading, so it must not outlive this call.
    struct Mix
    {
        const BlendedLayers& layers;
        juce::Image::BitmapData a, b;
        juce::uint32 weight;

        void run (juce::PixelARGB* dest, int x, int y, int n) const noexcept
        {
            const auto origin = layers.from.pixels.getPosition();
            const auto row = y - origin.y;
            const auto& [covered, hole] = layers.rows[(size_t) row];
            const auto* pa = reinterpret_cast<const juce::PixelARGB*> (a.getLinePointer (row));
            const auto* pb = reinterpret_cast<const juce::PixelARGB*> (b.getLinePointer (row));
            // The run in the picture's own columns. With the picture's corner at 3, a run of 5
            // pixels from x = 10 covers columns 7 to 12.
            const juce::Range<int> run { x - origin.x, x - origin.x + n };

            const auto mix = [&] (juce::Range<int> part)
            {
                part = part.getIntersectionWith (run);

                // dest points at the run's first pixel, so it advances by the distance from the
                // run's start, while the sources advance by the column itself. For a run of 7 to
                // 12 and a part starting at 9, three pixels are written from dest + 2.
                if (! part.isEmpty())
                    WindowRenderer::blendMixedRow (dest + (part.getStart() - run.getStart()), pa + part.getStart(), pb + part.getStart(),
                                                   weight, part.getLength());
            };

            if (hole.isEmpty())
            {
                mix (covered);
            }
            else
            {
                // The hole, such as the inside of a ring, is empty in both pictures, so only the
                // spans on either side of it are mixed. A side the run does not touch comes out as
                // an empty range and is skipped.
                mix ({ covered.getStart(), hole.getStart() });
                mix ({ hole.getEnd(), covered.getEnd() });
            }
        }
    };

    const Mix mix { layers, { from, juce::Image::BitmapData::readOnly }, { to, juce::Image::BitmapData::readOnly }, weight };

    // The row writer draws at full opacity only; the drawings carry their own.
    g.setColour (juce::Colours::black);
    return WindowRenderer::writeRows (g, layers.from.pixels, [&mix] (juce::PixelARGB* dest, int x, int y, int n) { mix.run (dest, x, y, n); });
}

// Tells how far the knob's centre lies from the centre of its monitor's user area, as a part of
// half that area, times kx and ky. On an area 1920 wide starting at 0, a knob centred at 1440
// gives 480 / 960 = 0.5, or 1.5 pixels for kx = 3. The painters shift the cap by this, and it is
// part of their keys, so moving the window renews the layers at the next paint.
juce::Point<float> TW_Slider::monitorOffset (float kx, float ky) const
{
    const auto area = MonitorAreas::getUserAreaFor (*this);
    const auto screen = getScreenPosition();
    const auto knobX = screen.x + getWidth() / 2, knobY = screen.y + getHeight() / 2;
    const auto areaX = area.getX() + area.getWidth() / 2, areaY = area.getY() + area.getHeight() / 2;
    // At least 1, so an empty area does not lead to a division by zero.
    const auto halfW = juce::jmax (1, area.getWidth() / 2), halfH = juce::jmax (1, area.getHeight() / 2);

    return { kx * (float) (knobX - areaX) / (float) halfW,
             ky * (float) (knobY - areaY) / (float) halfH };
}

// Sets the three colours that the shape painters and their layer keys read, so it must run before
// them. It starts from the look's colours each time, which keeps the changes for hover, disabling
// and learning from adding up over several paints.
void TW_Slider::paintColours (bool hover)
{
    const auto base = findOwnOrLookColour (*this, StyleSheet::buttonColourId);
    // The brightness of the lightest colour; the middle one gets half of it and the dark one 0.15
    // of it. A base brightness of 0.5 gives 0.75, 0.375 and 0.1125.
    const auto F = juce::jlimit (0.65f, 0.85f, 0.65f + 0.2f * base.getBrightness());
    const auto* values = param->getValueObject();
    const auto tint = values != nullptr ? values->getColour() : juce::Colours::white;

    // White stands for no tint. Other colours are mixed half into the light colour and a quarter
    // into the middle one; the dark one is never tinted.
    if (tint != juce::Colours::white)
    {
        lightColour = base.interpolatedWith (tint, 0.5f).withBrightness (F).withSaturation (0.75f);
        midColour = base.interpolatedWith (tint, 0.25f).withBrightness (F * 0.5f);
    }
    else
    {
        lightColour = base.withBrightness (F);
        midColour = base.withBrightness (F * 0.5f);
    }

    darkColour = base.withBrightness (F * 0.15f);

    for (auto* c : { &darkColour, &midColour, &lightColour })
    {
        if (hover)
            *c = c->withMultipliedBrightness (1.3f);

        if (! isEnabled())
            *c = c->withAlpha ((juce::uint8) 128);
    }
}

void TW_Slider::paint (juce::Graphics& g)
{
    shiftColours();

    const auto w = getWidth(), h = getHeight();

    if (w < 5 || h < 5)
        return;

    // Comes before the check for a value object, and hover is passed only while enabled, so a
    // disabled knob does not brighten under the mouse.
    paintColours (isMouseOverOrDragging (true) && isEnabled());

    if (! hasValueObject())
    {
        g.setColour (findOwnOrLookColour (*this, StyleSheet::deepBackgroundColourId).withAlpha ((juce::uint8) 128));
        g.fillRect (2, 2, w - 4, h - 4);
        return;
    }

    // Has to follow paintColours, which would overwrite the mix. The changed colours are part of
    // the knob's layer keys, so its pictures are repainted when learning begins and ends.
    if (param->isLearning())
    {
        const auto towards = param->hasMappings() ? juce::Colours::orange : juce::Colours::green;

        for (auto* c : { &darkColour, &midColour, &lightColour })
            *c = c->interpolatedWith (towards, 0.3f);
    }

    // p and n can differ while something moves the parameter. The painters show p as the position,
    // or as the bar's length, and mark the stretch between the two.
    const auto p = param->getValue();
    const auto n = param->getNormalisedValue();
    const auto labelHeight = nameLabel != nullptr ? nameLabel->getHeight() : 0;
    const auto geometry = KnobGeometry::compute (w, h, labelHeight, style, keepRotary, p, n, param->isInverted());

    switch (geometry.shape)
    {
        case KnobGeometry::Shape::linear:        paintLinear (g, geometry); break;
        case KnobGeometry::Shape::horizontalBar: paintBar (g, geometry, p, n, false); break;
        case KnobGeometry::Shape::verticalBar:   paintBar (g, geometry, p, n, true); break;
        case KnobGeometry::Shape::fullKnob:
        case KnobGeometry::Shape::reducedKnob:   paintRotary (g, geometry, p, n); break;
        case KnobGeometry::Shape::nothing:       break;
    }
}

// Builds the coverage masks that the moving parts are cut from. They depend on geometry alone, so
// neither the value nor the colours are in the key. The insets and inner proportions must match
// those of the paths in paintRotary and paintPointer, or the knob would look different inside and
// outside a window's frame.
void TW_Slider::prepareMovingMasks (const KnobGeometry& k, juce::Rectangle<float> box, juce::Rectangle<float> body,
                                    juce::Rectangle<float> cap, bool full)
{
    const LayerKey key { bitsOf (k.cx), bitsOf (k.cy), bitsOf (k.r), bitsOf (box.getX()), bitsOf (box.getY()),
                         bitsOf (box.getWidth()), bitsOf (body.getX()), bitsOf (body.getY()), bitsOf (body.getWidth()),
                         bitsOf (cap.getX()), bitsOf (cap.getY()), bitsOf (cap.getWidth()), full ? 1u : 0u };

    if (movingMasks == nullptr)
        movingMasks = std::make_unique<KnobSectors>();
    else if (key == movingMasks->key)
        return;

    movingMasks->key = key;
    const auto start = KnobGeometry::startAngle;

    // The rings start where the arcs cut out of them start: a path's arcs are polygons with a
    // corner every twentieth of a radian from their first angle, so the ring and the arc share
    // their corners.
    if (full)
    {
        movingMasks->arc.setPath (segment (box.reduced (box.getWidth() / 20.0f), start, start + fullTurn, 0.8f));
        juce::Path disc;
        disc.addEllipse (body);
        movingMasks->body.setPath (disc);
        movingMasks->swept.setPath (segment (body, start, start + fullTurn, 0.1f));
    }
    else
    {
        // The reduced knob has no arc, body or swept part to compose, only a pointer, so masks
        // left from a larger size are emptied.
        movingMasks->arc.clear();
        movingMasks->body.clear();
        movingMasks->swept.clear();
    }

    movingMasks->pointer.setPath (segment (cap, 0.0f, fullTurn, 0.5f));
}

// Paints the knob from back to front: track ring, value arc, markers, shadow, body, cap and
// pointer. The value p arrives only through k.angle, hence the unnamed parameter; n drives the
// colours.
void TW_Slider::paintRotary (juce::Graphics& g, const KnobGeometry& k, float, float n)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto box = k.circle;
    const auto left = box.getX(), top = box.getY(), d = box.getWidth();
    const auto a = k.angle;
    const auto start = KnobGeometry::startAngle, end = start + KnobGeometry::travel;
    const auto full = k.shape == KnobGeometry::Shape::fullKnob;
    const auto offset = full ? monitorOffset (3.0f, 2.0f) : monitorOffset (4.0f, 3.0f);

    // Everything the parts that stay still are painted from.
    const LayerKey key { bitsOf (w), bitsOf (h), bitsOf (k.cx), bitsOf (k.cy), bitsOf (k.r),
                         bitsOf (offset.x), bitsOf (offset.y), darkColour.getARGB(), midColour.getARGB(),
                         lightColour.getARGB(), full ? 1u : 0u };

    // In a window's frame at 1x the moving parts are composed from their rings, kept for the
    // knob's geometry (SectorFill); anywhere else (the knob's own picture, a snapshot, a scaled
    // frame, the learner's glow) they are filled as paths, which cover the same pixels.
    const auto origin = getComponentEffect() == nullptr ? WindowRenderer::frameOrigin (g) : std::nullopt;
    const auto inFrame = origin.has_value();
    // The body is centred in the circle, inset by a sixth of the diameter for the full knob and a
    // quarter for the reduced one. A full knob with d = 60 gets a body 40 wide, 10 in from the
    // left.
    const auto left2 = left + d / (full ? 6.0f : 4.0f), top2 = top + d / (full ? 6.0f : 4.0f);
    const auto d2 = full ? d - 2.0f * d / 6.0f : d - d / 2.0f;
    // The cap has the body's size but is shifted by the monitor offset, one and a half times as
    // far on the full knob.
    const auto cap = full ? juce::Rectangle<float> { left2 + 1.5f * offset.x, top2 + 1.5f * offset.y, d2, d2 }
                          : juce::Rectangle<float> { left2 + offset.x, top2 + offset.y, d2, d2 };

    // The fills below read movingMasks whenever inFrame is true, so this has to come first.
    if (inFrame)
        prepareMovingMasks (k, box, { left2, top2, d2, d2 }, cap, full);

    if (full)
    {
        // Track ring. Its colours follow the value, and the gradient through them is a straight
        // mix of the rings of the lowest and the highest value, kept as pictures: the radial
        // gradient was the dearest part of a knob that a host moves.
        const auto base = findOwnOrLookColour (*this, StyleSheet::deepBackgroundColourId).withAlpha ((juce::uint8) 178);
        auto ringKey = key;
        // The shared key fills slots 0 to 10, so 11 is free for the track's background colour,
        // which the other layers do not use.
        ringKey[11] = base.getARGB();

        drawBlendedLayers (g, ringLayers, ringKey, box.expanded (1.0f), [&] (juce::Graphics& lg, float value)
        {
            // The share of the light colour rises in a straight line from 0.1 to 0.7, as blending
            // needs: at n = 0.5 an even mix of the two pictures gives 0.4, just what this formula
            // gives.
            const auto inner = base.interpolatedWith (lightColour, 0.1f + 0.6f * value);
            // The gradient reaches about 1.06 r, so its even first half ends near 0.53 r. That
            // lies inside the ring's inner edge at 0.6 r, and the visible ring is wholly in the
            // fading half.
            auto ring = radial (inner, k.cx, k.cy, base, k.cx + 0.75f * k.r, k.cy + 0.75f * k.r);
            ring.addColour (0.5, inner);
            lg.setGradientFill (ring);
            lg.fillPath (segment (box, start, end, 0.6f));
        }, n);

        // Value arc, in one even colour.
        const auto inset = box.reduced (d / 20.0f);
        const auto arcColour = lightColour.withBrightness (0.5f + 0.5f * n);
        const auto arcRadius = inset.getWidth() * 0.5f;
        const Wedge arcWedge (inset.getCentre(), juce::jmin (start, a), juce::jmax (start, a));
        auto arcDrawn = false;

        if (inFrame)
        {
            const SectorPaint arc { &movingMasks->arc, &arcWedge, arcColour.getPixelARGB(), nullptr, {} };
            arcDrawn = SectorPaint::fillInFrame (g, arcWedge.getBounds (0.8f * arcRadius, arcRadius), { &arc });
        }

        // fillInFrame may decline even inside a frame, so the path stays as the second way.
        if (! arcDrawn)
        {
            g.setColour (arcColour);
            g.fillPath (segment (inset, start, a, 0.8f));
        }

        // The part of the range the value is held inside.
        if (auto* values = param->getValueObject())
        {
            const auto& fullRange = values->getFullRange();
            const auto& current = values->getCurrentRange();

            // The marker appears only when the current range is narrower than, or otherwise
            // differs from, the full one. Both ends are converted within the full range, which
            // puts them on the same scale as the knob's travel.
            if (current.start != fullRange.start || current.end != fullRange.end)
            {
                g.setColour (juce::Colours::yellow.withAlpha ((juce::uint8) 76));
                g.fillPath (segment (inset, KnobGeometry::angleOf (fullRange.convertTo0to1 (current.start)),
                                     KnobGeometry::angleOf (fullRange.convertTo0to1 (current.end)), 0.8f));
            }
        }

        // While an automator runs, the band between n and the knob's own position shows how far
        // apart they are.
        if (param->isAutomatorRunning())
        {
            g.setColour (lightColour.withAlpha ((juce::uint8) 191));
            g.fillPath (segmentBetween (box, KnobGeometry::angleOf (n), a, 0.6f));
        }

        // -1 marks that no value is pending; it lies outside the 0 to 1 travel, so an exact
        // comparison is enough.
        if (param->pendingValue != -1.0f)
        {
            g.setColour (lightColour.withSaturation (0.5f).withBrightness (0.7f));
            g.fillPath (segmentBetween (box, a, KnobGeometry::angleOf (param->pendingValue), 0.6f));
        }

        // Shadow: a radial gradient that is fully transparent beyond its end, so the layer covers
        // only the circle it reaches.
        const auto kk = k.r / 5.0f;
        // Ends the shadow before the right edge and 7.5 pixels short of the bottom, whichever is
        // nearer. A 60-pixel square without a label has r = 28, cy = 31 and kk = 5.6, so o = min
        // (15.9, 24.4) = 15.9, and the gradient is about 14.6 long.
        const auto o = juce::jmin (h - 7.5f - k.cy - kk, w - k.cx - kk);
        const juce::Point<float> shadowCentre { k.cx + kk, k.cy + kk };
        const auto reach = shadowCentre.getDistanceFrom ({ k.cx + o, k.cy + o }) + 1.0f;
        const auto shadowArea = juce::Rectangle<float> (2.0f * reach, 2.0f * reach).withCentre (shadowCentre)
                                    .getIntersection (getLocalBounds().toFloat());

        drawCachedLayer (g, shadowLayer, key, shadowArea, [&] (juce::Graphics& lg)
        {
            const auto shadow = darkColour.withAlpha ((juce::uint8) 255).withRotatedHue (0.1f)
                                          .withSaturation (1.0f).withMultipliedBrightness (0.5f);
            lg.setGradientFill (radial (shadow.withBrightness (0.0f), shadowCentre.x, shadowCentre.y,
                                        shadow.withAlpha ((juce::uint8) 0), k.cx + o, k.cy + o));
            lg.fillRect (shadowArea);
        });

        // Body and its swept part, under the cap, which is lit from the monitor's centre: the
        // body shows as a crescent on that side.
        {
            // An opaque cap covers most of the body and its swept part: a square inside its
            // circle, a pixel in from the edge, is left out of their fills, which would only be
            // painted over there.
            const auto hidden = midColour.isOpaque() ? KnobGeometry::coveredBy (cap) : juce::Rectangle<int>();
            const juce::Rectangle<float> bodyBox { left2, top2, d2, d2 };

            auto body = linear (midColour, 0.0f, 0.0f, darkColour, n * w, 0.0f);
            // The dark colour is reached early at low values and late at high ones. The stop runs
            // from 0.2 to 0.99 and so stays ahead of the gradient's own end at 1.
            body.addColour (0.2 + 0.79 * n, darkColour);

            const auto midB = midColour.getBrightness();
            // Brightness is capped at 1, as the factor reaches 1.4 at full value.
            const auto cA = midColour.withBrightness (juce::jmin ((0.7f + 0.7f * n) * midB, 1.0f));
            const auto cB = midColour.withBrightness (juce::jmin ((0.7f + 0.4f * n) * midB, 1.0f));
            const auto swept = linear (cB, 0.0f, 0.0f, cA, w, 0.0f);
            auto drawn = false;

            if (inFrame)
            {
                const auto columns = movingMasks->body.getBounds().getUnion (movingMasks->swept.getBounds());
                // Both gradients run level along x, so a colour for each column describes them
                // fully. They are set again at each paint because their colours and length follow
                // n.
                movingMasks->bodyColumns.set (body, *origin, { columns.getX(), columns.getRight() });
                movingMasks->sweptColumns.set (swept, *origin, { columns.getX(), columns.getRight() });
                const Wedge sweptWedge (bodyBox.getCentre(), juce::jmin (start, a), juce::jmax (start, a));
                const SectorPaint bodyPart { &movingMasks->body, nullptr, {}, &movingMasks->bodyColumns, hidden };
                const SectorPaint sweptPart { &movingMasks->swept, &sweptWedge, {}, &movingMasks->sweptColumns, hidden };
                drawn = SectorPaint::fillInFrame (g, columns, { &bodyPart, &sweptPart });
            }

            if (! drawn)
            {
                // The cut-out must end with this block: left in the clip, it would also remove the
                // middle of the cap painted next.
                juce::Graphics::ScopedSaveState state (g);

                if (! hidden.isEmpty())
                    g.excludeClipRegion (hidden);

                g.setGradientFill (body);
                g.fillEllipse (bodyBox);
                g.setGradientFill (swept);
                g.fillPath (segment (bodyBox, start, a, 0.1f));
            }
        }

        // Painted after the moving body so that it covers it; only the crescent left free by the
        // shift remains visible.
        drawCachedLayer (g, capLayer, key, cap.expanded (1.0f), [&] (juce::Graphics& lg)
        {
            lg.setColour (midColour);
            lg.fillEllipse (cap);

            lg.setGradientFill (radial (lightColour, cap.getX(), cap.getY(), darkColour.withAlpha ((juce::uint8) 128),
                                        0.6f * w + offset.x, 0.6f * h + offset.y));
            lg.fillPath (segment (cap, 0.0f, fullTurn, 0.85f));
        });

        paintPointer (g, cap, a, 0.09f, lightColour.withSaturation (lightColour.getSaturation() * 0.5f), inFrame);
        return;
    }

    // The reduced knob: no arcs, a simpler body; only its pointer moves.
    drawCachedLayer (g, capLayer, key, getLocalBounds().toFloat(), [&] (juce::Graphics& lg)
    {
        const auto q = darkColour.withBrightness (0.05f);
        lg.setGradientFill (radial (q.withAlpha ((juce::uint8) 255), 0.7f * w, 0.7f * h, q.withAlpha ((juce::uint8) 0), w, h));
        lg.fillPath (segment (box, 0.0f, fullTurn, 0.7f));

        lg.setGradientFill (radial (darkColour.withBrightness (0.35f), 0.0f, 0.0f, darkColour.withBrightness (0.01f), w, h));
        lg.fillEllipse (left2, top2, d2, d2);

        lg.setColour (darkColour);
        lg.fillEllipse (cap);

        lg.setGradientFill (radial (midColour.withMultipliedBrightness (1.33f), cap.getX(), cap.getY(),
                                    midColour.withAlpha ((juce::uint8) 0), 0.6f * w + offset.x, 0.6f * h + offset.y));
        lg.fillPath (segment (cap, 0.0f, fullTurn, 0.85f));
    });

    paintPointer (g, cap, a, 0.05f, lightColour, inFrame);
}

// Fills a narrow sector across the outer half of the cap, centred on the angle a. With inFrame
// set, prepareMovingMasks must already have run for this same cap, since the wedge is cut from its
// mask. A halfWidth of 0.09 is about 5 degrees to either side.
void TW_Slider::paintPointer (juce::Graphics& g, juce::Rectangle<float> cap, float a, float halfWidth, juce::Colour colour, bool inFrame)
{
    const auto radius = cap.getWidth() * 0.5f;
    if (inFrame)
    {
        const Wedge wedge (cap.getCentre(), a - halfWidth, a + halfWidth);
        const SectorPaint pointer { &movingMasks->pointer, &wedge, colour.getPixelARGB(), nullptr, {} };

        if (SectorPaint::fillInFrame (g, wedge.getBounds (0.5f * radius, radius), { &pointer }))
            return;
    }

    g.setColour (colour);
    g.fillPath (segment (cap, a - halfWidth, a + halfWidth, 0.5f));
}

// Paints the value bar laid out by compute, the stretch between p and n, and the border on top.
// The background is filled first over the whole component, so nothing from an earlier value
// remains.
void TW_Slider::paintBar (juce::Graphics& g, const KnobGeometry& k, float p, float n, bool vertical)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (findOwnOrLookColour (*this, StyleSheet::deepBackgroundColourId));

    const auto u = juce::jlimit (0.01f, 1.0f, p);
    // The value's height as a whole pixel from the top: h = 104 and u = 0.25 give 75. The
    // gradients of both directions start there.
    const auto gy = (float) (int) ((1.0f - u) * (h - 4.0f));
    const auto bar = k.valueBar;

    g.setGradientFill (radial (midColour.withMultipliedBrightness (0.9f), w * 0.5f, gy, midColour, w * 0.5f, h));
    g.fillRect (bar);
    g.setGradientFill (radial (midColour.withMultipliedBrightness (1.1f), w * 0.5f, gy,
                               midColour.withMultipliedBrightness (1.3f), w * 0.5f, h));
    g.drawRect (bar, 1.0f);

    if (p != n)
    {
        // Vertical positions are measured from the top, so both values are mirrored before
        // sorting. With p = 0.2, n = 0.6 and h = 106 the stretch goes from 0.4 to 0.8, that is
        // from y = 43 to 83.
        const auto lo = vertical ? juce::jmin (1.0f - p, 1.0f - n) : juce::jmin (p, n);
        const auto hi = vertical ? juce::jmax (1.0f - p, 1.0f - n) : juce::jmax (p, n);
        // The hue turns with the distance, by a quarter of the colour circle when p and n are at
        // opposite ends.
        const auto m = lightColour.withSaturation (0.75f).withMultipliedBrightness (0.75f)
                                  .withAlpha ((juce::uint8) 115).withRotatedHue ((hi - lo) * 0.25f);
        const auto moved = vertical ? juce::Rectangle<float> (3.0f, (h - 6.0f) * lo + 3.0f, w - 6.0f, (h - 6.0f) * (hi - lo))
                                    : juce::Rectangle<float> (3.0f + (w - 6.0f) * lo, 3.0f, (w - 6.0f) * (hi - lo), h - 6.0f);
        g.setColour (m);
        g.fillRect (moved);
        g.setColour (m.withAlpha ((juce::uint8) 230));
        g.drawRect (moved, 1.0f);
    }

    // The border moves only with the size, its colour and the hover and focus it shows (what
    // drawHoverBackground reads), but drawn directly it sets up its gradient for each of its four
    // sides at every paint, and a host that automates the bar's parameter repaints it at every tick.
    const LayerKey borderKey { (juce::uint32) getWidth(), (juce::uint32) getHeight(),
                               findOwnOrLookColour (*this, StyleSheet::buttonColourId).getARGB(),
                               (juce::uint32) isMouseOverOrDragging (true), (juce::uint32) hasKeyboardFocus (true) };
    drawCachedLayer (g, borderLayer, borderKey, getLocalBounds().toFloat(),
                     [this] (juce::Graphics& lg) { drawHoverBackground (lg, *this); });
}

// Paints the track from its kept picture and the handle afresh over it. It reads the rectangles
// compute laid out and darkColour from paintColours, so both must have run for this paint.
void TW_Slider::paintLinear (juce::Graphics& g, const KnobGeometry& k)
{
    const auto w = getWidth(), h = getHeight();
    const auto c10000 = findOwnOrLookColour (*this, StyleSheet::backgroundColourId);
    const auto c10001 = findOwnOrLookColour (*this, StyleSheet::panelColourId);
    const auto c10020 = findOwnOrLookColour (*this, StyleSheet::buttonColourId);
    const auto c10034 = findOwnOrLookColour (*this, StyleSheet::deepBackgroundColourId);
    const auto handle = k.handle;

    // The track does not move with the value; its outline is a stroked path, dearer than the
    // handle. A host that automates the fader's parameter repaints it thirty times a second.
    const auto track = k.track;
    // The button colour is missing on purpose: only the handle uses it, and the handle is not
    // kept.
    const LayerKey key { (juce::uint32) w, (juce::uint32) h, c10000.getARGB(), c10001.getARGB(), c10034.getARGB(),
                         bitsOf (track.getX()), bitsOf (track.getY()), bitsOf (track.getWidth()), bitsOf (track.getHeight()) };

    // Must stay the same test as in compute, or the rectangles would belong to the other
    // direction.
    if (w > h)
    {
        // One pixel more on each side leaves room for the outline, half of which falls outside the
        // track.
        drawCachedLayer (g, trackLayer, key, track.expanded (1.0f), [&] (juce::Graphics& lg)
        {
            lg.setColour (c10034.withAlpha ((juce::uint8) 191));
            lg.fillRoundedRectangle (track, 5.0f);
            lg.setGradientFill (linear (c10000, 2.0f, (float) (h / 2 - 5), c10001, 2.0f, (float) (h / 2 + 5)));
            lg.drawRoundedRectangle (track, 5.0f, 1.0f);
        });

        g.setGradientFill (linear (c10000, 2.0f, (float) (h / 2 - 5), c10000, 2.0f, (float) (h / 2 + 5)));
        g.fillRoundedRectangle (handle, 5.0f);
        g.setGradientFill (linear (c10020, 2.0f, (float) (h / 2 - 5), c10034, 2.0f, (float) (h / 2 + 5)));
        g.drawRoundedRectangle (handle, 5.0f, 1.0f);
        g.setGradientFill (linear (c10034, 2.0f, (float) (h / 2 - 5), c10020, 2.0f, (float) (h / 2 + 5)));
        // A second outline one pixel inside the handle, with the colours of the first reversed,
        // gives it a raised edge.
        g.drawRoundedRectangle (handle.getX() + 1.0f, 2.0f, 10.0f, (float) h - 4.0f, 4.0f, 1.0f);
        return;
    }

    const auto x0 = track.getX(), t = track.getHeight();

    drawCachedLayer (g, trackLayer, key, track.expanded (1.0f), [&] (juce::Graphics& lg)
    {
        lg.setColour (c10034.withAlpha ((juce::uint8) 191));
        lg.fillRoundedRectangle (track, 5.0f);

        const auto B = c10034.getBrightness();
        // Brightness wraps round at 1, which keeps the outline apart from both dark and light
        // tracks: 0.1 gives 0.6 and 0.3, while 0.7 gives 0.2 and 0.9.
        const auto cA = c10034.withBrightness (std::fmod (B + 0.5f, 1.0f));
        const auto cB = c10034.withBrightness (std::fmod (B + 0.2f, 1.0f));
        lg.setGradientFill (linear (cB, x0, 2.0f, cA, x0 + 6.0f, t + 2.0f));
        lg.drawRoundedRectangle (track, 3.0f, 1.3f);
    });

    const auto y = handle.getY(), hh = handle.getHeight();
    // The gradients are tied to y, so the shading travels with the handle. They start at its
    // middle and end half a handle below it, so the lower edge shows an even mix of the two
    // colours.
    g.setGradientFill (linear (darkColour.withAlpha ((juce::uint8) 178), 1.0f, y + hh * 0.5f,
                               c10000.withAlpha ((juce::uint8) 178), 1.0f, y + hh * 1.5f));
    // The corner size is limited to half the handle's height when the path is built, so a long
    // fader simply gets fully rounded ends.
    g.fillRoundedRectangle (handle, t / 3.0f);
    g.setGradientFill (linear (c10020, 1.0f, y + hh * 0.5f, c10034, 1.0f, y + hh * 1.5f));
    g.drawRoundedRectangle (handle, t / 3.0f, 1.0f);
    g.setGradientFill (linear (c10034, 1.0f, y + hh * 0.5f, c10020, 1.0f, y + hh * 1.5f));
    g.drawRoundedRectangle (2.0f, y + 1.0f, (float) w - 4.0f, hh - 2.0f, t / 3.0f, 1.0f);
}
