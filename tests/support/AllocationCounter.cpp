#include "AllocationCounter.h"
#include <atomic>
#include <cstddef>
#include <thread>
#include "MessagePump.h"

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

#if TW_ALLOCATION_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));
#endif

namespace tw::test
{
    namespace
    {
        // A plain pointer: the hooks run inside the allocator, where nothing may allocate.
        thread_local int* activeCount = nullptr;

       #if TW_ALLOCATION_HOOKS
        void onMalloc (const volatile void*, std::size_t)
        {
            if (activeCount != nullptr)
                ++*activeCount;
        }

        void onFree (const volatile void*) {}

        const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree) != 0;
       #else
        const bool hooksInstalled = false;
       #endif
    }

    ScopedAllocationCounter::ScopedAllocationCounter()
        : previous (activeCount)
    {
        activeCount = &count;
    }

    ScopedAllocationCounter::~ScopedAllocationCounter()
    {
        activeCount = previous;
    }

    bool ScopedAllocationCounter::isAvailable() noexcept
    {
        return hooksInstalled;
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
                allocations = counter.getCount();
            }

            done = true;
        });

        while (! done.load())
        {
            messageThreadStep();
            pumpFor (1);
        }

        worker.join();
        return allocations;
    }
}
