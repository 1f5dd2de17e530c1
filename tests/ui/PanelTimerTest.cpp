// The panel's shared clock: its schedule, timers that tick in the same wake-ups, and timers that
// start, stop and delete one another while the clock ticks.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <gtest/gtest.h>
#include "support/MessagePump.h"
#include "ui/PanelTimer.h"

namespace
{
    /** A timer that notes the clock's time of every tick and then runs what the test gives it. */
    struct NotingTimer : public PanelTimer
    {
        explicit NotingTimer (std::function<void()> onTickToUse = {}) : onTick (std::move (onTickToUse)) {}
        ~NotingTimer() override    { stopTimer(); }

        void timerCallback() override
        {
            ticks.push_back (PanelTimer::now());
            wakeUps.push_back (PanelTimer::getWakeUpCount());

            if (onTick != nullptr)
                onTick();
        }

        std::function<void()> onTick;
        std::vector<double> ticks;
        std::vector<juce::uint64> wakeUps;
    };

    /** Whether a tick in wake-up w came in one of the wake-ups of others. */
    bool inOneOf (juce::uint64 w, const std::vector<juce::uint64>& others)
    {
        return std::find (others.begin(), others.end(), w) != others.end();
    }
}

TEST (PanelTimer, ScheduleKeepsEveryPeriodAndTicksOnlyAtFrames)
{
    // The schedule as the clock runs it, over four seconds of a clock that wakes only when a timer
    // is due, for timers started at awkward moments: each keeps its number of ticks a second
    // (no drift, no double or lost ticks), and the ones of a frame's period or longer tick only
    // at frame moments, so their repaints share frames.
    struct Case { int periodMs; double startedAt; int ticksIn4s; bool onFrames; };
    const Case cases[] = {
        { 40,   13.0,  100, true  },
        { 40,   27.5,  100, true  },   // started later: the same moments as the first
        { 50,   13.0,   80, true  },
        { 50,   31.0,   80, true  },
        { 100,   3.0,   40, true  },
        { 1000,  7.0,    4, true  },
        { 33,   13.0,  121, false },   // shorter than a frame: its own moments
    };

    std::map<double, std::vector<int>> ticksAt;   // clock time -> which cases ticked
    std::vector<double> due;

    for (auto& c : cases)
        due.push_back (PanelTimer::getFirstMoment (c.startedAt, c.periodMs));

    const double endAt = 6000.0;

    for (;;)
    {
        auto wake = endAt;

        for (size_t i = 0; i < due.size(); ++i)
            wake = juce::jmin (wake, PanelTimer::getTickMoment (due[i], cases[i].periodMs));

        if (wake >= endAt)
            break;

        for (size_t i = 0; i < due.size(); ++i)
        {
            if (PanelTimer::getTickMoment (due[i], cases[i].periodMs) <= wake)
            {
                ticksAt[wake].push_back ((int) i);
                due[i] = PanelTimer::getNextMoment (due[i], wake, cases[i].periodMs);
            }
        }
    }

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        int ticks = 0;
        double first = -1.0, previous = -1.0;

        for (auto& [t, who] : ticksAt)
        {
            if (std::find (who.begin(), who.end(), (int) i) == who.end())
                continue;

            first = first < 0.0 ? t : first;

            if (t < first + 4000.0)
                ++ticks;

            if (c.onFrames)
                EXPECT_EQ (std::fmod (t, (double) PanelTimer::frameMs), 0.0) << c.periodMs << " ms at " << t;

            // Never two ticks closer than a frame, nor further apart than a period and a frame.
            if (previous >= 0.0)
            {
                EXPECT_GE (t - previous, juce::jmin (c.periodMs, PanelTimer::frameMs) - 1.0e-6) << c.periodMs << " ms at " << t;
                EXPECT_LE (t - previous, c.periodMs + PanelTimer::frameMs) << c.periodMs << " ms at " << t;
            }

            previous = t;
        }

        EXPECT_GE (first - c.startedAt, c.periodMs) << c.periodMs << " ms: the first tick a period or more after the start";
        EXPECT_NEAR (ticks, c.ticksIn4s, 1) << c.periodMs << " ms started at " << c.startedAt;
    }
}

