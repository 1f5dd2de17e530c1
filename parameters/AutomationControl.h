#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class InternalPlugin;

/** The automation panel's list of a processor's automated parameters. */
class AutomationList : public juce::Component
{
public:
    AutomationList() = default;

    /** Rebinds the list to a processor. */
    void setProcessor (InternalPlugin* processorToList)     { processor = processorToList; }

    InternalPlugin* getProcessor() const noexcept            { return processor; }

private:
    InternalPlugin* processor = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutomationList)
};

/**
    The automation editor panel, 620 x 320, shown in the "Automation" window of the main menu.

    For now the panel's frame without its controls: the automation window issue completes this
    class.
*/
class AutomationControl : public juce::Component
{
public:
    AutomationControl()
    {
        addAndMakeVisible (list);
        setSize (620, 320);
    }

    /** Shows the selected automator's values; nothing to show yet. */
    void refresh() {}

    AutomationList list;

    /** The processor whose automators the panel edits; reads as null once it is gone. The
        caller sets it before refresh. */
    juce::WeakReference<InternalPlugin> processor;

    /** While true the panel draws its own background; a window that has one switches it off. */
    bool drawsBackground = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutomationControl)
};
