#pragma once

#include <functional>
#include <memory>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include "web/WebRequest.h"

class FileDownloadTask;

/**
    The background check for a newer build of the product. MySharedData creates one and keeps it
    for its lifetime; nothing in the product starts its thread. A started updater makes one check:
    it asks the maker's site whether an update exists, and when the update is newer than the
    plug-in module it downloads the installer into the "Updates" folder, where the updates screen
    offers it. Nothing downloaded is ever run.

    Whoever starts it may delete it at any time: the destructor asks the thread to finish and waits
    for it, and never kills it; then the download is cancelled.
*/
class AutoUpdater : public juce::Thread
{
public:
    /** Names the thread "AutoUpdater Thread"; does not start it. */
    AutoUpdater();
    ~AutoUpdater() override;

    /** One check. */
    void run() override;

    /** Updates/TW_Compressor.exe: the product name with "_" for every space, + ".exe". */
    juce::File getInstallerFile() const;

    /** Opens the updates screen for a user record, as the main menu's "Get Updates" does, in a
        window of its own. Message thread. */
    static void showUpdatesScreen (juce::ValueTree userData);

    /** Opens the maker's page of a product: a leading "TW " and every space removed, the rest
        escaped. Message thread. */
    static void openProductPage (const juce::String& productName);

    /** The product whose updates are checked. */
    const juce::String productName { "TW Compressor" };

    /** Sent instead of a browser's: the product's own name and version. */
    static constexpr const char* userAgent = "TW Compressor/8.2.8";

    //==============================================================================
    /** The last-write time of the running plug-in module, in milliseconds since 1970 (0 when it
        cannot be read). Tests replace it. */
    using ModuleTime = std::function<juce::int64()>;
    static ModuleTime& moduleTime();

    struct ScopedModuleTime
    {
        explicit ScopedModuleTime (ModuleTime replacement) : previous (std::exchange (moduleTime(), std::move (replacement))) {}
        ~ScopedModuleTime()                                                                     { moduleTime() = std::move (previous); }
        ModuleTime previous;
    };

    /** True once the download the last check started has ended, or when none was started. */
    bool isDownloadFinished() const;

private:
    /** How long the destructor waits before it reports a slow thread (it keeps waiting). */
    static constexpr int stopTimeoutMs = 3000;

    /** The check's whole exchange; the exit signal ends it sooner. */
    static constexpr int checkTimeoutMs = 30000;

    /** The site answers with a few hundred bytes; anything much larger is not its answer. */
    static constexpr int maxCheckReplyBytes = 64 * 1024;

    RequestsAbandonedOnExit requests { *this };

    juce::CriticalSection taskLock;
    std::unique_ptr<FileDownloadTask> downloadTask;   // guarded by taskLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoUpdater)
};
