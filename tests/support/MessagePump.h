#pragma once

#include <functional>
#include <juce_events/juce_events.h>

namespace tw::test
{
    /** Runs the message loop until condition() holds or timeoutMs passes; returns the final
        value of condition(). Tests use it to wait for change messages, callAsync and timers
        without fixed sleeps. The loop runs in slices of sliceMs; 0 checks after every message,
        for tests that wait thousands of times. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000, int sliceMs = 5);

    /** Runs the message loop until every PolledAsyncUpdater (an AsyncCall, a parameter's host
        report) triggered before the call has run its handler. */
    bool pumpUntilPolledUpdatesDelivered (int timeoutMs = 5000);

    /** Runs the message loop until every message posted before the call (a change message, a
        callAsync) has been delivered: the queue hands them out in the order they were posted. */
    bool pumpUntilPostedMessagesDelivered (int timeoutMs = 5000);

    /** Runs the message loop for a fixed time (for checks that something does NOT happen). */
    void pumpFor (int milliseconds);

    /** Counts the change messages that one broadcaster delivers while the counter lives. */
    struct ChangeMessageCounter : public juce::ChangeListener
    {
        explicit ChangeMessageCounter (juce::ChangeBroadcaster& b) : broadcaster (b)   { broadcaster.addChangeListener (this); }
        ~ChangeMessageCounter() override                                                { broadcaster.removeChangeListener (this); }

        void changeListenerCallback (juce::ChangeBroadcaster* source) override
        {
            if (source == &broadcaster)
                ++messages;
        }

        juce::ChangeBroadcaster& broadcaster;
        int messages = 0;
    };
}
