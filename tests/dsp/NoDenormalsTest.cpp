#include <gtest/gtest.h>
#include "dsp/NoDenormals.h"

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

// The guard the engine and the detector open once a block: inside it denormals are flushed
// (the recursions' decays must not crawl through them), and whatever the host had set comes back
// afterwards, bit for bit, whichever of the two flags it had on.
TEST (NoDenormalsIfNeeded, FlushesInsideAndGivesTheHostsRegisterBack)
{
   #if JUCE_USE_SSE_INTRINSICS
    constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040;
    const auto hosts = _mm_getcsr();

    for (const auto flags : { 0u, flushToZero, denormalsAreZero, flushToZero | denormalsAreZero })
    {
        SCOPED_TRACE (testing::Message() << "the host's flags: " << flags);
        const auto before = (hosts & ~(flushToZero | denormalsAreZero)) | flags;
        _mm_setcsr (before);

        {
            const NoDenormalsIfNeeded guard;
            EXPECT_EQ (_mm_getcsr() & (flushToZero | denormalsAreZero), flushToZero | denormalsAreZero);

            // Half the smallest normal float is a denormal: flushed, it comes out as 0.
            volatile float smallest = 1.17549435e-38f;
            EXPECT_EQ (smallest * 0.5f, 0.0f);
        }

        // The control bits; the six sticky exception flags record what the arithmetic met.
        constexpr unsigned int exceptionFlags = 0x3f;
        EXPECT_EQ (_mm_getcsr() & ~exceptionFlags, before & ~exceptionFlags);
    }

    _mm_setcsr (hosts);
   #else
    GTEST_SKIP() << "the guard falls back on JUCE's without SSE";
   #endif
}
