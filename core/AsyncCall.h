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

    Destroying the AsyncCall cancels a pending run and waits for a run under way, so its
    function never runs on a destroyed object. An owner whose function reads members that go
    before the AsyncCall (or a derived part) stops it first, with stopAndWaitForHandler().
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
        // The function is a member: it goes before the base could wait for a run using it.
        stopAndWaitForHandler();
    }

    using PolledAsyncUpdater::stopAndWaitForHandler;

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
