#pragma once

#include <atomic>
#include <functional>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>
#include "API_Response.h"
#include "FileDownloadTask.h"
#include "SearchQuery.h"
#include "WebRequest.h"

/**
    The plug-in's only path to the maker's web service.

    Every object that talks to the service holds its own adaptor, calls its request operations
    and, for queued replies, listens to it as a juce::ChangeListener:

    1. Hold the adaptor as a member and register with addChangeListener for the owner's lifetime.
    2. Call request operations. A queued request returns at once with an empty record; a
       synchronous one blocks the calling thread and returns its own reply.
    3. In changeListenerCallback, copy the reply cache (`responses`, copied under its lock) and
       find the reply by its record's URL: the service base URL plus the endpoint path.
    4. Use the record's `response` tree (check API_Response::failed first), then hand the record
       to removeResponse so it is not handled twice.

    Queued requests are served one at a time by the worker thread "API connection", one request
    per start of the thread; a 100 ms timer restarts it while requests remain and lets it idle
    when none do. Replies are parsed into value trees and kept in the cache for 5000 ms.

    Downloads run on threads of their own, at most maxDownloadTasks at a time. A finished one
    arrives in the cache as a record whose URL is the local file's "file:" URL and whose text is
    its path; a failed one leaves the file as it was (missing, for a new download) and its
    record says why (API_Response::failed).

    Destroy an adaptor on the thread that runs its timer (the message thread): the destructor
    abandons the request in flight and returns promptly.
*/
class API_Adaptor : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Thread,
                    public juce::Timer,
                    public juce::URL::DownloadTaskListener
{
public:
    API_Adaptor();
    ~API_Adaptor() override;

    //==============================================================================
    /** The service base URL that every endpoint path is relative to (ending in "/"). The maker's
        service has no public address here, so the default names a reserved ".invalid" host;
        tests point it at the local double. Safe from any thread. */
    static juce::String getServiceBaseUrl();
    static void setServiceBaseUrl (const juce::String& newBaseUrl);
    static constexpr const char* defaultServiceBaseUrl = "https://api.thornwell-software.invalid/";

    //==============================================================================
    /** Request kinds, as the worker serves them. */
    enum RequestKind
    {
        fetchRequest = 1,       // POST form, reply to the cache
        downloadRequest = 3,    // download of the URL into the request's target file
        longFetchRequest = 4    // as a fetch, with a long time-out, `busy` meanwhile
    };

    static constexpr int workerRestartMs = 100;
    static constexpr int fetchTimeoutMs = 6000;
    static constexpr int longFetchTimeoutMs = 150000;
    static constexpr int synchronousTimeoutMs = 5000;
    static constexpr int replyLifetimeMs = 5000;

    /** Queues a request unless one with the same full URL text (address, parameters and anchor)
        is queued already, and makes sure the worker will serve it. Any thread. */
    void enqueueRequest (juce::URL url, int kind, juce::String target);

    /** The worker: serves the oldest queued request, then ends. */
    void run() override;

    /** Restarts the worker while requests remain; otherwise stops and idles. */
    void timerCallback() override;

    /** Called on the message thread once the worker has stopped and no restart is pending. */
    virtual void handleWorkerIdle();

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    //==============================================================================
    /** Parses a reply into a record and stores it in the cache, replacing any cached reply of
        the same address (whatever its parameters). Returns the record. A failed exchange gives
        a record whose tree holds "error_message". A local "file:" URL marks a finished download:
        its text is the file's path and is not parsed. A text beginning with "file" is not
        stored. Sends no change message. */
    API_Response handleResponse (juce::URL url, const WebReply& reply);

    /** As above, for a reply that arrived whole with the given text. */
    API_Response handleResponse (juce::URL url, juce::String text);

    /** With wait, makes the request on the calling thread (a POST form, bounded by timeoutMs),
        caches the reply, sends a change message and returns this request's own reply record.
        Without wait, queues it and returns an empty record. With no service base URL nothing
        is sent and the record is empty. */
    API_Response getResponse (juce::URL url, bool wait, int timeoutMs = synchronousTimeoutMs);

    /** A copy of the newest cached reply with the same address as url (parameters ignored), or
        an empty record. */
    API_Response getCachedResponse (juce::URL url);

    /** Removes every cached reply with the same full URL text as the record's. */
    void removeResponse (API_Response record);

    /** Removes every cached reply stored more than replyLifetimeMs ago. */
    void removeExpiredResponses();

    /** Makes one request at once on the calling thread and returns what came back; the core of
        every synchronous endpoint operation. */
    static WebReply fetchNow (const juce::URL& url, int timeoutMs,
                              juce::URL::ParameterHandling handling = juce::URL::ParameterHandling::inPostData);

    //==============================================================================
    /** Asks "registration/get_user_info/" for the record of the account with this e-mail, sent as
        "user_email" as given. Without wait the request is queued and an invalid tree returned at
        once: the reply arrives in the reply cache, announced by a change message. With wait the
        request is made on the calling thread (bounded by userInfoTimeoutMs) and the reply is
        returned as a "userData" tree, holding "error_message" when the exchange failed; nothing
        is cached then. With no service base URL nothing is sent. */
    juce::ValueTree getUserInfoByEmail (const juce::String& email, bool wait);

    static constexpr int userInfoTimeoutMs = 6000;

    //==============================================================================
    /** Queues a download of url into target, unless target is already a file, a download into
        it is running, url is no http or https link, or target is no absolute path. Creates
        target's folder when it is missing. Any thread. */
    void downloadToFile (juce::URL url, juce::File target);

    /** Downloads a service link into its local file (getLocalFileForUrl) unless that file is
        there already. A link whose names lead outside their folder downloads nothing. */
    void downloadIfMissing (juce::URL url);

    /** Abandons the worker's fetch in flight, then downloadIfMissing on the link at address
        (an http or https address; anything else downloads nothing). */
    void downloadFromAddress (juce::String address);

    /** True while a download into path (its full path, compared exactly) has not ended; for an
        empty path, while any download has not ended. Any thread. */
    bool isDownloading (juce::String path);

    /** The worker's handling of a queued download: starts it on its own thread, unless one into
        the same file is running or the file has appeared meanwhile. With maxDownloadTasks
        downloads running, it is refused and reported as a failure. */
    void startDownload (juce::URL url, juce::String target);

    void progress (juce::URL::DownloadTask*, juce::int64 bytesDownloaded, juce::int64 totalLength) override;
    void finished (juce::URL::DownloadTask*, bool success) override;

    /** downloadProgress's percentage of done bytes of total: unknownProgress when the server
        sent no length, 100 for an empty file, else 0 to 100. */
    static int getProgressPercent (juce::int64 done, juce::int64 total) noexcept;

    static constexpr int maxDownloadTasks = 10;

    /** downloadProgress while a download runs whose length the server did not say. */
    static constexpr int unknownProgress = -1;

    //==============================================================================
    /** The millisecond counter that stamps and expires replies (juce::Time::getMillisecondCounter
        unless replaced). Tests replace it to expire replies without waiting; set it before the
        adaptor makes its first request. */
    using Clock = std::function<juce::uint32()>;
    void setClock (Clock newClock);

    //==============================================================================
    /** The user record of the whole process ("userData"); requests read its "email". The base
        processor makes it the same tree as the shared services object's user record. */
    static juce::ValueTree userData;
    static void setUserData (juce::ValueTree tree);

    //==============================================================================
    SearchQuery currentSearch;

    /** Running and ended downloads, at most maxDownloadTasks; an ended one stays until a new
        download takes its place. Changed by the worker only, under the array's lock. */
    juce::OwnedArray<FileDownloadTask, juce::CriticalSection> downloadTasks;

    juce::Array<API_Request, juce::CriticalSection> requestQueue;
    API_ResponseList responses;

    /** True while a long fetch is being served; read by views without a lock. */
    std::atomic<bool> busy { false };

    /** The percentage last reported by a running download (unknownProgress when its length is
        unknown); 0 once a download ends. Read by views without a lock. */
    std::atomic<int> downloadProgress { 0 };

private:
    /** Serves one fetch on the worker. False when the worker was asked to stop, in which case
        the reply was dropped. */
    bool serveFetch (const juce::URL& url, int timeoutMs, bool dropWhenStopped);
    void abandonRequestInFlight();
    void storeResponse (const API_Response& record);
    void reportDownload (const juce::File& target, const juce::String& errorMessage);
    void cancelDownloads();

    /** Abandons the request in flight whenever the worker is asked to stop, whoever asks. */
    struct ExitSignalRelay : public juce::Thread::Listener
    {
        explicit ExitSignalRelay (API_Adaptor& a) : adaptor (a) {}
        void exitSignalSent() override   { adaptor.abandonRequestInFlight(); }
        API_Adaptor& adaptor;
    };

    ExitSignalRelay exitSignalRelay { *this };
    juce::CriticalSection inFlightLock;
    WebRequest* requestInFlight = nullptr;    // guarded by inFlightLock
    Clock clock;

    JUCE_DECLARE_WEAK_REFERENCEABLE (API_Adaptor)
    JUCE_DECLARE_NON_COPYABLE (API_Adaptor)
    JUCE_DECLARE_NON_MOVEABLE (API_Adaptor)
};

//==============================================================================
/**
    An adaptor that deletes itself once its worker has gone idle: made with new for a one-off
    request whose reply nobody waits for. One that never sends anything stays until JUCE's
    shutdown deletes it.
*/
class API_Adaptor_Deleting : public API_Adaptor,
                             public juce::DeletedAtShutdown
{
public:
    void handleWorkerIdle() override    { delete this; }
};
