#include "InternalPlugin.h"
#include "Preset_Scanner.h"
#include "core/ThreadExit.h"
#include "core/UserMessages.h"

// The processor's content maintenance job (Preset_Scanner): at most one at a time, owned here,
// so that it can be stopped before the processor it works on goes away.

bool InternalPlugin::startContentJob (int mode)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (contentJobsStopped || mode < 0 || mode >= Preset_Scanner::numModes)
        return false;

    deleteFinishedContentJob();

    if (contentJob != nullptr)
    {
        UserMessages::show ("A content job is still running: wait for it to finish before starting another.");
        return false;
    }

    contentJob = std::make_unique<Preset_Scanner> (*this, (Preset_Scanner::Mode) mode);

    if (contentJob->startThread (juce::Thread::Priority::background))
        return true;

    contentJob.reset();
    return false;
}

bool InternalPlugin::isContentJobRunning() const
{
    return contentJob != nullptr && ! contentJob->hasFinished();
}

void InternalPlugin::deleteFinishedContentJob()
{
    // A job that has finished is only returning from run(): the wait is a moment.
    if (contentJob != nullptr && contentJob->hasFinished())
    {
        askThreadToExitAndWaitUntilFinished (*contentJob, threadStopTimeoutMs);
        contentJob.reset();
    }
}

void InternalPlugin::stopContentJob()
{
    contentJobsStopped = true;

    if (contentJob != nullptr)
    {
        askThreadToExitAndWaitUntilFinished (*contentJob, threadStopTimeoutMs);
        contentJob.reset();
    }
}
