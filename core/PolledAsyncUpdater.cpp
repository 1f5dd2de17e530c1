#include "PolledAsyncUpdater.h"
#include <algorithm>
#include <utility>
#include <vector>

namespace
{
    std::atomic<juce::uint64> triggerCount { 0 };

    /** The slots raised since the last look, newest first, linked through Slot::nextRaised.
        A trigger pushes its slot the first time it raises it; the message thread takes the whole
        list at once, so a look touches only what was raised, and one that finds the list empty
        costs a single load. Taking the whole list (never one node) leaves no room for a node
        to be taken and pushed again between another thread's reads. */
    std::atomic<PolledAsyncUpdater::Slot*> raisedSlots { nullptr };

    /** The process's one timer over every updater's flag. It lives until JUCE shuts down, so it
        is deleted on the message thread; it runs only while updaters exist (starting it from a
        trigger on the audio thread would lock and allocate). */
    class Poller : private juce::Timer,
                   private juce::DeletedAtShutdown
    {
    public:
        ~Poller() override
        {
            stopTimer();

            // What is still raised holds its slot: let go of it, running nothing.
            takeRaised();
            due.clear();
            clearSingletonInstance();
        }

        void add()
        {
            const juce::ScopedLock sl (countLock);

            if (++numUpdaters == 1)
                startTimer (PolledAsyncUpdater::pollIntervalMs);
        }

        void remove()
        {
            const juce::ScopedLock sl (countLock);

            if (--numUpdaters == 0)
                stopTimer();
        }

        JUCE_DECLARE_SINGLETON (Poller, false)

    private:
        struct Due
        {
            juce::uint64 order;
            std::shared_ptr<PolledAsyncUpdater::Slot> slot;
        };

        /** Moves the raised slots into due and lets the triggers push them again. */
        void takeRaised()
        {
            for (auto* slot = raisedSlots.exchange (nullptr, std::memory_order_acquire); slot != nullptr;)
            {
                // Read before the slot is let go: a trigger may push it again at once.
                auto* next = slot->nextRaised;
                due.push_back ({ slot->order.load (std::memory_order_relaxed), std::move (slot->keptWhileRaised) });
                slot->raised.store (false, std::memory_order_release);
                slot = next;
            }
        }

        void timerCallback() override
        {
            if (raisedSlots.load (std::memory_order_relaxed) == nullptr)
                return;

            // The handlers run after the list is let go, so a handler may trigger, make or
            // destroy updaters. A trigger during a delivery raises its slot for the next look,
            // unless that slot's handler has yet to run in this one.
            takeRaised();

            // Each place is read once: a trigger during a delivery may give a slot a new one, and
            // the sort needs places that hold still.
            std::sort (due.begin(), due.end(), [] (const Due& a, const Due& b) { return a.order < b.order; });

            for (const auto& d : due)
                d.slot->deliver();

            // The last hold on the slot of an updater destroyed meanwhile goes here.
            due.clear();
        }

        juce::CriticalSection countLock;
        int numUpdaters = 0;

        // Message thread only; kept between looks so that its storage is reused.
        std::vector<Due> due;
    };

    JUCE_IMPLEMENT_SINGLETON (Poller)
}

//==============================================================================
void PolledAsyncUpdater::Slot::deliver()
{
    const juce::ScopedLock sl (ownerLock);

    if (owner != nullptr && pending.exchange (false, std::memory_order_acq_rel))
        owner->handleAsyncUpdate();
}

PolledAsyncUpdater::PolledAsyncUpdater()
    : slot (std::make_shared<Slot>())
{
    slot->owner = this;
    Poller::getInstance()->add();
}

PolledAsyncUpdater::~PolledAsyncUpdater()
{
    stopAndWaitForHandler();

    // A raised slot stays on the list, held by it, until the next look lets it go.
    if (auto* poller = Poller::getInstanceWithoutCreating())
        poller->remove();
}

void PolledAsyncUpdater::stopAndWaitForHandler() noexcept
{
    {
        // Waits for this updater's handler if the message thread is running it right now; a
        // look that comes later finds no owner and runs nothing.
        const juce::ScopedLock sl (slot->ownerLock);
        slot->owner = nullptr;
    }

    slot->pending.store (false, std::memory_order_release);
}

void PolledAsyncUpdater::triggerAsyncUpdate() noexcept
{
    // A trigger that finds one pending keeps the earlier place, as a posted message would.
    if (! slot->pending.load (std::memory_order_acquire))
        slot->order.store (triggerCount.fetch_add (1, std::memory_order_relaxed), std::memory_order_relaxed);

    slot->pending.store (true, std::memory_order_release);

    // The first raise since the last look puts the slot on the list. Copying the updater's own
    // pointer only counts up: the slot is alive, so nothing is freed or allocated here.
    if (! slot->raised.exchange (true, std::memory_order_acq_rel))
    {
        slot->keptWhileRaised = slot;
        auto* head = raisedSlots.load (std::memory_order_relaxed);

        do
            slot->nextRaised = head;
        while (! raisedSlots.compare_exchange_weak (head, slot.get(), std::memory_order_release, std::memory_order_relaxed));
    }
}

void PolledAsyncUpdater::cancelPendingUpdate() noexcept
{
    slot->pending.store (false, std::memory_order_release);
}

void PolledAsyncUpdater::handleUpdateNowIfNeeded()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        slot->deliver();
}

bool PolledAsyncUpdater::isUpdatePending() const noexcept
{
    return slot->pending.load (std::memory_order_acquire);
}
