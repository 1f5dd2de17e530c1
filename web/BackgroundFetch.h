#pragma once

#include <atomic>
#include <functional>
#include <juce_events/juce_events.h>
#include "WebRequest.h"

/**
    One request that would hold the message thread for as long as the service takes (a purchase
    waits up to 20 s), made on a thread of its own instead: the reply is handed back to the
    message thread, where the owner applies it.

    The owner keeps the object for as long as it waits and destroys it on the message thread.
    Destroying it abandons the exchange (the thread ends promptly) and drops the reply, also one
    already on its way to the message thread: a view that is gone never hears of it.
*/
class BackgroundFetch : private juce::Thread
{
public:
    /** Called on the message thread with what the exchange gave, at most once. */
    using ReplyHandler = std::function<void (const WebReply&)>;

    /** Starts the exchange at once: url with its parameters sent as handling says, bounded by
        timeoutMs, exactly as a WebRequest on the calling thread would send it. */
    BackgroundFetch (juce::URL url, juce::URL::ParameterHandling handling, int timeoutMs, ReplyHandler onReply);
    ~BackgroundFetch() override;

    /** True until the reply has been handed to the handler. Message thread. */
    bool isWaiting() const noexcept     { return ! delivered; }

    /** How long the destructor waits for an abandoned exchange to end. */
    static constexpr int stopTimeoutMs = 5000;

private:
    void run() override;
    void deliver (const WebReply& reply);

    WebRequest request;
    ReplyHandler onReply;
    bool delivered = false;
    RequestsAbandonedOnExit abandonOnExit { *this };

    // Made on the message thread before the thread starts: the thread only copies it.
    juce::WeakReference<BackgroundFetch>::Master masterReference;
    friend class juce::WeakReference<BackgroundFetch>;
    juce::WeakReference<BackgroundFetch> self { this };

    JUCE_DECLARE_NON_COPYABLE (BackgroundFetch)
};
