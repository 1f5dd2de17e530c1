#include "ContentInstaller.h"
#include "core/GlobalConstants.h"
#include "core/ThreadExit.h"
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
    if (MySharedData::isUsersOwnData (target))
        return true;

    const auto& folders = AppFolders::get();

    if (target == folders.updatesFolder || target.isAChildOf (folders.updatesFolder))
        return true;

    // <presets>/<product>/<pack>/...: the "User" pack holds the presets the user saved.
    if (target.isAChildOf (folders.presetsFolder))
    {
        const auto parts = juce::StringArray::fromTokens (target.getRelativePathFrom (folders.presetsFolder), "/", {});

        if (parts.size() >= 2 && parts[1].equalsIgnoreCase ("User"))
            return true;
    }

    return false;
}

ArchiveInstall ContentInstaller::installNow (const juce::File& archive)
{
    ZipArchiveReader::Limits limits;
    limits.maxEntries = MySharedData::maxArchiveEntries;
    limits.maxUnpackedBytes = MySharedData::maxArchiveBytes;

    return installArchive (archive, AppFolders::get().userDataFolder, isProtected, limits);
}

void ContentInstaller::run()
{
    while (! threadShouldExit())
    {
        juce::File archive;

        {
            const juce::ScopedLock sl (queueLock);
            current = queue.isEmpty() ? juce::File() : queue.removeAndReturn (0);
            archive = current;
        }

        if (archive == juce::File())
        {
            wait (-1);
            continue;
        }

        const auto result = installNow (archive);
        const auto installed = result.outcome == ArchiveInstall::Outcome::installed;

        if (! installed)
            juce::Logger::writeToLog ("The content " + archive.getFullPathName() + " was not installed: " + result.reason);

        // Installed or not: the download is spent, and a retry fetches it again.
        if (! archive.deleteFile())
            juce::Logger::writeToLog ("The content " + archive.getFullPathName() + " could not be removed");

        juce::MessageManager::callAsync ([weakAlive = std::weak_ptr<std::atomic<bool>> (alive), finished = onFinished,
                                          archive, installed]
        {
            if (auto isAlive = weakAlive.lock(); isAlive != nullptr && *isAlive)
                finished (archive, installed);
        });
    }

    const juce::ScopedLock sl (queueLock);
    current = juce::File();
}
