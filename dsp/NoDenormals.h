#pragma once

#include <optional>
#include <juce_audio_basics/juce_audio_basics.h>

/**
    juce::ScopedNoDenormals, but it leaves the floating-point control register alone when
    denormals are already off, as they are when the engine runs inside the plug-in's block:
    writing that register costs about as much as a short block's meter pass, and the signal path
    would otherwise write it four times a block (twice on the way in, twice on the way out).
*/
class NoDenormalsIfNeeded
{
public:
    NoDenormalsIfNeeded() noexcept
    {
        if (! juce::FloatVectorOperations::areDenormalsDisabled())
            guard.emplace();
    }

private:
    std::optional<juce::ScopedNoDenormals> guard;

    JUCE_DECLARE_NON_COPYABLE (NoDenormalsIfNeeded)
};
