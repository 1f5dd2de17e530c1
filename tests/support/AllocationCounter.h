#pragma once

#include <functional>

// Whether the sanitizer runtime counts (its allocation hooks) or, without one, an interposed
// allocator may.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define TW_ALLOCATION_HOOKS 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define TW_ALLOCATION_HOOKS 1
 #endif
#endif

#ifndef TW_ALLOCATION_HOOKS
 #define TW_ALLOCATION_HOOKS 0
#endif

namespace tw::test
{
    /** Counts the heap allocations (malloc, new, and everything built on them) and the frees that
        the calling thread makes while the counter lives, to show that audio-thread code does not
        allocate.

        In builds with AddressSanitizer or ThreadSanitizer it counts through the sanitizer
        runtime's allocation hooks, so nothing in the program is replaced and other tests are not
        affected. A program built without them counts only when it carries the interposed
        allocator (support/interposed/AllocatorInterposer.cpp, which replaces malloc and free for
        the whole program, loaded plug-ins included); elsewhere isAvailable() is false and the
        counts stay 0.
    */
    class ScopedAllocationCounter
    {
    public:
        ScopedAllocationCounter();
        ~ScopedAllocationCounter();

        int getCount() const noexcept      { return tally.allocations; }
        int getFrees() const noexcept      { return tally.frees; }

        static bool isAvailable() noexcept;

        struct Tally
        {
            int allocations = 0, frees = 0;
        };

    private:
        Tally tally;
        Tally* previous;
    };

    /** Runs work on a thread of its own, standing in for the audio thread, while the calling
        (message) thread keeps delivering messages, as it does in a session; returns how many
        allocations the work made. */
    int countAllocationsWhileMessagesFlow (const std::function<void()>& work);

    /** The same, while the calling thread also runs messageThreadStep between deliveries, over
        and over until the work ends: the edits that a user or a restore makes on the message
        thread meanwhile. */
    int countAllocationsWhileMessagesFlow (const std::function<void()>& work,
                                           const std::function<void()>& messageThreadStep);

    namespace detail
    {
        /** The calling thread's live counter's tally, or null. Read inside the allocator, where
            nothing may allocate. */
        ScopedAllocationCounter::Tally* activeAllocationTally() noexcept;

        /** Called once by the interposed allocator as the program starts. */
        void noteAllocatorInterposed() noexcept;
    }
}
