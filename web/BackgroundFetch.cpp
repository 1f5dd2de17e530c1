#include "BackgroundFetch.h"

BackgroundFetch::BackgroundFetch (juce::URL url, juce::URL::ParameterHandling handling, int timeoutMs, ReplyHandler handler)
    : juce::Thread ("Background Fetch"),
      request (std::move (url), handling, timeoutMs),
      onReply (std::move (handler))
{
    startThread();
}

BackgroundFetch::~BackgroundFetch()
{
    // The exit signal cancels the exchange in flight, so the wait is short.
    signalThreadShouldExit();
    waitForThreadToExit (stopTimeoutMs);
    masterReference.clear();
}

void BackgroundFetch::run()
{
    auto reply = abandonOnExit.perform (request);

    if (threadShouldExit())
        return;

    juce::MessageManager::callAsync ([fetch = self, reply = std::move (reply)]
    {
        if (auto* owner = fetch.get())
            owner->deliver (reply);
    });
}

void BackgroundFetch::deliver (const WebReply& reply)
{
    if (delivered)
        return;

    delivered = true;

    // The handler may destroy this object: it runs last, from a copy.
    if (auto handler = onReply)
        handler (reply);
}
