#pragma once

#include <optional>
#include <juce_gui_basics/juce_gui_basics.h>
#include "framework/AudioNode.h"
#include "ui/PanelTimer.h"

class InternalPlugin;

/**
    The top bar's CPU-load bar for one processor: how much of each audio block's real time the
    processing takes, as a bar that grows with the load, turns from green toward red above one
    half and fades in with it, with the load in percent written over it.

    The shown level jumps up with a peak at once and sinks back by 5 % of the distance per tick.
    The 100 ms timer reads the processor's load (an atomic that the audio thread stores after each
    block) and moves the shown level; paint only draws, so the level sinks at the same speed
    however often the top bar is repainted. A tick repaints only when the figure, the colour or
    the number state changes, or the level by visibleStep: a load that wobbles around the same
    figure (an idle processor's) leaves the top bar alone. A load that is no number leaves the level alone, and
    the paint after that tick draws nothing but the background. Message thread.
*/
class CPU_Monitor : public juce::Component,
                    public PanelTimer
{
public:
    /** Watches processorToWatch's load (not owned: the meter lives inside its editor). */
    explicit CPU_Monitor (InternalPlugin* processorToWatch);
    ~CPU_Monitor() override;

    void paint (juce::Graphics&) override;

    /** Reads the load and moves the shown level; repaints when anything it draws changed. */
    void timerCallback() override;

    /** The level (0..1) that the bar, its opacity and the text follow. */
    float getShownLevel() const noexcept      { return shownLevel; }

    /** The level the last repaint was asked for, which paint draws. */
    float getDrawnLevel() const noexcept      { return drawn.level; }

    InternalPlugin* const processor;

    /** The share of the remaining distance that the shown level keeps per tick. */
    static constexpr double fall = 0.95;

    /** The bar's colours: green up to half the budget, toward red above it. */
    static constexpr juce::uint32 lowColour = 0xFF008000, highColour = 0xFFFF0000;

    /** The smallest change of the level that repaints by itself (a quarter of a pixel of the
        bar, about one level of its opacity); a new figure or colour always repaints. */
    static constexpr float visibleStep = 0.005f;

private:
    struct Drawn
    {
        float level = 0.0f;
        float load = 0.0f;          // the load of the tick, which sets the bar's colour
        bool isNumber = true;       // false after a tick that read no number
    };

    // The processor measures its load while this shows it.
    std::optional<AudioNode::DisplayReader> reader;

    static int percentOf (float level) noexcept;
    static juce::Colour barColourOf (const Drawn&);

    float shownLevel = 0.0f;
    float lastLoad = 0.0f;
    bool loadIsNumber = true;

    /** What paint draws: the state of the last tick that repainted. */
    Drawn drawn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPU_Monitor)
};
