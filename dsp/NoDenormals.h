#pragma once

#include <optional>
#include <juce_audio_basics/juce_audio_basics.h>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

/**
    juce::ScopedNoDenormals, but it leaves the floating-point control register alone when
    denormals are already off, as they are when the engine runs inside the plug-in's block:
    writing that register costs about as much as a short block's meter pass, and the signal path
    would otherwise write it four times a block (twice on the way in, twice on the way out).

    With SSE the register is read and written here, as JUCE does it (flush-to-zero and
    denormals-are-zero on, the register as it was afterwards): the engine and the detector each
    look once a block, and JUCE's out-of-line question and guard cost three calls for what is
    one read and a comparison.
*/
class NoDenormalsIfNeeded
{
public:
   #if JUCE_USE_SSE_INTRINSICS
    NoDenormalsIfNeeded() noexcept
        : saved (_mm_getcsr())
    {
        if (! alreadyOff())
            _mm_setcsr (saved | flushBits);
    }

    ~NoDenormalsIfNeeded() noexcept
    {
        if (! alreadyOff())
            _mm_setcsr (saved);
    }
   #else
    NoDenormalsIfNeeded() noexcept
    {
        if (! juce::FloatVectorOperations::areDenormalsDisabled())
            guard.emplace();
    }
   #endif

private:
   #if JUCE_USE_SSE_INTRINSICS
    /** Flush-to-zero and denormals-are-zero, JUCE's mask. */
    static constexpr unsigned int flushBits = 0x8040;

    bool alreadyOff() const noexcept    { return (saved & flushBits) == flushBits; }

    const unsigned int saved;
   #else
    std::optional<juce::ScopedNoDenormals> guard;
   #endif

    JUCE_DECLARE_NON_COPYABLE (NoDenormalsIfNeeded)
};
