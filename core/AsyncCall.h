#pragma once

#include <functional>
#include "PolledAsyncUpdater.h"

/**
    A function that any thread, the audio thread included, can ask the message thread to run.

    juce::MessageManager::callAsync allocates a message for every call, which the audio thread
    must never do. An AsyncCall is made once, with its function; post() only raises a flag that
    the message thread looks at (PolledAsyncUpdater). Posts that arrive before the message thread
    gets round to it run the function once: this is for requests whose repetition means nothing
    more ("load the default preset"), not for counting events.

    Destroying the AsyncCall cancels a pending run, so an owner that holds it as a member never
    sees its function run after it has gone.
*/
class AsyncCall : private PolledAsyncUpdater
{
public:
    explicit AsyncCall (std::function<void()> functionToCall)
        : function (std::move (functionToCall))
    {
    }

    ~AsyncCall() override
    {
        cancelPendingUpdate();
    }

    /** Asks for the function to run on the message thread. Any thread; never allocates or
        blocks. */
    void post() noexcept                { triggerAsyncUpdate(); }

    /** True from post() until the function has run. */
    bool isPending() const noexcept     { return isUpdatePending(); }

private:
    void handleAsyncUpdate() override
    {
        if (function)
            function();
    }

    const std::function<void()> function;

    JUCE_DECLARE_NON_COPYABLE (AsyncCall)
};
