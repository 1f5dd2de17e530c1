#pragma once

#include <atomic>
#include <functional>
#include <juce_events/juce_events.h>
#include "WebRequest.h"

/**
    Work that waits on the web service, done on a thread of its own so that the message thread
    (inside a host, the host's own window) keeps answering while the service takes its time.

    start() runs work on the request's thread, then whenDone on the message thread. Everything
    the work performs through API_Adaptor::fetchNow goes through perform() here, so destroying
    the request abandons the exchange in flight at once; whenDone is then never called. A view
    holds its request as its last member (it goes first) and destroys it before anything
    whenDone uses: a view closed while it waits drops the reply.

    launch() is for work that must not end with the view that asked for it, such as a name sent
    as its editor loses the focus because the window is closing: the request owns itself, calls
    whenDone (which must not need the view) and deletes itself; one still running at shutdown is
    abandoned then.

    work runs on another thread: it reads nothing the message thread may change meanwhile (copy
    what it needs into the lambda), and hands its outcome to whenDone through what both capture.
*/
class BackgroundRequest : private juce::Thread,
                          private juce::AsyncUpdater
{
public:
    BackgroundRequest();

    /** Abandons the work's exchange in flight, waits for the work to end and drops whenDone.
        Message thread. */
    ~BackgroundRequest() override;

    /** Starts work; false, and nothing started, while earlier work has not been handed to its
        whenDone yet. Message thread. */
    bool start (std::function<void()> work, std::function<void()> whenDone);

    /** From start() until whenDone is called. Message thread. */
    bool isWaiting() const noexcept     { return waiting; }

    /** Starts work on a request that owns itself; whenDone, if any, runs on the message thread
        afterwards. Message thread. */
    static void launch (std::function<void()> work, std::function<void()> whenDone = {});

    /** Performs request on the calling thread. On a request's thread, destroying that request
        abandons it. Any thread. */
    static WebReply perform (WebRequest& request);

    /** How many requests have started work that has not been handed to its whenDone (or
        abandoned) yet. Any thread. */
    static int getNumRunning() noexcept;

private:
    void run() override;
    void handleAsyncUpdate() override;

    RequestsAbandonedOnExit requests { *this };
    std::function<void()> work, whenDone;
    bool waiting = false;

    JUCE_DECLARE_NON_COPYABLE (BackgroundRequest)
};
