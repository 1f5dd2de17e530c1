#include "MessagePump.h"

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

    void pumpFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }
}
