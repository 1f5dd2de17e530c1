/*
 * Runs one HTTP exchange on the calling thread while a second thread, the watchdog, waits for the
 * deadline, a cancellation or the end of the exchange. The two share the stream pointer and the
 * flags under one mutex; whichever of finishing and giving up comes first decides the outcome.
 * Once the watchdog has been joined, the collected facts are turned into a reply with at most one
 * error message. The last class ties such requests to a juce::Thread, turning its exit signal into
 * a cancellation of the request in flight.
 */
#include "WebRequest.h"
#include <thread>

WebReply WebReply::fromText (const juce::String& text)
{
    WebReply reply;
    reply.text = text;
    reply.statusCode = 200;
    reply.complete = true;
    return reply;
}

//==============================================================================
WebRequest::WebRequest (juce::URL urlToFetch, juce::URL::ParameterHandling handlingToUse, int timeout, int maxBodyBytes)
    : url (std::move (urlToFetch)), handling (handlingToUse), timeoutMs (juce::jmax (1, timeout)), maxBytes (juce::jmax (0, maxBodyBytes))
{
}

WebRequest::~WebRequest() = default;

WebRequest& WebRequest::withExtraHeaders (const juce::String& headers)
{
    extraHeaders = headers;
    return *this;
}

// Only sets the flag and wakes the watchdog, which does the actual closing of the stream. A call
// made before perform() is kept in the flag and found there.
void WebRequest::cancel()
{
    const std::lock_guard<std::mutex> sl (lock);
    cancelled = true;
    wakeWatchdog.notify_all();
}

void WebRequest::watch (std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> sl (lock);
    // The predicate is tested before the first wait, so a cancel or finish that came before this
    // thread got here is not missed.
    wakeWatchdog.wait_until (sl, deadline, [this] { return finished || cancelled; });

    // A finished exchange wins over a cancel or deadline arriving at the same moment, so its reply
    // is kept.
    if (finished)
        return;

    // Cancelling closes libcurl's handles under the stream's own lock; the reading thread then
    // finds them gone and returns from whatever it was waiting in.
    (cancelled ? abandonedByCaller : abandonedByDeadline) = true;
    activeStream->cancel();
}

WebReply WebRequest::perform()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    juce::WebInputStream stream (url, handling == juce::URL::ParameterHandling::inPostData);
    stream.withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (maxRedirects).withExtraHeaders (extraHeaders);

    {
        const std::lock_guard<std::mutex> sl (lock);

        if (cancelled)
        {
            WebReply reply;
            reply.errorMessage = "The request was cancelled.";
            return reply;
        }

        // Set before the watchdog starts, which uses the pointer without a null check.
        activeStream = &stream;
    }

    std::thread watchdog ([this, deadline] { watch (deadline); });

    const bool connected = stream.connect (nullptr);
    const int statusCode = connected ? stream.getStatusCode() : 0;

    // A stream that grows its storage geometrically: appending to a MemoryBlock copies the
    // whole body once per chunk.
    juce::MemoryOutputStream body;
    bool tooLarge = false;

    // A reply that announces more than may be taken is refused before any of it is read.
    if (connected && stream.getTotalLength() > (juce::int64) maxBytes)
    {
        // An unknown length is reported as -1 and passes this test; the loop below then enforces
        // the limit.
        tooLarge = true;
    }
    else if (connected)
    {
        juce::HeapBlock<char> chunk (65536);

        for (;;)
        {
            const auto numRead = stream.read (chunk.get(), 65536);

            if (numRead <= 0)
                break;

            // With maxBytes 100000, a first chunk of 65536 is stored and a second of that size is
            // refused, as 131072 is too many. A body of exactly maxBytes is accepted.
            if (body.getDataSize() + (size_t) numRead > (size_t) maxBytes)
            {
                tooLarge = true;
                break;
            }

            body.write (chunk.get(), (size_t) numRead);
        }
    }

    {
        const std::lock_guard<std::mutex> sl (lock);
        finished = true;
        wakeWatchdog.notify_all();
    }

    // Joined with the lock released, since the watchdog needs it to wake, and before the stream
    // goes out of scope.
    watchdog.join();

    // Only this thread touches the stream from here on.
    Outcome outcome;
    outcome.connected = connected;
    outcome.broken = stream.isError();
    outcome.tooLarge = tooLarge;
    outcome.statusCode = statusCode;

    {
        const std::lock_guard<std::mutex> sl (lock);
        activeStream = nullptr;
        outcome.cancelled = abandonedByCaller;
        outcome.timedOut = abandonedByDeadline;
    }

    return describe (outcome, body);
}

// The order of the tests matters: a cancelled stream may also look unconnected or broken, so
// abandonment is named first.
WebReply WebRequest::describe (const Outcome& outcome, const juce::MemoryOutputStream& body) const
{
    const auto statusCode = outcome.statusCode;

    WebReply reply;
    reply.statusCode = statusCode;
    reply.text = juce::String::createStringFromData (body.getData(), (int) body.getDataSize());

    if (outcome.cancelled)
        reply.errorMessage = "The request was cancelled.";
    else if (outcome.timedOut)
        reply.errorMessage = "The web service did not answer within " + juce::String (timeoutMs) + " ms.";
    else if (outcome.tooLarge)
        reply.errorMessage = "The web service's reply is larger than " + juce::String (maxBytes) + " bytes.";
    else if (! outcome.connected || statusCode <= 0)
        reply.errorMessage = "No connection to the web service.";
    else if (outcome.broken)
        reply.errorMessage = "The connection to the web service broke off.";
    else
        reply.complete = true;

    // A complete 404 reply keeps its text and status but still counts as failed.
    if (reply.complete && (statusCode < 200 || statusCode > 299))
        reply.errorMessage = "The web service answered with HTTP status " + juce::String (statusCode) + ".";

    if (! reply.complete)
        reply.text.clear();

    return reply;
}

//==============================================================================
RequestsAbandonedOnExit::RequestsAbandonedOnExit (juce::Thread& threadToWatch)
    : thread (threadToWatch)
{
    thread.addListener (this);
}

RequestsAbandonedOnExit::~RequestsAbandonedOnExit()
{
    thread.removeListener (this);
}

WebReply RequestsAbandonedOnExit::perform (WebRequest& request)
{
    {
        // Checked under the lock that the exit signal takes: either the signal finds this
        // request and cancels it, or this finds the signal.
        const juce::ScopedLock sl (lock);
        inFlight = &request;

        if (thread.threadShouldExit())
            request.cancel();
    }

    // Run without holding the lock, or the exit signal would block until the exchange ended.
    auto reply = request.perform();

    const juce::ScopedLock sl (lock);
    inFlight = nullptr;
    return reply;
}

void RequestsAbandonedOnExit::exitSignalSent()
{
    const juce::ScopedLock sl (lock);

    if (inFlight != nullptr)
        inFlight->cancel();
}
