#pragma once

#include <functional>
#include <juce_events/juce_events.h>

namespace tw::test
{
    /** Runs the message loop until condition() holds or timeoutMs passes; returns the final
        value of condition(). Tests use it to wait for change messages, callAsync and timers
        without fixed sleeps. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

    /** Runs the message loop for a fixed time (for checks that something does NOT happen). */
    void pumpFor (int milliseconds);
}
