#pragma once

#include <functional>
#include <limits>
#include <juce_events/juce_events.h>
#include "PanelTimer.h"

/**
    The one clock of the controls that repaint for their parameters (knobs and switches).

    A host that automates every parameter moves each of them about a hundred times a second,
    far more often than anyone sees it, so a control repaints for its parameter at most once per
    tick. With a timer of its own per control, each control's repaints fell at its own timer's
    phase: every frame of the window then carried a few of them, and every frame paints the
    layout under and over its repainted parts again. On one clock the controls' repaints reach
    the window together, in one frame per tick.

    The clock ticks with the displays' frame (PanelTimer::frameMs): a knob that a host moves
    repaints in the frame in which the history graph under it repaints anyway, instead of in a
    frame of its own that paints the graph's area again.

    A Client ticks for its lifetime; tick is called on every Client once per periodMs, in one
    wake-up of the panel's clock. Message thread only.
*/
class RepaintTick
{
public:
    static constexpr int periodMs = PanelTimer::frameMs;

    class Client : private PanelTimer
    {
    public:
        Client();
        ~Client() override;

        /** Called once per period, at the same moment for every client. */
        virtual void tick() = 0;

        /** How many times the clock has ticked. */
        static juce::int64 getTickCount() noexcept;

    private:
        void timerCallback() override;

        JUCE_DECLARE_NON_COPYABLE (Client)
    };
};

/**
    Rate-limited repaints for a control that follows a parameter: request() shows at once when
    the control has shown nothing since before the clock's last two ticks (so at least a whole
    period ago), otherwise at the next tick. The decision counts ticks, not milliseconds: all the
    controls a host moves together decide alike and repaint in the same frame.
*/
class TickedRepaint : private RepaintTick::Client
{
public:
    /** show is called to repaint; whileIdle (may be empty) on every tick without a pending show. */
    explicit TickedRepaint (std::function<void()> show, std::function<void()> whileIdle = {});

    void request();
    bool isPending() const noexcept        { return pending; }

private:
    void tick() override;
    void showNow();

    std::function<void()> show, whileIdle;
    juce::int64 shownAtTick = std::numeric_limits<juce::int64>::min() / 2;
    bool pending = false;
};
