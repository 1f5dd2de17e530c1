#pragma once

#include <functional>
#include "BackgroundRequest.h"

/**
    One request that would hold the message thread for as long as the service takes (a purchase
    waits up to 20 s), made on a BackgroundRequest instead: the reply is handed back to the
    message thread, where the owner applies it.

    The owner keeps the object for as long as it waits and destroys it on the message thread.
    Destroying it abandons the exchange (the thread ends promptly) and drops the reply, also one
    already on its way to the message thread: a view that is gone never hears of it.
*/
class BackgroundFetch
{
public:
    /** Called on the message thread with what the exchange gave, at most once. It may destroy
        this object. */
    using ReplyHandler = std::function<void (const WebReply&)>;

    /** Starts the exchange at once: url with its parameters sent as handling says, bounded by
        timeoutMs, exactly as a WebRequest on the calling thread would send it. Message thread. */
    BackgroundFetch (juce::URL url, juce::URL::ParameterHandling handling, int timeoutMs, ReplyHandler onReply);

    /** True until the reply has been handed to the handler. Message thread. */
    bool isWaiting() const noexcept     { return request.isWaiting(); }

private:
    BackgroundRequest request;

    JUCE_DECLARE_NON_COPYABLE (BackgroundFetch)
};
