// malloc, free and their relatives for a test program built without sanitizers, so that
// ScopedAllocationCounter sees every allocation of the counting thread: the program's own, the
// C++ runtime's (operator new and delete call these) and those of a plug-in bundle it loads, whose
// references bind to the program's exported symbols before the C library's (tests/CMakeLists.txt
// exports them). Each forwards to glibc's own allocator.
//
// Not part of the support library: linked into a program it replaces the allocator for the whole
// program, so only the programs that count through loaded bundles take it. Sanitizer builds count
// through their runtime's hooks and keep their own allocator: there this file is empty.
#include "support/AllocationCounter.h"
#include <cerrno>
#include <cstddef>

#if ! TW_ALLOCATION_HOOKS

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void* __libc_valloc (std::size_t);
    void* __libc_pvalloc (std::size_t);
    void __libc_free (void*);
}

namespace
{
    void countAllocation() noexcept
    {
        if (auto* tally = tw::test::detail::activeAllocationTally())
            ++tally->allocations;
    }

    void countFree (void* pointer) noexcept
    {
        if (pointer != nullptr)
            if (auto* tally = tw::test::detail::activeAllocationTally())
                ++tally->frees;
    }

    [[maybe_unused]] const bool noted = (tw::test::detail::noteAllocatorInterposed(), true);
}

extern "C"
{
    void* malloc (std::size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size)
    {
        countAllocation();
        return __libc_realloc (pointer, size);
    }

    void free (void* pointer)
    {
        countFree (pointer);
        __libc_free (pointer);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        countAllocation();
        auto* pointer = __libc_memalign (alignment, size);

        if (pointer == nullptr)
            return ENOMEM;

        *result = pointer;
        return 0;
    }

    void* valloc (std::size_t size)
    {
        countAllocation();
        return __libc_valloc (size);
    }

    void* pvalloc (std::size_t size)
    {
        countAllocation();
        return __libc_pvalloc (size);
    }
}

#endif
