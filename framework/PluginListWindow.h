#pragma once

#include <memory>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class MySharedData;

/**
    The window that lists the known plug-ins of MySharedData ("Available Plugins"). Nobody keeps a
    pointer to it: its close button deletes it, and one still open when JUCE shuts down is deleted
    then, which also lets go of the shared services it holds.
*/
class PluginListWindow : public juce::DocumentWindow,
                         private juce::DeletedAtShutdown
{
public:
    /** Builds the window and its list; does not put it on the desktop. Message thread. */
    explicit PluginListWindow (std::shared_ptr<MySharedData> sharedData);
    ~PluginListWindow() override;

    /** Opens a new window on the desktop. Returns nullptr, opening nothing, when there is no
        display to put it on. Message thread. */
    static PluginListWindow* open (std::shared_ptr<MySharedData> sharedData);

    /** True when a display is attached, so a window can be shown. Message thread. */
    static bool canShowWindows();

    void closeButtonPressed() override;

private:
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginListWindow)
};
