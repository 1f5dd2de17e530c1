#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tw::test
{
    /** A transparent child that counts how often it is painted: laid over a view on the desktop,
        it shows whether the view asked to be repainted (its own paint cannot be counted). */
    struct PaintCounter : public juce::Component
    {
        explicit PaintCounter (juce::Component& over)
        {
            setInterceptsMouseClicks (false, false);
            over.addAndMakeVisible (this);
            setBounds (over.getLocalBounds());
        }

        void paint (juce::Graphics&) override   { ++paints; }

        int paints = 0;
    };
}
