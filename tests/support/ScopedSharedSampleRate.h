#pragma once

#include <memory>
#include "framework/MySharedData.h"

namespace tw::test
{
    /** Sets the process-wide sample rate, which the automators and the LFO run at, for the
        length of a test, and puts the previous one back. */
    class ScopedSharedSampleRate
    {
    public:
        explicit ScopedSharedSampleRate (double rate)
            : shared (MySharedData::getInstance()), previous (shared->audioSetup.sampleRate.load())
        {
            shared->audioSetup.sampleRate = rate;
        }

        ~ScopedSharedSampleRate()       { shared->audioSetup.sampleRate = previous; }

        const std::shared_ptr<MySharedData> shared;

    private:
        const double previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedSharedSampleRate)
    };
}
