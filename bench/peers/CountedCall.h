#pragma once

#if __has_include(<valgrind/callgrind.h>)
 #include <valgrind/callgrind.h>
 #define TW_PEERS_CAN_COUNT_INSTRUCTIONS 1
#else
 #define TW_PEERS_CAN_COUNT_INSTRUCTIONS 0
#endif

namespace tw::peers
{
    /**
        Marks a plug-in's own process call for valgrind's callgrind. tw_bench_peers --instructions
        runs under callgrind with collection off and switches counting on: then the instructions
        of the calling thread are collected from construction to destruction, so the host's work
        around the call (copying the block in and out, queueing the parameter change) is not.
        Outside that mode, or without valgrind, it does nothing.
    */
    class CountedCall
    {
    public:
        /** Set once, before any plug-in processes, by the instruction-count mode. */
        static inline bool counting = false;

        CountedCall() noexcept    { toggle(); }
        ~CountedCall() noexcept   { toggle(); }

    private:
        static void toggle() noexcept
        {
           #if TW_PEERS_CAN_COUNT_INSTRUCTIONS
            if (counting)
                CALLGRIND_TOGGLE_COLLECT;
           #endif
        }

        CountedCall (const CountedCall&) = delete;
        CountedCall& operator= (const CountedCall&) = delete;
    };
}
