#include "API_Adaptor.h"
#include "ServiceLinks.h"

void API_Adaptor::downloadToFile (juce::URL url, juce::File target)
{
    if (! isWebLink (url) || ! target.getFullPathName().startsWithChar ('/'))
        return;

    if (target.existsAsFile() || isDownloading (target.getFullPathName()))
        return;

    // A missing folder would fail the download; one that cannot be made fails it with a reason.
    target.getParentDirectory().createDirectory();

    enqueueRequest (std::move (url), downloadRequest, target.getFullPathName());
}

void API_Adaptor::downloadIfMissing (juce::URL url)
{
    if (url.isEmpty())
        return;

    const auto target = getLocalFileForUrl (url);

    if (target != juce::File())
        downloadToFile (std::move (url), target);
}

void API_Adaptor::downloadFromAddress (juce::String address)
{
    signalThreadShouldExit();
    downloadIfMissing (parseWebLink (address));
}

bool API_Adaptor::isDownloading (juce::String path)
{
    const juce::ScopedLock sl (downloadTasks.getLock());

    for (const auto* task : downloadTasks)
        if (task != nullptr && ! task->hasEnded()
             && (path.isEmpty() || task->getTargetLocation().getFullPathName() == path))
            return true;

    return false;
}

bool API_Adaptor::isDownloadPending (const juce::String& path)
{
    if (path.isEmpty())
        return false;

    {
        // The stages in the order a download passes them (queue, worker, task), so a download
        // moving on while this looks is found at the next stage.
        const juce::ScopedLock sl (requestQueue.getLock());

        if (downloadBeingStarted == path)
            return true;

        for (const auto& request : requestQueue)
            if (request.kind == downloadRequest && request.target == path)
                return true;
    }

    return isDownloading (path);
}

void API_Adaptor::startDownload (juce::URL url, juce::String target)
{
    // Only downloadToFile's absolute paths: juce::File asserts on anything else.
    if (! target.startsWithChar ('/'))
        return;

    const juce::File file (target);

    if (! isWebLink (url))
    {
        reportDownload (file, "Only http and https links are downloaded: " + url.toString (false));
        return;
    }

    auto task = std::make_unique<FileDownloadTask> (std::move (url), file, this);
    std::unique_ptr<FileDownloadTask> replaced;

    {
        const juce::ScopedLock sl (downloadTasks.getLock());

        // Asked again while it runs, or already done by an earlier request: that one reports.
        if (isDownloading (target) || file.existsAsFile())
            return;

        int slot = -1;

        for (int i = 0; i < downloadTasks.size(); ++i)
        {
            if (downloadTasks[i] == nullptr || downloadTasks[i]->hasEnded())
            {
                slot = i;
                break;
            }
        }

        if (slot < 0 && downloadTasks.size() >= maxDownloadTasks)
        {
            reportDownload (file, "Too many downloads at once; " + file.getFileName() + " was not downloaded.");
            return;
        }

        auto* started = task.get();

        if (slot < 0)
        {
            downloadTasks.add (task.release());
            slot = downloadTasks.size() - 1;
        }
        else
        {
            replaced.reset (downloadTasks[slot]);
            downloadTasks.set (slot, task.release(), false);
        }

        if (! started->start())
        {
            // Never started, so it never ends by itself: it must not hold a place.
            downloadTasks.set (slot, nullptr, true);
            reportDownload (file, "Could not start the download of " + file.getFileName() + ".");
        }
    }

    // Outside the lock: this waits for the ended task's thread, which may still be telling its
    // end, while isDownloading callers go on.
    replaced.reset();
}

void API_Adaptor::progress (juce::URL::DownloadTask*, juce::int64 bytesDownloaded, juce::int64 totalLength)
{
    downloadProgress = getProgressPercent (bytesDownloaded, totalLength);
}

void API_Adaptor::finished (juce::URL::DownloadTask* task, bool success)
{
    juce::String error;

    if (! success)
    {
        const auto* ours = dynamic_cast<FileDownloadTask*> (task);
        error = ours != nullptr ? ours->getErrorMessage() : juce::String ("The download failed.");
    }

    reportDownload (task->getTargetLocation(), error);
}

int API_Adaptor::getProgressPercent (juce::int64 done, juce::int64 total) noexcept
{
    if (total < 0)
        return unknownProgress;

    if (total == 0)
        return 100;

    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) 100, done * 100 / total);
}

void API_Adaptor::reportDownload (const juce::File& target, const juce::String& errorMessage)
{
    WebReply reply = WebReply::fromText (target.getFullPathName());

    if (errorMessage.isNotEmpty())
    {
        reply.complete = false;
        reply.errorMessage = errorMessage;
    }

    handleResponse (juce::URL (target), reply);
    downloadProgress = 0;
    sendChangeMessage();
}

void API_Adaptor::cancelDownloads()
{
    {
        // Every download abandons its connection first, so the waits below overlap.
        const juce::ScopedLock sl (downloadTasks.getLock());

        for (auto* task : downloadTasks)
            if (task != nullptr)
                task->cancel();
    }

    downloadTasks.clear();
}
