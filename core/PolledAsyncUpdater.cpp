#include "PolledAsyncUpdater.h"
#include <algorithm>
#include <vector>

namespace
{
    std::atomic<juce::uint64> triggerCount { 0 };

    // Raised after any slot's flag, so that a look with nothing to do skips the scan: most looks
    // find nothing, and the timer keeps running while updaters exist (starting it from the audio
    // thread would lock and allocate).
    std::atomic<bool> anyTriggered { false };

    /** The process's one timer over every updater's flag. It lives until JUCE shuts down, so it
        is deleted on the message thread; it runs only while updaters exist. */
    class Poller : private juce::Timer,
                   private juce::DeletedAtShutdown
    {
    public:
        ~Poller() override
        {
            stopTimer();
            clearSingletonInstance();
        }

        void add (const std::shared_ptr<PolledAsyncUpdater::Slot>& slot)
        {
            const juce::ScopedLock sl (registryLock);
            slots.push_back (slot);

            if (slots.size() == 1)
                startTimer (PolledAsyncUpdater::pollIntervalMs);
        }

        void remove (const PolledAsyncUpdater::Slot* slot)
        {
            const juce::ScopedLock sl (registryLock);

            for (auto it = slots.begin(); it != slots.end(); ++it)
            {
                if (it->get() == slot)
                {
                    // Order does not matter: the last one takes the gap.
                    *it = std::move (slots.back());
                    slots.pop_back();
                    break;
                }
            }

            if (slots.empty())
                stopTimer();
        }

        JUCE_DECLARE_SINGLETON (Poller, false)

    private:
        void timerCallback() override
        {
            if (! anyTriggered.exchange (false, std::memory_order_acq_rel))
                return;

            // The raised flags are gathered under the lock and their handlers run without it,
            // so a handler may make or destroy updaters, and no thread that is making one waits
            // for a handler.
            {
                const juce::ScopedLock sl (registryLock);

                for (const auto& slot : slots)
                    if (slot->pending.load (std::memory_order_acquire))
                        due.push_back (slot);
            }

            std::sort (due.begin(), due.end(), [] (const auto& a, const auto& b)
            {
                return a->order.load (std::memory_order_relaxed) < b->order.load (std::memory_order_relaxed);
            });

            for (const auto& slot : due)
                slot->deliver();

            due.clear();
        }

        juce::CriticalSection registryLock;
        std::vector<std::shared_ptr<PolledAsyncUpdater::Slot>> slots;

        // Message thread only; kept between calls so that its storage is reused.
        std::vector<std::shared_ptr<PolledAsyncUpdater::Slot>> due;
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
    Poller::getInstance()->add (slot);
}

PolledAsyncUpdater::~PolledAsyncUpdater()
{
    {
        // Waits for this updater's handler if the message thread is running it right now.
        const juce::ScopedLock sl (slot->ownerLock);
        slot->owner = nullptr;
    }

    if (auto* poller = Poller::getInstanceWithoutCreating())
        poller->remove (slot.get());
}

void PolledAsyncUpdater::triggerAsyncUpdate() noexcept
{
    // A trigger that finds one pending keeps the earlier place, as a posted message would.
    if (! slot->pending.load (std::memory_order_acquire))
        slot->order.store (triggerCount.fetch_add (1, std::memory_order_relaxed), std::memory_order_relaxed);

    slot->pending.store (true, std::memory_order_release);
    anyTriggered.store (true, std::memory_order_release);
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
