#pragma once

#include <atomic>
#include <juce_core/juce_core.h>

/**
    One download of a web link into a local file, on a thread of its own.

    JUCE's own downloader on Linux empties the target before it connects and keeps whatever the
    server sends, an error page or half a file included, as a finished download. This task:
    - fetches only http and https links, and follows up to maxRedirects redirects itself, each
      checked the same way, so a redirect to "file:" or any other scheme fails the download;
    - takes only a 2xx reply that arrived whole: its announced length, or a chunked body that
      was closed properly (a body without length or chunks ends with the connection and cannot
      be told from a cut one);
    - writes into a hidden ".part" file beside the target and renames it over the target only
      then, so a failure leaves the target as it was and removes the partial file;
    - tells its listener of progress and of the end on its own thread; the end is not told
      when the task was cancelled.

    Deleting the task cancels it and waits for its thread, which returns within about a second.
*/
class FileDownloadTask : public juce::URL::DownloadTask,
                         private juce::Thread
{
public:
    FileDownloadTask (juce::URL source, juce::File target, juce::URL::DownloadTaskListener* listener);
    ~FileDownloadTask() override;

    /** Starts the download; false when its thread could not be started. */
    bool start();

    /** Asks the download to stop and abandons the connection; returns at once. Any thread. */
    void cancel();

    /** True once the download has ended, either way; any thread. The listener hears of the end
        after this turns true. */
    bool hasEnded() const noexcept      { return ended.load(); }

    /** Why the download failed; empty when it succeeded. Read it once hasEnded is true. */
    juce::String getErrorMessage() const;

    const juce::URL& getSource() const noexcept    { return source; }

    static constexpr int maxRedirects = 5;

    /** For connecting, and for a transfer that stalls below 100 bytes a second. */
    static constexpr int connectionTimeoutMs = 10000;

private:
    void run() override;
    juce::String transfer();
    juce::String receiveInto (juce::WebInputStream&);

    /** Why a non-2xx answer is no download: the status, and the service's "error_message" when
        its page gives one. */
    static juce::String describeRefusal (juce::WebInputStream&, int status);

    static constexpr int maxRefusalBytes = 16 * 1024, maxReasonLength = 120;
    bool setActiveStream (juce::WebInputStream*);
    juce::File makePartFile() const;

    const juce::URL source;
    juce::URL::DownloadTaskListener* const listener;

    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr;     // guarded by streamLock
    bool cancelled = false;                            // guarded by streamLock

    juce::String errorMessage;                         // written before ended turns true
    std::atomic<bool> ended { false };

    JUCE_DECLARE_NON_COPYABLE (FileDownloadTask)
};
