#pragma once

#include <juce_core/juce_core.h>

/*
    Stopping the product's threads. juce::Thread::stopThread kills a thread whose time-out has
    passed, which can leave a lock held or an object half-written, and deleting a juce::Thread that
    is still running is undefined. So every thread of the product is stopped the same way: it is
    asked to exit, woken from any wait, and waited for. Each run() checks threadShouldExit often
    enough to make that wait short.
*/

/** Asks thread to exit (and wakes it from Thread::wait), then waits up to timeoutMs for its run()
    to return. True when the thread is no longer running. Never kills the thread. */
bool askThreadToExitAndWait (juce::Thread& thread, int timeoutMs);

/** As askThreadToExitAndWait, but only returns once the thread has finished: past reportAfterMs
    it logs that the thread is slow and keeps waiting. For destructors, which must not delete a
    running thread. */
void askThreadToExitAndWaitUntilFinished (juce::Thread& thread, int reportAfterMs);
