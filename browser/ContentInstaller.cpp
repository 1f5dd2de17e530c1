/*
 * Installs downloaded archives one after another on a thread of its own and reports each result on
 * the message thread. install queues an archive and wakes the loop in run, which takes the oldest
 * into current, installs it, deletes it or sets it aside, and posts the callback. queueLock guards
 * queue and current together; alive, shared with the posted callbacks, turns them off once stop
 * has been called.
 */
#include "ContentInstaller.h"
#include "core/GlobalConstants.h"
#include "core/ThreadExit.h"
#include "core/UserMessages.h"
#include "framework/MySharedData.h"

ContentInstaller::ContentInstaller (Finished finished)
    : juce::Thread ("Content Installer"), onFinished (std::move (finished))
{
}

ContentInstaller::~ContentInstaller()
{
    stop();
}

void ContentInstaller::stop()
{
    *alive = false;
    askThreadToExitAndWaitUntilFinished (*this, 5000);
}

void ContentInstaller::install (const juce::File& archive)
{
    {
        const juce::ScopedLock sl (queueLock);

        if (archive == current || queue.contains (archive))
            return;

        queue.add (archive);
    }

    // After stop an archive is still queued, but the thread is not started again for it.
    if (*alive)
    {
        if (! isThreadRunning())
            startThread();

        notify();
    }
}

bool ContentInstaller::isHandling (const juce::File& archive) const
{
    const juce::ScopedLock sl (queueLock);
    return archive == current || queue.contains (archive);
}

bool ContentInstaller::isProtected (const juce::File& target)
{
    return MySharedData::isProtectedFromArchives (target);
}

ArchiveInstall ContentInstaller::installNow (const juce::File& archive)
{
    return MySharedData::installContentArchive (archive);
}

void ContentInstaller::run()
{
    while (! threadShouldExit())
    {
        juce::File archive;

        {
            const juce::ScopedLock sl (queueLock);
            // Moving from queue to current under one lock leaves no moment in which isHandling
            // denies an archive that is about to be installed.
            current = queue.isEmpty() ? juce::File() : queue.removeAndReturn (0);
            archive = current;
        }

        if (archive == juce::File())
        {
            // Sleeps until notify; one given just before this call is remembered, so an archive
            // queued in between does not stay lying.
            wait (-1);
            continue;
        }

        const auto result = installNow (archive);

        if (result.outcome == ArchiveInstall::Outcome::installed || result.outcome == ArchiveInstall::Outcome::postponed)
        {
            if (result.outcome == ArchiveInstall::Outcome::postponed)
                juce::Logger::writeToLog ("The content " + archive.getFullPathName() + " was not installed: " + result.reason);

            // The download is spent, and a retry fetches it again.
            if (! archive.deleteFile())
                juce::Logger::writeToLog ("The content " + archive.getFullPathName() + " could not be removed");
        }
        else
        {
            // Refused or damaged: kept for a look, under a name no retry reuses.
            UserMessages::keepForEditor (MySharedData::setArchiveAside (archive, result));
        }

        juce::MessageManager::callAsync ([weakAlive = std::weak_ptr<std::atomic<bool>> (alive), finished = onFinished,
                                          archive, result]
        {
            if (auto isAlive = weakAlive.lock(); isAlive != nullptr && *isAlive)
                finished (archive, result);
        });
    }

    const juce::ScopedLock sl (queueLock);
    current = juce::File();
}
