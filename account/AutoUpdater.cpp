#include "AutoUpdater.h"
#include "core/ThreadExit.h"
#include "web/FileDownloadTask.h"

AutoUpdater::AutoUpdater()
    : juce::Thread ("AutoUpdater Thread")
{
}

AutoUpdater::~AutoUpdater()
{
    // run() watches threadShouldExit, so it always finishes.
    askThreadToExitAndWaitUntilFinished (*this, stopTimeoutMs);

    const juce::ScopedLock sl (taskLock);
    downloadTask.reset();
}

AutoUpdater::ModuleTime& AutoUpdater::moduleTime()
{
    static ModuleTime time = [] { return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getLastModificationTime().toMilliseconds(); };
    return time;
}

void AutoUpdater::run()
{
}

juce::File AutoUpdater::getInstallerFile() const
{
    return {};
}

void AutoUpdater::showUpdatesScreen (juce::ValueTree) {}
void AutoUpdater::openProductPage (const juce::String&) {}

bool AutoUpdater::isDownloadFinished() const
{
    return true;
}
