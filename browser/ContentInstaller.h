#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include "framework/ArchiveInstaller.h"

/**
    The "Content Installer" thread: installs the ".zip" content the library downloads, one
    archive at a time, into the user data folder by the rule every archive of the product
    follows (MySharedData::installContentArchive: all or nothing, every entry checked first,
    never over a file that is there), and reports the outcome through onFinished on the message
    thread. An archive that was installed, or that did not fit on the disk, is deleted (a retry
    downloads it again); one that was refused or is damaged is set aside (renamed, never
    deleted) and the user told where (UserMessages::keepForEditor).

    Never an archive entry that reaches the user's own data (MySharedData::isUsersOwnData), the
    "Updates" folder or a "User" pack folder (in any case) of any product: those hold what the
    user saved or downloaded to run, not content. Stopped cooperatively: an archive being
    installed is finished, the ones waiting are left (their downloads stay).
*/
class ContentInstaller : private juce::Thread
{
public:
    /** Called on the message thread for each archive handled: the archive and what became of
        it. */
    using Finished = std::function<void (const juce::File& archive, const ArchiveInstall& result)>;

    explicit ContentInstaller (Finished onFinished);
    ~ContentInstaller() override;

    /** Queues an archive (any thread); one already queued or being installed is not queued
        again. */
    void install (const juce::File& archive);

    /** Whether the archive is queued or being installed. */
    bool isHandling (const juce::File& archive) const;

    /** Stops the thread; what is queued stays uninstalled. */
    void stop();

    /** What a library install refuses to touch (MySharedData::isProtectedFromArchives). */
    static bool isProtected (const juce::File& target);

    /** The outcome of one archive, without the thread (tests and the thread itself). */
    static ArchiveInstall installNow (const juce::File& archive);

private:
    void run() override;

    Finished onFinished;
    juce::CriticalSection queueLock;
    juce::Array<juce::File> queue;
    juce::File current;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContentInstaller)
};
