/*
 * A per-thread pointer selects the tally that heap activity is charged to: a counter's constructor
 * points it at its own tally, the allocator hooks increment through it, and the destructor puts
 * the previous one back. Counters on one thread must therefore end in the reverse order of their
 * construction. The message-flow helper puts its counter on a worker thread, so what the pumping
 * thread allocates meanwhile is not counted.
 */
#include "AllocationCounter.h"
#include <atomic>
#include <cstddef>
#include <thread>
#include "MessagePump.h"

#if TW_ALLOCATION_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));
#endif

namespace tw::test
{
    namespace
    {
        // A plain pointer: the hooks run inside the allocator, where nothing may allocate.
        thread_local ScopedAllocationCounter::Tally* activeTally = nullptr;

        // Constant-initialised, so a report made before this file's dynamic initialisers run is
        // not overwritten by them.
        std::atomic<bool> allocatorInterposed { false };

       #if TW_ALLOCATION_HOOKS
        void onMalloc (const volatile void*, std::size_t)
        {
            if (activeTally != nullptr)
                ++activeTally->allocations;
        }

        void onFree (const volatile void* pointer)
        {
            // Freeing null releases nothing, so it does not count.
            if (activeTally != nullptr && pointer != nullptr)
                ++activeTally->frees;
        }

        const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree) != 0;
       #else
        const bool hooksInstalled = false;
       #endif
    }

    ScopedAllocationCounter::ScopedAllocationCounter()
        : previous (activeTally)
    {
        activeTally = &tally;
    }

    ScopedAllocationCounter::~ScopedAllocationCounter()
    {
        activeTally = previous;
    }

    bool ScopedAllocationCounter::isAvailable() noexcept
    {
        return hooksInstalled || allocatorInterposed.load();
    }

    ScopedAllocationCounter::Tally* detail::activeAllocationTally() noexcept
    {
        return activeTally;
    }

    void detail::noteAllocatorInterposed() noexcept
    {
        allocatorInterposed = true;
    }

    int countAllocationsWhileMessagesFlow (const std::function<void()>& work)
    {
        return countAllocationsWhileMessagesFlow (work, [] {});
    }

    int countAllocationsWhileMessagesFlow (const std::function<void()>& work,
                                           const std::function<void()>& messageThreadStep)
    {
        std::atomic<bool> done { false };
        int allocations = -1;

        std::thread worker ([&]
        {
            {
                const ScopedAllocationCounter counter;
                work();
                // Read inside the inner scope, because the tally goes away with the counter.
                allocations = counter.getCount();
            }

            done = true;
        });

        // If the work ends before the first check, messageThreadStep does not run at all.
        while (! done.load())
        {
            messageThreadStep();
            pumpFor (1);
        }

        // The worker uses this function's locals by reference, and destroying a thread that is
        // still joinable would terminate the program.
        worker.join();
        return allocations;
    }
}