TEST (PanelTimer, ScheduleAfterALateWakeUp)
{
    struct Case { double dueAt, tickedAt; int periodMs; double next; };
    const Case cases[] = {
        {  50.0,  80.0, 50, 100.0 },   // ticked at the frame after its moment
        { 200.0, 200.0, 50, 250.0 },
        { 200.0, 255.0, 50, 300.0 },   // a late wake-up skips the moment it missed
        {  80.0,  79.2, 40, 120.0 },   // woken a little early for its moment
        {  80.0, 205.0, 40, 240.0 },
        { 1200.0, 1200.0, 1000, 2200.0 },
    };

    for (auto& c : cases)
        EXPECT_DOUBLE_EQ (PanelTimer::getNextMoment (c.dueAt, c.tickedAt, c.periodMs), c.next)
            << c.dueAt << " ticked at " << c.tickedAt;
}

TEST (PanelTimer, TimersOfThePanelTickInTheSameWakeUps)
{
    // Started at different moments, as displays made one after another are.
    NotingTimer history, meter, readout, caption, controls;
    history.startTimer (40);
    tw::test::pumpFor (15);
    meter.startTimer (40);
    tw::test::pumpFor (7);
    readout.startTimer (50);
    controls.startTimer (PanelTimer::frameMs);
    caption.startTimer (100);

    EXPECT_TRUE (tw::test::pumpUntil ([&] { return history.ticks.size() >= 15 && caption.ticks.size() >= 3; }, 10000));

    for (auto* t : { &history, &meter, &readout, &caption, &controls })
        t->stopTimer();

    EXPECT_FALSE (readout.ticks.empty());

    for (auto* other : { &meter, &readout, &caption, &controls })
        for (auto w : other->wakeUps)
            EXPECT_TRUE (inOneOf (w, history.wakeUps)) << "a tick in wake-up " << w << " of its own";
}

TEST (PanelTimer, TimersStartStopAndDeleteOneAnotherWhileTheClockTicks)
{
    // In one wake-up, in the order they were started: a timer that deletes the next one and
    // itself, the one it deletes, a one-shot, and one that must still tick after them all.
    auto victim = std::make_unique<NotingTimer>();
    std::unique_ptr<NotingTimer> killer;
    juce::uint64 killedIn = 0;

    killer = std::make_unique<NotingTimer> ([&]
    {
        killedIn = PanelTimer::getWakeUpCount();
        victim.reset();
        killer.reset();
    });

    NotingTimer oneShot;
    oneShot.onTick = [&] { oneShot.stopTimer(); };
    NotingTimer last;

    // A timer restarted before its moment, as a caption at every change of its knob's value,
    // does not tick until it is left alone for a period.
    NotingTimer restarted;

    // Started together inside a tick, just after a frame's moment, so that all four fall due at
    // one moment: started one by one from the test, a frame's moment could fall between two of them.
    NotingTimer starter;
    starter.onTick = [&]
    {
        starter.stopTimer();
        killer->startTimer (40);
        victim->startTimer (40);
        oneShot.startTimer (40);
        last.startTimer (40);
    };

    starter.startTimer (40);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! starter.ticks.empty(); }, 5000));

    double lastRestart = 0.0;

    for (int i = 0; i < 20; ++i)
    {
        restarted.startTimer (100);
        lastRestart = PanelTimer::now();
        tw::test::pumpFor (15);
    }

    EXPECT_TRUE (restarted.ticks.empty());
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! restarted.ticks.empty() && last.ticks.size() >= 5; }, 5000));
    EXPECT_GE (restarted.ticks.front() - lastRestart, 100.0 - 2.0);

    EXPECT_EQ (killer, nullptr);
    EXPECT_EQ (victim, nullptr);
    EXPECT_EQ (oneShot.ticks.size(), 1u);
    EXPECT_FALSE (oneShot.isTimerRunning());
    ASSERT_FALSE (last.ticks.empty());
    EXPECT_NE (killedIn, 0u);
    EXPECT_TRUE (inOneOf (killedIn, last.wakeUps)) << "the timer after the deleted ones missed that tick";

    // Stopped and started again from inside its own tick, a timer keeps ticking.
    NotingTimer again;
    again.onTick = [&] { again.stopTimer(); again.startTimer (40); };
    again.startTimer (40);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return again.ticks.size() >= 3; }, 5000));
    again.stopTimer();
    last.stopTimer();
    restarted.stopTimer();
}
