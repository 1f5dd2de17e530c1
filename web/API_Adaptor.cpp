#include "API_Adaptor.h"
#include "BackgroundRequest.h"
#include "CrashLog.h"
#include "JsonToJuceReader.h"
#include "ServiceLinks.h"

namespace
{
    struct ServiceAddress
    {
        juce::CriticalSection lock;
        juce::String baseUrl { API_Adaptor::getStartingServiceBaseUrl() };
    };

    ServiceAddress& serviceAddress()
    {
        static ServiceAddress address;
        return address;
    }

    std::atomic<int> liveAdaptors { 0 };
}

juce::ValueTree API_Adaptor::userData { "userData" };

int API_Adaptor::getNumLiveAdaptors() noexcept
{
    return liveAdaptors.load();
}

//==============================================================================
API_Adaptor::API_Adaptor()
    : juce::Thread ("API connection"),
      clock ([] { return juce::Time::getMillisecondCounter(); })
{
    ++liveAdaptors;
    responses.ensureStorageAllocated (4);

    // A crash of an earlier run left its log: the first adaptor of the process reports it.
    if (getCrashLogFile().existsAsFile())
        sendCrashLog();
}

API_Adaptor::~API_Adaptor()
{
    // This abandons the request in flight, so the worker's run() returns at once.
    signalThreadShouldExit();
    notify();

    if (! waitForThreadToExit (10000))
    {
        // Destroying a running juce::Thread is undefined; waiting longer is the lesser harm.
        jassertfalse;
        waitForThreadToExit (-1);
    }

    // Only once the worker, which starts downloads, has gone; before the cache and the queue
    // go, since a download that ends meanwhile still reports into them.
    cancelDownloads();

    // Only now: the worker starts the timer itself when it begins a request.
    stopTimer();
    masterReference.clear();

    --liveAdaptors;
}

//==============================================================================
juce::String API_Adaptor::getServiceBaseUrl()
{
    auto& address = serviceAddress();
    const juce::ScopedLock sl (address.lock);
    return address.baseUrl;
}

void API_Adaptor::setServiceBaseUrl (const juce::String& newBaseUrl)
{
    auto& address = serviceAddress();
    const juce::ScopedLock sl (address.lock);
    address.baseUrl = newBaseUrl;
}

juce::String API_Adaptor::getStartingServiceBaseUrl()
{
    const auto given = juce::SystemStats::getEnvironmentVariable (serviceUrlVariable, {});

    if (given.isEmpty())
        return defaultServiceBaseUrl;

    const auto base = toServiceBaseUrl (given);

    if (base.isNotEmpty())
    {
        juce::Logger::writeToLog (juce::String (serviceUrlVariable) + ": the web service is at " + base);
        return base;
    }

    // The user's own text, but on one line and not without end.
    auto shown = given.substring (0, 200);

    for (auto c : { '\r', '\n', '\t' })
        shown = shown.replaceCharacter (c, ' ');

    juce::Logger::writeToLog (juce::String (serviceUrlVariable) + " \"" + shown + "\" is not an http or https address"
                              " of a host: the web service stays at " + defaultServiceBaseUrl);
    return defaultServiceBaseUrl;
}

void API_Adaptor::setUserData (juce::ValueTree tree)
{
    userData = tree;
}

void API_Adaptor::setClock (Clock newClock)
{
    jassert (newClock != nullptr);
    clock = std::move (newClock);
}

//==============================================================================
void API_Adaptor::enqueueRequest (juce::URL url, int kind, juce::String target)
{
    const auto fullText = url.toString (true);

    {
        // Scan and append under one lock, so two threads cannot queue the same request.
        const juce::ScopedLock sl (requestQueue.getLock());

        for (int i = requestQueue.size(); --i >= 0;)
            if (requestQueue.getReference (i).url.toString (true) == fullText)
                return;

        API_Request request;
        request.url = std::move (url);
        request.kind = kind;
        request.target = std::move (target);
        requestQueue.add (std::move (request));
    }

    // A worker that is just ending may still count as running: the timer then restarts it.
    if (isThreadRunning() || ! startThread())
        startTimer (workerRestartMs);
}

void API_Adaptor::run()
{
    // Started from here rather than tested first: startTimer is safe from any thread, reading
    // whether it runs is not. On a running timer it only restarts the countdown.
    startTimer (workerRestartMs);

    API_Request request;

    {
        const juce::ScopedLock sl (requestQueue.getLock());

        if (requestQueue.isEmpty())
            return;

        request = requestQueue.removeAndReturn (0);

        if (request.kind == downloadRequest)
            downloadBeingStarted = request.target;
    }

    switch (request.kind)
    {
        case fetchRequest:
            if (! serveFetch (request.url, fetchTimeoutMs, true))
                return;

            break;

        case longFetchRequest:
            busy = true;
            serveFetch (request.url, longFetchTimeoutMs, false);
            busy = false;
            break;

        case downloadRequest:
        {
            startDownload (request.url, request.target);

            // Only once its task is among the running ones (or it has been reported).
            const juce::ScopedLock sl (requestQueue.getLock());
            downloadBeingStarted.clear();
            break;
        }

        default:
            // Other kinds carry no request.
            break;
    }

    sendChangeMessage();
}

