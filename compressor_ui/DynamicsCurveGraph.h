#pragma once

#include <array>
#include <memory>
#include <optional>
#include "ChartHelpers.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/PanelTimer.h"

class CompressorProcessor;
class MidiParam;

/**
    The compressor's static transfer curve (input against output level, -60..0 dB each way) with
    the live operating point leaving a fading trail, a bar for the detector's envelope and a faint
    glow along the diagonal, cut off by the curve on the side the mode works on. It is also an XY
    pad: the vertical position sets the threshold and the horizontal one the ratio.

    The 40 ms timer rebuilds the processor's curve while it is marked dirty
    (CompressorProcessor::updateCurvePath, on this thread; the curve display has its own gain
    computer, set from the parameters as they stand), fades the trail by 0.85 and draws the new
    operating point into it; paint draws what the last tick left, so the trail fades at the same
    speed however often it is repainted. A paint that finds the curve marked (the graph's first,
    one right after a restore or a preset) rebuilds it first, so no paint shows a curve that is
    no longer the settings'; when that paint covers only a part of the graph, the whole graph is
    repainted in the next frame (the tick that follows finds nothing marked).
    A tick repaints only what moved: once the trail has faded away in silence, or a steady point
    (within half a pixel) has rested for trailSettleTicks, nothing is faded or drawn, and the
    envelope bar repaints when its end moves by half a pixel.
    The operating point is placed through the same mapping as the drawn curve, so a steady
    signal's point sits on it.

    Message thread. The graph reads the engine only through its atomic display fields.
*/
class DynamicsCurveGraph : public ColorShiftingComponent,
                           public PanelTimer
{
public:
    explicit DynamicsCurveGraph (CompressorProcessor* processorToShow);
    ~DynamicsCurveGraph() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** Rebuilds a dirty curve, fades the trail and adds the operating point; repaints when
        anything drawn changed. */
    void timerCallback() override;

    /** Where an input and output level in dB lie on the drawn curve, in this component's
        coordinates (the curve's box of -60..0 dB fitted into an 8-pixel margin). */
    juce::Point<float> getCurvePoint (float inputDb, float outputDb) const noexcept;

    /** The envelope bar's full scale in dB: minus the start of the threshold's current range. */
    float getEnvelopeRange() const;

    CompressorProcessor* const processor;

    juce::Image trailImage;
    std::unique_ptr<juce::Graphics> trailGraphics;

    /** The trail's fade per tick; after trailSettleTicks ticks without a new point nothing of
        the trail is left to fade. */
    static constexpr float trailFade = 0.85f;
    static constexpr int trailSettleTicks = 40;

    /** Where trailImage may hold anything but transparent pixels: the dots drawn in the last
        trailSettleTicks fades (a dot has faded to nothing after that many) and, until it has
        faded, the background a new trail opens with. The fade and the paint touch only this
        area: the rest of the picture is transparent, and copying it over the chart at every
        frame changed no pixel. Empty once a trail has faded away in silence. */
    juce::Rectangle<int> getTrailArea() const;

private:
    ChartPanelPicture panelPicture;
    ChartOverlayPicture captionsAndFrame;

    /** Where the operating point lies in the trail picture, or nothing in silence or off the
        picture. */
    std::optional<juce::Point<float>> getOperatingPoint() const;
    /** Draws the dot into the trail; the pixels it may have touched. */
    juce::Rectangle<int> drawOperatingPoint (juce::Point<float>);
    void drawGlow (juce::Graphics&);
    void drawEnvelopeBar (juce::Graphics&);
    void setPad (juce::Point<int> position);
    MidiParam* getThreshold() const;
    MidiParam* getRatio() const;

    /** What the dot of each of the last trailSettleTicks fades touched (empty without one): a
        ring, the oldest entry overwritten by the newest. */
    void noteTrailFade (juce::Rectangle<int> dot);
    std::array<juce::Rectangle<int>, trailSettleTicks> fadedDots;
    size_t nextFadedDot = 0;

    /** A new graph's trail opens filled with the chart's background, which fades away. */
    int ticksSinceLastPoint = 0;
    int ticksAtDrawnPoint = 0;
    std::optional<juce::Point<float>> drawnPoint;
    int shownMode = 0;
    float shownEnvelope = 0.0f, shownRange = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsCurveGraph)
};
