#include "PanelTimer.h"
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

/** The one juce::Timer behind every PanelTimer. It wakes at the earliest moment a timer is due
    and then ticks every timer due at that moment. It lives until JUCE shuts down, so it is deleted
    on the message thread. */
class PanelClock : private juce::Timer,
                   private juce::DeletedAtShutdown
{
public:
    ~PanelClock() override
    {
        stopTimer();
        clearSingletonInstance();
    }

    void add (PanelTimer& t)
    {
        if (std::find (timers.begin(), timers.end(), &t) == timers.end())
            timers.push_back (&t);

        // A restart that falls due later than the clock's next wake-up (a caption restarted at
        // every change of its knob's value) leaves the clock alone.
        if (! isTimerRunning() || t.fireAt < wakeAt)
            wakeFor (t.fireAt, PanelTimer::now());
    }

    void remove (PanelTimer& t)
    {
        for (size_t i = 0; i < timers.size(); ++i)
        {
            if (timers[i] == &t)
            {
                timers.erase (timers.begin() + (std::ptrdiff_t) i);

                // A timer removed while the clock ticks: the one after it moved into its place.
                if (i < next)
                    --next;

                break;
            }
        }

        // An early wake-up left scheduled for a removed timer finds nothing due and sleeps on.
        if (timers.empty())
            stopTimer();
    }

    JUCE_DECLARE_SINGLETON (PanelClock, false)

private:
    void timerCallback() override
    {
        const auto t = PanelTimer::now();
        ++wakeUps;

        // By index: a callback may start, stop or delete timers, its own included.
        for (next = 0; next < timers.size();)
        {
            auto* timer = timers[next++];

            // Due at this moment, allowing for the juce::Timer's whole milliseconds.
            if (timer->fireAt > t + juce::jmin (slackMs, timer->periodMs * 0.25))
                continue;

            timer->setDueAt (PanelTimer::getNextMoment (timer->dueAt, t, timer->periodMs));

            timer->timerCallback();
        }

        if (timers.empty())
        {
            stopTimer();
            return;
        }

        auto earliest = timers.front()->fireAt;

        for (auto* timer : timers)
            earliest = juce::jmin (earliest, timer->fireAt);

        wakeFor (earliest, PanelTimer::now());
    }

    void wakeFor (double dueAt, double t)
    {
        wakeAt = dueAt;
        startTimer (juce::jmax (1, (int) std::ceil (dueAt - t)));
    }

public:
    juce::uint64 wakeUps = 0;

private:
    static constexpr double slackMs = 2.0;

    std::vector<PanelTimer*> timers;
    size_t next = 0;
    double wakeAt = 0.0;
};

JUCE_IMPLEMENT_SINGLETON (PanelClock)

//==============================================================================
PanelTimer::~PanelTimer()
{
    stopTimer();
}

void PanelTimer::startTimer (int newPeriodMs)
{
    // Inside a plug-in on Linux the host's thread makes the editor while it holds the message
    // manager's lock, which keeps the clock's callbacks out meanwhile.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (newPeriodMs <= 0)
    {
        stopTimer();
        return;
    }

    periodMs = newPeriodMs;

    setDueAt (getFirstMoment (now(), periodMs));

    PanelClock::getInstance()->add (*this);
}

void PanelTimer::stopTimer()
{
    if (periodMs <= 0)
        return;

    periodMs = 0;

    if (auto* clock = PanelClock::getInstanceWithoutCreating())
        clock->remove (*this);
}

void PanelTimer::setDueAt (double moment) noexcept
{
    dueAt = moment;
    fireAt = getTickMoment (moment, periodMs);
}

int PanelTimer::getAlignmentMs (int period) noexcept
{
    // 200 ms is where the displays' 40 ms and 50 ms periods meet.
    return std::gcd (juce::jmax (1, period), 200);
}

double PanelTimer::getFirstMoment (double startedAt, int period) noexcept
{
    const auto align = (double) getAlignmentMs (period);
    return std::ceil ((startedAt + period) / align) * align;
}

double PanelTimer::getNextMoment (double dueAt, double tickedAt, int period) noexcept
{
    const auto p = (double) juce::jmax (1, period);
    return dueAt + p * juce::jmax (1.0, std::floor ((tickedAt - dueAt) / p) + 1.0);
}

double PanelTimer::getTickMoment (double dueAt, int period) noexcept
{
    // What a timer of a frame's period or longer repaints then reaches the window together with
    // the frame's other repaints.
    if (period < frameMs)
        return dueAt;

    return std::ceil (dueAt / frameMs - 1.0e-9) * frameMs;
}

double PanelTimer::now() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::uint64 PanelTimer::getWakeUpCount() noexcept
{
    auto* clock = PanelClock::getInstanceWithoutCreating();
    return clock != nullptr ? clock->wakeUps : 0;
}
