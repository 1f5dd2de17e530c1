#include "RepaintTick.h"
#include <vector>

namespace
{
    /** The clock: one timer over every registered client, running while there is one, on the
        panel's shared clock so that the controls' repaints can meet the displays'. It lives
        until JUCE shuts down, so it is deleted on the message thread. */
    class Clock : private PanelTimer,
                  private juce::DeletedAtShutdown
    {
    public:
        ~Clock() override
        {
            stopTimer();
            clearSingletonInstance();
        }

        void add (RepaintTick::Client* client)
        {
            clients.push_back (client);

            if (! isTimerRunning())
                startTimer (RepaintTick::periodMs);
        }

        void remove (RepaintTick::Client* client)
        {
            for (size_t i = 0; i < clients.size(); ++i)
            {
                if (clients[i] == client)
                {
                    clients.erase (clients.begin() + (std::ptrdiff_t) i);

                    // A client removed while the clock ticks: the one after it moved into its place.
                    if (i < next)
                        --next;

                    break;
                }
            }

            if (clients.empty())
                stopTimer();
        }

        JUCE_DECLARE_SINGLETON (Clock, false)

    private:
        void timerCallback() override
        {
            ++ticks;

            // By index: a client's tick may create or destroy clients.
            for (next = 0; next < clients.size();)
                clients[next++]->tick();
        }

    public:
        juce::int64 ticks = 0;

    private:
        std::vector<RepaintTick::Client*> clients;
        size_t next = 0;
    };

    JUCE_IMPLEMENT_SINGLETON (Clock)
}

RepaintTick::Client::Client()
{
    Clock::getInstance()->add (this);
}

juce::int64 RepaintTick::Client::getTickCount() noexcept
{
    auto* clock = Clock::getInstanceWithoutCreating();
    return clock != nullptr ? clock->ticks : 0;
}

RepaintTick::Client::~Client()
{
    if (auto* clock = Clock::getInstanceWithoutCreating())
        clock->remove (this);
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
