#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class InternalPlugin;

/**
    The save-preset panel for one processor.

    For now an empty panel: the preset save and upload issue completes this class.
*/
class PresetSavePanel : public juce::Component
{
public:
    explicit PresetSavePanel (InternalPlugin* processorToSave) : processor (processorToSave)
    {
        setSize (400, 300);
    }

    InternalPlugin* const processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSavePanel)
};
