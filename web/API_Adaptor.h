#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>
#include "API_Response.h"
#include "FileDownloadTask.h"
#include "SearchQuery.h"
#include "WebRequest.h"

namespace juce { class AudioProcessor; }
class BackgroundFetch;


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
        service has no public address here, so the default names a reserved ".invalid" host.
        A process starts with getStartingServiceBaseUrl, worked out once, at its first use (the
        shared services ask for it as they start); tests point it at the local double with the
        setter. Safe from any thread. */
    static juce::String getServiceBaseUrl();
    static void setServiceBaseUrl (const juce::String& newBaseUrl);
    static constexpr const char* defaultServiceBaseUrl = "https://api.thornwell-software.invalid/";

    /** The environment variable through which a user points the product at another service,
        such as the local double (scripts/demo-store). */
    static constexpr const char* serviceUrlVariable = "TW_SERVICE_URL";

    /** The address serviceUrlVariable gives when it holds a usable http or https address
        (toServiceBaseUrl), else defaultServiceBaseUrl. When the variable is set it says in one
        line of the log which address is used, or that the variable's text was refused and the
        built-in address stays. */
    static juce::String getStartingServiceBaseUrl();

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
    /** The user's account (message thread). What a reply means for the account is the caller's
        to decide; these only talk to the service (and, for the picture, tell the user).

        login and registerCustomer ask on the calling thread and return the reply as a
        "response" tree. Anything but a readable refusal or acceptance (no connection, a
        time-out, a connection cut off, an error status, an empty reply, one that is no JSON
        object) comes back holding "error_message" with the reason, so a failed request never
        reads as a login: a tree with "error_message" is always a refusal. Nothing is cached,
        no change message is sent, and the password appears in no message of theirs: where the
        service's text repeats it, it reads "***" there (the rest of the text is kept).

        getUserInfo queues the request for an account's public record by id (an id of 0 or
        less sends nothing); the reply arrives in the cache. It always returns an invalid tree.

        getUserInfoByEmail asks for the record of the account with this e-mail, sent as
        "user_email" as given. Without wait the request is queued and an invalid tree returned at
        once: the reply arrives in the reply cache, announced by a change message. With wait the
        request is made on the calling thread (bounded by userInfoTimeoutMs) and the reply is
        returned as a "userData" tree, holding "error_message" when the exchange failed; the
        reply cache is left as it was. With no service base URL nothing is sent.

        login, registerCustomer and getUserInfoByEmail with wait touch nothing of the adaptor or
        the user record: a view calls them on a BackgroundRequest's thread, which abandons them
        when the view goes.

        setUserInfo sends the user's address ("user_email", empty when the user record has
        none), then one field per property of information whose text is not empty, in the
        tree's order. The request is made ready on the calling thread and sent from a
        BackgroundRequest of its own: the call returns at once. The reply is not looked at.

        uploadProfileImage sends a picture file as "profile_image" (under the file's own name,
        as "image/jpeg") with "user_email" ("none" when the user record has none). The file is
        read on the calling thread and sent from a BackgroundRequest of its own (the call
        returns at once), which shows the outcome: "Profile Updated" only when the service took it
        (a 2xx reply that is a JSON object without "errorMessage"); its "errorMessage" when it
        refused; "connection error" otherwise. The last two also go to the maker as an error
        report. A file that is missing, unreadable, too large or no PNG or JPEG picture is
        refused with a message before anything is sent. */
    juce::ValueTree login (const juce::String& email, const juce::String& password);
    juce::ValueTree registerCustomer (const juce::String& email, const juce::String& userName, const juce::String& password);
    juce::ValueTree getUserInfo (int userId);
    juce::ValueTree getUserInfoByEmail (const juce::String& email, bool wait);
    void setUserInfo (juce::ValueTree information);
    void uploadProfileImage (juce::File pictureFile);

    static constexpr int loginTimeoutMs = 8000;
    static constexpr int registerTimeoutMs = 6000;
    static constexpr int userInfoTimeoutMs = 6000;
    static constexpr int setUserInfoTimeoutMs = 3000;
    static constexpr int profileImageTimeoutMs = 10000;

    /** What the user is told about a file offered as a profile picture that is no PNG or JPEG
        picture: by uploadProfileImage, and by whoever decodes a chosen picture first. */
    static juce::String getNoPictureMessage (const juce::File& file);

    /** The largest picture file uploadProfileImage sends. */
    static constexpr juce::int64 maxProfileImageBytes = 64 * 1024 * 1024;

    //==============================================================================
    /** The store's purchases (message thread). Each buys one item for the account's credit on
        the calling thread, bounded by purchaseTimeoutMs, tells the user the outcome with
        DisplayWindow::showMessage and returns whether the item is now owned.

        A reply with "balance" after a 2xx status is a purchase: the balance, as a 32-bit float,
        goes into the "Groovestall" child of the user record, "Purchase Complete!" is shown and
        a change message sent. Otherwise the reply's "error_message" is shown (a clip's or
        preset's "Already Owned", exactly so, counts as owned and shows nothing), or, when
        there is none, "Purchase Failed!". With nobody logged in ("id" missing or -1) nothing
        is sent and "Not Logged In!" shown; a clip id of -1 sends and shows nothing. Every reply
        enters the reply cache under its request's URL.

        reportAssetPurchased queues the notice that the browser sends after a clip purchase. */
    bool purchaseClip (int clipId);
    bool purchasePack (int packId);
    bool purchasePreset (int presetId);
    void reportAssetPurchased (int assetId);

    /** What a purchase reply says, by the rule above: bought (a "balance" after a 2xx status),
        alreadyOwned ("error_message" exactly "Already Owned", with any status, where that
        counts), else refused (any other "error_message") or failed. Works on a cached record,
        so every owner that finds a purchase reply in the cache judges it alike. */
    enum class PurchaseVerdict { bought, alreadyOwned, refused, failed };
    static PurchaseVerdict getPurchaseVerdict (const API_Response& record, bool alreadyOwnedCounts = true);

    /** Whether the reply makes the item owned: bought or alreadyOwned. */
    static bool isPurchaseOwned (const API_Response& record, bool alreadyOwnedCounts = true);

    static constexpr int purchaseTimeoutMs = 20000;

    enum class StoreItem { clip, pack, preset };

    /** What one purchase came to. balance is the service's balance after a purchase that went
        through; charged is what it took off the balance the user record held when the request
        went out (unknown when the record held none). */
    struct PurchaseOutcome
    {
        PurchaseVerdict verdict = PurchaseVerdict::failed;
        bool owned = false;
        std::optional<double> balance, charged;
        juce::String serviceMessage;    // the reply's "error_message", as it came
    };

    using PurchaseHandler = std::function<void (const PurchaseOutcome&)>;

    /** The purchase of purchaseClip, purchasePack or purchasePreset (the same request, fields,
        order and time-out, the same messages and the same record of the balance) without
        holding the message thread: the request runs on a thread of its own, and its outcome is
        applied on the message thread, then handed to onDone. The caller keeps the returned
        object while it waits; destroying it abandons the purchase's reply, and neither this
        adaptor nor onDone hears of it. When nothing is sent (nobody logged in, a clip id of -1)
        onDone runs before this returns, and nothing is returned.

        confirmedPrice is the price the user was shown and said yes to: a purchase that took
        another amount off the balance says so in its message. Message thread. */
    std::unique_ptr<BackgroundFetch> startPurchase (StoreItem item, int itemId, std::optional<double> confirmedPrice,
                                                    PurchaseHandler onDone);

    /** The credit balance of the logged-in user's record, when it holds one. */
    static std::optional<double> getKnownBalance();

    /** An amount of the store's currency as the user reads it: "3 credits", "1 credit",
        "1.50 credits". */
    static juce::String formatCredits (double amount);

    /** A text of the service's that is shown to the user and reported to the maker is cut to
        this many characters, on one line: a message window is as wide as its text. */
    static constexpr int maxServiceTextLength = 120;

    //==============================================================================
    /** Online search of the store (message thread). Every search is queued and its reply lands
        in the cache under the endpoint's address; nothing is returned.

        search stores the query as currentSearch and sends it by its kind: 0 searchAudio,
        1 searchPacks, 2 getPresets, 3 searchPresetPacks; any other kind is stored and sends
        nothing. nextPage sends currentSearch again for the following page while page is below
        pageCount. Each kind operation also stores its query as currentSearch.

        searchAudioInPack and getPackPresets list one pack: they stop the worker (abandoning its
        request in flight, keeping the queue) and rewrite currentSearch to page 0 of 1 of that
        pack, with no search text, so that the reply's "pagination" or nextPage takes it on.
        searchPacks stops the worker too, after storing its query. A query of kind 0 with a
        packId lists that pack through searchAudioInPack. */
    void search (SearchQuery query);
    void nextPage();
    void searchAudio (SearchQuery query);
    void searchPacks (SearchQuery query);
    void getPresets (SearchQuery query);
    void searchPresetPacks (SearchQuery query);
    void searchAudioInPack (int packId, int page);
    void getPackPresets (int packId);

    /** How long a search waits for the worker to stop before it goes on without it. */
    static constexpr int stopWorkerTimeoutMs = 10000;

    //==============================================================================
    /** Packs and presets of the store. All are queued unless said otherwise; the replies land
        in the cache under the endpoint's address.

        A product name given to listPacks and downloadPreset loses a leading "TW " (so the
        service sees "Compressor" for "TW Compressor"); getPackByName and getPresetByName send
        it as given. The preset requests send "user_email" only while a user is logged in. */
    void getPackInfoByName (const juce::String& packName);
    void getPackInfo (int packId);
    void getPackByName (const juce::String& productName, const juce::String& packName);
    void getPack (int packId);

    /** Asks for one pack's record (as getPackInfo or getPack by id when it is above 0, else
        as getPackInfoByName or getPackByName) without holding the message thread: onRecord
        gets the reply's record on the message thread, after it has been cached and announced.
        The caller keeps the returned object while it waits; destroying it drops the reply.
        Message thread. */
    std::unique_ptr<BackgroundFetch> fetchPackRecord (bool clipPack, int packId, const juce::String& productName,
                                                      const juce::String& packName,
                                                      std::function<void (const API_Response&)> onRecord);

    /** Queues the product's pack list; the record returned is always empty. */
    API_Response listPacks (juce::String productName);

    /** With wait, asks on the calling thread and returns this request's reply record; without,
        queues the request and returns an empty record. */
    API_Response getPresetByName (const juce::String& productName, const juce::String& presetName, bool wait);

    /** Queues the request for one preset's record; the record returned is always empty. */
    API_Response getPreset (int presetId);

    /** Downloads the preset file of a product into its local file (getLocalFileForUrl), unless
        that file is there already. */
    void downloadPreset (const juce::String& presetName, juce::String productName);

    /** Where downloadPreset puts that preset: presetsFolder / product name (without "TW ") /
        preset name ".fx"; no file for a name that would lead outside that folder. */
    static juce::File getPresetDownloadFile (const juce::String& presetName, const juce::String& productName);

    /** downloadPreset for the named preset of plugin's product (its getName()). */
    void downloadPluginPreset (const juce::String& presetName, juce::AudioProcessor& plugin);

    /** Queues the upload of a saved preset as a multipart form: the preset's properties in
        their order (never "state" or "owned", nor empty names or values), "product_version" of
        this build, "audio_clip" (the id of the preset's "asset" child, when it has one other
        than -1), "user_email", then the file at presetFilePath as "preset_file". The preset's own
        "user_email", and its "audio_clip" when the asset gives one, give way to the client's, so
        each field goes once. The caller's tree is only read. Any thread. */
    void uploadPreset (juce::ValueTree preset, const juce::String& presetFilePath);

    /** Files a preset into a pack, on the calling thread (bounded by addToPackTimeoutMs); the
        reply is read and dropped, nothing is cached. */
    void addPresetToPack (int presetId, int packId);

    static constexpr int addToPackTimeoutMs = 4000;

    //==============================================================================
    /** Audio clips of the store, all asked of "audioclip/get_audio_info/".

        getAudioInfo asks by store id (a negative id sends nothing): queued (returning an empty
        record), or with wait on the calling thread, caching the reply without a change message
        and returning this request's own reply record. It sends "email" only when the user's
        address is not empty.

        getAudioInfoByFile asks by file name on the calling thread, caches the reply, sends a
        change message and returns this request's reply tree ("error_message" in it when the
        exchange failed); an empty file name sends nothing and returns an invalid tree.

        downloadAudioClip asks for a clip's links on the calling thread and downloads its
        "download_link", or when the reply has none its "preview_link", into the local download
        cache unless the file is there already. Nothing is cached and no change message is
        sent for the reply itself; the download reports as every download does.

        The last two send "email" whenever the user record has that property, even empty. */
    API_Response getAudioInfo (int clipId, bool wait, bool owned);
    juce::ValueTree getAudioInfoByFile (const juce::String& fileName, const juce::String& packName);
    void downloadAudioClip (int clipId, const juce::String& packName);

    static constexpr int audioInfoTimeoutMs = 3000;
    static constexpr int audioClipLinksTimeoutMs = 10000;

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

    /** True from the moment a download into path is queued until it has ended: while it waits
        in the queue, while the worker starts it and while it runs. A download that was never
        queued (its file was there already) or that has ended, whether it succeeded or failed,
        is not pending. Any thread. */
    bool isDownloadPending (const juce::String& path);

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
    /** Reports that go to the maker without the user's doing: a crash log left by an earlier
        run, and one usage session per process.

        sendCrashLog, which the constructor calls when the crash log file exists, prepares the
        report (product, version, operating system and the user's address, or noUserEmail
        when the user record has no "email" at all) and posts its upload to the message thread.
        Only the first call in a process does anything. The upload sends the log's bytes
        unchanged as the file "crashLog", and the log is deleted only once the service has taken
        it (a complete 2xx reply) and only when it still holds what was sent: a failed upload
        leaves it for a later run. An adaptor gone before the message thread got to the upload
        sends nothing.

        startSession queues the usage session (the user's address, product, version, operating
        system, host program and region), once per process. When it sends nothing, the adaptor
        still goes idle through its timer, so a self-deleting one does not linger. */
    void sendCrashLog();
    void startSession();

    /** Queues the request for the current version of every product of the maker; the reply's
        array arrives in the cache as the children of its tree, in order. While the same request
        is queued, a further call adds nothing. */
    void getAllCurrentVersions();

    static constexpr int crashLogUploadTimeoutMs = 4000;

    /** A crash log longer than this is no backtrace of ours: only its start is sent. */
    static constexpr int maxCrashLogBytes = 1024 * 1024;

    /** The value of the "OS" field of reports: the system the plug-in runs on. */
    static juce::String getOperatingSystemText();

    /** True once this process has sent (or queued) its usage session. Any thread. */
    static bool isSessionStarted() noexcept;

    /** How many adaptors are alive in the process. Any thread. */
    static int getNumLiveAdaptors() noexcept;

    /** Lets the next sendCrashLog and startSession of this process send again. Tests only. */
    static void resetReportsSentForTesting();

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

    /** The logged-in user's address: "email" of userData, empty while nobody is logged in. */
    static juce::String getUserEmail();

    /** Whether the address is a user's: not empty and not the logged-out placeholder. */
    static bool isUserLoggedIn();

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
    void storeResponse (const API_Response& record);
    void reportDownload (const juce::File& target, const juce::String& errorMessage);
    void cancelDownloads();

    /** Asks the worker to stop, which abandons its request in flight, and waits up to
        timeoutMs for it to end. A worker that has not ended by then is left to end by itself
        (it holds no lock meanwhile); the timer restarts it for what is still queued. */
    void stopWorker (int timeoutMs);

    /** Stops the worker and points currentSearch at the start of one pack's content of the
        given kind, with no search text. */
    void openPackListing (int packId, int kind);

    /** The service base URL followed by an endpoint path. */
    static juce::URL getEndpointUrl (juce::StringRef path);

    /** This build's version as the service reads it: "8.28". */
    static juce::String getProductVersionText();

    /** The message-thread half of sendCrashLog: uploads the crash log with the prepared
        report fields. */
    void uploadCrashLog (juce::URL url);

    /** One purchase on the calling thread: the request with "user_id" and the item's field,
        and its outcome. */
    bool purchase (StoreItem item, int itemId);

    /** The request of a purchase, or none when nothing is to be sent (the user told why). */
    static std::optional<juce::URL> getPurchaseUrl (StoreItem item, int itemId);

    /** Caches a purchase's reply and applies what it says: the balance, the user's message
        and the change message. */
    PurchaseOutcome applyPurchaseReply (StoreItem item, const juce::URL& url, const WebReply& reply,
                                        std::optional<double> confirmedPrice, std::optional<double> balanceBefore);

    /** The user record's "id", -1 when it has none. */
    static int getUserId();

    /** Fills a fresh reply tree from what an exchange gave; a failure always leaves
        "error_message" in it, so no caller mistakes it for an empty result. */
    static void fillReplyTree (juce::ValueTree& tree, const WebReply& reply);

    /** A text of the service's as it may be shown and reported: one line, at most
        maxServiceTextLength characters. */
    static juce::String getTextToShow (const juce::String& serviceText);

    /** The target of the download the worker has taken from the queue and not yet handed to
        its task; guarded by the queue's lock, so a download is always in the queue, here or
        among the tasks (isDownloadPending). */
    juce::String downloadBeingStarted;

    /** Abandons the worker's request in flight whenever the worker is asked to stop, whoever asks. */
    RequestsAbandonedOnExit requestsOfWorker { *this };
    Clock clock;

    JUCE_DECLARE_WEAK_REFERENCEABLE (API_Adaptor)
    JUCE_DECLARE_NON_COPYABLE (API_Adaptor)
    JUCE_DECLARE_NON_MOVEABLE (API_Adaptor)
};

//==============================================================================
/**
    An adaptor that deletes itself once its worker has gone idle: made with new for a one-off
    request whose reply nobody waits for, such as the usage session (also when startSession had
    nothing left to send). One never asked for anything stays until JUCE's shutdown deletes it.
*/
class API_Adaptor_Deleting : public API_Adaptor,
                             public juce::DeletedAtShutdown
{
public:
    void handleWorkerIdle() override    { delete this; }
};

//==============================================================================
inline constexpr int errorReportTimeoutMs = 5000;

/** Sends a short problem report (a subject and a message) to the maker through the service's
    mail endpoint, on the calling thread, bounded by errorReportTimeoutMs. Needs no adaptor. The
    outcome is ignored: nothing is shown, stored or retried. */
void sendErrorReport (const juce::String& subject, const juce::String& message);
