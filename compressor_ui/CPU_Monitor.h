#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class InternalPlugin;

/**
    The top bar's CPU-load bar for one processor, shown 50 x 18.

    For now an empty component of that size: the issue of the compressor's tempo and CPU widgets
    completes this class.
*/
class CPU_Monitor : public juce::Component
{
public:
    explicit CPU_Monitor (InternalPlugin* processorToWatch) : processor (processorToWatch)
    {
        setSize (50, 18);
    }

    InternalPlugin* const processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPU_Monitor)
};