bool API_Adaptor::serveFetch (const juce::URL& url, int timeoutMs, bool dropWhenStopped)
{
    if (dropWhenStopped && threadShouldExit())
        return false;

    WebRequest request (url, juce::URL::ParameterHandling::inPostData, timeoutMs);
    const auto reply = requestsOfWorker.perform (request);

    if (dropWhenStopped && threadShouldExit())
        return false;

    handleResponse (url, reply);
    return true;
}

void API_Adaptor::timerCallback()
{
    if (isThreadRunning())
        return;

    stopTimer();
    handleWorkerIdle();
}

void API_Adaptor::handleWorkerIdle()
{
    if (! requestQueue.isEmpty())
        startThread();

    removeExpiredResponses();
}

//==============================================================================
WebReply API_Adaptor::fetchNow (const juce::URL& url, int timeoutMs, juce::URL::ParameterHandling handling)
{
    WebRequest request (url, handling, timeoutMs);
    return BackgroundRequest::perform (request);
}

void API_Adaptor::fillReplyTree (juce::ValueTree& tree, const WebReply& reply)
{
    if (! reply.complete)
    {
        tree.setProperty (API_Response::errorMessageProperty, reply.errorMessage, nullptr);
        return;
    }

    JsonToJuceReader reader;

    if (! reader.parse (reply.text, tree))
    {
        // An error page that is not JSON is reported by its status; anything else is a
        // reply we cannot read.
        tree.setProperty (API_Response::errorMessageProperty,
                          reply.succeeded() ? "The web service's reply could not be read: " + reader.getLastError() + "."
                                            : reply.errorMessage,
                          nullptr);
        return;
    }

    // An error status whose body carries the service's own message keeps that message.
    if (! reply.succeeded() && ! tree.hasProperty (API_Response::errorMessageProperty))
        tree.setProperty (API_Response::errorMessageProperty, reply.errorMessage, nullptr);
}

juce::String API_Adaptor::getTextToShow (const juce::String& serviceText)
{
    // A message window is as wide as its text and has one line: a service that sends a page
    // of text (or echoes the bytes it was sent) must not make a window wider than any screen.
    const bool tooLong = serviceText.length() > maxServiceTextLength;
    juce::Array<juce::juce_wchar> characters;

    for (auto c : serviceText.substring (0, tooLong ? maxServiceTextLength - 3 : maxServiceTextLength))
        characters.add (c < 0x20 || c == 0x7f ? (juce::juce_wchar) ' ' : c);

    characters.add (0);
    const juce::String text (juce::CharPointer_UTF32 (characters.getRawDataPointer()));
    return tooLong ? text + "..." : text;
}

API_Response API_Adaptor::handleResponse (juce::URL url, juce::String text)
{
    return handleResponse (std::move (url), WebReply::fromText (text));
}

API_Response API_Adaptor::handleResponse (juce::URL url, const WebReply& reply)
{
    API_Response record;
    record.url = std::move (url);
    record.text = reply.text;
    record.statusCode = reply.statusCode;

    // A finished download's text is the local file's path: there is nothing to parse.
    if (! record.url.isLocalFile())
        fillReplyTree (record.response, reply);
    else if (! reply.succeeded())
        record.response.setProperty (API_Response::errorMessageProperty, reply.errorMessage, nullptr);

    if (record.text.startsWith ("file"))
        return record;

    record.time = clock();
    storeResponse (record);
    return record;
}

void API_Adaptor::storeResponse (const API_Response& record)
{
    const auto address = record.url.toString (false);
    const juce::ScopedLock sl (responses.getLock());

    for (int i = responses.size(); --i >= 0;)
        if (responses.getReference (i).url.toString (false) == address)
            responses.remove (i);

    responses.add (record);
}

API_Response API_Adaptor::getResponse (juce::URL url, bool wait, int timeoutMs)
{
    if (getServiceBaseUrl().isEmpty())
        return {};

    if (! wait)
    {
        enqueueRequest (std::move (url), fetchRequest, {});
        return {};
    }

    const auto reply = fetchNow (url, timeoutMs);
    auto record = handleResponse (std::move (url), reply);
    sendChangeMessage();
    return record;
}

API_Response API_Adaptor::getCachedResponse (juce::URL url)
{
    const auto address = url.toString (false);
    const juce::ScopedLock sl (responses.getLock());

    for (int i = responses.size(); --i >= 0;)
        if (responses.getReference (i).url.toString (false) == address)
            return responses.getReference (i);

    return {};
}

void API_Adaptor::removeResponse (API_Response record)
{
    const auto fullText = record.url.toString (true);
    const juce::ScopedLock sl (responses.getLock());

    for (int i = responses.size(); --i >= 0;)
        if (responses.getReference (i).url.toString (true) == fullText)
            responses.remove (i);
}

void API_Adaptor::removeExpiredResponses()
{
    const auto now = clock();
    const juce::ScopedLock sl (responses.getLock());

    // Unsigned difference: right across a wrap of the counter, and a stamp ahead of now
    // counts as old.
    for (int i = responses.size(); --i >= 0;)
        if ((juce::uint32) (now - responses.getReference (i).time) > (juce::uint32) replyLifetimeMs)
            responses.remove (i);
}
