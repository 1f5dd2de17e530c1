#pragma once

#include <functional>

namespace tw::test
{
    /** Counts the heap allocations (malloc, new, and everything built on them) that the calling
        thread makes while the counter lives, to show that audio-thread code does not allocate.

        It counts through the sanitizer runtime's allocation hooks, so nothing in the program is
        replaced and other tests are not affected. Only builds with AddressSanitizer or
        ThreadSanitizer can count; elsewhere isAvailable() is false and getCount() stays 0.
    */
    class ScopedAllocationCounter
    {
    public:
        ScopedAllocationCounter();
        ~ScopedAllocationCounter();

        int getCount() const noexcept      { return count; }

        static bool isAvailable() noexcept;

    private:
        int count = 0;
        int* previous;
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
}
