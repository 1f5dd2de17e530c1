#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tw::test
{
    /** A host play head whose answer the test sets field by field (or makes absent). */
    class FakePlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! hasPosition)
                return {};

            return info;
        }

        /** A transport that plays at bpm, as a host's does while it renders. */
        static FakePlayHead playing (double bpm = 120.0)
        {
            FakePlayHead head;
            head.info.setIsPlaying (true);
            head.info.setBpm (bpm);
            return head;
        }

        bool hasPosition = true;
        PositionInfo info;
    };
}
