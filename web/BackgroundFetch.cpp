#include "BackgroundFetch.h"

BackgroundFetch::BackgroundFetch (juce::URL url, juce::URL::ParameterHandling handling, int timeoutMs, ReplyHandler onReply)
{
    // Shared by the work, which fills it on the request's thread, and whenDone, which reads it on
    // the message thread after the work has ended.
    auto reply = std::make_shared<WebReply>();

    request.start ([reply, url = std::move (url), handling, timeoutMs]
                   {
                       WebRequest exchange (url, handling, timeoutMs);
                       *reply = BackgroundRequest::perform (exchange);
                   },
                   [reply, handler = std::move (onReply)]
                   {
                       if (handler)
                           handler (*reply);
                   });
}
