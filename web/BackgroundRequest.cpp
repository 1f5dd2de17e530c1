#include "BackgroundRequest.h"

namespace
{
    /** The requests of the request whose thread this is; null on any other thread. */
    thread_local RequestsAbandonedOnExit* requestsOfThisThread = nullptr;

    std::atomic<int> numRunning { 0 };

    /** A request that nobody holds: deleted after its whenDone, or at shutdown. */
    class LaunchedRequest : public BackgroundRequest,
                            public juce::DeletedAtShutdown
    {
    };
}

//==============================================================================
BackgroundRequest::BackgroundRequest() : juce::Thread ("Web request")
{
}

BackgroundRequest::~BackgroundRequest()
{
    // Asking the thread to exit cancels the exchange in flight, so the work ends promptly.
    signalThreadShouldExit();

    if (! waitForThreadToExit (10000))
    {
        // Destroying a running juce::Thread is undefined; waiting longer is the lesser harm.
        jassertfalse;
        waitForThreadToExit (-1);
    }

    cancelPendingUpdate();

    if (waiting)
        --numRunning;
}

bool BackgroundRequest::start (std::function<void()> newWork, std::function<void()> newWhenDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (waiting)
        return false;

    // The previous work has been handed over, so its thread has left run() or is just leaving.
    waitForThreadToExit (-1);

    work = std::move (newWork);
    whenDone = std::move (newWhenDone);
    waiting = true;
    ++numRunning;

    if (! startThread())
    {
        // No thread to be had: the work is done here rather than lost.
        jassertfalse;
        run();
    }

    return true;
}

void BackgroundRequest::launch (std::function<void()> work, std::function<void()> whenDone)
{
    auto* request = new LaunchedRequest();

    request->start (std::move (work), [request, done = std::move (whenDone)]
    {
        if (done)
            done();

        delete request;
    });
}

WebReply BackgroundRequest::perform (WebRequest& request)
{
    if (auto* requests = requestsOfThisThread)
        return requests->perform (request);

    return request.perform();
}

int BackgroundRequest::getNumRunning() noexcept
{
    return numRunning.load();
}

//==============================================================================
void BackgroundRequest::run()
{
    requestsOfThisThread = &requests;

    if (work)
        work();

    requestsOfThisThread = nullptr;

    // An abandoned request's owner is going away: there is nobody to hand anything to.
    if (! threadShouldExit())
        triggerAsyncUpdate();
}

void BackgroundRequest::handleAsyncUpdate()
{
    // whenDone may delete this request (a launched one does): nothing here is touched after it.
    auto done = std::move (whenDone);
    work = nullptr;
    waiting = false;
    --numRunning;

    if (done)
        done();
}
