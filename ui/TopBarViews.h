#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>

class InternalPlugin;

/**
    The views of the layers above the editor framework that the top bar shows or opens: the
    tempo widget and the CPU meter of the compressor's editor, the preset browser and the save
    panel, the account window, the updates screen and the automation panel.

    The editor framework sits below those layers, so it knows them only through this interface;
    the product registers its implementation at start-up (installProductServices). Without one
    the bar shows empty placeholders of the same size and opens no windows: that is the bare
    framework that the benchmarks without the product's services run.
*/
class TopBarViews
{
public:
    virtual ~TopBarViews() = default;

    virtual std::unique_ptr<juce::Component> createMetronome() = 0;
    virtual std::unique_ptr<juce::Component> createCpuMonitor (InternalPlugin& processor) = 0;

    /** The windows' contents, owned by the caller. */
    virtual juce::Component* createPresetBrowser (InternalPlugin& processor) = 0;
    virtual juce::Component* createPresetSavePanel (InternalPlugin& processor) = 0;
    virtual juce::Component* createAccountScreen (InternalPlugin& processor) = 0;

    /** The updates screen over the shared user record (a handle on it), shown in a window of
        this title. */
    static constexpr const char* updatesWindowTitle = "Thornwell Software Plugins";
    virtual juce::Component* createUpdatesScreen (juce::ValueTree userData) = 0;

    /** The automation panel of the main menu, bound to processor and drawn on the window's
        background. */
    virtual juce::Component* createAutomationPanel (InternalPlugin& processor) = 0;

    /** The product's implementation; lives for the rest of the process (not owned). */
    static void install (TopBarViews* views) noexcept;

    /** The installed implementation, or nullptr. */
    static TopBarViews* get() noexcept;
};
