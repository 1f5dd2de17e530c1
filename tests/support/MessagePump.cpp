#include "MessagePump.h"
#include "core/AsyncCall.h"

namespace tw::test
{
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs, int sliceMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                return condition();

            juce::MessageManager::getInstance()->runDispatchLoopUntil (sliceMs);
        }

        return true;
    }

    bool pumpUntilPolledUpdatesDelivered (int timeoutMs)
    {
        // The poller runs every handler it found raised in one look before it looks again. A
        // marker raised now is found in the same look as the others or a later one; a second
        // marker, raised once the first has run, can only be found in a later look still.
        for (int round = 0; round < 2; ++round)
        {
            std::atomic<bool> ran { false };
            AsyncCall marker ([&ran] { ran = true; });
            marker.post();

            if (! pumpUntil ([&ran] { return ran.load(); }, timeoutMs, 1))
                return false;
        }

        return true;
    }

    bool pumpUntilPostedMessagesDelivered (int timeoutMs)
    {
        // Shared: should the wait give up, the marker still runs later.
        auto ran = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([ran] { ran->store (true); });
        return pumpUntil ([ran] { return ran->load(); }, timeoutMs, 0);
    }

    void pumpFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }
}
