#include "AutoUpdater.h"
#include "core/ThreadExit.h"

AutoUpdater::AutoUpdater()
    : juce::Thread ("AutoUpdater Thread")
{
}

AutoUpdater::~AutoUpdater()
{
    // run() watches threadShouldExit, so it always finishes.
    askThreadToExitAndWaitUntilFinished (*this, stopTimeoutMs);
}

void AutoUpdater::run()
{
    // The check (ask the maker's site, compare dates, download the installer) is not part of the
    // product yet: a started updater finishes at once.
}
