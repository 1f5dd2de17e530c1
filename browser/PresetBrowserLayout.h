#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class InternalPlugin;

/**
    The preset browser window's content for one processor, 450 x 700.

    For now an empty panel of that size: the preset browser issue completes this class.
*/
class PresetBrowserLayout : public juce::Component
{
public:
    explicit PresetBrowserLayout (InternalPlugin* processorToBrowse) : processor (processorToBrowse)
    {
        setSize (450, 700);
    }

    InternalPlugin* const processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserLayout)
};
