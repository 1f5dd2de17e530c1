#pragma once

#include <juce_core/juce_core.h>

namespace tw::test
{
    /** Takes what the product writes to juce::Logger while it lives, and gives the previous
        logger back afterwards; for tests that check which path a wait took (a thread that was
        slow to stop is logged) instead of timing it. Any thread may log meanwhile. */
    class ScopedLogCapture : private juce::Logger
    {
    public:
        ScopedLogCapture();
        ~ScopedLogCapture() override;

        juce::StringArray getLines() const;

        /** True when a line holds text. */
        bool contains (const juce::String& text) const;

    private:
        void logMessage (const juce::String& message) override;

        juce::Logger* previous;
        juce::CriticalSection lock;
        juce::StringArray lines;
    };

    /** What ThreadExit logs for a thread that did not stop within its time. */
    inline constexpr const char* slowThreadLogText = "is slow to finish";
}
