#pragma once

/**
    Put before a block loop's function to build it twice, for AVX2 and for the baseline, chosen
    when the library loads: eight lanes instead of four on the machines that have them. Only with
    GCC: clang 14 emits no resolver for a member function's clones, so its builds (the fuzz
    targets) would not link; and not under ThreadSanitizer, whose runtime is not up yet when the
    loader runs the resolver. FMA stays off (plain "avx2"), so both clones round alike.
*/
#if defined (__GNUC__) && ! defined (__clang__) && ! defined (__SANITIZE_THREAD__)
 #define TW_VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define TW_VECTOR_CLONES
#endif
