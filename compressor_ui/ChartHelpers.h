#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>
#include <juce_gui_basics/juce_gui_basics.h>

/*
    The common look of the compressor panel's charts: section titles, a chart's background and
    main curve, the bevelled frame lit from where the chart sits on its monitor, and the cursor of
    an XY pad.

    Each helper draws into the context it is given, in the coordinates of the component being
    painted, and reads the palette through that component's findColour (so a colour-shifting
    view's own copies win). Message thread, inside paint.
*/

/** A title strip: a radial fill from colour 10020 at the strip's top centre to 10001, the title
    in upper-case italics (height 10) in colour 10008, and a faint line along the bottom. */
void drawSectionHeader (juce::Graphics& g, juce::Component& comp, juce::String title, juce::Rectangle<float> r);

/** The chart's background (colour 10034) with the curve stretched into an 8-pixel margin and
    stroked in a radial gradient that stands out against the background, then the panel frame.
    Nothing on a component narrower than 20 pixels. The curve is taken by value: the caller's
    path is not changed. */
void drawChartPanel (juce::Graphics& g, juce::Component& comp, juce::Path curve);

/** What drawChartPanel draws, kept as a picture: made anew only when the curve, the chart's
    size, the colours drawChartPanel reads or the pixel scale change, and otherwise copied, which
    costs a display's repaint much less than the gradients and the stroke. At a pixel scale that
    is no whole number the panel is drawn directly (a picture would not sit on the device's pixel
    grid).

    What moves with neither the curve nor the parts drawn over it (the background and the panel
    frame) is kept apart: a new curve costs a copy of it, the stroke, and the frame again only
    where the curve crosses it. The picture's storage is kept as long as the size is.

    A chart may keep more of its still parts in the same picture: drawOver draws them over the
    panel (in the chart's coordinates), and overKey stands for everything they depend on besides
    the curve, the size and the scale (the picture is drawn anew when it changes). */
class ChartPanelPicture
{
public:
    void draw (juce::Graphics& g, juce::Component& comp, const juce::Path& curve,
               const std::function<void (juce::Graphics&)>& drawOver = {}, juce::uint64 overKey = 0);

private:
    juce::Image ground, picture;
    juce::RectangleList<int> framePixels;   ///< the device pixels the panel frame draws into, and their neighbours
    std::optional<juce::Path> drawnCurve;
    std::array<juce::uint32, 2> colours {};
    juce::uint64 drawnOverKey = 0;
    float scale = 0.0f;
};

/** What a chart draws last, over everything that moves, while it moves with none of it (its
    captions, the bevelled frame), kept as a transparent picture: drawn anew only when the
    chart's size, the pixel scale or the key (whatever else drawOverlay depends on) changes, and
    otherwise blended in through the pixels it covers alone. At a pixel scale that is no whole
    number drawOverlay draws directly (a picture would not sit on the device's pixel grid).

    A pixel that two of its shapes share (where the frame's sides meet, or a glyph's edge meets
    the frame) is blended once from the picture where the direct paint blends it twice: it may
    differ by a unit or two of rounding. */
class ChartOverlayPicture
{
public:
    using Key = std::array<juce::uint32, 6>;

    void draw (juce::Graphics& g, juce::Component& comp, const Key& key,
               const std::function<void (juce::Graphics&)>& drawOverlay);

private:
    /** A part of the picture that holds anything, and its place in device pixels. */
    struct Piece
    {
        juce::Rectangle<int> pixels;
        juce::Image image;
    };

    juce::Image picture;
    std::vector<Piece> pieces;
    Key drawnKey {};
    float scale = 0.0f;
};

/** The transform drawChartPanel gives a curve whose bounds are curveBounds on a chart of
    width x height: the bounds fill the chart less an 8-pixel margin on every side. Views that
    place marks on their curve use the same mapping, so the marks sit on the drawn curve. */
juce::AffineTransform getChartPanelTransform (juce::Rectangle<float> curveBounds, int width, int height);

/** The margin drawChartPanel keeps around the curve. */
constexpr float chartPanelMargin = 8.0f;

/** A bevelled frame whose light falls as if from above the centre of comp's monitor: the edge
    turned towards that point is dark, the opposite one bright. A fully transparent colour selects
    comp's colour 10020. Safe without any display (the monitor then is the stand-in one). */
void drawChartFrame (juce::Graphics& g, juce::Component& comp, juce::Colour colour);

/** The frame's depth on a chart of this size: a 25th of the shorter side, within 2..5.32. */
float getChartFrameDepth (int width, int height) noexcept;

/** The cursor of an XY pad at the normalised pad position (x, y), y growing upwards: a 10-pixel
    dot in colour 10005 at alpha 0x99 with an opaque outline, kept inside the pad's one-pixel
    border. Nothing on a component narrower or lower than 10 pixels. */
void drawXYPadMarker (juce::Graphics& g, juce::Component& comp, float x, float y);

/** What g.drawLine (x, y1, x, y2, thickness) fills, a vertical bar, filled as a rectangle:
    the same corners, with no path, stroke or edge table of the clip's size built for it. The
    pixels the bar covers whole are the same; JUCE rasterises a rectangle's partly covered rows
    at its ends a unit of coverage apart from a path's, and, filled with a colour through a clip
    of rectangles, its partly covered columns too: those may differ by a level or two. */
void fillVerticalLine (juce::Graphics& g, float x, float y1, float y2, float thickness);

/** Whether comp and every component above it are visible and the top one is on a window:
    what a display's timer asks before it works. Not Component::isShowing, which on X11 asks the
    server whether the window is minimised, a round trip on every tick. */
bool isOnAVisibleWindow (const juce::Component& comp);
