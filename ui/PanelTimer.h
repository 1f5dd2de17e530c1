#pragma once

#include <juce_events/juce_events.h>

/**
    A timer for the editor's periodic work (displays, meters, captions, the controls' repaint
    clock) that shares one clock with every other PanelTimer, in place of a juce::Timer.

    With a juce::Timer each, every display ticked at the phase of the moment it was started: the
    message thread woke for each of them apart, and their repaints reached the window in separate
    frames, each painting the layout's pictures again under and over what it repaints. Here every
    timer of a period ticks at the same moments (the multiples of its period on one shared time
    line, so the 40 ms and the 50 ms ones meet every 200 ms, and a 100 ms or a 1 s one falls on
    those moments too), all timers due at a moment tick in one wake-up, and their repaints reach
    the window in one frame.

    The calls are juce::Timer's. The first callback comes no sooner than one period after
    startTimer, at the first of the clock's moments for that period after it (so a one-shot such
    as a caption's "one second after the last change" keeps at least its second). A timer may be
    started, stopped or deleted from any callback of the clock, its own included.

    Message thread, or a thread that holds the message manager's lock (inside a plug-in on Linux
    the host's thread makes and deletes the editor so), which keeps the clock's callbacks out.
*/
class PanelTimer
{
public:
    PanelTimer() = default;
    virtual ~PanelTimer();

    virtual void timerCallback() = 0;

    /** Starts or restarts the timer; a period of 0 or less stops it. */
    void startTimer (int periodMs);
    void stopTimer();

    bool isTimerRunning() const noexcept          { return periodMs > 0; }
    int getTimerInterval() const noexcept         { return periodMs; }

    /** The moment on the clock's time line the timer is next due for (inside its callback: the
        one after the tick's own). Timers of a period that tick together have the same. */
    double getDueAt() const noexcept              { return dueAt; }

    /** The frame: timers of this period or longer tick only at its multiples on the clock's time
        line. A timer whose moment falls between two frames (a 50 ms one at 50, 100 and 150 ms)
        ticks at the next frame (at 80, 120 and 160 ms): it keeps its number of ticks a second,
        and the window gets one frame per frame period instead of one for each period's moments. */
    static constexpr int frameMs = 40;

    /** The clock's time line in ms. */
    static double now() noexcept;

    /** How many times the clock has woken to tick timers: the timers that tick in one wake-up
        see the same count, however long their callbacks take. */
    static juce::uint64 getWakeUpCount() noexcept;

    //==============================================================================
    /** The clock's schedule, in ms on its time line. A timer of periodMs keeps to the multiples
        of getAlignmentMs (periodMs): periods that are multiples of 10 ms meet at the multiples
        of 200 ms. */
    static int getAlignmentMs (int periodMs) noexcept;

    /** A timer started at startedAt is first due at its first moment a period or more later. */
    static double getFirstMoment (double startedAt, int periodMs) noexcept;

    /** A timer that ticked at tickedAt for its moment dueAt is next due at its first moment after
        the tick: a late tick skips the moments it missed rather than ticking again at once. */
    static double getNextMoment (double dueAt, double tickedAt, int periodMs) noexcept;

    /** When a timer due at dueAt ticks: at the frame moment from it, or at once if its period is
        shorter than a frame. */
    static double getTickMoment (double dueAt, int periodMs) noexcept;

private:
    friend class PanelClock;

    void setDueAt (double moment) noexcept;

    int periodMs = 0;
    double dueAt = 0.0, fireAt = 0.0;

    JUCE_DECLARE_NON_COPYABLE (PanelTimer)
};
