#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The top bar's tempo widget. The bar adds it hidden and nothing shows it yet.

    For now an empty component: the issue of the compressor's tempo and CPU widgets completes
    this class.
*/
class MetronomeWidget : public juce::Component
{
public:
    MetronomeWidget() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeWidget)
};
