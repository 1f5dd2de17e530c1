#pragma once

// What the display tests share: the product's look, a compressor prepared as the signal-path
// tests prepare it, pictures of a display's own paint, mouse events made by hand, and the
// history FIFOs written as the audio thread writes them.

#include <gtest/gtest.h>
#include "support/CompressorTestHarness.h"
#include "support/DefaultLook.h"
#include "support/Rendering.h"

namespace tw::test
{
    class DisplayTest : public CompressorTest
    {
    protected:
        void SetUp() override
        {
            CompressorTest::SetUp();
            installDefaultLook();
        }

        /** The component's own paint (not its children's) into an image of its size. */
        static juce::Image paintOwn (juce::Component& c)
        {
            return renderWith (c.getWidth(), c.getHeight(), [&c] (juce::Graphics& g) { c.paint (g); });
        }

        /** A mouse event on c at position, for a press at downPosition. */
        static juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, juce::Point<float> downPosition)
        {
            const auto now = juce::Time::getCurrentTime();
            return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                     juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                     juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                     juce::MouseInputSource::defaultTiltY, &c, &c, now, downPosition, now, 1,
                     position != downPosition };
        }

        static juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position)
        {
            return mouseAt (c, position, position);
        }

        /** One history value per FIFO, in the audio thread's order. */
        static void pushHistory (CompressorProcessor& p, float inputDb, float outputDb, float gainDb)
        {
            p.inputLevelFifos[0].write (&inputDb, 1);
            p.gainFifos[0].write (&gainDb, 1);
            p.outputLevelFifos[0].write (&outputDb, 1);
        }
    };
}
