#pragma once

#include <juce_core/juce_core.h>

/**
    Shared by every libFuzzer target (FuzzSupport.cpp is compiled into each): before the first
    input, a logger is installed that ends the run on "JUCE Assertion failure" (fuzz builds set
    JUCE_LOG_ASSERTIONS=1, so every jassert reaches it) and passes any other line on, and the
    same line on std::cerr (where JUCE's DBG writes) ends the run too. An abort leaves libFuzzer's
    report and the input that caused it.
*/
namespace tw::fuzz
{
    /** Ends the run with a finding: the message, then abort(). */
    [[noreturn]] void finding (const juce::String& what);

    /** A folder of the run's own in the system's temporary folder, removed with this object. */
    struct ScratchFolder
    {
        explicit ScratchFolder (const juce::String& prefix);
        ~ScratchFolder();

        const juce::File folder;
    };
}
