#pragma once

#include <condition_variable>
#include <mutex>
#include <juce_core/juce_core.h>

/** What one exchange with the web service gave. */
struct WebReply
{
    juce::String text;          // the body as received; empty when none arrived
    int statusCode = 0;         // the HTTP status; 0 when no status line arrived
    bool complete = false;      // a status line and the whole body arrived
    juce::String errorMessage;  // why the exchange failed; empty for a complete 2xx reply

    bool succeeded() const noexcept     { return errorMessage.isEmpty(); }

    /** A complete 200 reply holding text, for callers that only have the text. */
    static WebReply fromText (const juce::String& text);
};

/**
    One HTTP exchange through juce::URL, bounded by a deadline and abandonable from another
    thread.

    JUCE hands a time-out to libcurl as a connection time-out in whole seconds plus a low-speed
    limit, so a server that accepts and then trickles bytes could hold the caller much longer.
    Here a watchdog cancels the stream when the deadline passes, and cancel() lets another
    thread (an adaptor being destroyed or having its worker stopped) abandon the exchange; in
    both cases perform() returns promptly with a failure.

    A request is performed once, on one thread.
*/
class WebRequest
{
public:
    /** handling: inPostData sends the URL's parameters as a POST form (multipart when the URL
        carries uploads), inAddress sends a GET with them in the query string. The time-out
        covers the whole exchange: connecting, waiting and reading. A reply body larger than
        maxBytes is refused. */
    WebRequest (juce::URL url, juce::URL::ParameterHandling handling, int timeoutMs,
                int maxBytes = maxReplyBytes);
    ~WebRequest();

    /** Headers sent with the request, each ending in "\r\n". Set before perform. */
    WebRequest& withExtraHeaders (const juce::String& headers);

    /** Runs the exchange on the calling thread. */
    WebReply perform();

    /** Abandons the exchange; safe from any thread, before, during or after perform(). */
    void cancel();

    static constexpr int maxRedirects = 5;

    /** Replies are JSON pages of a few kilobytes; a body larger than this is refused rather
        than held in memory. */
    static constexpr int maxReplyBytes = 8 * 1024 * 1024;

private:
    struct Outcome
    {
        bool connected = false, broken = false, tooLarge = false, cancelled = false, timedOut = false;
        int statusCode = 0;
    };

    void watch (std::chrono::steady_clock::time_point deadline);
    WebReply describe (const Outcome&, const juce::MemoryOutputStream& body) const;

    const juce::URL url;
    const juce::URL::ParameterHandling handling;
    const int timeoutMs;
    const int maxBytes;
    juce::String extraHeaders;

    std::mutex lock;
    std::condition_variable wakeWatchdog;
    juce::WebInputStream* activeStream = nullptr;   // guarded by lock
    bool finished = false, cancelled = false;                        // guarded by lock
    bool abandonedByCaller = false, abandonedByDeadline = false;     // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (WebRequest)
};

/**
    Performs the requests of one juce::Thread so that asking the thread to exit, from any thread
    and at any moment, abandons the request in flight: the thread's run() then gets a cancelled
    reply at once instead of waiting out the time-out. Held by the object that owns the thread,
    for as long as the thread may run.
*/
class RequestsAbandonedOnExit : private juce::Thread::Listener
{
public:
    explicit RequestsAbandonedOnExit (juce::Thread& thread);
    ~RequestsAbandonedOnExit() override;

    /** Performs request on the thread; when the thread has been asked to exit already, the
        request is cancelled before it connects. */
    WebReply perform (WebRequest& request);

private:
    void exitSignalSent() override;

    juce::Thread& thread;
    juce::CriticalSection lock;
    WebRequest* inFlight = nullptr;    // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (RequestsAbandonedOnExit)
};
