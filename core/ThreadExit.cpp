/*
 * Stops threads by request and waiting, with an unlimited wait built on the timed one.
 */
#include "ThreadExit.h"

bool askThreadToExitAndWait (juce::Thread& thread, int timeoutMs)
{
    // The flag must precede the wake-up, or a woken thread could go back to waiting.
    thread.signalThreadShouldExit();
    thread.notify();
    return thread.waitForThreadToExit (timeoutMs);
}

void askThreadToExitAndWaitUntilFinished (juce::Thread& thread, int reportAfterMs)
{
    if (askThreadToExitAndWait (thread, reportAfterMs))
        return;

    juce::Logger::writeToLog ("\"" + thread.getThreadName() + "\" is slow to finish after "
                              + juce::String (reportAfterMs) + " ms; waiting for it");
    thread.waitForThreadToExit (-1);
}
