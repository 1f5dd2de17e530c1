#include "AutoUpdater.h"

AutoUpdater::AutoUpdater()
    : juce::Thread ("AutoUpdater Thread")
{
}

AutoUpdater::~AutoUpdater()
{
    // Never Thread::stopThread: its time-out kills the thread, and deleting a running Thread is
    // undefined. run() watches threadShouldExit, so it always finishes.
    signalThreadShouldExit();
    notify();

    if (! waitForThreadToExit (stopTimeoutMs))
    {
        juce::Logger::writeToLog ("AutoUpdater: the update check is slow to finish; waiting for it");
        waitForThreadToExit (-1);
    }
}

void AutoUpdater::run()
{
    // The check (ask the maker's site, compare dates, download the installer) is not part of the
    // product yet: a started updater finishes at once.
}
