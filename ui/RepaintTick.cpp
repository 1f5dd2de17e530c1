#include "RepaintTick.h"

namespace
{
    /** The clock's ticks so far. Every client is a timer of the same period on the panel's clock,
        so all of them tick in the same wake-ups, for the same next moment: the first to tick
        for a new one counts it for all. */
    juce::int64 ticks = 0;
    double countedFor = -1.0;
}

RepaintTick::Client::Client()
{
    startTimer (RepaintTick::periodMs);
}

RepaintTick::Client::~Client()
{
    stopTimer();
}

juce::int64 RepaintTick::Client::getTickCount() noexcept
{
    return ticks;
}

void RepaintTick::Client::timerCallback()
{
    if (getDueAt() != countedFor)
    {
        countedFor = getDueAt();
        ++ticks;
    }

    tick();
}

//==============================================================================
TickedRepaint::TickedRepaint (std::function<void()> showToUse, std::function<void()> whileIdleToUse)
    : show (std::move (showToUse)), whileIdle (std::move (whileIdleToUse))
{
}

void TickedRepaint::request()
{
    if (shownAtTick + 2 <= getTickCount())
        showNow();
    else
        pending = true;
}

void TickedRepaint::tick()
{
    if (pending)
        showNow();
    else if (whileIdle != nullptr)
        whileIdle();
}

void TickedRepaint::showNow()
{
    pending = false;
    shownAtTick = getTickCount();
    show();
}
