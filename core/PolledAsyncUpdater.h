#pragma once

#include <atomic>
#include <memory>
#include <juce_events/juce_events.h>

/**
    juce::AsyncUpdater's interface, for updates that the audio thread triggers.

    juce::AsyncUpdater posts a message to JUCE's message queue, and on Linux that queue is an
    array behind a lock that gives its storage back whenever it shrinks: a post from the audio
    thread then takes that lock and, nearly every time, allocates the storage again. Here a
    trigger only raises an atomic flag. One timer for the whole process, on the message thread,
    looks at the flags every pollIntervalMs and calls handleAsyncUpdate for each raised one.
    Several triggers before it looks run the handler once, as with juce::AsyncUpdater, and the
    handlers found in one look run in the order of their first triggers, as messages would: code
    that raises a gesture flag and then reports a value relies on that. The first trigger after
    a look also puts the updater on a lock-free list of raised ones, so a look touches only what
    was raised, however many updaters exist.

    The handler runs on the message thread. An updater may be destroyed on any thread: the
    destructor waits for a handler of its own that is running at that moment (unless it is
    called from inside that handler), so no handler runs on a destroyed object. That wait comes
    last, though, after a derived class's members (and an owner's, for an updater held as a
    member) are gone: whatever a handler reads beyond the base stops the updater itself first,
    with stopAndWaitForHandler().
*/
class PolledAsyncUpdater
{
public:
    PolledAsyncUpdater();
    virtual ~PolledAsyncUpdater();

    /** Raises the flag. Any thread: no lock, no allocation. */
    void triggerAsyncUpdate() noexcept;

    /** Lowers the flag; a handler already running is not stopped. */
    void cancelPendingUpdate() noexcept;

    /** On the message thread: runs the handler now when the flag is raised. Elsewhere nothing. */
    void handleUpdateNowIfNeeded();

    bool isUpdatePending() const noexcept;

    /** Stops this updater for good: the flag is lowered, later triggers run nothing, and a
        handler running now on the message thread is waited for (from inside that handler it
        returns at once). Called first in the destructor of a derived class, or of the owner of
        an updater member, whose handler reads what that destructor is about to destroy. */
    void stopAndWaitForHandler() noexcept;

    /** Called on the message thread after a trigger. */
    virtual void handleAsyncUpdate() = 0;

    /** How often the message thread looks at the flags. */
    static constexpr int pollIntervalMs = 5;

    /** What the poller and the updater share; it outlives whichever of the two goes first. */
    struct Slot
    {
        std::atomic<bool> pending { false };

        /** Place of the first trigger since the last delivery, among all updaters' triggers. */
        std::atomic<juce::uint64> order { 0 };

        /** On the list of raised slots; only the trigger that raises it pushes it, and only
            the message thread's look lowers it. */
        std::atomic<bool> raised { false };

        /** The next slot on that list, and the list's hold on this one: a raised slot outlives
            its updater until the look that takes it. */
        Slot* nextRaised = nullptr;
        std::shared_ptr<Slot> keptWhileRaised;

        /** Guards owner against the handler running while the updater is destroyed. */
        juce::CriticalSection ownerLock;
        PolledAsyncUpdater* owner = nullptr;

        /** Runs the owner's handler when the flag was raised and the owner is still there. */
        void deliver();
    };

private:
    const std::shared_ptr<Slot> slot;

    JUCE_DECLARE_NON_COPYABLE (PolledAsyncUpdater)
};
